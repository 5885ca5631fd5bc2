#include "thumbnailer/video_thumbnailer.h"

#include <errno.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <iterator>
#include <new>

#include "convert/rgb_writer.h"
#include "decoder/fifo.h"
#include "decoder/frame_memory.h"
#include "decoder/streamdecoder.h"
#include "platform/completion.h"
#include "platform/deadline.h"
#include "platform/size_limits.h"
#include "platform/thumbnail_log.h"

extern "C" {
#include <libavformat/avformat.h>
#include <libavutil/frame.h>
#include <libavutil/mathematics.h>
}

namespace kvplayer {

namespace {

const char* const kTag = "videothumbnailer";

}  // namespace

// Entered by every operation that may reach the decoder. Entering fails once
// the thumbnailer is ending; leaving wakes a destructor waiting for idleness.
VideoThumbnailer::VideoThumbnailer() {
  pthread_mutex_init(&m_Mutex, nullptr);
  pthread_mutex_init(&m_StateMutex, nullptr);
  TLOG(ANDROID_LOG_ERROR, kTag, "init m_StreamDecoder");
  m_StreamDecoder = new StreamDecoder();
}

VideoThumbnailer::~VideoThumbnailer() {
  // Requests that wake up from now on give up; nothing new is posted.
  pthread_mutex_lock(&m_StateMutex);
  m_End = true;
  pthread_mutex_unlock(&m_StateMutex);
  // Let a scaling or drawing pass that already started finish on a live decoder.
  pthread_mutex_lock(&m_Mutex);
  pthread_mutex_unlock(&m_Mutex);

  // A strip's step decoded ahead is not wanted any more.
  dropAhead();

  TLOG(ANDROID_LOG_ERROR, kTag, "delete m_StreamDecoder");
  // The decoder's destructor withdraws its queued work, waking every waiter.
  delete m_StreamDecoder;
  m_StreamDecoder = nullptr;
  m_Converter.release();
  while (!m_ScaledCache.empty()) dropScaled(m_ScaledCache.begin());

  // Woken waiters still read this object's flags: wait until they have left.
  m_Requests.close();

  pthread_mutex_destroy(&m_StateMutex);
  pthread_mutex_destroy(&m_Mutex);
}

int VideoThumbnailer::OpenDecoder(const char* path, int videoTrack) {
  TLOG(ANDROID_LOG_ERROR, kTag, "openDecoder");
  int r = (m_StreamDecoder && path) ? m_StreamDecoder->open(path, videoTrack) : -1;
  m_NotVideo = false;
  if (r < 0) {
    TLOG(ANDROID_LOG_ERROR, kTag, "m_StreamDecoder is null");
    return -1;
  }
  if (r == 1) {
    TLOG(ANDROID_LOG_ERROR, kTag, "m_StreamDecoder not video");
    m_NotVideo = true;
    return 0;
  }
  m_VideoTrack = videoTrack;
  m_GopPending = true;
  m_DurationUs = m_StreamDecoder->getDuration();
  // A frame's duration from the stream's average rate (0 unknown): strip steps vary by about one.
  m_FrameUs = 0;
  AVFormatContext* ctx = m_StreamDecoder->getCtx();
  const int index = m_StreamDecoder->getVideoIndex();
  if (ctx != nullptr && index >= 0 && static_cast<unsigned>(index) < ctx->nb_streams) {
    const AVRational rate = ctx->streams[index]->avg_frame_rate;
    if (rate.num > 0 && rate.den > 0 && rate.num >= rate.den)
      m_FrameUs = av_rescale(1000000, rate.den, rate.num);
  }
  return 0;
}

int64_t VideoThumbnailer::gopEstimate() {
  if (m_GopPending && m_StreamDecoder) {
    m_GopPending = false;
    int64_t minGop = 0, maxGop = 0, gop = 0;
    if (m_StreamDecoder->getGopSize(&minGop, &maxGop, &gop) == 0) m_GopSize = gop;
  }
  return m_GopSize;
}

void VideoThumbnailer::setAbortFlag(const std::atomic<bool>* flag) {
  if (m_StreamDecoder) m_StreamDecoder->setAbortFlag(flag);
}

void VideoThumbnailer::setRequestHeaders(const std::string& headers) {
  if (m_StreamDecoder) m_StreamDecoder->setRequestHeaders(headers);
}

int VideoThumbnailer::postAndWait(const FrameRequest& asked, uint64_t priority, AVFrame** result,
                                  bool prepare) {
  // The request's deadline travels with it: the decoder thread serving it
  // stops there too, so a waiter that gives up never waits long for it.
  FrameRequest request = asked;
  request.deadlineUs = deadlineFor(kFrameTimeoutProperty);
  Completion completion(request.deadlineUs);

  // Posting happens under the state mutex: an item is either queued before
  // the destructor's destroy request (which then drops and completes it) or
  // not at all.
  int posted = -1;
  pthread_mutex_lock(&m_StateMutex);
  if (!m_End && m_StreamDecoder) posted = m_StreamDecoder->setFrameWork(request, priority, &completion);
  pthread_mutex_unlock(&m_StateMutex);
  if (posted == 0 && prepare && pthread_mutex_trylock(&m_Mutex) == 0) {
    if (!m_End) m_Converter.prepare(m_StreamDecoder->convertSource(), request);
    pthread_mutex_unlock(&m_Mutex);
  }
  bool gaveUp = false;
  if (posted == 0 && !completion.waitUntilDeadline()) {
    gaveUp = true;
    // Still queued (its source paused, or its decoder busy): withdrawn, so
    // nobody completes it once it is gone. Already taken: the thread stops at
    // the same deadline; its completion is waited for.
    if (StreamDecoder::withdrawFrameWork(&completion) != 0) completion.wait();
    TLOG(ANDROID_LOG_ERROR, kTag, "frame request at %lld us given up after %lld ms (%s)",
         static_cast<long long>(request.timeUs), static_cast<long long>(timeoutMs(kFrameTimeoutProperty)),
         kFrameTimeoutProperty);
  }
  AVFrame* frame = completion.takeFrame();
  if (result != nullptr && posted == 0 && !gaveUp)
    *result = frame;
  else
    av_frame_free(&frame);
  return posted == 0 && !gaveUp ? 0 : -1;
}

int VideoThumbnailer::lookupFrame(int64_t timeUs, AVFrame** frame, bool nearest, uint64_t* key) {
  *frame = nullptr;
  int r = -1;
  pthread_mutex_lock(&m_StateMutex);
  if (!m_End && m_StreamDecoder)
    r = m_StreamDecoder->getFrame(static_cast<uint64_t>(timeUs), frame, nearest, key);
  pthread_mutex_unlock(&m_StateMutex);
  if (r != 0) {
    av_frame_free(frame);
    return -1;
  }
  return 0;
}

int VideoThumbnailer::getFrameAtTime(image_data_struct* image, const FrameRequest& asked) {
  FrameRequest request = asked;
  if (request.option < kPreviousSync || request.option > kClosest) {
    TLOG(ANDROID_LOG_WARN, kTag, "getFrameAtTime: option %d unknown, the previous key frame answers",
         request.option);
    request.option = kPreviousSync;
  }
  // Options 0 to 2 give key frames (a jump); option 3 decodes forward to its frame.
  request.exact = request.option == kClosest;
  TLOG(ANDROID_LOG_INFO, kTag, "getFrameAtTime start : timeUs:%lld", (long long)request.timeUs);
  return static_cast<int>(getOneFrameAtTime(image, request));
}

bool VideoThumbnailer::jumpAnswers(const AVFrame* frame, int64_t timeUs, uint64_t key) {
  if (!StreamDecoder::decodesAlone(frame)) return false;
  int64_t ts = frame->pts != AV_NOPTS_VALUE ? frame->pts : frame->best_effort_timestamp;
  int64_t pos = ts != AV_NOPTS_VALUE ? m_StreamDecoder->getTime(ts) : AV_NOPTS_VALUE;
  if (pos == AV_NOPTS_VALUE || pos - 1 > timeUs) return false;  // positions count from 1
  return key == static_cast<uint64_t>(timeUs) || (m_GopSize > 0 && timeUs - (pos - 1) < m_GopSize);
}

bool VideoThumbnailer::framesTooLarge() {
  return m_StreamDecoder != nullptr && !m_NotVideo && m_StreamDecoder->framesTooLarge();
}

bool VideoThumbnailer::refuseLargeFrames(const char* request) {
  if (!framesTooLarge()) return false;
  TLOG(ANDROID_LOG_ERROR, kTag, "%s: frames of %dx%d are above the frame cap of %lld pixels, refused",
       request, m_StreamDecoder->getWidth(), m_StreamDecoder->getHeight(),
       static_cast<long long>(kMaxFramePixels));
  return true;
}

int64_t VideoThumbnailer::getOneFrameAtTime(image_data_struct* image, const FrameRequest& request) {
  TLOG(ANDROID_LOG_ERROR, kTag, "getOneFrameAtTime stare time = %lld", (long long)request.timeUs);
  if (!m_StreamDecoder || m_NotVideo || m_Pause || !image) return -1;
  // The retriever has refused single frames above the cap already.
  if (request.kind != FrameKind::kSingle && refuseLargeFrames("getOneFrameAtTime")) return -1;
  RequestScope scope(m_Requests);
  if (m_End || !scope.entered()) {
    TLOG(ANDROID_LOG_ERROR, kTag, "getOneFrameAtTime m_End");
    return -1;
  }
  gopEstimate();

  // The same request again (a strip scrubbed twice) is answered with the same
  // picture, even after its decoded frame has left the decoder's cache.
  pthread_mutex_lock(&m_Mutex);
  int fromCache = m_End ? 1 : copyScaled(image, findScaledRequest(request), "time", request.timeUs);
  pthread_mutex_unlock(&m_Mutex);
  if (fromCache <= 0) {
    dropAhead();
    return fromCache;
  }

  // The cache answers what it can prove: the frame an exact request found
  // shown at this very time, or, for a jump, a frame that decodes on its own at
  // or before the time within one group of pictures (a jump delivers that or a
  // closer one). Option 1 to 3 name a frame the cache's slots cannot tell.
  AVFrame* frame = nullptr;
  const bool named = request.option >= kNextSync && request.option <= kClosest;
  if (!named && request.exact) {
    pthread_mutex_lock(&m_StateMutex);
    if (!m_End && m_StreamDecoder) m_StreamDecoder->getAnswer(static_cast<uint64_t>(request.timeUs), &frame);
    pthread_mutex_unlock(&m_StateMutex);
  } else if (!named) {
    for (bool nearest : {false, true}) {
      uint64_t key = 0;
      if (lookupFrame(request.timeUs, &frame, nearest, &key) == 0 && !jumpAnswers(frame, request.timeUs, key))
        av_frame_free(&frame);
      if (frame) break;
    }
  }
  // A strip's step decoded ahead answers, once; with an answer from the cache
  // it is not waited for (nor moved on), only cancelled.
  if (frame != nullptr)
    dropAhead();
  else
    frame = takeAhead(request);
  if (!frame) {
    // The decoder thread hands its answer back with the work item. A single
    // picture's scalers are set up meanwhile; a strip's steps keep theirs.
    int posted = postAndWait(request, kPrioritySingle, &frame, request.kind == FrameKind::kSingle);
    if (m_End || m_Pause || posted != 0) av_frame_free(&frame);
    if (m_End || m_Pause) return -1;
  }
  if (!frame) {
    TLOG(ANDROID_LOG_ERROR, kTag, "getOneFrameAtTime getFrame failed.");
    return -1;
  }
  postAhead(request);

  TLOG(ANDROID_LOG_DEBUG, kTag, "getOneFrameAtTime: getVideoFrame,width=%d,height=%d", request.width,
       request.height);
  VideoFrameInternal record = {};
  pthread_mutex_lock(&m_Mutex);
  fromCache = m_End ? 1 : copyScaled(image, findScaled(frame, request), "pts", frame->pts);
  if (fromCache <= 0) {
    pthread_mutex_unlock(&m_Mutex);
    av_frame_free(&frame);
    return fromCache;
  }
  int scaled = m_End ? -1 : m_Converter.convert(m_StreamDecoder->convertSource(), request, frame, record);
  pthread_mutex_unlock(&m_Mutex);
  if (scaled < 0) {
    av_frame_free(&frame);
    TLOG(ANDROID_LOG_ERROR, kTag, "getOneFrameAtTime getScaledVideoFrame failed.");
    av_frame_free(&record.frame);
    return -1;
  }

  // The one copy of the picture: packed into the image. The cache keeps the
  // converter's picture itself.
  int r = copyOut(image, record);
  if (r == 0) {
    pthread_mutex_lock(&m_Mutex);
    keepScaled(request, frame, record);
    pthread_mutex_unlock(&m_Mutex);
  }
  av_frame_free(&record.frame);
  // The picture is out; our reference to the decoded frame is no longer needed.
  av_frame_free(&frame);
  return r;
}

namespace {
// Only pictures of seek-bar and thumbnail sizes are kept, up to this many bytes in all.
constexpr int64_t kMaxScaledPicture = 1 << 20;
constexpr int64_t kScaledCacheLimit = 16 << 20;

// Bytes a picture's buffers hold.
int64_t heldBytes(const AVFrame* frame) {
  int64_t n = 0;
  for (const AVBufferRef* b : frame->buf)
    if (b != nullptr) n += static_cast<int64_t>(b->size);
  return n;
}

// A frame queue for one kept picture, registered with the budget; null on failure.
Fifo* newPictureQueue() {
  Fifo* fifo = CreateFifo();
  if (fifo == nullptr) return nullptr;
  // The budget evicts under the queue's mutex through calls that lock it again.
  pthread_mutex_destroy(&fifo->mutex);
  pthread_mutexattr_t attr;
  pthread_mutexattr_init(&attr);
  pthread_mutexattr_settype(&attr, PTHREAD_MUTEX_RECURSIVE);
  pthread_mutex_init(&fifo->mutex, &attr);
  pthread_mutexattr_destroy(&attr);
  registerFrameCache(fifo);
  return fifo;
}
}  // namespace

void VideoThumbnailer::dropScaled(ScaledList::iterator it) {
  // Out of the budget first, as a decoder's frame queue leaves it.
  unregisterFrameCache(it->fifo);
  DestroyFrameFifo(it->fifo);
  m_ScaledCacheBytes -= it->bytes;
  m_ScaledCache.erase(it);
}

VideoThumbnailer::ScaledList::iterator VideoThumbnailer::findScaled(const AVFrame* frame,
                                                                    const FrameRequest& request) {
  if (frame->pts == AV_NOPTS_VALUE) return m_ScaledCache.end();
  for (auto it = m_ScaledCache.begin(); it != m_ScaledCache.end(); ++it) {
    if (it->pts == frame->pts && it->srcWidth == frame->width && it->srcHeight == frame->height &&
        it->boxWidth == request.width && it->boxHeight == request.height &&
        it->scaleMode == request.scaleMode)
      return it;
  }
  return m_ScaledCache.end();
}

VideoThumbnailer::ScaledList::iterator VideoThumbnailer::findScaledRequest(const FrameRequest& request) {
  for (auto it = m_ScaledCache.begin(); it != m_ScaledCache.end(); ++it) {
    if (it->requestUs == request.timeUs && it->boxWidth == request.width && it->boxHeight == request.height &&
        it->scaleMode == request.scaleMode && it->option == request.option && (it->exact || !request.exact))
      return it;
  }
  return m_ScaledCache.end();
}

void VideoThumbnailer::keepScaled(const FrameRequest& request, const AVFrame* frame,
                                  VideoFrameInternal& record) {
  const int64_t bytes = static_cast<int64_t>(record.width) * record.height * 4;
  if (frame->pts == AV_NOPTS_VALUE || record.frame == nullptr || bytes <= 0 || bytes > kMaxScaledPicture)
    return;
  Fifo* fifo = newPictureQueue();
  FifoNode* node = fifo != nullptr ? CreateNode(sizeof(FrameFifoData), 0) : nullptr;
  if (node == nullptr) {
    if (fifo != nullptr) {
      unregisterFrameCache(fifo);
      DestroyFrameFifo(fifo);
    }
    return;
  }
  // Counted as the decoders' frames are: the picture's buffers and 16 bytes.
  const int64_t held = heldBytes(record.frame);
  node->size = held + 16;
  FrameFifoData* data = static_cast<FrameFifoData*>(node->data);
  data->frameSize = held;
  data->frame = record.frame;
  record.frame = nullptr;
  ScaledPicture p{fifo,           node->size,      request.timeUs,    request.exact,
                  request.option, frame->pts,      frame->width,      frame->height,
                  request.width,  request.height,  request.scaleMode, record.width,
                  record.height,  record.lineSize, record.reserved};
  storeCachedFrame(fifo, node);
  m_ScaledCache.push_front(p);
  m_ScaledCacheBytes += p.bytes;
  // Past this source's share, the pictures used longest ago go; those the
  // budget took for room are forgotten.
  while (m_ScaledCacheBytes > kScaledCacheLimit && m_ScaledCache.size() > 1)
    dropScaled(std::prev(m_ScaledCache.end()));
  for (auto it = m_ScaledCache.begin(); it != m_ScaledCache.end();) {
    auto next = std::next(it);
    if (IsFifoEmpty(it->fifo)) dropScaled(it);
    it = next;
  }
}

int VideoThumbnailer::copyScaled(image_data_struct* image, ScaledList::iterator it, const char* what,
                                 int64_t value) {
  if (it == m_ScaledCache.end()) return 1;
  // The budget may have taken the picture for room since: then it is forgotten.
  AVFrame* picture = nullptr;
  pthread_mutex_lock(&it->fifo->mutex);
  if (FifoNode* n = it->fifo->head) {
    const FrameFifoData* data = static_cast<const FrameFifoData*>(n->data);
    if (data != nullptr && data->frame != nullptr) picture = av_frame_clone(data->frame);
  }
  pthread_mutex_unlock(&it->fifo->mutex);
  if (picture == nullptr) {
    dropScaled(it);
    return 1;
  }
  frameCacheUsed(it->fifo);
  m_ScaledCache.splice(m_ScaledCache.begin(), m_ScaledCache, it);
  TLOG(ANDROID_LOG_DEBUG, kTag, "getOneFrameAtTime: scaled picture of %s %lld from cache", what,
       static_cast<long long>(value));
  VideoFrameInternal record = {it->width, it->height, it->lineSize, picture, it->reserved};
  int r = copyOut(image, record);
  av_frame_free(&picture);
  return r;
}

int VideoThumbnailer::copyOut(image_data_struct* image, VideoFrameInternal& record) {
  uint8_t* buffer = image->buffer;
  int32_t size = 0;
  int r;
  {
    bool fail = m_FailCopyOutForTest;
    m_FailCopyOutForTest = false;
    RgbWriter writer(fail ? static_cast<uint8_t**>(nullptr) : &buffer, &size);
    r = writer.writeFrame(record, record.width, record.height);
  }
  if (r != 0) {
    TLOG(ANDROID_LOG_ERROR, kTag, "getOneFrameAtTime : writeFrame failed.");
    // The writer normally released the old buffer already; whatever it left
    // in the target is still ours. Either way the image must not point at it.
    delete[] buffer;
    image->data = nullptr;
    image->buffer = nullptr;
    image->size = 0;
    image->buffer_size = 0;
    image->width = 0;
    image->height = 0;
    return -1;
  }
  image->buffer = buffer;
  image->data = buffer;
  image->buffer_size = size;
  image->size = size;
  image->width = record.width;
  image->height = record.height;
  image->reserved = record.reserved;
  return 0;
}

int64_t VideoThumbnailer::getVideoTagFrameAtTime(image_data_struct* image, const FrameRequest& asked) {
  TLOG(ANDROID_LOG_INFO, kTag, "getVideoTagFrameAtTime: timeUs:%lld", (long long)asked.timeUs);
  FrameRequest request = asked;
  request.kind = FrameKind::kTag;
  request.exact = false;
  return getOneFrameAtTime(image, request);
}

int64_t VideoThumbnailer::showPreviewFrameAtTime(const FrameRequest& asked) {
  const int64_t timeUs = asked.timeUs;
  TLOG(ANDROID_LOG_INFO, kTag, "showPreviewFrameAtTime start: timeUs:%lld", (long long)timeUs);
  if (!m_StreamDecoder || m_NotVideo || m_Pause) return -1;
  if (refuseLargeFrames("showPreviewFrameAtTime")) return -1;
  RequestScope scope(m_Requests);
  if (m_End || !scope.entered()) {
    TLOG(ANDROID_LOG_ERROR, kTag, "showPreviewFrameAtTime m_End");
    return -1;
  }
  gopEstimate();

  AVFrame* frame = nullptr;
  if (lookupFrame(timeUs, &frame, false) != 0) {
    int64_t previous = m_LastPreviewTime;
    m_LastPreviewTime = timeUs;
    // Signed here: without an estimate (-1) every miss jumps. A distance
    // beyond 64 bits (times at both ends of the range) is the largest one.
    int64_t distance = 0;
    if (__builtin_sub_overflow(timeUs, previous, &distance) || distance == INT64_MIN)
      distance = INT64_MAX;
    else
      distance = llabs(distance);
    FrameRequest request = asked;
    request.kind = FrameKind::kPreview;
    request.exact = distance < m_GopSize;
    int posted = postAndWait(request, kPriorityPreview, &frame);
    if (m_End || m_Pause) {
      av_frame_free(&frame);
      return -1;
    }
    // Without an answer (nothing decoded at the time), the nearest frame the request left.
    if (posted == 0 && frame == nullptr) lookupFrame(timeUs, &frame, true);
  }

  TLOG(ANDROID_LOG_DEBUG, kTag, "doWithPreviewFifo: getVideoFrame");
  int r = -1;
  pthread_mutex_lock(&m_Mutex);
  // Drawn under m_Mutex too, so the destructor never frees the decoder mid-draw.
  // A null frame is refused (and logged) by renderPicture itself.
  if (!m_End) r = m_Converter.renderPicture(m_StreamDecoder->convertSource().stream, frame, false);
  pthread_mutex_unlock(&m_Mutex);
  av_frame_free(&frame);
  return r == 0 ? 0 : -1;
}

int VideoThumbnailer::setDecoderWork(const FrameRequest& asked) {
  TLOG(ANDROID_LOG_INFO, kTag, "SetDecoderWork: timeUs:%lld", (long long)asked.timeUs);
  if (!m_StreamDecoder || m_NotVideo) return -1;
  if (refuseLargeFrames("SetDecoderWork")) return -1;
  if (!m_End) gopEstimate();
  FrameRequest request = asked;
  request.kind = FrameKind::kPredecode;
  request.exact = true;
  int r = -1;
  pthread_mutex_lock(&m_StateMutex);
  if (!m_End) r = m_StreamDecoder->setFrameWork(request, kPriorityPreview, nullptr);
  pthread_mutex_unlock(&m_StateMutex);
  return r == 0 ? 0 : -1;
}

int64_t VideoThumbnailer::saveSnapshotFrameAtTime(const FrameRequest& asked) {
  const int64_t timeUs = asked.timeUs;
  TLOG(ANDROID_LOG_INFO, kTag, "saveSnapshotFrameAtTime: path:%s, timeUs:%lld, x*y:%d*%d",
       asked.path ? asked.path : "(null)", (long long)timeUs, asked.x, asked.y);
  // While this thumbnailer holds the decoder thread paused nobody would
  // answer the work item: refuse like the other frame requests.
  if (!m_StreamDecoder || m_NotVideo || m_Pause) return -1;
  if (refuseLargeFrames("saveSnapshotFrameAtTime")) return -1;
  RequestScope scope(m_Requests);
  if (!scope.entered()) return -1;
  gopEstimate();

  // The effect is the decoded frame in the decoder's cache; no file is written.
  AVFrame* frame = nullptr;
  if (lookupFrame(timeUs, &frame, false) != 0) {
    FrameRequest request = asked;
    request.kind = FrameKind::kSnapshot;
    request.exact = true;
    postAndWait(request, kPriorityPreview, &frame);
  }
  av_frame_free(&frame);
  return 0;
}

void VideoThumbnailer::startDecoder() {
  if (!m_StreamDecoder || m_NotVideo || !m_Pause) return;
  TLOG(ANDROID_LOG_INFO, kTag, "startDecoder");
  m_StreamDecoder->startDecoder();
  m_Pause = false;
}

int VideoThumbnailer::pauseDecoder() {
  if (!m_StreamDecoder || m_NotVideo || m_Pause) return -1;
  TLOG(ANDROID_LOG_INFO, kTag, "pauseDecoder");
  m_StreamDecoder->pauseDecoder();
  m_Pause = true;
  return 0;
}

int VideoThumbnailer::setSurface(void* window) {
  TLOG(ANDROID_LOG_INFO, kTag, "setSurface: nativeWindow:%p", window);
  if (!m_StreamDecoder) {
    TLOG(ANDROID_LOG_ERROR, kTag, "setSurface: failed.");
    return -1;
  }
  m_Converter.setSurface(static_cast<ANativeWindow*>(window));
  return 0;
}

AVFormatContext* VideoThumbnailer::getCtx() { return m_StreamDecoder ? m_StreamDecoder->getCtx() : nullptr; }

AVCodecContext* VideoThumbnailer::getCodecCtx() {
  return m_StreamDecoder ? m_StreamDecoder->getCodecCtx() : nullptr;
}

int VideoThumbnailer::getVideoIndex() {
  if (!m_StreamDecoder || m_NotVideo) return -1;
  return m_StreamDecoder->getVideoIndex();
}

void VideoThumbnailer::setLogCallback(std::function<void(ThumbnailerLogLevelEnum, const std::string)> cb) {
  m_LogCallback = std::move(cb);
}

void VideoThumbnailer::TraceMessage(ThumbnailerLogLevelEnum level, const std::string message) {
  if (m_LogCallback) m_LogCallback(level, message);
  TLOG(ANDROID_LOG_ERROR, kTag, "%s", message.c_str());
}

}  // namespace kvplayer

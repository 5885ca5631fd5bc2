#include "thumbnailer/video_thumbnailer.h"

#include <errno.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <new>

#include "convert/rgb_writer.h"
#include "decoder/streamdecoder.h"
#include "platform/deadline.h"
#include "platform/size_limits.h"
#include "platform/thumbnail_log.h"

extern "C" {
#include <libavutil/frame.h>
}

namespace kvplayer {

namespace {

const char* const kTag = "videothumbnailer";

// Work priorities of the decoder thread.
constexpr uint64_t kPriorityPreview = 1;  // preview, snapshot, pre-decoding
constexpr uint64_t kPrioritySingle = 2;   // single frames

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

  TLOG(ANDROID_LOG_ERROR, kTag, "delete m_StreamDecoder");
  // The decoder's destructor withdraws its queued work, waking every waiter.
  delete m_StreamDecoder;
  m_StreamDecoder = nullptr;
  m_Converter.release();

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

int VideoThumbnailer::postAndWait(const FrameRequest& asked, uint64_t priority, AVFrame** result) {
  pthread_mutex_t mutex;
  pthread_cond_t cond;
  pthread_mutex_init(&mutex, nullptr);
  pthread_condattr_t attr;
  pthread_condattr_init(&attr);
  pthread_condattr_setclock(&attr, CLOCK_MONOTONIC);
  pthread_cond_init(&cond, &attr);
  pthread_condattr_destroy(&attr);
  bool done = false;
  // The request's deadline travels with it: the decoder thread serving it
  // stops there too, so a waiter that gives up never waits long for it.
  FrameRequest request = asked;
  request.deadlineUs = deadlineFor(kFrameTimeoutProperty);
  timespec until;
  until.tv_sec = static_cast<time_t>(request.deadlineUs / 1000000);
  until.tv_nsec = static_cast<long>(request.deadlineUs % 1000000) * 1000;

  // The decoder thread sets `done` under the mutex before it signals, so the
  // wait below can neither miss the signal nor return early on a spurious
  // wake-up. Posting happens under the state mutex: an item is either queued
  // before the destructor's destroy request (which then drops and answers it)
  // or not at all.
  int posted = -1;
  pthread_mutex_lock(&m_StateMutex);
  if (!m_End && m_StreamDecoder)
    posted = m_StreamDecoder->setFrameWork(request, priority, &cond, &mutex, &done, result);
  pthread_mutex_unlock(&m_StateMutex);
  bool gaveUp = false;
  if (posted == 0) {
    pthread_mutex_lock(&mutex);
    while (!done && pthread_cond_timedwait(&cond, &mutex, &until) != ETIMEDOUT) {
    }
    gaveUp = !done;
    pthread_mutex_unlock(&mutex);
  }
  if (gaveUp) {
    // Still queued (its source paused, or its decoder busy): withdrawn, so no
    // thread signals this condition once it is gone. Already taken: the
    // thread stops at the same deadline; its answer is waited for.
    if (StreamDecoder::withdrawFrameWork(&cond) != 0) {
      pthread_mutex_lock(&mutex);
      while (!done) pthread_cond_wait(&cond, &mutex);
      pthread_mutex_unlock(&mutex);
    }
    TLOG(ANDROID_LOG_ERROR, kTag, "frame request at %lld us given up after %lld ms (%s)",
         static_cast<long long>(request.timeUs), static_cast<long long>(timeoutMs(kFrameTimeoutProperty)),
         kFrameTimeoutProperty);
  }

  pthread_cond_destroy(&cond);
  pthread_mutex_destroy(&mutex);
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
  if (const ScaledPicture* cached = m_End ? nullptr : findScaledRequest(request)) {
    int r = copyScaled(image, *cached);
    pthread_mutex_unlock(&m_Mutex);
    return r;
  }
  pthread_mutex_unlock(&m_Mutex);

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
  if (!frame) {
    // The decoder thread hands its answer back with the work item.
    int posted = postAndWait(request, kPrioritySingle, &frame);
    if (m_End || m_Pause || posted != 0) av_frame_free(&frame);
    if (m_End || m_Pause) return -1;
  }
  if (!frame) {
    TLOG(ANDROID_LOG_ERROR, kTag, "getOneFrameAtTime getFrame failed.");
    return -1;
  }

  TLOG(ANDROID_LOG_DEBUG, kTag, "getOneFrameAtTime: getVideoFrame,width=%d,height=%d", request.width,
       request.height);
  VideoFrameInternal record = {};
  pthread_mutex_lock(&m_Mutex);
  if (!m_End) {
    if (const ScaledPicture* cached = findScaled(frame, request)) {
      int r = copyScaled(image, *cached);
      pthread_mutex_unlock(&m_Mutex);
      av_frame_free(&frame);
      return r;
    }
  }
  int scaled = m_End ? -1 : m_Converter.convert(m_StreamDecoder->convertSource(), request, frame, record);
  pthread_mutex_unlock(&m_Mutex);
  if (scaled < 0) {
    av_frame_free(&frame);
    TLOG(ANDROID_LOG_ERROR, kTag, "getOneFrameAtTime getScaledVideoFrame failed.");
    av_frame_free(&record.frame);
    return -1;
  }

  int r = copyOut(image, record);
  av_frame_free(&record.frame);
  if (r == 0) {
    pthread_mutex_lock(&m_Mutex);
    keepScaled(request, frame, image);
    pthread_mutex_unlock(&m_Mutex);
  }
  // The picture is out; our reference to the decoded frame is no longer needed.
  av_frame_free(&frame);
  return r;
}

namespace {
// Only pictures of seek-bar and thumbnail sizes are kept, up to this many bytes in all.
constexpr size_t kMaxScaledPicture = 1 << 20;
constexpr size_t kScaledCacheLimit = 16 << 20;
}  // namespace

const VideoThumbnailer::ScaledPicture* VideoThumbnailer::findScaled(const AVFrame* frame,
                                                                    const FrameRequest& request) {
  if (frame->pts == AV_NOPTS_VALUE) return nullptr;
  for (auto it = m_ScaledCache.begin(); it != m_ScaledCache.end(); ++it) {
    if (it->pts == frame->pts && it->srcWidth == frame->width && it->srcHeight == frame->height &&
        it->boxWidth == request.width && it->boxHeight == request.height &&
        it->scaleMode == request.scaleMode) {
      m_ScaledCache.splice(m_ScaledCache.begin(), m_ScaledCache, it);
      TLOG(ANDROID_LOG_DEBUG, kTag, "getOneFrameAtTime: scaled picture of pts %lld from cache",
           static_cast<long long>(frame->pts));
      return &m_ScaledCache.front();
    }
  }
  return nullptr;
}

const VideoThumbnailer::ScaledPicture* VideoThumbnailer::findScaledRequest(const FrameRequest& request) {
  for (auto it = m_ScaledCache.begin(); it != m_ScaledCache.end(); ++it) {
    if (it->requestUs == request.timeUs && it->boxWidth == request.width && it->boxHeight == request.height &&
        it->scaleMode == request.scaleMode && it->option == request.option && (it->exact || !request.exact)) {
      m_ScaledCache.splice(m_ScaledCache.begin(), m_ScaledCache, it);
      TLOG(ANDROID_LOG_DEBUG, kTag, "getOneFrameAtTime: scaled picture of time %lld from cache",
           static_cast<long long>(request.timeUs));
      return &m_ScaledCache.front();
    }
  }
  return nullptr;
}

void VideoThumbnailer::keepScaled(const FrameRequest& request, const AVFrame* frame,
                                  const image_data_struct* image) {
  size_t bytes = image->size > 0 ? static_cast<size_t>(image->size) : 0;
  if (frame->pts == AV_NOPTS_VALUE || bytes == 0 || bytes > kMaxScaledPicture || image->data == nullptr)
    return;
  ScaledPicture p{request.timeUs,    request.exact, request.option, frame->pts,
                  frame->width,      frame->height, request.width,  request.height,
                  request.scaleMode, image->width,  image->height,  {}};
  p.pixels.assign(image->data, image->data + bytes);
  m_ScaledCache.push_front(std::move(p));
  m_ScaledCacheBytes += bytes;
  while (m_ScaledCacheBytes > kScaledCacheLimit && !m_ScaledCache.empty()) {
    m_ScaledCacheBytes -= m_ScaledCache.back().pixels.size();
    m_ScaledCache.pop_back();
  }
}

int VideoThumbnailer::copyScaled(image_data_struct* image, const ScaledPicture& picture) {
  // Same hand-over as the writer's: the image's earlier buffer is released first.
  delete[] image->buffer;
  image->buffer = image->data = nullptr;
  image->buffer_size = image->size = 0;
  bool fail = m_FailCopyOutForTest;
  m_FailCopyOutForTest = false;
  uint8_t* buffer = fail ? nullptr : new (std::nothrow) uint8_t[picture.pixels.size()];
  if (buffer == nullptr) {
    TLOG(ANDROID_LOG_ERROR, kTag, "getOneFrameAtTime : writeFrame failed.");
    image->width = image->height = 0;
    return -1;
  }
  memcpy(buffer, picture.pixels.data(), picture.pixels.size());
  image->buffer = image->data = buffer;
  image->buffer_size = image->size = static_cast<int32_t>(picture.pixels.size());
  image->width = picture.width;
  image->height = picture.height;
  image->reserved = 0;
  return 0;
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

int64_t VideoThumbnailer::getSeekBarFrameAtTime(image_data_struct* image, const FrameRequest& asked) {
  TLOG(ANDROID_LOG_INFO, kTag, "getSeekBarFrameAtTime start : timeUs:%lld", (long long)asked.timeUs);
  FrameRequest request = asked;
  request.kind = FrameKind::kSeekBar;
  // Unsigned on purpose: a backward step wraps to a huge distance and jumps;
  // without an estimate (-1) no forward step reaches the limit.
  uint64_t step = static_cast<uint64_t>(request.timeUs) - static_cast<uint64_t>(m_LastSeekBarTime);
  request.exact = step < static_cast<uint64_t>(gopEstimate());
  m_LastSeekBarTime = request.timeUs;
  return getOneFrameAtTime(image, request);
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
    request.exact = distance < m_GopSize;
    int posted = postAndWait(request, kPriorityPreview);
    if (m_End || m_Pause) return -1;
    if (posted == 0) lookupFrame(timeUs, &frame, true);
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
  request.exact = true;
  int r = -1;
  pthread_mutex_lock(&m_StateMutex);
  if (!m_End) r = m_StreamDecoder->setFrameWork(request, kPriorityPreview, nullptr, nullptr);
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
    request.exact = true;
    if (postAndWait(request, kPriorityPreview) == 0) lookupFrame(timeUs, &frame, false);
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

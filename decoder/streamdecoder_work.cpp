// The stream decoder's side of the work protocol (posting, withdrawing,
// pausing, the frame-cache look-ups), the decoder serial and the test seams.
#include <string.h>

#include <atomic>

extern "C" {
#include <libavformat/avformat.h>
}

#include "decoder/decoder_pool.h"
#include "decoder/frame_memory.h"
#include "decoder/streamdecoder.h"
#include "decoder/streamdecoder_internal.h"
#include "platform/thumbnail_log.h"

namespace kvplayer {

namespace {
// Turns frame requests into FrameWork items for the process-wide DecoderPool and answers look-ups
// from the decoder's own frame queue. setFrameWork() checks that the decoder is open, then
// postItem() copies the stream handles, queue, state and serial into the item. getFrame() and
// getAnswer() search that queue under its mutex and hand out cloned frames. Pausing and
// withdrawing go straight to the pool. The hooks are process-wide atomics that stay null, and so
// do nothing, until a setter fills them.
std::atomic<uint64_t> s_nextDecoderSerial{0};
std::atomic<WorkPostedHook> s_postedHook{nullptr};
std::atomic<WorkDoneHook> s_doneHook{nullptr};
std::atomic<DecodePassHook> s_passHook{nullptr};
std::atomic<SeekHook> s_seekHook{nullptr};
}  // namespace

// fetch_add returns the value before the increment, so the first serial is 0 and two threads
// asking at once get different ones.
uint64_t takeDecoderSerial() { return s_nextDecoderSerial.fetch_add(1); }

void setWorkPostedHook(WorkPostedHook hook) { s_postedHook.store(hook); }
void setSeekHook(SeekHook hook) { s_seekHook.store(hook); }
void setWorkDoneHook(WorkDoneHook hook) { s_doneHook.store(hook); }
void setDecodePassHook(DecodePassHook hook) { s_passHook.store(hook); }
void setFrameCacheLimit(int64_t bytes) { setFrameBudget(bytes); }
int64_t frameCacheLimit() { return frameBudget(); }

void reportPosted(const FrameWork& work, uint64_t priority) {
  // Loaded once into a local: testing and calling the atomic separately would let another thread
  // store null between the two.
  WorkPostedHook hook = s_postedHook.load();
  if (hook) hook(work, priority);
}

void reportDone(const FrameWork& work, WorkOutcome outcome) {
  WorkDoneHook hook = s_doneHook.load();
  if (hook) hook(work, outcome);
}

void reportPass(const FrameWork& work, int pass) {
  DecodePassHook hook = s_passHook.load();
  if (hook) hook(work, pass);
}

int seekVideo(AVFormatContext* ctx, int index, int64_t ts, int flags) {
  SeekHook hook = s_seekHook.load();
  // A negative hook result fails the seek before the demuxer is touched, so `ctx` keeps its read
  // position.
  if (hook != nullptr && hook(ts, flags) < 0) return -1;
  return av_seek_frame(ctx, index, ts, flags);
}

int StreamDecoder::setFrameWork(const FrameRequest& request, uint64_t priority, Completion* completion) {
  // Only an opened decoder has frames to decode.
  if (m_pFormatContext == nullptr || m_pVideoStream == nullptr || !m_attached) return -1;
  return postItem(WorkKind::kDecode, request, priority, completion);
}

// Does not check that the decoder is open; setFrameWork() does that for decode work. The item
// carries plain pointers to the decoder's contexts and queue, so these have to outlive it.
int StreamDecoder::postItem(WorkKind kind, const FrameRequest& request, uint64_t priority,
                            Completion* completion) {
  FrameWork w{};
  w.kind = kind;
  w.videoStreamIndex = m_videoStreamIndex;
  w.pVideoStream = m_pVideoStream;
  w.pFormatContext = m_pFormatContext;
  w.pFormatContext_Iframe = m_pFormatContext_Iframe;
  w.pFrameFifo = m_FrameFifo;
  w.request = request;
  w.decoderSerial = m_decoderSerial;
  w.pDecoderState = m_pDecoderState;
  w.completion = completion;
  return DecoderPool::process().post(w, priority);
}

int StreamDecoder::getFrame(uint64_t timeUs, AVFrame** frame, bool nearest, uint64_t* key) {
  if (m_FrameFifo == nullptr) {
    TLOG(ANDROID_LOG_ERROR, kDecoderTag, "getFrame m_FrameFifo is NULL");
    return -1;
  }
  if (frame == nullptr) return -1;
  // Any decoder thread may evict the node at any time (the budget is the
  // process's): take the caller's own reference while the queue is locked (its
  // mutex is recursive). A frame larger than the whole budget leaves the cache
  // once handed over.
  int ret = -1;
  pthread_mutex_lock(&m_FrameFifo->mutex);
  FifoNode* node = FindFifoNode(m_FrameFifo, timeUs, nearest ? 1 : 0);
  if (node != nullptr) {
    FrameFifoData* data = static_cast<FrameFifoData*>(node->data);
    // A failed clone counts as a miss: ret stays -1 and the caller's *frame is left untouched.
    AVFrame* copy = data && data->frame ? av_frame_clone(data->frame) : nullptr;
    if (copy != nullptr) {
      *frame = copy;
      if (key) *key = node->flag;
      // Comes after the clone and after node->flag is read, because the node may be dropped here;
      // the clone's own reference keeps the pixels alive.
      takesOversized(m_FrameFifo, node);
      ret = 0;
    }
  }
  pthread_mutex_unlock(&m_FrameFifo->mutex);
  if (ret == 0) frameCacheUsed(m_FrameFifo);
  return ret;
}

int StreamDecoder::getAnswer(uint64_t timeUs, AVFrame** frame) {
  if (m_FrameFifo == nullptr || frame == nullptr) return -1;
  int ret = -1;
  pthread_mutex_lock(&m_FrameFifo->mutex);
  for (FifoNode* n = m_FrameFifo->head; n != nullptr && ret != 0; n = n->next) {
    const FrameFifoData* data = static_cast<const FrameFifoData*>(n->data);
    // Takes an exact time only, and only a node marked as an answer. A node that does not qualify
    // is passed over rather than ending the search, so a later one with the same time can still
    // match.
    if (n->flag != timeUs || data == nullptr || !data->answer || data->frame == nullptr) continue;
    *frame = av_frame_clone(data->frame);
    if (*frame != nullptr) {
      takesOversized(m_FrameFifo, n);
      ret = 0;
    }
  }
  pthread_mutex_unlock(&m_FrameFifo->mutex);
  if (ret == 0) frameCacheUsed(m_FrameFifo);
  return ret;
}

// An intra picture without the key flag counts too, since its own pixels need no other frame.
bool StreamDecoder::decodesAlone(const AVFrame* frame) {
  return frame != nullptr && (frame->key_frame || frame->pict_type == AV_PICTURE_TYPE_I);
}

void StreamDecoder::startDecoder() { DecoderPool::process().pause(m_pDecoderState, false); }

void StreamDecoder::pauseDecoder() { DecoderPool::process().pause(m_pDecoderState, true); }

// The completion pointer given when the work was posted identifies what to withdraw.
int StreamDecoder::withdrawFrameWork(const Completion* completion) {
  return DecoderPool::process().withdraw(completion);
}

}  // namespace kvplayer

// A seek-bar strip's steps: whether a step decodes forward, the times the
// steps after it likely ask for, and the step decoded ahead of its request.
#include <stdint.h>

#include <new>

#include "decoder/streamdecoder.h"
#include "platform/completion.h"
#include "platform/deadline.h"
#include "platform/thumbnail_log.h"
#include "thumbnailer/video_thumbnailer.h"

extern "C" {
#include <libavutil/frame.h>
}

namespace kvplayer {

namespace {
const char* const kTag = "videothumbnailer";
}  // namespace

int64_t VideoThumbnailer::getSeekBarFrameAtTime(image_data_struct* image, const FrameRequest& asked) {
  TLOG(ANDROID_LOG_INFO, kTag, "getSeekBarFrameAtTime start : timeUs:%lld", (long long)asked.timeUs);
  FrameRequest request = asked;
  request.kind = FrameKind::kSeekBar;
  // Unsigned on purpose: a backward step wraps to a huge distance and jumps;
  // without an estimate (-1) no forward step reaches the limit.
  uint64_t step = static_cast<uint64_t>(request.timeUs) - static_cast<uint64_t>(m_LastSeekBarTime);
  request.exact = step < static_cast<uint64_t>(gopEstimate());
  // A strip steps about evenly (a step of its own came before): the next
  // request likely comes the same step on, give or take two frames (steps on
  // the frame grid differ by one) or an eighth of it.
  request.nextUs = request.nextUntilUs = request.laterUs = -1;
  if (request.exact && m_SeekBarStepped && step > 0) nameLaterSteps(&request, step);
  m_SeekBarStepped = true;
  m_LastSeekBarTime = request.timeUs;
  return getOneFrameAtTime(image, request);
}

// The likely next step is decoded while this one is converted and handed out,
// up to the earliest time it likely asks for; its request takes that answer
// or decodes on from there (takeAhead).
void VideoThumbnailer::postAhead(const FrameRequest& request) {
  if (request.kind != FrameKind::kSeekBar || !request.exact || request.nextUs <= request.timeUs) return;
  // The step's own request comes at or after this time, so nothing past it is left out.
  FrameRequest ahead = request;
  ahead.timeUs = request.nextUs;
  ahead.nextUs = -1;
  // Its own request likely asks for a time up to the next one's latest:
  // every picture up to it is decoded. Past it, what the step after that
  // does not show is left out (the frame threads take packets well ahead of
  // the picture they give out).
  ahead.askedUntilUs = -1;
  ahead.nextUntilUs = ahead.laterUs = -1;
  if (request.laterUs > request.nextUntilUs && request.nextUntilUs >= request.nextUs) {
    ahead.askedUntilUs = request.nextUntilUs;
    ahead.nextUs = request.laterUs;
  }
  ahead.deadlineUs = deadlineFor(kFrameTimeoutProperty);
  Completion* completion = new (std::nothrow) Completion(ahead.deadlineUs);
  if (completion == nullptr) return;
  int posted = -1;
  pthread_mutex_lock(&m_StateMutex);
  if (!m_End && m_StreamDecoder && m_Ahead.completion == nullptr) {
    posted = m_StreamDecoder->setFrameWork(ahead, kPrioritySingle, completion);
    if (posted == 0) m_Ahead = Ahead{ahead, completion};
  }
  pthread_mutex_unlock(&m_StateMutex);
  if (posted != 0) delete completion;
}

// The times the steps after this one likely ask for, when the strip goes on
// by the same step: the next no earlier than the step less the slack
// (nextStepTime) and no later than the step plus the slack, the one after
// it no earlier than the next one's earliest plus the step less the slack.
void VideoThumbnailer::nameLaterSteps(FrameRequest* request, uint64_t step) {
  const int64_t next = nextStepTime(request->timeUs, step);
  request->nextUs = next;
  if (next < 0) return;
  // step - slack = next - time, so time + step + slack = 2 (time + step) - next.
  const int64_t s = static_cast<int64_t>(step), shortest = next - request->timeUs;
  int64_t until = 0;
  if (__builtin_add_overflow(next, 2 * (s - shortest), &until)) return;
  const int64_t later = nextStepTime(next, step);
  if (later > until) {
    request->nextUntilUs = until;
    request->laterUs = later;
  }
}

int64_t VideoThumbnailer::nextStepTime(int64_t timeUs, uint64_t step) {
  // A backward step wraps to a huge one: no next time.
  if (step > static_cast<uint64_t>(INT64_MAX)) return -1;
  // Without a frame rate, a quarter of the step; never more than half of it.
  const int64_t s = static_cast<int64_t>(step);
  int64_t slack = m_FrameUs > 0 ? std::max(s / 8, 2 * m_FrameUs) : s / 4;
  if (slack > s / 2) slack = s / 2;
  const int64_t shortest = s - slack;
  int64_t next = -1;
  if (shortest <= 0 || __builtin_add_overflow(timeUs, shortest, &next) ||
      (m_DurationUs > 0 && next >= m_DurationUs))
    return -1;
  return next;
}

void VideoThumbnailer::dropAhead() {
  AVFrame* frame = takeAhead(FrameRequest());
  av_frame_free(&frame);
}

// The step decoded ahead when it is this request's, else null. A step ahead
// that is not wanted is cancelled (withdrawn, or stopped at its next pass).
AVFrame* VideoThumbnailer::takeAhead(const FrameRequest& request) {
  pthread_mutex_lock(&m_StateMutex);
  Ahead ahead = m_Ahead;
  m_Ahead = Ahead{};
  pthread_mutex_unlock(&m_StateMutex);
  Completion* completion = ahead.completion;
  if (completion == nullptr) return nullptr;
  const FrameRequest& a = ahead.request;
  const bool same = request.kind == FrameKind::kSeekBar && request.exact && a.timeUs == request.timeUs &&
                    a.option == request.option;
  // A later step of the strip moves the step ahead on to its own time while
  // it decodes; done already, its answer is dropped and the step's request
  // decodes on from there. An earlier one, or another request, cancels it.
  // Past the time it decodes every picture up to, it may have left out this one's.
  const bool later = request.kind == FrameKind::kSeekBar && request.exact && request.timeUs > a.timeUs &&
                     (a.askedUntilUs < 0 || request.timeUs <= a.askedUntilUs) && a.option == request.option &&
                     completion->retarget(request);
  AVFrame* frame = nullptr;
  if (!same && !later) completion->cancel();
  if ((same || later) && completion->waitUntilDeadline()) {
    frame = completion->takeFrame();
  } else if (StreamDecoder::withdrawFrameWork(completion) != 0) {
    completion->wait();
  }
  if (completion->answeredUs() != request.timeUs) av_frame_free(&frame);
  delete completion;
  return frame;
}

}  // namespace kvplayer

// FrameRequest: one request for a frame, of any kind, as the retriever builds
// it once and it travels through the probe and the frame service to the
// decoder thread and the converter. Adding what a request asks for means
// adding a field here.
//
// A plain value; copy it freely (`path` is borrowed for the call that carries
// it). defaultFrameTime is a pure function.
#pragma once

#include <stdint.h>

namespace kvplayer {

// What a request is for: the kinds of the retriever's frame calls.
enum class FrameKind : int {
  kSingle,     // one picture (getFrameAtTime, the platform's frame calls, frames by index)
  kSeekBar,    // a picture of a seek-bar strip: exact while it steps less than a GOP
  kTag,        // a tag picture: the nearest decodable frame
  kSnapshot,   // the frame at a time decoded into the cache, a rectangle of it named
  kPreview,    // the frame at a time drawn onto the window
  kPredecode,  // the frame at a time decoded ahead, nobody waiting
};

struct FrameRequest {
  FrameKind kind = FrameKind::kSingle;
  int64_t timeUs = 0;  // microseconds from the start of the source
  int option = 0;      // the caller's frame option, as the interface passes it
  int width = 0;       // the box the picture is fitted into
  int height = 0;
  int scaleMode = 0;   // how the picture fills the box (0: fit, keeping the aspect)
  bool exact = false;  // decode forward to the time; otherwise the nearest decodable frame answers
  // A seek-bar step's likely next time (the same step again, less a little
  // slack), -1 when none; the latest time that next request likely asks for
  // (-1: any from nextUs on) and, with it, the time the step after that comes
  // no earlier than. Pictures that none of these times and not the request's
  // own shows need not be decoded.
  int64_t nextUs = -1;
  int64_t nextUntilUs = -1;
  int64_t laterUs = -1;
  // A seek-bar step decoded ahead of its own request: the latest time that
  // request likely asks for (-1: none). No picture up to it is left out, so
  // that the request takes the decoding over wherever in between it asks.
  int64_t askedUntilUs = -1;
  // A snapshot's file and the rectangle's corner (its size is width x height).
  const char* path = nullptr;
  int x = 0;
  int y = 0;
  // Monotonic microseconds (platform/deadline.h) at which the request is given up; 0 never.
  int64_t deadlineUs = 0;
};

// The time a single-frame request asks for once its default is applied: a
// negative time means 10 s, or -1 (the engine's choice) when the source lasts
// less than that or its duration is unknown; exactly 0 means a tenth of the
// duration (0 without one). Every other time is kept. Applying it twice gives
// the same time.
inline int64_t defaultFrameTime(int64_t timeUs, int64_t durationUs) {
  constexpr int64_t kDefaultUs = 10000000;
  if (timeUs < 0) return durationUs < kDefaultUs ? -1 : kDefaultUs;
  if (timeUs == 0) return durationUs > 0 ? durationUs / 10 : 0;
  return timeUs;
}

}  // namespace kvplayer

// Request records as the retriever builds them (platform/frame_request.h), for
// tests and benchmarks that call the frame service or the probe directly: the
// time is taken as given (the retriever's default is not applied).
// Header-only; plain values.
#pragma once

#include <stdint.h>

#include "platform/frame_request.h"

namespace test {

// The frame at `timeUs` in a width x height box: decoded forward to the time
// when `exact`, else the nearest decodable frame.
inline kvplayer::FrameRequest frameAt(int64_t timeUs, int width = 0, int height = 0, bool exact = false) {
  kvplayer::FrameRequest r;
  r.timeUs = timeUs;
  r.width = width;
  r.height = height;
  r.exact = exact;
  return r;
}

// A snapshot of the width x height rectangle at (x, y) of the frame at `timeUs`, for `path`.
inline kvplayer::FrameRequest snapshotAt(const char* path, int64_t timeUs, int x, int y, int width,
                                         int height) {
  kvplayer::FrameRequest r = frameAt(timeUs, width, height);
  r.kind = kvplayer::FrameKind::kSnapshot;
  r.path = path;
  r.x = x;
  r.y = y;
  return r;
}

}  // namespace test

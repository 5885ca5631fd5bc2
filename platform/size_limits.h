// Size bounds of the engine: the largest decoded frame it decodes and the
// largest picture it delivers. A few kilobytes of a flat picture can claim any
// size; these keep one request's memory in proportion to a phone's.
//
// Plain constants and pure functions: thread-safe, no allocation.
#pragma once

#include <stdint.h>

namespace kvplayer {

// Decoded frames: at most 8192 x 8192 pixels (about 100 MB of 4:2:0). A source
// whose frames are larger opens for its metadata; its frame requests are refused.
constexpr int64_t kMaxFramePixels = 8192LL * 8192;

// Delivered pictures: at most 8192 on the long side and 4096 x 4096 pixels
// (64 MB of BGRA). A larger box is scaled down to them, keeping its aspect.
constexpr int kMaxPictureSide = 8192;
constexpr int64_t kMaxPicturePixels = 4096LL * 4096;

// True when a frame of w x h pixels may be decoded (an unknown size, 0 or less, may).
inline bool frameSizeAllowed(int w, int h) {
  return w <= 0 || h <= 0 || static_cast<int64_t>(w) * h <= kMaxFramePixels;
}

// True when a picture of w x h pixels may be delivered.
inline bool pictureSizeAllowed(int w, int h) {
  return w <= kMaxPictureSide && h <= kMaxPictureSide && static_cast<int64_t>(w) * h <= kMaxPicturePixels;
}

}  // namespace kvplayer

// VideoFrame: the record in which a picture leaves the engine.
//
// Seven 32-bit fields. The engine fills a record the caller provides and
// allocates mData with array-new; the consumer releases mData with delete[] and
// the record with delete. Pixels are BGRA, rows of mWidth * 4 bytes without
// padding, so mSize = mWidth * mHeight * 4.
#pragma once

#include <stdint.h>

namespace kvplayer {

struct VideoFrame {
  uint32_t mWidth;
  uint32_t mHeight;
  uint32_t mDisplayWidth;   // always equal to mWidth
  uint32_t mDisplayHeight;  // always equal to mHeight
  uint32_t mSize;
  uint8_t* mData;
  int32_t mRotationAngle;  // always 0
};

}  // namespace kvplayer

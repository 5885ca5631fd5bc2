// RgbWriter: copies a processed frame's picture into a tightly packed buffer
// handed to its owner (buffer writer), or writes the same rows to a stream
// (file writer). One writer per frame: create, writeFrame once, destroy.
//
// image_data_struct is the frame service's image record. Whoever takes `data`
// out of a record clears data, size, buffer and buffer_size first, so that
// DestroyImageData releases nothing it no longer owns.
//
// Ownership: the buffer writer releases the buffer already held in
// *outBuffer before allocating the new one (array-new), which then belongs to
// whoever supplied outBuffer. Not thread-safe; one thread per writer.
#pragma once

#include <stdint.h>
#include <stdio.h>

namespace kvplayer {

struct VideoFrameInternal;

struct image_data_struct {
  uint8_t* data;  // pixels handed out; after an extraction the same pointer as buffer
  int32_t size;   // bytes at data
  int32_t width;
  int32_t height;
  int32_t reserved;  // copied from VideoFrameInternal::reserved (always 0)
  uint8_t* buffer;   // owned allocation behind data
  int32_t buffer_size;
};

class RgbWriter {
 public:
  // Buffer writer, 4 bytes per pixel.
  RgbWriter(uint8_t** outBuffer, int32_t* outSize);
  // File writer: "-" is standard output. `outSize` has no effect.
  RgbWriter(const char* path, int32_t* outSize);
  ~RgbWriter();
  RgbWriter(const RgbWriter&) = delete;
  RgbWriter& operator=(const RgbWriter&) = delete;

  void setText(const char* key, const char* value);
  // 0 on success, -1 on failure (no target, allocation failure, or a frame whose
  // pixel format holds fewer bytes than the layout would copy).
  int writeFrame(VideoFrameInternal& frame, int width, int height);

  // Test and tool access to the row layout: 4, 2, 5 (planar 4:2:0) or 3 bytes per pixel.
  void setLayout(int32_t layout) { mLayout = layout; }

 private:
  FILE* mFile = nullptr;
  int32_t* mOutSize = nullptr;
  uint8_t** mOutBuffer = nullptr;
  int32_t mLayout = 4;
};

}  // namespace kvplayer

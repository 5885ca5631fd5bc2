// RgbWriter: packs the rows of a processed frame into a new buffer or a stream.
#include "convert/rgb_writer.h"

#include <string.h>

#include <new>

#include "convert/convert_types.h"
#include "platform/thumbnail_log.h"

extern "C" {
#include <libavutil/frame.h>
#include <libavutil/imgutils.h>
}

namespace kvplayer {

namespace {

int bytesPerPixel(int32_t layout) {
  switch (layout) {
    case 4:
      return 4;
    case 2:
      return 2;
    default:
      return 3;
  }
}

// Bytes the copy of a width x height picture in `layout` writes.
int64_t copySize(int32_t layout, int width, int height) {
  if (layout == 5) {
    int64_t luma = int64_t(width) * height;
    return height > 1 ? luma + 2 * int64_t(width / 2) * (height / 2) : luma;
  }
  return int64_t(width) * bytesPerPixel(layout) * height;
}

// True when the frame has the planes the layout reads and is at least width x height.
bool frameCovers(const AVFrame* f, int32_t layout, int width, int height) {
  if (f == nullptr || f->data[0] == nullptr) return false;
  if (layout == 5 && height > 1 && (f->data[1] == nullptr || f->data[2] == nullptr)) return false;
  return f->width >= width && f->height >= height;
}

}  // namespace

RgbWriter::RgbWriter(uint8_t** outBuffer, int32_t* outSize)
    : mFile(nullptr), mOutSize(outSize), mOutBuffer(outBuffer), mLayout(4) {}

RgbWriter::RgbWriter(const char* path, int32_t* /*outSize*/)
    : mFile(nullptr), mOutSize(nullptr), mOutBuffer(nullptr) {
  if (path == nullptr) return;
  mFile = strcmp(path, "-") == 0 ? stdout : fopen(path, "wb");
}

RgbWriter::~RgbWriter() {
  if (mFile != nullptr) fclose(mFile);
}

void RgbWriter::setText(const char* /*key*/, const char* /*value*/) {}

int RgbWriter::writeFrame(VideoFrameInternal& frame, int width, int height) {
  if (mFile == nullptr && mOutBuffer == nullptr) {
    TLOG(ANDROID_LOG_ERROR, nullptr, "output null");
    return -1;
  }
  const AVFrame* f = frame.frame;
  if (width <= 0 || height <= 0 || !frameCovers(f, mLayout, width, height)) {
    TLOG(ANDROID_LOG_ERROR, nullptr, "writeFrame: frame does not hold a %dx%d picture", width, height);
    return -1;
  }
  const int row = width * bytesPerPixel(mLayout);

  if (mFile != nullptr) {
    if (mLayout == 5) {
      for (int y = 0; y < height; y++) fwrite(f->data[0] + int64_t(y) * f->linesize[0], 1, width, mFile);
      if (height > 1) {
        for (int p = 1; p <= 2; p++)
          for (int y = 0; y < height / 2; y++)
            fwrite(f->data[p] + int64_t(y) * f->linesize[p], 1, width / 2, mFile);
      }
    } else {
      for (int y = 0; y < height; y++) fwrite(f->data[0] + int64_t(y) * f->linesize[0], 1, row, mFile);
    }
    return 0;
  }

  // The allocation follows the frame's pixel format, the copy the layout: refuse a
  // frame whose format holds fewer bytes than the copy would write.
  int n = av_image_get_buffer_size(static_cast<AVPixelFormat>(f->format), width, height, 1);
  if (n < 0 || copySize(mLayout, width, height) > n) {
    TLOG(ANDROID_LOG_ERROR, nullptr, "writeFrame: pixel format %d holds %d bytes, layout %d needs more",
         f->format, n, mLayout);
    return -1;
  }

  delete[] * mOutBuffer;
  *mOutBuffer = nullptr;
  uint8_t* dst = new (std::nothrow) uint8_t[n];
  if (dst == nullptr) {
    TLOG(ANDROID_LOG_ERROR, nullptr, "new memory fail");
    return -1;
  }
  *mOutBuffer = dst;
  if (mOutSize != nullptr) *mOutSize = n;

  if (mLayout == 5) {
    for (int y = 0; y < height; y++)
      memcpy(dst + int64_t(y) * width, f->data[0] + int64_t(y) * f->linesize[0], width);
    if (height >= 2) {
      uint8_t* p = dst + int64_t(width) * height;
      const int cw = width / 2;
      for (int plane = 1; plane <= 2; plane++)
        for (int y = 0; y < height / 2; y++, p += cw)
          memcpy(p, f->data[plane] + int64_t(y) * f->linesize[plane], cw);
    }
  } else {
    for (int y = 0; y < height; y++)
      memcpy(dst + int64_t(y) * row, f->data[0] + int64_t(y) * f->linesize[0], row);
  }
  return 0;
}

}  // namespace kvplayer

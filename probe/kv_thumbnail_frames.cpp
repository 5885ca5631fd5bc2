// KvThumbnailInt: single-frame extraction into the kept image, copies out as
// VideoFrame records, and the passes to the thumbnailer.
#include <string.h>

#include <algorithm>
#include <new>

extern "C" {
#include <libavformat/avformat.h>
}

#include "platform/guard.h"
#include "probe/kv_thumbnail_int.h"
#include "probe/probe_internal.h"
#include "thumbnailer/video_thumbnailer.h"

// When `failed` holds, logs the format and arguments that follow at the error
// priority and returns `ret` (empty in a void function).
#define PROBE_RETURN_IF(failed, ret, ...) RP_RETURN_IF(failed, ret, LOGE(__VA_ARGS__))

namespace kvplayer {

namespace {

const uint32_t kDefaultWidth = 640;
const uint32_t kDefaultHeight = 480;

void fillFrame(VideoFrame* frame, uint32_t w, uint32_t h, uint32_t size, uint8_t* data) {
  frame->mWidth = frame->mDisplayWidth = w;
  frame->mHeight = frame->mDisplayHeight = h;
  frame->mSize = size;
  frame->mData = data;
  frame->mRotationAngle = 0;
}

}  // namespace

// Hands the BGRA picture of an image record to `frame`; the record no longer
// refers to the buffer afterwards.
static void takePicture(VideoFrame* frame, image_data_struct* image) {
  if (frame == nullptr || image == nullptr || image->data == nullptr || image->size < 1) return;
  fillFrame(frame, static_cast<uint32_t>(image->width), static_cast<uint32_t>(image->height),
            static_cast<uint32_t>(image->size), image->data);
  image->data = nullptr;
  image->size = 0;
  image->buffer = nullptr;
  image->buffer_size = 0;
}

int KvThumbnailInt::amthumbnail_extract_video_frame(const FrameRequest& request) {
  if (mThumbnailer == nullptr) return -1;
  if (mImageData == nullptr) mImageData = mThumbnailer->CreateImageData();
  if (mImageData == nullptr) return -1;
  int r = mThumbnailer->getFrameAtTime(mImageData, request);
  mFormatCtx = mThumbnailer->getCtx();
  mVideoIndex = mThumbnailer->getVideoIndex();
  // A failed request keeps no earlier request's picture: what is read next is
  // the default picture, never another time's or size's.
  if (r != 0) {
    delete[] mImageData->buffer;
    mImageData->buffer = mImageData->data = nullptr;
    mImageData->buffer_size = mImageData->size = 0;
    mImageData->width = mImageData->height = 0;
  }
  return r;
}

int KvThumbnailInt::amthumbnail_read_frame(VideoFrame* frame) {
  if (frame == nullptr) return -1;
  if (mImageData != nullptr && mImageData->data != nullptr && mImageData->size > 0) {
    // The kept picture moves into the frame, no copy: a second read without a
    // new extraction gives the default picture.
    takePicture(frame, mImageData);
  } else {
    // No picture kept: a black default picture.
    uint32_t size = kDefaultWidth * kDefaultHeight * 4;
    uint8_t* black = new (std::nothrow) uint8_t[size]();
    if (black == nullptr) {
      LOGE("new memory fail");
      frame->mData = nullptr;
      return -1;
    }
    fillFrame(frame, kDefaultWidth, kDefaultHeight, size, black);
  }
  LOGV("read frame:%dx%d", frame->mWidth, frame->mHeight);
  return 0;
}

int64_t KvThumbnailInt::amthumbnail_get_seekbar_frame(VideoFrame* frame, const FrameRequest& request) {
  PROBE_RETURN_IF(mThumbnailer == nullptr, -1, "amthumbnail_get_seekbar_frame: Unkown error.");
  image_data_struct* image = mThumbnailer->CreateImageData();
  if (image == nullptr) return -1;
  int64_t r = mThumbnailer->getSeekBarFrameAtTime(image, request);
  // The picture produced is BGRA whatever format was recorded, so every format
  // (0 included) gets the picture just produced.
  takePicture(frame, image);
  mThumbnailer->DestroyImageData(image);
  return r;
}

int64_t KvThumbnailInt::amthumbnail_get_videotag_frame(VideoFrame* frame, const FrameRequest& request) {
  PROBE_RETURN_IF(mThumbnailer == nullptr, -1, "amthumbnail_get_videotag_frame: Unkown error.");
  image_data_struct* image = mThumbnailer->CreateImageData();
  if (image == nullptr) return -1;
  int64_t r = mThumbnailer->getVideoTagFrameAtTime(image, request);
  takePicture(frame, image);
  mThumbnailer->DestroyImageData(image);
  return r;
}

int64_t KvThumbnailInt::amthumbnail_show_preview_frame(const FrameRequest& request) {
  PROBE_RETURN_IF(mThumbnailer == nullptr, -1, "amthumbnail_show_preview_frame: Unkown error.");
  mFormatCtx = mThumbnailer->getCtx();
  mVideoIndex = mThumbnailer->getVideoIndex();
  return mThumbnailer->showPreviewFrameAtTime(request);
}

int KvThumbnailInt::amthumbnail_set_decoder_work(const FrameRequest& request) {
  PROBE_RETURN_IF(mThumbnailer == nullptr, -1, "amthumbnail_set_decoder_work: Unkown error.");
  return mThumbnailer->setDecoderWork(request);
}

int64_t KvThumbnailInt::amthumbnail_save_snapshot_frame(const FrameRequest& asked) {
  PROBE_RETURN_IF(mThumbnailer == nullptr, -1, "amthumbnail_save_snapshot_frame: Unkown error.");
  mFormatCtx = mThumbnailer->getCtx();
  mVideoIndex = mThumbnailer->getVideoIndex();
  int vw = -1, vh = -1;
  AVStream* st = probeStream(mFormatCtx, mVideoIndex);
  if (st != nullptr && st->codecpar != nullptr) {
    vw = st->codecpar->width;
    vh = st->codecpar->height;
  }
  FrameRequest request = asked;
  request.width = std::min(request.width, vw);
  request.height = std::min(request.height, vh);
  mLastSnapshotWidth = request.width;
  mLastSnapshotHeight = request.height;
  return mThumbnailer->saveSnapshotFrameAtTime(request);
}

void KvThumbnailInt::amthumbnail_start_decoder() {
  PROBE_RETURN_IF(mThumbnailer == nullptr, , "amthumbnail_start_decoder: Unkown error.");
  mThumbnailer->startDecoder();
}

int KvThumbnailInt::amthumbnail_pause_decoder() {
  PROBE_RETURN_IF(mThumbnailer == nullptr, -1, "amthumbnail_pause_decoder: Unkown error.");
  return mThumbnailer->pauseDecoder();
}

int KvThumbnailInt::amthumbnail_set_surface(void* window) {
  PROBE_RETURN_IF(mThumbnailer == nullptr, -1, "amthumbnail_set_surface: Unkown error.");
  return mThumbnailer->setSurface(window);
}

int KvThumbnailInt::amthumbnail_issupport_get_frame() {
  PROBE_RETURN_IF(mThumbnailer == nullptr, 0, "amthumbnail_issupport_get_frame: Unkown error.");
  return mThumbnailer->framesTooLarge() ? 0 : 1;
}

bool KvThumbnailInt::amthumbnail_frames_too_large() {
  return mThumbnailer != nullptr && mThumbnailer->framesTooLarge();
}

}  // namespace kvplayer

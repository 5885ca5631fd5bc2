// The retriever interface: one media source queried by metadata key code, by
// track, and for frames and previews.
//
// Native callers obtain a retriever with create_retriever() and release it with
// destroy_retriever(); they call it only through this interface, whose virtual
// slot order is fixed (it is an ABI). Results: data-source operations 0, -1
// (invalid argument) or -12 (out of memory); frame operations a 64-bit value,
// negative on failure; objects null on failure. Texts from extractMetadata are
// heap texts released with free(); an AlbumArt is released with delete[] of
// mData and delete of the record; a VideoFrame with delete[] of mData and delete.
//
// Threads: a retriever does not serialise its callers; use one from one thread
// at a time (the decoder thread behind it is shared and internal).
#pragma once

#include <stdint.h>

#include "probe/video_frame.h"

namespace kvplayer {

struct AlbumArt {
  int32_t mSize;
  uint8_t* mData;  // array-new, owned by the record
};

class MediaMetadataRetrieverBase {
 public:
  virtual ~MediaMetadataRetrieverBase() {}
};

class MediaMetadataRetrieverInterface : public MediaMetadataRetrieverBase {
 public:
  ~MediaMetadataRetrieverInterface() override {}
  // `headers`: null, or a KeyedVector<String8, String8>* of request headers.
  virtual int setDataSource(const char* url, const void* headers) = 0;
  virtual int setDataSource(int fd, int64_t offset, int64_t length) = 0;
  virtual int setFrameParam(int mode, int format) = 0;
  virtual int setVideoTrack(int track) = 0;
  virtual int getVideoTrack() = 0;
  virtual VideoFrame* getFrameAtTime(int64_t timeUs, int option, int width, int height, int format) = 0;
  virtual int startDecoder() = 0;
  virtual int pauseDecoder() = 0;
  virtual int setSurface(void* window) = 0;
  virtual int64_t getSeekBarFrameAtTime(VideoFrame* frame, int64_t timeUs, int width, int height,
                                        int frameNum) = 0;
  virtual int64_t showPreviewFrameAtTime(int64_t timeUs) = 0;
  virtual int setDecoderWork(int64_t timeUs) = 0;
  virtual int64_t getVideoTagFrameAtTime(VideoFrame* frame, int64_t timeUs, int width, int height) = 0;
  virtual int64_t saveSnapshotFrameAtTime(const char* path, int64_t timeUs, int x, int y, int width,
                                          int height) = 0;
  virtual int isSupportGetFrame() = 0;
  virtual AlbumArt* extractAlbumArt() = 0;
  virtual char* extractMetadata(int key) = 0;
  virtual int getTrackCount() = 0;
  virtual int getTrackType(int track) = 0;
  virtual char* extractMetadata(int track, int key) = 0;
};

}  // namespace kvplayer

extern "C" {
// A new retriever (a kvplayer::MediaMetadataRetrieverInterface*).
void* create_retriever();
// Destroys a retriever made by create_retriever; null only logs.
void destroy_retriever(void* retriever);
}

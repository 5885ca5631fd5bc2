// KvPlayerMetadataRetriever: the one implementation of the retriever interface.
//
// Owns its media probe for its whole life, the text naming its data source (a
// path or http(s) URL, or the descriptor text "fd:[%d:%d]:[%lld:%lld]:[%lld:%lld]"
// of a duplicated descriptor it owns), the metadata cache built once per source,
// the cover picture, and the flags that decide which requests are allowed. The
// probe is opened lazily by the first request that needs it (OpenVideo).
//
// Sources: only the descriptor setter makes descriptor text; a URL string with
// a scheme other than http(s) or file (descriptor text included) is refused
// unless a file of that name exists. The decoder confines each kind of source
// to the protocols it needs.
//
// Threads: only opening and closing of the probe take mLock; callers serialise
// everything else on one retriever, except pauseDecoder and startDecoder, which
// may come from another thread while a request waits (they take mLock, so the
// probe cannot be reopened under them).
#pragma once

#include <pthread.h>
#include <stdint.h>
#include <utils/KeyedVector.h>
#include <utils/String8.h>

#include <atomic>
#include <string>
#include <vector>

#include "decoder/app_source.h"
#include "decoder/frame_index.h"
#include "platform/call_gate.h"
#include "platform/frame_request.h"
#include "retriever/media_metadata_retriever.h"

namespace kvplayer {

class KvThumbnailInt;

constexpr int METADATA_SEEK_TYPE_EXACT = 1;

class KvPlayerMetadataRetriever : public MediaMetadataRetrieverInterface {
 public:
  KvPlayerMetadataRetriever();
  ~KvPlayerMetadataRetriever() override;
  KvPlayerMetadataRetriever(const KvPlayerMetadataRetriever&) = delete;
  KvPlayerMetadataRetriever& operator=(const KvPlayerMetadataRetriever&) = delete;

  int setDataSource(const char* url, const void* headers) override;
  int setDataSource(int fd, int64_t offset, int64_t length) override;
  int setFrameParam(int mode, int format) override;
  int setVideoTrack(int track) override;
  int getVideoTrack() override;
  VideoFrame* getFrameAtTime(int64_t timeUs, int option, int width, int height, int format) override;
  int startDecoder() override;
  int pauseDecoder() override;
  int setSurface(void* window) override;
  int64_t getSeekBarFrameAtTime(VideoFrame* frame, int64_t timeUs, int width, int height,
                                int frameNum) override;
  int64_t showPreviewFrameAtTime(int64_t timeUs) override;
  int setDecoderWork(int64_t timeUs) override;
  int64_t getVideoTagFrameAtTime(VideoFrame* frame, int64_t timeUs, int width, int height) override;
  int64_t saveSnapshotFrameAtTime(const char* path, int64_t timeUs, int x, int y, int width,
                                  int height) override;
  int isSupportGetFrame() override;
  AlbumArt* extractAlbumArt() override;
  char* extractMetadata(int key) override;
  int getTrackCount() override;
  int getTrackType(int track) override;
  char* extractMetadata(int track, int key) override;

  // Path (when not null, refused as setDataSource refuses it) or descriptor
  // source, without logging or touching the cache.
  int setdatasource(const char* path, int fd, int64_t offset, int64_t length);

  // An app's reader as the source (decoder/app_source.h): registered, and named
  // by its source text; the retriever owns the reader from this call on, its
  // release included, whatever the result. 0, or -1 when it is refused.
  int setDataSource(const AppReader& reader);

  // --- requests under the platform's contract (retriever/platform_requests.cpp) ---
  // A frame as the platform's retriever answers it: time 0 is the first frame
  // (no default time but for a negative one), `option` 0 to 3, and null, with
  // one log line, for a source without video, a bad option or any failure:
  // never a placeholder or an earlier request's picture.
  VideoFrame* getPlatformFrame(int64_t timeUs, int option, int width, int height);
  // Frames of the video track in display order, from its packets' times
  // (measured once per source and track); -1 without video or times.
  int frameCount();
  // Frame `index` of that order at the video's own size (an exact request at
  // its time); null with one log line when there is none or it fails.
  VideoFrame* getFrameAtIndex(int index);

  // Makes blocked reads of the source give up and lets work held by a paused
  // decoder run, from any thread (a release that cuts in while a call waits),
  // so that the call in flight ends soon; later calls may still run.
  void abort();

  // Test access.
  const char* dataSource() const { return mDataSource; }
  int seekMode() const { return mSeekMode; }
  int format() const { return mFormat; }
  bool opened() const { return mOpened; }
  int dupFd() const { return mFd; }
  KvThumbnailInt* probe() { return mThumbnail; }
  const std::string& headers() const { return mHeaders; }

 private:
  // Held by every call, so that destruction on another thread waits for it.
  using CallScope = CallGate::Scope;

  bool OpenVideo(bool checkTrack);
  // The frame the request names, through the frame service without its default time.
  VideoFrame* platformFrame(const FrameRequest& request);
  // Fills mFrameTimes for the open source and track; false when there are none.
  bool loadFrameTimes();
  bool sourceTrusted() const;
  void parseMetaData();
  int setFdSource(int fd, int64_t offset, int64_t length);
  void replaceSource(char* text, int fd);

  KvThumbnailInt* mThumbnail = nullptr;
  char* mDataSource = nullptr;
  bool mOpened = false;
  bool mSurfaceChanged = true;
  bool mMetadataParsed = false;
  // The duplicate of a descriptor source, owned and close-on-exec; -1 none.
  int32_t mFd = -1;
  std::atomic<int32_t> mSeekMode{0};  // read by pause and start from any thread
  int32_t mVideoTrack = -1;
  int32_t mOpenedTrack = -1;  // mVideoTrack when the probe was last opened
  void* mNativeWindow = nullptr;
  int32_t mFormat = 30;
  android::KeyedVector<int, android::String8> mMetadata;
  AlbumArt* mAlbumArt = nullptr;
  pthread_mutex_t mLock;
  // "Key: Value\r\n" lines for http(s) sources.
  std::string mHeaders;
  // Set first by the destructor: blocked network reads of the source give up.
  std::atomic<bool> mAbort{false};
  CallGate mCalls;
  // Times (microseconds, the frame service's terms) of the video track's frames in display
  // order, for mFrameTimesTrack; empty until measured.
  std::vector<PacketTime> mFrameTimes;
  int32_t mFrameTimesTrack = -2;
  // mDataSource is the text of an app reader this retriever registered.
  bool mAppSource = false;
};

}  // namespace kvplayer

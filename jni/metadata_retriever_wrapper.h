// Java binding: the process-wide JNI reference table and the native peer of
// one Java org.sorvane.mediakit.MediaMetadataRetriever.
//
// JNI_OnLoad fills `fields` once (InitFields) and registers the 24 natives;
// native_init adds the "mNativeContext" field. Each Java object owns one
// MetadataRetrieverWrapper (its address in "mNativeContext"), which owns the
// retriever of the current data source (a new one for every source) and one
// reference to the preview window. The wrapper turns Java arguments into
// native ones and back; it raises no Java exceptions itself (the natives do).
//
// Threads: runs on the calling Java thread with that thread's JNIEnv. The
// natives make one call at a time on one object (a CallScope holding
// callLock()), so callers need no lock of their own; pauseDecoder and
// startDecoder pass beside that gate (they reach the retriever under
// retrieverLock(), which a change of source also takes), and release may come
// from another thread while a call runs: it tells the retriever to give up and
// waits for the calls in flight (see jni/media_metadata_retriever_jni.cpp).
#pragma once

#include <jni.h>
#include <stdint.h>

#include <condition_variable>
#include <mutex>
#include <vector>

#include "probe/video_frame.h"

struct ANativeWindow;

namespace kvplayer {
class KvPlayerMetadataRetriever;
}

struct fields_t {
  jfieldID context;  // host class "mNativeContext" (J), set by native_init
  jclass bitmapClazz;
  jfieldID nativeBitmap;  // looked up to check the platform's Bitmap; unused afterwards
  jmethodID createBitmapMethod;
  jmethodID createScaledBitmapMethod;
  jclass configClazz;
  jmethodID nativeToConfigMethod;  // looked up, unused afterwards
};

extern fields_t fields;

extern "C" {
extern const char* version_number;  // "2.3.100"
extern JavaVM* myVm;                // null until JNI_OnLoad succeeds
}

// Registers the 24 natives on the host class: 1 on success, 0 otherwise.
int register_MediaMetadataRetriever(JNIEnv* env);

namespace android {

class MetadataRetrieverWrapper {
 public:
  MetadataRetrieverWrapper();
  virtual ~MetadataRetrieverWrapper();
  MetadataRetrieverWrapper(const MetadataRetrieverWrapper&) = delete;
  MetadataRetrieverWrapper& operator=(const MetadataRetrieverWrapper&) = delete;

  // Fills `fields` (all but `context`): 0, or a negative code naming the failed
  // lookup (-1 host class, -3..-6 Bitmap, -7 Bitmap handle field, -8..-10 Config).
  static int InitFields(JNIEnv* env);

  // Data sources: a new retriever each time; 0 or the retriever's status, -12
  // when a Java string could not be read, kNoSuchFile for a local path (or
  // "file:" URL) that names no file (the previous retriever is kept then).
  static constexpr int kNoSuchFile = -2;
  int setDataSource(JNIEnv* env, jobject thiz, jstring path, jobject headers);
  int setDataSourceFD(JNIEnv* env, jobject thiz, int fd, int64_t offset, int64_t length);

  int setFrameParam(int mode, int format);
  int setVideoTrack(int track);
  int getVideoTrack();
  int getTrackCount();
  int getTrackType(int track);
  int startDecoder();
  int pauseDecoder();
  int setSurface(JNIEnv* env, jobject surface);
  int64_t showPreviewFrameAtTime(int64_t timeUs);
  int setDecoderWork(int64_t timeUs);
  int64_t saveSnapshotFrameAtTime(JNIEnv* env, jstring path, int64_t timeUs, int x, int y, int width,
                                  int height);
  bool isSupportGetFrame();
  jstring extractMetadata(JNIEnv* env, int key);
  jstring extractMetadata(JNIEnv* env, int track, int key);

  // Flag bits above the option of getFrameAtTime (the host class's platform-style
  // methods set them): kFlagPlatform asks for the platform's contract (time 0
  // literal, null for no picture), kFlagRgb565 for an "RGB_565" Bitmap.
  static constexpr int kFlagPlatform = 1 << 16;
  static constexpr int kFlagRgb565 = 1 << 17;

  // Pictures as Bitmaps ("ARGB_8888" unless asked otherwise), null on any
  // failure with no Java exception left pending.
  jobject getFrameAtTime(JNIEnv* env, jobject thiz, int64_t timeUs, int option, int width, int height);
  // Frame `index` of the video in display order; `flags` may hold kFlagRgb565.
  jobject getFrameAtIndex(JNIEnv* env, jobject thiz, int index, int flags);
  // Frames of the video by its index, -1 when unknown.
  int getFrameCount();
  // The cover picture's bytes as a new byte[], or null.
  jbyteArray getEmbeddedPicture(JNIEnv* env);
  // An app's MediaDataSource as the source (jni/media_data_source.cpp); 0 or a negative status.
  int setDataSourceCallback(JNIEnv* env, jobject dataSource);
  jobject getSeekBarFrameAtTime(JNIEnv* env, jobject thiz, int64_t timeUs, int width, int height,
                                int frameNum);
  jobject getVideoTagFrameAtTime(JNIEnv* env, jobject thiz, int64_t timeUs, int width, int height);

  // Copies a BGRA frame into a new Bitmap of the configuration with Android's
  // native code `config`, scaled to the display size when that differs. Takes
  // ownership of `frame` and its pixels and frees both. `thiz` is unused.
  static jobject videoFrameToBitmap(JNIEnv* env, jobject thiz, kvplayer::VideoFrame* frame, int config);

  // The gate of the natives that must not overlap on one object.
  std::mutex& callLock() { return mCallLock; }
  // Guards the swap of mRetriever against pause and start from other threads.
  std::mutex& retrieverLock() { return mRetrieverLock; }
  // Calls in flight (any native holding the wrapper); release waits for 0.
  void enter();
  void leave();
  void waitIdle();
  // Makes blocked reads of the current source give up (release from another thread).
  void abortSource();

  // Test seam: when set, data-source calls make their retriever with it.
  static kvplayer::KvPlayerMetadataRetriever* (*sRetrieverFactory)();

  // Test access.
  kvplayer::KvPlayerMetadataRetriever* retriever() const { return mRetriever; }
  ANativeWindow* window() const { return mWindow; }
  size_t retiredWindows() const { return mRetiredWindows.size(); }
  int bitmapConfig() const { return mBitmapConfig; }

 private:
  kvplayer::KvPlayerMetadataRetriever* newRetriever();
  // Installs `next` as the retriever (under retrieverLock) and destroys the previous one.
  void replaceRetriever(kvplayer::KvPlayerMetadataRetriever* next);
  // Replaced preview windows stay referenced until the engine can no longer
  // hold them: the decoder keeps the window of its last preview until the next
  // one, and a freed record's address could come back for a new window.
  void releaseRetiredWindows();

  kvplayer::KvPlayerMetadataRetriever* mRetriever = nullptr;
  int32_t mBitmapConfig = 5;
  ANativeWindow* mWindow = nullptr;
  int32_t mSeekBarWidth = 0;
  int32_t mSeekBarHeight = 0;
  bool mFirstSeekBarFrame = true;
  std::vector<ANativeWindow*> mRetiredWindows;
  std::mutex mCallLock;
  std::mutex mRetrieverLock;
  std::mutex mUsersLock;
  std::condition_variable mIdle;
  int mUsers = 0;
};

}  // namespace android

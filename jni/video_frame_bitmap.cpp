// MetadataRetrieverWrapper: frames to android.graphics.Bitmap (thumbnail,
// seek-bar and video-tag frames).
#include <android/log.h>

#include <climits>
#include <cstring>

#include "jni/jni_log.h"
#include "jni/metadata_retriever_wrapper.h"
#include "retriever/kv_player_metadata_retriever.h"

// Turns the frames a retriever delivers into Java Bitmaps, and its cover picture into a Java byte
// array. The frame getters obtain a heap-allocated frame from mRetriever and hand it to
// videoFrameToBitmap, which copies the pixels into a Java int array, frees the frame and calls the
// Bitmap factory methods held in `fields`, so InitFields must have run first. A getter that gives
// up before that hand-over frees the frame itself. Without a retriever the getters return null, or
// -1 for the frame count. The seek-bar getter also keeps state between calls: the size of its
// first frame.
static const char kTag[] = "MetadataRetrieverWrapper";

using kvplayer::VideoFrame;

namespace android {

namespace {

// Bitmap.Config field for Android's native configuration code.
const char* configName(int config) {
  switch (config) {
    case 1:
      return "ALPHA_8";
    case 3:
      return "RGB_565";
    case 4:
      return "ARGB_4444";
    case 6:
      return "RGBA_F16";
    case 7:
      return "HARDWARE";
    // Code 5, the initial mBitmapConfig, has no case of its own and lands here together with any
    // unlisted number, so the result is never null.
    default:
      return "ARGB_8888";
  }
}

// The frame must not be null, but its mData may be. The pixels must come from new[] and the record
// from new, to match these deletes.
void freeFrame(VideoFrame* frame) {
  delete[] frame->mData;
  delete frame;
}

// Prints and drops whatever a failed call left pending.
void clearException(JNIEnv* env) {
  // Few JNI calls are allowed while an exception is pending, so failure paths clear it and the
  // caller sees only a null result.
  if (env->ExceptionCheck()) {
    env->ExceptionDescribe();
    env->ExceptionClear();
  }
}

// Zeroing leaves mData null, so freeFrame works on the record even when the retriever fails before
// attaching pixels.
VideoFrame* newZeroedFrame() {
  VideoFrame* f = new VideoFrame;
  memset(f, 0, sizeof(*f));
  return f;
}

}  // namespace

jobject MetadataRetrieverWrapper::videoFrameToBitmap(JNIEnv* env, jobject /*thiz*/, VideoFrame* frame,
                                                     int config) {
  // The ordinary path of getFrameAtTime passes its result on unchecked, so a missing picture ends
  // here.
  if (frame == nullptr) {
    JNILOGE("videoFrame is a NULL pointer");
    return nullptr;
  }
  JNILOGV("Dimension = %dx%d width*height %d*%d and bytes = %d", frame->mDisplayWidth, frame->mDisplayHeight,
          frame->mWidth, frame->mHeight, frame->mSize);

  // The sizes are copied out because the frame is freed before the Bitmap calls that need them.
  const int width = static_cast<int>(frame->mWidth);
  const int height = static_cast<int>(frame->mHeight);
  const int displayWidth = static_cast<int>(frame->mDisplayWidth);
  const int displayHeight = static_cast<int>(frame->mDisplayHeight);
  // The product is taken in 64 bits so that the limit check below sees the real count: 65536 x
  // 65536 gives 4294967296 and is refused, where 32 bits would wrap to 0.
  const int64_t pixels = static_cast<int64_t>(frame->mWidth) * frame->mHeight;

  jobject configObject = nullptr;
  jintArray array = nullptr;
  jint* elements = nullptr;
  jfieldID configField =
      env->GetStaticFieldID(fields.configClazz, configName(config), "Landroid/graphics/Bitmap$Config;");
  // A platform without this constant leaves an exception pending and a null field ID, which must
  // not be used for the read; both cases meet in the null check below.
  if (configField != nullptr) configObject = env->GetStaticObjectField(fields.configClazz, configField);
  if (configObject == nullptr) {
    JNILOGE("Bitmap.Config %s not found", configName(config));
    clearException(env);
    freeFrame(frame);
    return nullptr;
  }
  // A size the Java array cannot hold fails like an allocation failure.
  if (pixels <= INT_MAX) array = env->NewIntArray(static_cast<jsize>(pixels));
  if (array == nullptr) {
    JNILOGE("NewIntArray failed");
    clearException(env);
    env->DeleteLocalRef(configObject);
    freeFrame(frame);
    return nullptr;
  }
  elements = env->GetIntArrayElements(array, nullptr);
  if (elements == nullptr) {
    JNILOGE("GetIntArrayElements failed");
    clearException(env);
    env->DeleteLocalRef(array);
    env->DeleteLocalRef(configObject);
    freeFrame(frame);
    return nullptr;
  }
  // BGRA bytes read as little-endian words are Java's ARGB colour ints.
  size_t bytes = static_cast<size_t>(pixels) * 4;
  // The copy is bounded by both sizes. A 4x2 frame needs 32 bytes; with mSize 24 only six pixels
  // are copied and the last two stay 0, as Java zeroes new arrays. Bytes beyond the picture are
  // ignored.
  if (frame->mSize < bytes) bytes = frame->mSize;
  if (frame->mData != nullptr && bytes > 0) memcpy(elements, frame->mData, bytes);
  // The pixels now live in the Java array, so the native copy is gone before the Bitmap is
  // allocated. Nothing below may touch `frame`.
  freeFrame(frame);
  // Commit the elements before Java reads the array: a VM may have handed out a copy.
  env->ReleaseIntArrayElements(array, elements, 0);
  JNILOGV("createBitmap ...");

  jobject bitmap = env->CallStaticObjectMethod(fields.bitmapClazz, fields.createBitmapMethod, array, width,
                                               height, configObject);
  // ExceptionCheck and DeleteLocalRef are both permitted with an exception pending, so the two
  // references can be dropped before the outcome is examined.
  bool failed = env->ExceptionCheck();
  env->DeleteLocalRef(array);
  env->DeleteLocalRef(configObject);
  if (bitmap == nullptr || failed) {
    JNILOGE("createBitmapMethod failed");
    clearException(env);
    env->DeleteLocalRef(bitmap);
    return nullptr;
  }
  // Frames with non-square pixels take the second step: 1440x1080 stored for display at 1920x1080
  // is stretched to the latter. JNI_TRUE asks for filtered scaling.
  if (displayWidth == width && displayHeight == height) {
    JNILOGV("return jBitmap");
    return bitmap;
  }
  JNILOGV("Bitmap dimension is scaled from %dx%d to %dx%d", width, height, displayWidth, displayHeight);
  jobject scaled = env->CallStaticObjectMethod(fields.bitmapClazz, fields.createScaledBitmapMethod, bitmap,
                                               displayWidth, displayHeight, JNI_TRUE);
  failed = env->ExceptionCheck();
  if (scaled == nullptr || failed) {
    JNILOGE("createScaledBitmapMethod failed");
    clearException(env);
    env->DeleteLocalRef(bitmap);
    env->DeleteLocalRef(scaled);
    return nullptr;
  }
  JNILOGV("created & return scaledBitmap");
  // This drops only the local reference to the unscaled Bitmap; the result has its own.
  env->DeleteLocalRef(bitmap);
  return scaled;
}

jobject MetadataRetrieverWrapper::getFrameAtTime(JNIEnv* env, jobject thiz, int64_t timeUs, int option,
                                                 int width, int height) {
  if (mRetriever == nullptr) {
    JNILOGV("getFrameAtTime: mRetriever is NULL.");
    return nullptr;
  }
  // Android's native code of RGB_565.
  const int config = (option & kFlagRgb565) != 0 ? 3 : mBitmapConfig;
  // The low 16 bits carry the option and the flags sit above them: 0x30002 means option 2 with
  // both flags set, so the retriever gets 2 and the Bitmap uses code 3. Null is an ordinary answer
  // here and is returned without the error log.
  if ((option & kFlagPlatform) != 0) {
    VideoFrame* frame = mRetriever->getPlatformFrame(timeUs, option & 0xffff, width, height);
    return frame != nullptr ? videoFrameToBitmap(env, thiz, frame, config) : nullptr;
  }
  // Only the two flag bits are removed here, so other high bits of `option` still reach the
  // retriever.
  VideoFrame* frame =
      mRetriever->getFrameAtTime(timeUs, option & ~(kFlagPlatform | kFlagRgb565), width, height, 30);
  return videoFrameToBitmap(env, thiz, frame, config);
}

jobject MetadataRetrieverWrapper::getFrameAtIndex(JNIEnv* env, jobject thiz, int index, int flags) {
  if (mRetriever == nullptr) {
    JNILOGV("getFrameAtIndex: mRetriever is NULL.");
    return nullptr;
  }
  VideoFrame* frame = mRetriever->getFrameAtIndex(index);
  if (frame == nullptr) return nullptr;
  return videoFrameToBitmap(env, thiz, frame, (flags & kFlagRgb565) != 0 ? 3 : mBitmapConfig);
}

int MetadataRetrieverWrapper::getFrameCount() {
  if (mRetriever == nullptr) return -1;
  return mRetriever->frameCount();
}

jbyteArray MetadataRetrieverWrapper::getEmbeddedPicture(JNIEnv* env) {
  if (mRetriever == nullptr) {
    JNILOGV("getEmbeddedPicture: mRetriever is NULL.");
    return nullptr;
  }
  kvplayer::AlbumArt* art = mRetriever->extractAlbumArt();
  if (art == nullptr) return nullptr;
  jbyteArray bytes = nullptr;
  // An empty picture gives null rather than an array of length 0.
  if (art->mSize > 0 && art->mData != nullptr) {
    bytes = env->NewByteArray(art->mSize);
    if (bytes != nullptr) {
      env->SetByteArrayRegion(bytes, 0, art->mSize, reinterpret_cast<const jbyte*>(art->mData));
    } else {
      JNILOGE("getEmbeddedPicture: NewByteArray failed");
      clearException(env);
    }
  }
  // The picture belongs to this method once extracted, so it is freed whether or not the Java
  // array could be made.
  delete[] art->mData;
  delete art;
  return bytes;
}

jobject MetadataRetrieverWrapper::getSeekBarFrameAtTime(JNIEnv* env, jobject thiz, int64_t timeUs, int width,
                                                        int height, int frameNum) {
  JNILOGV("MetadataRetrieverWrapper::getSeekBarFrameAtTime width %d height %d", width, height);
  if (mRetriever == nullptr) {
    JNILOGV("getSeekBarFrameAtTime: mRetriever is NULL.");
    return nullptr;
  }
  VideoFrame* frame = newZeroedFrame();
  // The retriever fills a frame that this method allocated, so after a negative status it is still
  // ours to free.
  if (mRetriever->getSeekBarFrameAtTime(frame, timeUs, width, height, frameNum) < 0) {
    JNILOGE("getSeekBarFrameAtTime time error!");
    freeFrame(frame);
    return nullptr;
  }
  // Every frame of a seek-bar strip must have the size of the first one.
  if (mFirstSeekBarFrame) {
    // The size the retriever delivered is kept, not the one requested. If the first frame is
    // 160x90, a later one of 160x88 is freed and answered with null. These fields have no lock of
    // their own and rely on the callers' callLock().
    mSeekBarWidth = static_cast<int32_t>(frame->mWidth);
    mSeekBarHeight = static_cast<int32_t>(frame->mHeight);
    JNILOGV("getSeekBarFrameAtTime first mSeekBarWidth*mSeekBarHeight %d*%d!", mSeekBarWidth, mSeekBarHeight);
    mFirstSeekBarFrame = false;
  }
  if (static_cast<int32_t>(frame->mWidth) == mSeekBarWidth &&
      static_cast<int32_t>(frame->mHeight) == mSeekBarHeight) {
    return videoFrameToBitmap(env, thiz, frame, mBitmapConfig);
  }
  JNILOGE("getSeekBarFrameAtTime error width*height %d*%d!", frame->mWidth, frame->mHeight);
  freeFrame(frame);
  return nullptr;
}

jobject MetadataRetrieverWrapper::getVideoTagFrameAtTime(JNIEnv* env, jobject thiz, int64_t timeUs, int width,
                                                         int height) {
  JNILOGV("MetadataRetrieverWrapper::getVideoTagFrameAtTime");
  if (mRetriever == nullptr) {
    JNILOGV("getVideoTagFrameAtTime: mRetriever is NULL.");
    return nullptr;
  }
  VideoFrame* frame = newZeroedFrame();
  // Ownership is as in getSeekBarFrameAtTime, but no size is remembered, so frames may differ from
  // call to call.
  if (mRetriever->getVideoTagFrameAtTime(frame, timeUs, width, height) < 0) {
    JNILOGE("getVideoTagFrameAtTime error!");
    freeFrame(frame);
    return nullptr;
  }
  return videoFrameToBitmap(env, thiz, frame, mBitmapConfig);
}

}  // namespace android

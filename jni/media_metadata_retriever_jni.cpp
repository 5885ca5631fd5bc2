// Library load and the 24 natives of org.sorvane.mediakit.MediaMetadataRetriever.
//
// Each native fetches the wrapper from "mNativeContext", throws
// IllegalStateException "No retriever available" when there is none, and
// delegates; data-source failures become Java exceptions.
//
// One call at a time per object: every native but pauseDecoder, startDecoder
// and release holds the wrapper's call gate for its whole call, so threads
// sharing one object take turns. Every native counts itself in flight on the
// wrapper while it holds it; release (from any thread) clears
// "mNativeContext", tells the retriever to give up blocked reads, waits for
// the calls in flight and only then destroys the wrapper. A call still
// waiting at the gate when the object is released finds no retriever.
#include <android/log.h>
#include <jni.h>

#include <cstdio>
#include <mutex>

extern "C" {
#include <libavformat/avformat.h>
}

#include "jni/jni_log.h"
#include "jni/metadata_retriever_wrapper.h"
#include "platform/export.h"
#include "platform/java_vm.h"

static const char kTag[] = "MetadataRetrieverJni";
#define TRACE() JNILOGI("[%s::%d]\n", __FUNCTION__, __LINE__)

using android::MetadataRetrieverWrapper;

extern "C" {
RP_EXPORT const char* version_number = "2.3.100";
RP_EXPORT JavaVM* myVm = nullptr;
}

namespace kvplayer {

// FFmpeg registers its components by itself; only network support needs a
// process-wide init, undone when the process exits.
class CCommonLoad {
 public:
  CCommonLoad() { avformat_network_init(); }
  ~CCommonLoad() { avformat_network_deinit(); }
  CCommonLoad(const CCommonLoad&) = delete;
  CCommonLoad& operator=(const CCommonLoad&) = delete;
};

static CCommonLoad s_commonLoad;

}  // namespace kvplayer

namespace {

const char* const kClassName = "org/sorvane/mediakit/MediaMetadataRetriever";

// Prints and drops any pending exception, then throws `className` with `msg`
// (null: no message). Nothing is thrown when the class cannot be found.
void jniThrowException(JNIEnv* env, const char* className, const char* msg) {
  env->ExceptionDescribe();
  env->ExceptionClear();
  jclass clazz = env->FindClass(className);
  if (clazz == nullptr) return;
  env->ThrowNew(clazz, msg);
  env->DeleteLocalRef(clazz);
}

void throwNoRetriever(JNIEnv* env) {
  jniThrowException(env, "java/lang/IllegalStateException", "No retriever available");
}

void throwStatus(JNIEnv* env, const char* className, int status) {
  char msg[64];
  snprintf(msg, sizeof(msg), "%s: status = 0x%X", "setDataSource failed", static_cast<unsigned>(status));
  jniThrowException(env, className, msg);
}

MetadataRetrieverWrapper* getWrapper(JNIEnv* env, jobject thiz) {
  return reinterpret_cast<MetadataRetrieverWrapper*>(env->GetLongField(thiz, fields.context));
}

// Reads and writes of "mNativeContext" together with the count of calls in flight.
std::mutex g_contextLock;

// Holds the object's wrapper for one native: counted in flight (a release
// waits for it) and, when `serialised`, inside the object's call gate.
class WrapperScope {
 public:
  WrapperScope(JNIEnv* env, jobject thiz, bool serialised) {
    {
      std::lock_guard<std::mutex> lock(g_contextLock);
      w_ = getWrapper(env, thiz);
      if (w_ != nullptr) w_->enter();
    }
    if (w_ == nullptr || !serialised) return;
    w_->callLock().lock();
    locked_ = true;
    // Released while this call waited at the gate: the call finds no retriever.
    std::lock_guard<std::mutex> lock(g_contextLock);
    released_ = getWrapper(env, thiz) != w_;
  }
  ~WrapperScope() {
    if (locked_) w_->callLock().unlock();
    if (w_ != nullptr) w_->leave();
  }
  WrapperScope(const WrapperScope&) = delete;
  WrapperScope& operator=(const WrapperScope&) = delete;
  MetadataRetrieverWrapper* get() const { return released_ ? nullptr : w_; }

 private:
  MetadataRetrieverWrapper* w_ = nullptr;
  bool locked_ = false;
  bool released_ = false;
};

// Fetches the wrapper (inside the call gate) or throws; `w` is null after a throw.
#define GET_WRAPPER_OR_RETURN(w, failValue)         \
  WrapperScope wrapperScope(env, thiz, true);       \
  MetadataRetrieverWrapper* w = wrapperScope.get(); \
  if (w == nullptr) {                               \
    throwNoRetriever(env);                          \
    return failValue;                               \
  }

// The same beside the gate, for the calls that may cut in while another waits.
#define GET_WRAPPER_UNGATED_OR_RETURN(w, failValue) \
  WrapperScope wrapperScope(env, thiz, false);      \
  MetadataRetrieverWrapper* w = wrapperScope.get(); \
  if (w == nullptr) {                               \
    throwNoRetriever(env);                          \
    return failValue;                               \
  }

jfieldID g_descriptorField = nullptr;
std::once_flag g_descriptorOnce;

void MediaMetadataRetriever_setDataSourceAndHeaders(JNIEnv* env, jobject thiz, jstring path,
                                                    jobject headers) {
  TRACE();
  if (path == nullptr) {
    jniThrowException(env, "java/lang/IllegalArgumentException", "path Null pointer");
    return;
  }
  GET_WRAPPER_OR_RETURN(w, );
  int status = w->setDataSource(env, thiz, path, headers);
  // The platform's contract: an invalid path, a missing local file included, is an illegal argument.
  if (status == MetadataRetrieverWrapper::kNoSuchFile) {
    jniThrowException(env, "java/lang/IllegalArgumentException", "setDataSource failed: no such file");
  } else if (status != 0) {
    throwStatus(env, "java/lang/IllegalArgumentException", status);
  }
}

void MediaMetadataRetriever_setDataSource(JNIEnv* env, jobject thiz, jstring path) {
  MediaMetadataRetriever_setDataSourceAndHeaders(env, thiz, path, nullptr);
}

void MediaMetadataRetriever_setDataSourceFD(JNIEnv* env, jobject thiz, jobject fileDescriptor, jlong offset,
                                            jlong length) {
  TRACE();
  if (fileDescriptor == nullptr) {
    jniThrowException(env, "java/lang/IllegalArgumentException", nullptr);
    return;
  }
  jclass fdClass = env->FindClass("java/io/FileDescriptor");
  if (fdClass == nullptr) return;
  // Android names the int field "descriptor", OpenJDK "fd".
  std::call_once(g_descriptorOnce, [env, fdClass]() {
    jfieldID id = env->GetFieldID(fdClass, "descriptor", "I");
    if (id == nullptr) {
      env->ExceptionClear();
      id = env->GetFieldID(fdClass, "fd", "I");
    }
    g_descriptorField = id;
  });
  env->DeleteLocalRef(fdClass);
  if (g_descriptorField == nullptr) {
    if (!env->ExceptionCheck()) jniThrowException(env, "java/lang/NoSuchFieldError", "descriptor");
    return;
  }
  int fd = env->GetIntField(fileDescriptor, g_descriptorField);
  GET_WRAPPER_OR_RETURN(w, );
  int status = w->setDataSourceFD(env, thiz, fd, offset, length);
  if (status != 0) throwStatus(env, "java/io/IOException", status);
}

jint MediaMetadataRetriever_setFrameParam(JNIEnv* env, jobject thiz, jint mode, jint format) {
  TRACE();
  GET_WRAPPER_OR_RETURN(w, -1);
  return w->setFrameParam(mode, format);
}

jint MediaMetadataRetriever_setVideoTrack(JNIEnv* env, jobject thiz, jint track) {
  TRACE();
  GET_WRAPPER_OR_RETURN(w, -1);
  return w->setVideoTrack(track);
}

jint MediaMetadataRetriever_getVideoTrack(JNIEnv* env, jobject thiz) {
  TRACE();
  GET_WRAPPER_OR_RETURN(w, -1);
  return w->getVideoTrack();
}

jint MediaMetadataRetriever_getTrackCount(JNIEnv* env, jobject thiz) {
  TRACE();
  GET_WRAPPER_OR_RETURN(w, -1);
  return w->getTrackCount();
}

jint MediaMetadataRetriever_getTrackType(JNIEnv* env, jobject thiz, jint track) {
  TRACE();
  GET_WRAPPER_OR_RETURN(w, -1);
  return w->getTrackType(track);
}

jobject MediaMetadataRetriever_getFrameAtTime(JNIEnv* env, jobject thiz, jlong timeUs, jint option,
                                              jint width, jint height) {
  TRACE();
  GET_WRAPPER_OR_RETURN(w, nullptr);
  jobject bitmap = w->getFrameAtTime(env, thiz, timeUs, option, width, height);
  TRACE();
  return bitmap;
}

jobject MediaMetadataRetriever_getFrameAtIndex(JNIEnv* env, jobject thiz, jint index, jint flags) {
  TRACE();
  GET_WRAPPER_OR_RETURN(w, nullptr);
  return w->getFrameAtIndex(env, thiz, index, flags);
}

jint MediaMetadataRetriever_getFrameCount(JNIEnv* env, jobject thiz) {
  TRACE();
  GET_WRAPPER_OR_RETURN(w, -1);
  return w->getFrameCount();
}

jbyteArray MediaMetadataRetriever_getEmbeddedPicture(JNIEnv* env, jobject thiz) {
  TRACE();
  GET_WRAPPER_OR_RETURN(w, nullptr);
  return w->getEmbeddedPicture(env);
}

void MediaMetadataRetriever_setDataSourceCallback(JNIEnv* env, jobject thiz, jobject dataSource) {
  TRACE();
  if (dataSource == nullptr) {
    jniThrowException(env, "java/lang/IllegalArgumentException", "null MediaDataSource");
    return;
  }
  GET_WRAPPER_OR_RETURN(w, );
  int status = w->setDataSourceCallback(env, dataSource);
  if (status != 0) throwStatus(env, "java/lang/IllegalArgumentException", status);
}

jint MediaMetadataRetriever_startDecoder(JNIEnv* env, jobject thiz) {
  TRACE();
  GET_WRAPPER_UNGATED_OR_RETURN(w, -1);
  return w->startDecoder();
}

jint MediaMetadataRetriever_pauseDecoder(JNIEnv* env, jobject thiz) {
  TRACE();
  GET_WRAPPER_UNGATED_OR_RETURN(w, -1);
  return w->pauseDecoder();
}

jint MediaMetadataRetriever_setSurface(JNIEnv* env, jobject thiz, jobject surface) {
  TRACE();
  GET_WRAPPER_OR_RETURN(w, -1);
  return w->setSurface(env, surface);
}

jobject MediaMetadataRetriever_getSeekBarFrameAtTime(JNIEnv* env, jobject thiz, jlong timeUs, jint width,
                                                     jint height, jint frameNum) {
  TRACE();
  GET_WRAPPER_OR_RETURN(w, nullptr);
  jobject bitmap = w->getSeekBarFrameAtTime(env, thiz, timeUs, width, height, frameNum);
  TRACE();
  return bitmap;
}

jlong MediaMetadataRetriever_showPreviewFrameAtTime(JNIEnv* env, jobject thiz, jlong timeUs) {
  TRACE();
  GET_WRAPPER_OR_RETURN(w, -1);
  return static_cast<jlong>(static_cast<int32_t>(w->showPreviewFrameAtTime(timeUs)));
}

jint MediaMetadataRetriever_setDecoderWork(JNIEnv* env, jobject thiz, jlong timeUs) {
  TRACE();
  GET_WRAPPER_OR_RETURN(w, -1);
  return w->setDecoderWork(timeUs);
}

jobject MediaMetadataRetriever_getVideoTagFrameAtTime(JNIEnv* env, jobject thiz, jlong timeUs, jint width,
                                                      jint height) {
  TRACE();
  GET_WRAPPER_OR_RETURN(w, nullptr);
  jobject bitmap = w->getVideoTagFrameAtTime(env, thiz, timeUs, width, height);
  TRACE();
  return bitmap;
}

jlong MediaMetadataRetriever_saveSnapshotFrameAtTime(JNIEnv* env, jobject thiz, jstring path, jlong timeUs,
                                                     jint x, jint y, jint width, jint height) {
  TRACE();
  GET_WRAPPER_OR_RETURN(w, -1);
  int64_t r = w->saveSnapshotFrameAtTime(env, path, timeUs, x, y, width, height);
  return static_cast<jlong>(static_cast<int32_t>(r));
}

jboolean MediaMetadataRetriever_isSupportGetFrame(JNIEnv* env, jobject thiz) {
  TRACE();
  GET_WRAPPER_OR_RETURN(w, JNI_FALSE);
  return w->isSupportGetFrame() ? JNI_TRUE : JNI_FALSE;
}

jstring MediaMetadataRetriever_extractMetadata(JNIEnv* env, jobject thiz, jint key) {
  TRACE();
  GET_WRAPPER_OR_RETURN(w, nullptr);
  return w->extractMetadata(env, key);
}

jstring MediaMetadataRetriever_extractTrackMetadata(JNIEnv* env, jobject thiz, jint track, jint key) {
  TRACE();
  GET_WRAPPER_OR_RETURN(w, nullptr);
  return w->extractMetadata(env, track, key);
}

void MediaMetadataRetriever_release(JNIEnv* env, jobject thiz) {
  TRACE();
  MetadataRetrieverWrapper* w = nullptr;
  {
    std::lock_guard<std::mutex> lock(g_contextLock);
    w = getWrapper(env, thiz);
    env->SetLongField(thiz, fields.context, 0);
  }
  if (w != nullptr) {
    // A call running on another thread gives up its blocked reads and is waited for.
    w->abortSource();
    w->waitIdle();
    delete w;
  }
  TRACE();
}

void MediaMetadataRetriever_native_finalize(JNIEnv* env, jobject thiz) {
  TRACE();
  MediaMetadataRetriever_release(env, thiz);
}

void MediaMetadataRetriever_native_setup(JNIEnv* env, jobject thiz) {
  TRACE();
  MetadataRetrieverWrapper* w = new MetadataRetrieverWrapper();
  env->SetLongField(thiz, fields.context, reinterpret_cast<jlong>(w));
  TRACE();
}

void MediaMetadataRetriever_native_init(JNIEnv* env, jclass /*clazz*/) {
  TRACE();
  jclass clazz = env->FindClass(kClassName);
  if (clazz == nullptr) {
    TRACE();
    return;
  }
  fields.context = env->GetFieldID(clazz, "mNativeContext", "J");
  env->DeleteLocalRef(clazz);
  if (fields.context == nullptr) {
    TRACE();
    return;
  }
  TRACE();
}

// JNINativeMethod wants char*; the table is built from writable copies.
char n0[] = "setDataSource", s0[] = "(Ljava/lang/String;)V";
char n1[] = "_setDataSource", s1[] = "(Ljava/lang/String;Ljava/util/Map;)V";
char n2[] = "_setDataSource", s2[] = "(Ljava/io/FileDescriptor;JJ)V";
char n3[] = "_setFrameParam", s3[] = "(II)I";
char n4[] = "setVideoTrack", s4[] = "(I)I";
char n5[] = "getVideoTrack", s5[] = "()I";
char n6[] = "getTrackCount", s6[] = "()I";
char n7[] = "_getTrackType", s7[] = "(I)I";
char n8[] = "_getFrameAtTime", s8[] = "(JIII)Landroid/graphics/Bitmap;";
char n9[] = "startDecoder", s9[] = "()I";
char n10[] = "pauseDecoder", s10[] = "()I";
char n11[] = "setSurface", s11[] = "(Landroid/view/Surface;)I";
char n12[] = "getSeekBarFrameAtTime", s12[] = "(JIII)Landroid/graphics/Bitmap;";
char n13[] = "showPreviewFrameAtTime", s13[] = "(J)J";
char n14[] = "setDecoderWork", s14[] = "(J)I";
char n15[] = "getVideoTagFrameAtTime", s15[] = "(JII)Landroid/graphics/Bitmap;";
char n16[] = "_saveSnapshotFrameAtTime", s16[] = "(Ljava/lang/String;JIIII)J";
char n17[] = "isSupportGetFrame", s17[] = "()Z";
char n18[] = "extractMetadata", s18[] = "(I)Ljava/lang/String;";
char n19[] = "extractMetadata", s19[] = "(II)Ljava/lang/String;";
char n20[] = "release", s20[] = "()V";
char n21[] = "native_finalize", s21[] = "()V";
char n22[] = "native_setup", s22[] = "()V";
char n23[] = "native_init", s23[] = "()V";

#define ENTRY(i, f) \
  { n##i, s##i, reinterpret_cast<void*>(f) }

JNINativeMethod gMethods[] = {
    ENTRY(0, MediaMetadataRetriever_setDataSource),
    ENTRY(1, MediaMetadataRetriever_setDataSourceAndHeaders),
    ENTRY(2, MediaMetadataRetriever_setDataSourceFD),
    ENTRY(3, MediaMetadataRetriever_setFrameParam),
    ENTRY(4, MediaMetadataRetriever_setVideoTrack),
    ENTRY(5, MediaMetadataRetriever_getVideoTrack),
    ENTRY(6, MediaMetadataRetriever_getTrackCount),
    ENTRY(7, MediaMetadataRetriever_getTrackType),
    ENTRY(8, MediaMetadataRetriever_getFrameAtTime),
    ENTRY(9, MediaMetadataRetriever_startDecoder),
    ENTRY(10, MediaMetadataRetriever_pauseDecoder),
    ENTRY(11, MediaMetadataRetriever_setSurface),
    ENTRY(12, MediaMetadataRetriever_getSeekBarFrameAtTime),
    ENTRY(13, MediaMetadataRetriever_showPreviewFrameAtTime),
    ENTRY(14, MediaMetadataRetriever_setDecoderWork),
    ENTRY(15, MediaMetadataRetriever_getVideoTagFrameAtTime),
    ENTRY(16, MediaMetadataRetriever_saveSnapshotFrameAtTime),
    ENTRY(17, MediaMetadataRetriever_isSupportGetFrame),
    ENTRY(18, MediaMetadataRetriever_extractMetadata),
    ENTRY(19, MediaMetadataRetriever_extractTrackMetadata),
    ENTRY(20, MediaMetadataRetriever_release),
    ENTRY(21, MediaMetadataRetriever_native_finalize),
    ENTRY(22, MediaMetadataRetriever_native_setup),
    ENTRY(23, MediaMetadataRetriever_native_init),
};

static_assert(sizeof(gMethods) / sizeof(gMethods[0]) == 24, "the host class declares 24 natives");

// Natives beyond the fixed 24, each registered only when the host class
// declares it, so a host class without them still loads.
char x0[] = "_getEmbeddedPicture", xs0[] = "()[B";
char x1[] = "_getFrameCount", xs1[] = "()I";
char x2[] = "_getFrameAtIndex", xs2[] = "(II)Landroid/graphics/Bitmap;";
char x3[] = "_setDataSource", xs3[] = "(Landroid/media/MediaDataSource;)V";

#define EXTRA(i, f) \
  { x##i, xs##i, reinterpret_cast<void*>(f) }

JNINativeMethod gExtraMethods[] = {
    EXTRA(0, MediaMetadataRetriever_getEmbeddedPicture),
    EXTRA(1, MediaMetadataRetriever_getFrameCount),
    EXTRA(2, MediaMetadataRetriever_getFrameAtIndex),
    EXTRA(3, MediaMetadataRetriever_setDataSourceCallback),
};

// Registers each extra native the class declares; a missing one (or one the VM
// refuses) is passed over with a log line. The number registered.
int registerExtraNatives(JNIEnv* env, jclass clazz) {
  int registered = 0;
  for (JNINativeMethod& m : gExtraMethods) {
    if (env->GetMethodID(clazz, m.name, m.signature) == nullptr) {
      env->ExceptionClear();
      JNILOGI("native %s%s is not declared by the host class, passed over", m.name, m.signature);
      continue;
    }
    if (env->RegisterNatives(clazz, &m, 1) < 0) {
      env->ExceptionClear();
      JNILOGE("RegisterNatives failed for %s%s, passed over", m.name, m.signature);
      continue;
    }
    registered++;
  }
  return registered;
}

int register_jni_methods(JNIEnv* env) {
  TRACE();
  int ok = register_MediaMetadataRetriever(env);
  TRACE();
  JNILOGI("register_jni_methods: %d\n", ok);
  return ok;
}

}  // namespace

RP_EXPORT int register_MediaMetadataRetriever(JNIEnv* env) {
  TRACE();
  jclass clazz = env->FindClass(kClassName);
  if (clazz == nullptr) {
    JNILOGE("Native registration unable to find class %s", "MediaMetadataRetriever");
    return 0;
  }
  jint r = env->RegisterNatives(clazz, gMethods, sizeof(gMethods) / sizeof(gMethods[0]));
  if (r < 0) {
    env->DeleteLocalRef(clazz);
    JNILOGE("RegisterNatives failed for %s", "MediaMetadataRetriever");
    return 0;
  }
  registerExtraNatives(env, clazz);
  env->DeleteLocalRef(clazz);
  TRACE();
  return 1;
}

extern "C" JNIEXPORT jint JNICALL JNI_OnLoad(JavaVM* vm, void* /*reserved*/) {
  TRACE();
  JNILOGE("build time %s, %s\n", __DATE__, __TIME__);
  JNIEnv* env = nullptr;
  jint r = vm->GetEnv(reinterpret_cast<void**>(&env), JNI_VERSION_1_4);
  if (r != JNI_OK || env == nullptr) {
    JNILOGE("ERROR: GetEnv failed:%d\n", r);
    return -1;
  }
  int init = MetadataRetrieverWrapper::InitFields(env);
  if (init < 0) return init;
  myVm = vm;
  kvplayer::setJavaVm(vm);
  return register_jni_methods(env) ? JNI_VERSION_1_4 : -1;
}

extern "C" JNIEXPORT void JNICALL JNI_OnUnload(JavaVM* /*vm*/, void* /*reserved*/) { TRACE(); }

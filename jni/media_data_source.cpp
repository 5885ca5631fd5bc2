// MetadataRetrieverWrapper: an app's android.media.MediaDataSource as the
// source. The engine reads it through the plain reader of
// decoder/app_source.h; the functions here call back into Java from whichever
// thread reads (the decoder threads are attached to the VM on first use, as
// daemons, and detached when they end). Calls into one reader are one at a
// time (the app source serialises them), so its buffer is shared by them.
// An exception thrown by readAt or getSize is printed, cleared and read as a
// failed read; it never stays pending.
#include <android/log.h>
#include <pthread.h>

#include <new>

#include "decoder/app_source.h"
#include "jni/jni_log.h"
#include "jni/metadata_retriever_wrapper.h"
#include "retriever/kv_player_metadata_retriever.h"

static const char kTag[] = "MetadataRetrieverWrapper";

namespace android {

namespace {

struct JavaReader {
  jobject source = nullptr;     // global reference to the MediaDataSource
  jbyteArray buffer = nullptr;  // global reference, grown to the largest read
  jsize bufferSize = 0;
  jmethodID readAt = nullptr;
  jmethodID getSize = nullptr;
  jmethodID close = nullptr;
};

pthread_key_t g_detachKey;
pthread_once_t g_detachOnce = PTHREAD_ONCE_INIT;

void detachThread(void*) {
  if (myVm != nullptr) myVm->DetachCurrentThread();
}

// AttachCurrentThreadAsDaemon takes JNIEnv** in the NDK's jni.h and void** in
// OpenJDK's: the member's own type gives the pointer type.
template <typename Env>
jint attachDaemon(jint (JavaVM::*fn)(Env**, void*), JavaVM* vm, JNIEnv** env) {
  return (vm->*fn)(reinterpret_cast<Env**>(env), nullptr);
}

// The calling thread's JNIEnv, attaching a native thread on first use; null when the VM refuses.
JNIEnv* threadEnv() {
  if (myVm == nullptr) return nullptr;
  JNIEnv* env = nullptr;
  jint r = myVm->GetEnv(reinterpret_cast<void**>(&env), JNI_VERSION_1_4);
  if (r == JNI_OK) return env;
  if (r != JNI_EDETACHED) return nullptr;
  pthread_once(&g_detachOnce, [] { pthread_key_create(&g_detachKey, detachThread); });
  if (attachDaemon(&JavaVM::AttachCurrentThreadAsDaemon, myVm, &env) != JNI_OK) return nullptr;
  pthread_setspecific(g_detachKey, env);
  return env;
}

bool threw(JNIEnv* env, const char* what) {
  if (!env->ExceptionCheck()) return false;
  JNILOGE("MediaDataSource.%s threw: the read fails", what);
  env->ExceptionDescribe();
  env->ExceptionClear();
  return true;
}

int readAtJava(void* opaque, int64_t position, uint8_t* buf, int size) {
  JavaReader* r = static_cast<JavaReader*>(opaque);
  JNIEnv* env = threadEnv();
  if (env == nullptr || size < 0) return -2;
  if (r->bufferSize < size) {
    jbyteArray local = env->NewByteArray(size);
    if (local == nullptr) {
      threw(env, "readAt (buffer)");
      return -2;
    }
    if (r->buffer != nullptr) env->DeleteGlobalRef(r->buffer);
    r->buffer = static_cast<jbyteArray>(env->NewGlobalRef(local));
    env->DeleteLocalRef(local);
    r->bufferSize = r->buffer != nullptr ? size : 0;
    if (r->buffer == nullptr) return -2;
  }
  jint n = env->CallIntMethod(r->source, r->readAt, static_cast<jlong>(position), r->buffer, 0, size);
  if (threw(env, "readAt")) return -2;
  if (n > 0 && n <= size) env->GetByteArrayRegion(r->buffer, 0, n, reinterpret_cast<jbyte*>(buf));
  return n;
}

int64_t getSizeJava(void* opaque) {
  JavaReader* r = static_cast<JavaReader*>(opaque);
  JNIEnv* env = threadEnv();
  if (env == nullptr) return -2;
  jlong size = env->CallLongMethod(r->source, r->getSize);
  if (threw(env, "getSize")) return -2;
  return size;
}

void releaseJava(void* opaque) {
  JavaReader* r = static_cast<JavaReader*>(opaque);
  JNIEnv* env = threadEnv();
  if (env != nullptr) {
    env->CallVoidMethod(r->source, r->close);
    threw(env, "close");
    env->DeleteGlobalRef(r->source);
    if (r->buffer != nullptr) env->DeleteGlobalRef(r->buffer);
  }
  delete r;
}

}  // namespace

int MetadataRetrieverWrapper::setDataSourceCallback(JNIEnv* env, jobject dataSource) {
  jclass cls = env->FindClass("android/media/MediaDataSource");
  if (cls == nullptr) {
    env->ExceptionClear();
    JNILOGE("setDataSource: android/media/MediaDataSource not found");
    return -1;
  }
  JavaReader* r = new (std::nothrow) JavaReader;
  if (r == nullptr) {
    env->DeleteLocalRef(cls);
    return -12;
  }
  r->readAt = env->GetMethodID(cls, "readAt", "(J[BII)I");
  r->getSize = r->readAt != nullptr ? env->GetMethodID(cls, "getSize", "()J") : nullptr;
  r->close = r->getSize != nullptr ? env->GetMethodID(cls, "close", "()V") : nullptr;
  env->DeleteLocalRef(cls);
  if (r->close == nullptr) {
    env->ExceptionClear();
    JNILOGE("setDataSource: MediaDataSource lacks readAt, getSize or close");
    delete r;
    return -1;
  }
  r->source = env->NewGlobalRef(dataSource);
  if (r->source == nullptr) {
    delete r;
    return -12;
  }
  kvplayer::AppReader reader;
  reader.opaque = r;
  reader.readAt = readAtJava;
  reader.getSize = getSizeJava;
  reader.release = releaseJava;
  replaceRetriever(nullptr);
  releaseRetiredWindows();
  replaceRetriever(newRetriever());
  // The retriever owns the reader from here, on failure too.
  return mRetriever->setDataSource(reader);
}

}  // namespace android

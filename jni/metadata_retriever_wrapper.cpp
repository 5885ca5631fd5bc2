// MetadataRetrieverWrapper: JNI reference table, data sources and the plain
// (non-picture) requests of one Java retriever object.
#include "jni/metadata_retriever_wrapper.h"

#include <android/log.h>
#include <sys/stat.h>
#include <utils/KeyedVector.h>
#include <utils/String8.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "jni/jni_log.h"
#include "platform/guard.h"
#include "platform/native_window.h"
#include "platform/system_properties.h"
#include "platform/url_scheme.h"
#include "retriever/kv_player_metadata_retriever.h"

static const char kTag[] = "MetadataRetrieverWrapper";

using kvplayer::KvPlayerMetadataRetriever;

// Shared by the whole library. InitFields fills the Bitmap entries while the library loads, before
// the natives are registered; native_init sets `context`, the ID of the "mNativeContext" field.
fields_t fields;

namespace android {

// When set, newRetriever calls this instead of constructing the default engine. The wrapper takes
// ownership of what it returns and frees it with `delete`.
kvplayer::KvPlayerMetadataRetriever* (*MetadataRetrieverWrapper::sRetrieverFactory)() = nullptr;

// Creates no retriever: mRetriever stays null until a data source is set, and the requests below
// answer with a failure value until then.
MetadataRetrieverWrapper::MetadataRetrieverWrapper() {
  JNILOGV("MetadataRetrieverWrapper() + version %s", version_number);
}

// Takes no lock. The release native has already cleared the Java handle and waited in waitIdle, so
// no other call can still be inside. The retriever goes first because its decoder may still be
// drawing to one of the windows released after it.
MetadataRetrieverWrapper::~MetadataRetrieverWrapper() {
  JNILOGV("~MetadataRetrieverWrapper()");
  if (mRetriever != nullptr) {
    JNILOGV("MetadataRetrieverWrapper delete kelvra retriever");
    delete mRetriever;
    mRetriever = nullptr;
  }
  // The window references are ours whether or not a retriever was ever made.
  if (mWindow != nullptr) {
    ANativeWindow_release(mWindow);
    mWindow = nullptr;
  }
  releaseRetiredWindows();
}

// Call this only once the engine has let go of the replaced windows, as each reference dropped
// here may be the last. The current mWindow is not touched, and clearing the list keeps a second
// call from releasing anything twice.
void MetadataRetrieverWrapper::releaseRetiredWindows() {
  for (ANativeWindow* w : mRetiredWindows) ANativeWindow_release(w);
  mRetiredWindows.clear();
}

// Called from JNI_OnLoad. Each failed step returns its own negative code, which JNI_OnLoad hands
// back to the VM, so the library does not load with a half-filled table. 0 means that every lookup
// succeeded.
int MetadataRetrieverWrapper::InitFields(JNIEnv* env) {
  // Only a check that the host class can be found; the reference is dropped and native_init looks
  // the class up again.
  jclass clazz = env->FindClass("org/sorvane/mediakit/MediaMetadataRetriever");
  JNI_RETURN_IF(clazz == nullptr, -1, "init: FindClass MediaMetadataRetriever");
  env->DeleteLocalRef(clazz);

  jclass bitmap = env->FindClass("android/graphics/Bitmap");
  JNI_RETURN_IF(bitmap == nullptr, -3, "init: FindClass android/graphics/Bitmap");
  // A local reference would die when JNI_OnLoad returns. The global one can be used from later
  // calls and keeps the class loaded, which the method and field IDs below depend on.
  fields.bitmapClazz = static_cast<jclass>(env->NewGlobalRef(bitmap));
  env->DeleteLocalRef(bitmap);
  JNI_RETURN_IF(fields.bitmapClazz == nullptr, -4, "init: NewGlobalRef bitmapClazz");
  fields.createBitmapMethod = env->GetStaticMethodID(
      fields.bitmapClazz, "createBitmap", "([IIILandroid/graphics/Bitmap$Config;)Landroid/graphics/Bitmap;");
  JNI_RETURN_IF(fields.createBitmapMethod == nullptr, -5, "init: GetStaticMethodID createBitmap");
  fields.createScaledBitmapMethod = env->GetStaticMethodID(
      fields.bitmapClazz, "createScaledBitmap", "(Landroid/graphics/Bitmap;IIZ)Landroid/graphics/Bitmap;");
  JNI_RETURN_IF(fields.createScaledBitmapMethod == nullptr, -6, "init: GetStaticMethodID createScaledBitmap");

  // The Bitmap's native handle changed name and width across platform versions.
  char sdk[PROP_VALUE_MAX];
  memset(sdk, 0, sizeof(sdk));
  __system_property_get("ro.build.version.sdk", sdk);
  int version = atoi(sdk);
  // For example, 34 selects the long "mNativePtr", 21 the long "mNativeBitmap" and 19 the int
  // "mNativeBitmap". The signature must match the field's declared width, or GetFieldID finds
  // nothing and loading stops with -7.
  if (version >= 23) {
    fields.nativeBitmap = env->GetFieldID(fields.bitmapClazz, "mNativePtr", "J");
  } else if (version >= 20) {
    fields.nativeBitmap = env->GetFieldID(fields.bitmapClazz, "mNativeBitmap", "J");
  } else {
    fields.nativeBitmap = env->GetFieldID(fields.bitmapClazz, "mNativeBitmap", "I");
  }
  JNI_RETURN_IF(fields.nativeBitmap == nullptr, -7, "init: fields.nativeBitmap is NULL");

  jclass config = env->FindClass("android/graphics/Bitmap$Config");
  JNI_RETURN_IF(config == nullptr, -8, "init: FindClass android/graphics/Bitmap$Config");
  fields.configClazz = static_cast<jclass>(env->NewGlobalRef(config));
  env->DeleteLocalRef(config);
  JNI_RETURN_IF(fields.configClazz == nullptr, -9, "init: NewGlobalRef configClazz");
  // Turns an integer config code into the Bitmap.Config object that createBitmap takes as its last
  // argument.
  fields.nativeToConfigMethod =
      env->GetStaticMethodID(fields.configClazz, "nativeToConfig", "(I)Landroid/graphics/Bitmap$Config;");
  JNI_RETURN_IF(fields.nativeToConfigMethod == nullptr, -10, "init: GetStaticMethodID nativeToConfig");
  JNILOGV("init done.");
  return 0;
}

KvPlayerMetadataRetriever* MetadataRetrieverWrapper::newRetriever() {
  return sRetrieverFactory != nullptr ? sRetrieverFactory() : new KvPlayerMetadataRetriever();
}

// Takes ownership of `next`, which may be null to leave the wrapper without a retriever. Only the
// pointer swap happens under the lock; the old retriever is destroyed outside it, so pause, start
// and abort are not held up by the teardown.
void MetadataRetrieverWrapper::replaceRetriever(KvPlayerMetadataRetriever* next) {
  KvPlayerMetadataRetriever* previous = nullptr;
  {
    std::lock_guard<std::mutex> lock(mRetrieverLock);
    previous = mRetriever;
    mRetriever = next;
  }
  // Nobody else reaches the previous one now: pause and start go through the lock.
  delete previous;
}

// WrapperScope calls this under g_contextLock, the lock under which release clears the handle. A
// call is therefore either counted before release starts waiting, or finds no wrapper at all.
void MetadataRetrieverWrapper::enter() {
  std::lock_guard<std::mutex> lock(mUsersLock);
  mUsers++;
}

void MetadataRetrieverWrapper::leave() {
  std::lock_guard<std::mutex> lock(mUsersLock);
  // Notifies while still holding the lock. The releasing thread deletes the wrapper, and mIdle
  // with it, once it sees zero, so a notify after unlocking could reach a destroyed condition
  // variable.
  if (--mUsers == 0) mIdle.notify_all();
}

// Returns at once when nobody is inside. The handle must be cleared first so that no new call can
// enter, and the waiting thread must not be counted itself, or the count would never reach zero.
void MetadataRetrieverWrapper::waitIdle() {
  std::unique_lock<std::mutex> lock(mUsersLock);
  mIdle.wait(lock, [this] { return mUsers == 0; });
}

void MetadataRetrieverWrapper::abortSource() {
  // Keeps a data source change on another thread from deleting the retriever while abort() runs on
  // it.
  std::lock_guard<std::mutex> lock(mRetrieverLock);
  if (mRetriever != nullptr) mRetriever->abort();
}

namespace {

// Reads one header entry into `out`; returns false when a string could not be
// read. A null key or value skips the pair; so does one that is no String (a
// raw Map may hold anything), with a log line.
bool addHeader(JNIEnv* env, jobject entry, jmethodID getKey, jmethodID getValue, jclass stringClass,
               KeyedVector<String8, String8>* out) {
  jobject keyObject = env->CallObjectMethod(entry, getKey);
  if (env->ExceptionCheck()) return false;
  jobject valueObject = env->CallObjectMethod(entry, getValue);
  if (env->ExceptionCheck()) {
    env->DeleteLocalRef(keyObject);
    return false;
  }
  // The null tests must come first: IsInstanceOf answers true for a null reference, so a null key
  // or value would pass the type check.
  if (keyObject == nullptr || valueObject == nullptr || !env->IsInstanceOf(keyObject, stringClass) ||
      !env->IsInstanceOf(valueObject, stringClass)) {
    if (keyObject != nullptr && valueObject != nullptr)
      JNILOGE("setDataSource: a header whose key or value is not a String is skipped");
    env->DeleteLocalRef(keyObject);
    env->DeleteLocalRef(valueObject);
    return true;
  }
  jstring key = static_cast<jstring>(keyObject);
  jstring value = static_cast<jstring>(valueObject);
  const char* k = env->GetStringUTFChars(key, nullptr);
  // The value is not requested after the key failed, because that failure leaves an exception
  // pending and most JNI calls are not allowed then.
  const char* v = k != nullptr ? env->GetStringUTFChars(value, nullptr) : nullptr;
  bool ok = k != nullptr && v != nullptr;
  // The String8 objects hold their own copies, so the JVM's characters can be released right
  // after.
  if (ok) out->add(String8(k), String8(v));
  if (k != nullptr) env->ReleaseStringUTFChars(key, k);
  if (v != nullptr) env->ReleaseStringUTFChars(value, v);
  // Freed per entry, since the references would otherwise pile up until the native returns and a
  // large map could fill the local reference table.
  env->DeleteLocalRef(key);
  env->DeleteLocalRef(value);
  return ok;
}

// Walks a java.util.Map of strings into `out`; false when a string could not be
// read or a call into Java failed (its exception is left pending).
bool readHeaders(JNIEnv* env, jobject map, KeyedVector<String8, String8>* out) {
  bool ok = false;
  jclass mapClass = env->FindClass("java/util/Map");
  jclass setClass = env->FindClass("java/util/Set");
  jclass iterClass = env->FindClass("java/util/Iterator");
  jclass entryClass = env->FindClass("java/util/Map$Entry");
  jclass stringClass = env->FindClass("java/lang/String");
  jobject set = nullptr;
  jobject iter = nullptr;
  // Runs once; `break` serves as the jump to the shared cleanup below, with `ok` still false until
  // the iterator is in hand.
  do {
    if (mapClass == nullptr || setClass == nullptr || iterClass == nullptr || entryClass == nullptr ||
        stringClass == nullptr)
      break;
    jmethodID entrySet = env->GetMethodID(mapClass, "entrySet", "()Ljava/util/Set;");
    jmethodID iterator = env->GetMethodID(setClass, "iterator", "()Ljava/util/Iterator;");
    jmethodID hasNext = env->GetMethodID(iterClass, "hasNext", "()Z");
    jmethodID next = env->GetMethodID(iterClass, "next", "()Ljava/lang/Object;");
    jmethodID getKey = env->GetMethodID(entryClass, "getKey", "()Ljava/lang/Object;");
    jmethodID getValue = env->GetMethodID(entryClass, "getValue", "()Ljava/lang/Object;");
    if (!entrySet || !iterator || !hasNext || !next || !getKey || !getValue) break;
    set = env->CallObjectMethod(map, entrySet);
    if (env->ExceptionCheck() || set == nullptr) break;
    iter = env->CallObjectMethod(set, iterator);
    if (env->ExceptionCheck() || iter == nullptr) break;
    ok = true;
    while (ok) {
      jboolean more = env->CallBooleanMethod(iter, hasNext);
      // Every call into the map may run arbitrary Java code and throw, so the exception is checked
      // before the result is used or another call is made.
      if (env->ExceptionCheck()) {
        ok = false;
        break;
      }
      // The normal end, with `ok` still true. An empty map thus succeeds and leaves `out` empty.
      if (!more) break;
      jobject entry = env->CallObjectMethod(iter, next);
      if (env->ExceptionCheck()) {
        ok = false;
        break;
      }
      if (entry != nullptr) {
        ok = addHeader(env, entry, getKey, getValue, stringClass, out);
        env->DeleteLocalRef(entry);
      }
    }
  } while (false);
  env->DeleteLocalRef(iter);
  env->DeleteLocalRef(set);
  env->DeleteLocalRef(stringClass);
  env->DeleteLocalRef(entryClass);
  env->DeleteLocalRef(iterClass);
  env->DeleteLocalRef(setClass);
  env->DeleteLocalRef(mapClass);
  return ok;
}

// A local path, or a "file:" URL, naming nothing; URLs of other schemes and
// standard input ("-") are the retriever's to judge.
bool missingLocalFile(const char* text) {
  if (strcmp(text, "-") == 0 || kvplayer::isHttpUrl(text)) return false;
  const char* file = kvplayer::isFileUrl(text) ? text + 5 : text;
  if (file == text && kvplayer::hasUrlScheme(text)) return false;
  struct stat st;
  // Any stat failure counts as missing, including a parent directory that may not be searched. An
  // existing directory does not count as missing.
  return stat(file, &st) != 0;
}

}  // namespace

// Path and headers are read in full before the old retriever is touched, so a return of
// kNoSuchFile or -12 leaves the previous source in place. Any later failure leaves the new
// retriever installed.
int MetadataRetrieverWrapper::setDataSource(JNIEnv* env, jobject /*thiz*/, jstring path, jobject headers) {
  JNILOGV("MetadataRetrieverWrapper::setDataSource");
  const char* chars = env->GetStringUTFChars(path, nullptr);
  // The native turns this into an IllegalArgumentException that replaces the pending one; -12
  // appears in its message as 0xFFFFFFF4.
  if (chars == nullptr) return -12;
  String8 url(chars);
  env->ReleaseStringUTFChars(path, chars);
  if (missingLocalFile(url.c_str())) {
    JNILOGE("setDataSource: no such file");
    return kNoSuchFile;
  }

  KeyedVector<String8, String8> headerVector;
  if (headers != nullptr && !readHeaders(env, headers, &headerVector)) return -12;

  // The old engine is destroyed first, which makes its retired windows free to release, and only
  // then is the new one created. In between, a pause or start from another thread finds null and
  // returns -1.
  replaceRetriever(nullptr);
  releaseRetiredWindows();
  replaceRetriever(newRetriever());
  // An empty header map is passed as null, the same as no map. Both pointers refer to locals that
  // end with this call.
  return mRetriever->setDataSource(url.c_str(), headerVector.size() > 0 ? &headerVector : nullptr);
}

// Swaps retrievers in the same order as setDataSource, but has nothing to check beforehand: the
// previous source is gone even when the new descriptor is refused.
int MetadataRetrieverWrapper::setDataSourceFD(JNIEnv* /*env*/, jobject /*thiz*/, int fd, int64_t offset,
                                              int64_t length) {
  JNILOGV("MetadataRetrieverWrapper::setDataSourceFD with fd:%d, offset:%lld, lenght:%lld", fd,
          static_cast<long long>(offset), static_cast<long long>(length));
  replaceRetriever(nullptr);
  releaseRetiredWindows();
  replaceRetriever(newRetriever());
  return mRetriever->setDataSource(fd, offset, length);
}

// Needs a data source first; without one it returns -1 and leaves mBitmapConfig as it was.
int MetadataRetrieverWrapper::setFrameParam(int mode, int /*format*/) {
  JNILOGV("MetadataRetrieverWrapper::setFrameParam");
  JNI_RETURN_IF(mRetriever == nullptr, -1, "mRetriever is NULL, return.");
  // Bitmaps are always ARGB_8888 made from BGRA frames, whatever Java asked for.
  mBitmapConfig = 5;
  return mRetriever->setFrameParam(mode, 30);
}

// Reads mRetriever without mRetrieverLock, as do the other gated requests. Its native holds the
// call gate, and so do the natives that set a data source, so the pointer cannot change meanwhile.
int MetadataRetrieverWrapper::setVideoTrack(int track) {
  JNILOGV("MetadataRetrieverWrapper::setVideoTrack");
  JNI_RETURN_IF_V(mRetriever == nullptr, -1, "setVideoTrack: mRetriever is NULL.");
  return mRetriever->setVideoTrack(track);
}

int MetadataRetrieverWrapper::getVideoTrack() {
  JNILOGV("MetadataRetrieverWrapper::getVideoTrack");
  JNI_RETURN_IF_V(mRetriever == nullptr, -1, "getVideoTrack: mRetriever is NULL.");
  return mRetriever->getVideoTrack();
}

int MetadataRetrieverWrapper::getTrackCount() {
  JNILOGV("MetadataRetrieverWrapper::getTrackCount");
  if (mRetriever == nullptr) return -1;
  return mRetriever->getTrackCount();
}

int MetadataRetrieverWrapper::getTrackType(int track) {
  if (mRetriever == nullptr) return -1;
  return mRetriever->getTrackType(track);
}

int MetadataRetrieverWrapper::startDecoder() {
  JNILOGV("MetadataRetrieverWrapper::startDecoder");
  // The native comes in beside the call gate, so this lock alone keeps the retriever alive. It is
  // held through the engine call, and a data source change on another thread waits for it.
  std::lock_guard<std::mutex> lock(mRetrieverLock);
  JNI_RETURN_IF_V(mRetriever == nullptr, -1, "startDecoder: mRetriever is NULL.");
  return mRetriever->startDecoder();
}

int MetadataRetrieverWrapper::pauseDecoder() {
  JNILOGV("MetadataRetrieverWrapper::pauseDecoder");
  // Same locking as startDecoder, which also means that pause and start never overlap on one
  // object.
  std::lock_guard<std::mutex> lock(mRetrieverLock);
  JNI_RETURN_IF_V(mRetriever == nullptr, -1, "pauseDecoder: mRetriever is NULL.");
  return mRetriever->pauseDecoder();
}

int MetadataRetrieverWrapper::setSurface(JNIEnv* env, jobject surface) {
  JNILOGV("MetadataRetrieverWrapper::setSurface");
  JNI_RETURN_IF_V(mRetriever == nullptr, -1, "setSurface: mRetriever is NULL.");
  // The replaced window stays referenced until the engine has let go of it.
  if (mWindow != nullptr) {
    // For example, with window A set and then B, A waits in this list while B is current. The next
    // successful preview releases A, and B remains in mWindow.
    mRetiredWindows.push_back(mWindow);
    mWindow = nullptr;
  }
  // ANativeWindow_fromSurface returns a window with a reference already taken for the caller. The
  // wrapper owns it until it is retired and released, or until the destructor runs.
  if (surface != nullptr) mWindow = ANativeWindow_fromSurface(env, surface);
  int status = mRetriever->setSurface(mWindow);
  // A cleared surface closed the probe, and with it the decoder.
  if (surface == nullptr && status == 0) releaseRetiredWindows();
  return status;
}

int64_t MetadataRetrieverWrapper::showPreviewFrameAtTime(int64_t timeUs) {
  JNILOGV("MetadataRetrieverWrapper::showPreviewFrameAtTime");
  JNI_RETURN_IF_V(mRetriever == nullptr, -1, "showPreviewFrameAtTime: mRetriever is NULL.");
  // On a negative result the decoder may still be on an older window, so the retired ones are kept
  // for a later preview, a new data source or the destructor.
  int64_t result = mRetriever->showPreviewFrameAtTime(timeUs);
  // A preview that ran has handed the current window to the decoder.
  if (result >= 0) releaseRetiredWindows();
  return result;
}

int MetadataRetrieverWrapper::setDecoderWork(int64_t timeUs) {
  if (mRetriever == nullptr) return -1;
  return mRetriever->setDecoderWork(timeUs);
}

int64_t MetadataRetrieverWrapper::saveSnapshotFrameAtTime(JNIEnv* env, jstring path, int64_t timeUs, int x,
                                                          int y, int width, int height) {
  JNILOGV("MetadataRetrieverWrapper::saveSnapshotFrameAtTime");
  JNI_RETURN_IF_V(mRetriever == nullptr, -1, "saveSnapshotFrameAtTime: mRetriever is NULL.");
  // A null path, unreadable characters and a missing retriever all give -1, before the engine is
  // asked.
  if (path == nullptr) return -1;
  const char* chars = env->GetStringUTFChars(path, nullptr);
  if (chars == nullptr) return -1;
  String8 text(chars);
  env->ReleaseStringUTFChars(path, chars);
  return mRetriever->saveSnapshotFrameAtTime(text.c_str(), timeUs, x, y, width, height);
}

bool MetadataRetrieverWrapper::isSupportGetFrame() {
  JNILOGV("MetadataRetrieverWrapper::isSupportGetFrame");
  JNI_RETURN_IF_V(mRetriever == nullptr, false, "isSupportGetFrame: mRetriever is NULL.");
  // Any nonzero answer from the engine counts as support.
  return mRetriever->isSupportGetFrame() != 0;
}

namespace {

// Tag bytes as the JVM's modified UTF-8: a well-formed UTF-8 sequence of the
// basic plane is kept, one beyond it becomes its surrogate pair (three bytes
// each), anything else (stray bytes, overlong forms, surrogates) U+FFFD.
// CheckJNI aborts on strings that are not modified UTF-8, and tags are outside input.
std::string modifiedUtf8(const char* text) {
  std::string out;
  const unsigned char* s = reinterpret_cast<const unsigned char*>(text);
  // Writes one 16-bit value as three bytes: 0xFFFD becomes EF BF BD.
  auto put3 = [&out](uint32_t c) {
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  };
  while (*s) {
    uint32_t c = *s;
    // `n` is the number of continuation bytes the lead byte announces. -1 marks a byte that cannot
    // start a sequence: 0x80 to 0xBF, or 0xF8 and above.
    int n = c < 0x80 ? 0 : (c & 0xE0) == 0xC0 ? 1 : (c & 0xF0) == 0xE0 ? 2 : (c & 0xF8) == 0xF0 ? 3 : -1;
    bool ok = n >= 0;
    if (ok && n > 0) {
      // Keeps only the payload bits of the lead byte: the mask is 0x1F for n = 1, 0x0F for n = 2
      // and 0x07 for n = 3.
      c &= 0x3F >> n;
      // Stops at the first byte that is not a continuation. The terminating zero is not one
      // either, so a sequence cut off at the end of the text is not read past it.
      for (int i = 1; i <= n && ok; i++) {
        ok = (s[i] & 0xC0) == 0x80;
        if (ok) c = (c << 6) | (s[i] & 0x3F);
      }
      // Smallest code point that needs each length. C0 AF decodes to 0x2F, below 0x80, and is
      // rejected as overlong.
      const uint32_t least[] = {0, 0x80, 0x800, 0x10000};
      ok = ok && c >= least[n] && c <= 0x10FFFF && !(c >= 0xD800 && c <= 0xDFFF);
    }
    if (!ok) {
      put3(0xFFFD);
      // Skips one byte only, so valid text after a broken sequence survives: E2 82 41 gives U+FFFD
      // twice, then "A".
      s++;
      continue;
    }
    if (n < 3) {
      out.append(reinterpret_cast<const char*>(s), static_cast<size_t>(n) + 1);
    } else {
      // Splits the remaining 20 bits into two halves of ten. U+1F600 leaves 0xF600, which gives
      // D83D and DE00, six bytes in all.
      c -= 0x10000;
      put3(0xD800 | (c >> 10));
      put3(0xDC00 | (c & 0x3FF));
    }
    s += n + 1;
  }
  return out;
}

}  // namespace

jstring MetadataRetrieverWrapper::extractMetadata(JNIEnv* env, int key) {
  JNILOGV("MetadataRetrieverWrapper::extractMetadata");
  JNI_RETURN_IF(mRetriever == nullptr, nullptr, "mRetriever is NULL, return.");
  char* value = mRetriever->extractMetadata(key);
  if (value == nullptr) {
    JNILOGV("extractMetadata: Metadata is not found");
    return nullptr;
  }
  JNILOGV("extractMetadata: value (%s) for keyCode(%d)", value, key);
  // NewStringUTF makes its own copy, so the engine's string, which belongs to this method, is
  // freed next. That also happens when the result is null because memory ran out.
  jstring s = env->NewStringUTF(modifiedUtf8(value).c_str());
  free(value);
  return s;
}

// Asks for one track's value. As in the overload above, null means either no retriever or no such
// value, and no exception is thrown for it.
jstring MetadataRetrieverWrapper::extractMetadata(JNIEnv* env, int track, int key) {
  JNILOGV("MetadataRetrieverWrapper::extractMetadata");
  JNI_RETURN_IF(mRetriever == nullptr, nullptr, "mRetriever is NULL, return.");
  char* value = mRetriever->extractMetadata(track, key);
  if (value == nullptr) return nullptr;
  jstring s = env->NewStringUTF(modifiedUtf8(value).c_str());
  // Must stay ahead of free(), since it still prints `value`.
  JNILOGV("extractMetadata: value (%s) for keyCode(%d)", value, key);
  free(value);
  return s;
}

}  // namespace android

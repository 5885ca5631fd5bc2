// A scripted JavaVM / JNIEnv for the binding's native tests.
//
// Classes, fields and methods exist when the test declares them; lookups of
// anything else fail with a pending NoClassDefFoundError / NoSuchFieldError /
// NoSuchMethodError, as a VM does. Objects are plain records owned by the fake
// (freed with it); IDs are interned for the life of the process, so a field ID
// cached by the library stays valid across tests. GetIntArrayElements hands
// out a copy, committed only by ReleaseIntArrayElements, like HotSpot.
// One fake at a time (the JNI functions reach it through a global).
#pragma once

#include <jni.h>

#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace fakejni {

// Stands in for a Java VM: a test fills sets of class and member names, and the JNI functions
// consult those sets, create plain records and note what they were asked. Member serves both as
// the interned value behind field and method IDs and as a log entry for look-ups. Object is one
// record type for every kind of Java value. The table entries are free functions that get no Fake
// argument, so they reach the state through Fake::current, which the constructor sets and the
// destructor clears. Table entries the constructor does not assign stay null, so code under test
// can call only the functions wired there.
struct Member {
  std::string cls, name, sig;
};

// cls decides which of the other fields mean something. IsInstanceOf compares it as exact text, so
// there are no superclass or interface relations between records.
struct Object {
  std::string cls;
  std::string str;                                   // java/lang/String
  std::vector<std::pair<Object*, Object*>> entries;  // java/util/Map (keys, values may be null)
  // In an iterator this is the next position to hand out; in a map entry it is the fixed position
  // the entry was made for.
  size_t index = 0;                                  // iterator position
  Object* owner = nullptr;                           // iterator/entry-set: the map; entry: the map
  std::vector<jint> ints;                            // int[] and Bitmap pixels
  int width = 0, height = 0;                         // Bitmap
  jboolean filter = JNI_FALSE;                       // scaled Bitmap
  std::string configName;                            // Bitmap$Config / Bitmap
  jlong longField = 0;                               // mNativeContext
  jint intField = 0;                                 // FileDescriptor fd
};

// Copies name and signature out of the JNINativeMethod table, so the strings stay valid whatever
// becomes of the caller's array.
struct Registered {
  std::string name, sig;
  void* fn;
};

// Cannot be copied, because objects_ holds unique_ptrs; env_ and vm_ depend on that, since they
// point at the function tables inside this same object.
class Fake {
 public:
  Fake();
  ~Fake();

  JNIEnv* env() { return &env_; }
  JavaVM* vm() { return &vm_; }

  // World set-up: everything the binding needs (host class, Bitmap with the
  // handle field of `bitmapHandle` ("mNativePtr:J" ...), Config, FileDescriptor
  // with "fd", collections, exceptions).
  void standardWorld(const std::string& bitmapHandle = "mNativePtr:J");
  // Names match as exact text in the slash form passed to FindClass. Declaring a class declares
  // none of its members.
  void addClass(const std::string& c) { classes_.insert(c); }
  void removeClass(const std::string& c) { classes_.erase(c); }
  // The key must be built just as lookup() builds it, for example "java/io/FileDescriptor.fd:I".
  // Fields and methods, static or not, share this one set.
  void addMember(const std::string& c, const std::string& name, const std::string& sig) {
    members_.insert(c + "." + name + ":" + sig);
  }
  // The signature is part of the key, so a signature that differs in one character erases nothing
  // and reports nothing.
  void removeMember(const std::string& c, const std::string& name, const std::string& sig) {
    members_.erase(c + "." + name + ":" + sig);
  }

  Object* newObject(const std::string& cls);
  Object* newString(const std::string& s);
  Object* newMap(const std::vector<std::pair<const char*, const char*>>& pairs);

  // Scripted failures.
  jint getEnvResult = JNI_OK;
  // Only a negative value makes RegisterNatives fail, and then no row is recorded.
  jint registerResult = 0;
  int failNewGlobalRefCall = 0;   // n > 0: the n-th NewGlobalRef returns null
  int failHostFindClassCall = 0;  // n > 0: the n-th FindClass of the host class fails
  bool failNewIntArray = false;   // pending OutOfMemoryError
  bool failCreateBitmap = false;  // createBitmap throws
  bool failCreateScaled = false;  // createScaledBitmap returns null

  // Observations.
  std::vector<Member> fieldLookups, staticFieldLookups, methodLookups;
  std::vector<std::string> findClassCalls;
  std::vector<Registered> registered;
  std::string registeredOn;
  std::string pending;  // class of the pending exception, empty when none
  std::string pendingMessage;
  bool pendingHasMessage = false;
  int described = 0;
  std::vector<std::pair<std::string, std::string>> thrown;  // ThrowNew (class, message or "<null>")

  jfieldID contextField();  // the host's "mNativeContext" ID

  // Internals used by the JNI functions.
  static Fake* current;
  std::set<std::string> classes_;
  std::set<std::string> members_;
  std::vector<std::unique_ptr<Object>> objects_;
  // Counts calls per class name, failed ones included, so that failHostFindClassCall can single
  // out one of them.
  std::map<std::string, int> findClassCount_;
  int newGlobalRefCount_ = 0;
  // Raises an exception on behalf of the VM: it replaces one already pending and, unlike ThrowNew,
  // leaves no entry in thrown.
  void setPending(const std::string& cls, const std::string& msg) {
    pending = cls;
    pendingMessage = msg;
    pendingHasMessage = true;
  }

 private:
  JNINativeInterface_ fns_{};
  JNIEnv env_{};
  JNIInvokeInterface_ vmFns_{};
  JavaVM vm_{};
};

// Interned IDs: one record per (class, name, signature) for the process.
inline Member* intern(const std::string& c, const std::string& n, const std::string& s) {
  static std::map<std::string, std::unique_ptr<Member>> ids;
  // operator[] creates an empty slot on first sight, which the next line fills. Later calls with
  // the same three strings return the same pointer, so IDs can be compared by address.
  std::unique_ptr<Member>& m = ids[c + "." + n + ":" + s];
  if (!m) m.reset(new Member{c, n, s});
  return m.get();
}
// Class records belong to the process and not to a Fake, so a jclass the library keeps in a global
// outlives the fake that handed it out. The represented name is in str, while cls is
// java/lang/Class; that is why functions taking a jclass read str.
inline Object* classObject(const std::string& c) {
  static std::map<std::string, std::unique_ptr<Object>> cls;
  std::unique_ptr<Object>& o = cls[c];
  if (!o) {
    o.reset(new Object);
    o->cls = "java/lang/Class";
    o->str = c;
  }
  return o.get();
}

// A handle is simply the address of its record, so local and global references to one object are
// the same pointer.
inline Object* O(jobject o) { return reinterpret_cast<Object*>(o); }
inline jobject J(Object* o) { return reinterpret_cast<jobject>(o); }
// Takes const void* so that both jfieldID and jmethodID convert to it. The ID must have come from
// intern().
inline Member* M(const void* id) { return reinterpret_cast<Member*>(const_cast<void*>(id)); }

inline Fake* Fake::current = nullptr;

namespace fn {
// Dereferences the global unchecked, so a Fake must be alive and current during every JNI call.
inline Fake& F() { return *Fake::current; }

inline jclass FindClass(JNIEnv*, const char* name) {
  F().findClassCalls.push_back(name);
  // Counted before the outcome is known, so the first call has n = 1 and a failing call uses up
  // its number too.
  int n = ++F().findClassCount_[name];
  // An undeclared class fails on each call, while failHostFindClassCall hits only the call with
  // that number: with 2, the first host look-up passes, the second fails and the third passes
  // again. 0 never matches.
  bool fail =
      F().classes_.count(name) == 0 ||
      (std::string(name) == "org/sorvane/mediakit/MediaMetadataRetriever" && F().failHostFindClassCall == n);
  if (fail) {
    F().setPending("java/lang/NoClassDefFoundError", name);
    return nullptr;
  }
  return reinterpret_cast<jclass>(classObject(name));
}

// Logs the request before checking it, so failed look-ups can be observed as well. kStatic only
// chooses between the two field logs; methods of both kinds go to methodLookups, and members_
// carries no static mark.
template <bool kStatic, bool kMethod>
inline void* lookup(jclass c, const char* name, const char* sig) {
  std::string cls = O(c)->str;
  (kMethod ? F().methodLookups : (kStatic ? F().staticFieldLookups : F().fieldLookups))
      .push_back({cls, name, sig});
  if (F().members_.count(cls + "." + name + ":" + sig) == 0) {
    F().setPending(kMethod ? "java/lang/NoSuchMethodError" : "java/lang/NoSuchFieldError", name);
    return nullptr;
  }
  return intern(cls, name, sig);
}
inline jfieldID GetFieldID(JNIEnv*, jclass c, const char* n, const char* s) {
  return static_cast<jfieldID>(lookup<false, false>(c, n, s));
}
inline jfieldID GetStaticFieldID(JNIEnv*, jclass c, const char* n, const char* s) {
  return static_cast<jfieldID>(lookup<true, false>(c, n, s));
}
inline jmethodID GetMethodID(JNIEnv*, jclass c, const char* n, const char* s) {
  return static_cast<jmethodID>(lookup<false, true>(c, n, s));
}
inline jmethodID GetStaticMethodID(JNIEnv*, jclass c, const char* n, const char* s) {
  return static_cast<jmethodID>(lookup<true, true>(c, n, s));
}

// A null message is kept apart from an empty one: thrown gets "<null>", and pendingHasMessage
// becomes false.
inline jint ThrowNew(JNIEnv*, jclass c, const char* msg) {
  F().thrown.push_back({O(c)->str, msg ? msg : "<null>"});
  F().pending = O(c)->str;
  F().pendingMessage = msg ? msg : "";
  F().pendingHasMessage = msg != nullptr;
  return 0;
}
// Hands back the class record of the pending exception, not an instance, so a caller can learn
// only whether one is pending and, from str, its class.
inline jthrowable ExceptionOccurred(JNIEnv*) {
  return F().pending.empty() ? nullptr : reinterpret_cast<jthrowable>(classObject(F().pending));
}
// Counts only calls made while something is pending, and leaves it pending.
inline void ExceptionDescribe(JNIEnv*) {
  if (!F().pending.empty()) F().described++;
}
inline void ExceptionClear(JNIEnv*) {
  F().pending.clear();
  F().pendingMessage.clear();
}
inline jboolean ExceptionCheck(JNIEnv*) { return F().pending.empty() ? JNI_FALSE : JNI_TRUE; }
// The counter rises on each call, the failing one included. Failure is a bare null with no pending
// exception; success returns the same pointer.
inline jobject NewGlobalRef(JNIEnv*, jobject o) {
  if (++F().newGlobalRefCount_ == F().failNewGlobalRefCall) return nullptr;
  return o;
}
// Serves for local and global references alike. Records belong to the fake or to the process, so
// there is nothing to release here.
inline void DeleteRef(JNIEnv*, jobject) {}

// A null object matches every class, as JNI defines it.
inline jboolean IsInstanceOf(JNIEnv*, jobject o, jclass c) {
  return o == nullptr || O(o)->cls == O(c)->str ? JNI_TRUE : JNI_FALSE;
}
// The field ID is ignored: a record has one long, whichever field the caller names.
inline jlong GetLongField(JNIEnv*, jobject o, jfieldID) { return O(o)->longField; }
inline void SetLongField(JNIEnv*, jobject o, jfieldID, jlong v) { O(o)->longField = v; }
inline jint GetIntField(JNIEnv*, jobject o, jfieldID) { return O(o)->intField; }

inline jstring NewStringUTF(JNIEnv*, const char* s) { return reinterpret_cast<jstring>(F().newString(s)); }
// Each call allocates a fresh copy that the caller must give back through ReleaseStringUTFChars,
// which frees it.
inline const char* GetStringUTFChars(JNIEnv*, jstring s, jboolean* copy) {
  if (copy) *copy = JNI_TRUE;
  return strdup(O(s)->str.c_str());
}
inline void ReleaseStringUTFChars(JNIEnv*, jstring, const char* c) { free(const_cast<char*>(c)); }

inline jintArray NewIntArray(JNIEnv*, jsize n) {
  if (F().failNewIntArray) {
    F().setPending("java/lang/OutOfMemoryError", "int[]");
    return nullptr;
  }
  Object* a = F().newObject("[I");
  a->ints.assign(n, 0);
  return reinterpret_cast<jintArray>(a);
}
inline jint* GetIntArrayElements(JNIEnv*, jintArray a, jboolean* copy) {
  if (copy) *copy = JNI_TRUE;
  std::vector<jint>& v = O(a)->ints;
  // The extra byte keeps the request above zero, for which malloc may return null; an empty array
  // thus still yields a pointer that can be released.
  jint* c = static_cast<jint*>(malloc(v.size() * sizeof(jint) + 1));
  memcpy(c, v.data(), v.size() * sizeof(jint));
  return c;
}
// Mode 0 copies back and frees, JNI_COMMIT copies back and keeps the buffer for a later release,
// and JNI_ABORT frees without copying.
inline void ReleaseIntArrayElements(JNIEnv*, jintArray a, jint* e, jint mode) {
  std::vector<jint>& v = O(a)->ints;
  if (mode != JNI_ABORT) memcpy(v.data(), e, v.size() * sizeof(jint));
  if (mode != JNI_COMMIT) free(e);
}

// Answers every static object field as a Bitmap$Config constant named after the field. Each read
// makes a new record, so compare configName and not pointers.
inline jobject GetStaticObjectField(JNIEnv*, jclass, jfieldID f) {
  Object* o = F().newObject("android/graphics/Bitmap$Config");
  o->configName = M(f)->name;
  return J(o);
}

// Dispatches on the method name alone. A walk over a map goes entrySet, iterator, next, then
// getKey or getValue; each step passes the map along in owner, and the key or value is read from
// the map's own entries. Other names give null.
inline jobject callObject(jobject obj, Member* m, va_list ap) {
  Object* o = O(obj);
  if (m->name == "entrySet") {
    Object* s = F().newObject("java/util/Set");
    s->owner = o;
    return J(s);
  }
  if (m->name == "iterator") {
    Object* it = F().newObject("java/util/Iterator");
    // o is the set here, and the pairs live in the map, so the set's owner is copied and not the
    // set itself.
    it->owner = o->owner;
    return J(it);
  }
  if (m->name == "next") {
    Object* e = F().newObject("java/util/Map$Entry");
    e->owner = o->owner;
    // The entry keeps the old position while the iterator moves on. With two pairs the entries get
    // 0 and 1, and hasNext then compares 2 < 2 and ends the loop. There is no bounds check, so
    // hasNext must come first.
    e->index = o->index++;
    return J(e);
  }
  if (m->name == "getKey") return J(o->owner->entries[o->index].first);
  if (m->name == "getValue") return J(o->owner->entries[o->index].second);
  (void)ap;
  return nullptr;
}
// The C++ JNIEnv members forward to the va_list entries.
inline jobject CallObjectMethodV(JNIEnv*, jobject obj, jmethodID m, va_list ap) {
  return callObject(obj, M(m), ap);
}
// The method ID is ignored: every boolean call is answered as hasNext on an iterator.
inline jboolean CallBooleanMethodV(JNIEnv*, jobject obj, jmethodID, va_list) {
  Object* it = O(obj);
  return it->index < it->owner->entries.size() ? JNI_TRUE : JNI_FALSE;
}
inline jobject CallStaticObjectMethodV(JNIEnv*, jclass, jmethodID m, va_list ap) {
  Object* r = nullptr;
  if (M(m)->name == "createBitmap") {
    // va_arg reads by position, so these four reads must keep the order and types of
    // createBitmap's signature: array, width, height, config.
    Object* array = O(va_arg(ap, jobject));
    int w = va_arg(ap, jint);
    int h = va_arg(ap, jint);
    Object* config = O(va_arg(ap, jobject));
    if (F().failCreateBitmap) {
      F().setPending("java/lang/IllegalArgumentException", "createBitmap");
    } else {
      r = F().newObject("android/graphics/Bitmap");
      // The pixels are copied, so later writes to the array do not reach the bitmap.
      r->ints = array->ints;
      r->width = w;
      r->height = h;
      r->configName = config->configName;
    }
  } else if (M(m)->name == "createScaledBitmap") {
    Object* src = O(va_arg(ap, jobject));
    int w = va_arg(ap, jint);
    int h = va_arg(ap, jint);
    // A jboolean passed through variadic arguments is promoted to int and has to be read as one.
    jboolean filter = static_cast<jboolean>(va_arg(ap, int));
    // Failure here is a null with no pending exception, unlike failCreateBitmap. On success the
    // size, filter and config are recorded, but ints stays empty.
    if (!F().failCreateScaled) {
      r = F().newObject("android/graphics/Bitmap");
      r->width = w;
      r->height = h;
      r->filter = filter;
      r->configName = src->configName;
    }
  }
  return J(r);
}

// Appends to registered, so rows from several calls accumulate in call order.
inline jint RegisterNatives(JNIEnv*, jclass c, const JNINativeMethod* m, jint n) {
  if (F().registerResult < 0) return F().registerResult;
  F().registeredOn = O(c)->str;
  for (int i = 0; i < n; i++) F().registered.push_back({m[i].name, m[i].signature, m[i].fnPtr});
  return 0;
}

// The requested version is not looked at, and on failure *penv is left untouched.
inline jint GetEnv(JavaVM*, void** penv, jint) {
  if (F().getEnvResult != JNI_OK) return F().getEnvResult;
  *penv = F().env();
  return JNI_OK;
}
}  // namespace fn

// The newest fake becomes current at once, even while an older one is alive.
inline Fake::Fake() {
  current = this;
  fns_.FindClass = fn::FindClass;
  fns_.GetFieldID = fn::GetFieldID;
  fns_.GetStaticFieldID = fn::GetStaticFieldID;
  fns_.GetMethodID = fn::GetMethodID;
  fns_.GetStaticMethodID = fn::GetStaticMethodID;
  fns_.ThrowNew = fn::ThrowNew;
  fns_.ExceptionOccurred = fn::ExceptionOccurred;
  fns_.ExceptionDescribe = fn::ExceptionDescribe;
  fns_.ExceptionClear = fn::ExceptionClear;
  fns_.ExceptionCheck = fn::ExceptionCheck;
  fns_.NewGlobalRef = fn::NewGlobalRef;
  fns_.DeleteGlobalRef = fn::DeleteRef;
  fns_.DeleteLocalRef = fn::DeleteRef;
  fns_.IsInstanceOf = fn::IsInstanceOf;
  fns_.GetLongField = fn::GetLongField;
  fns_.SetLongField = fn::SetLongField;
  fns_.GetIntField = fn::GetIntField;
  fns_.NewStringUTF = fn::NewStringUTF;
  fns_.GetStringUTFChars = fn::GetStringUTFChars;
  fns_.ReleaseStringUTFChars = fn::ReleaseStringUTFChars;
  fns_.NewIntArray = fn::NewIntArray;
  fns_.GetIntArrayElements = fn::GetIntArrayElements;
  fns_.ReleaseIntArrayElements = fn::ReleaseIntArrayElements;
  fns_.GetStaticObjectField = fn::GetStaticObjectField;
  fns_.CallObjectMethodV = fn::CallObjectMethodV;
  fns_.CallBooleanMethodV = fn::CallBooleanMethodV;
  fns_.CallStaticObjectMethodV = fn::CallStaticObjectMethodV;
  fns_.RegisterNatives = fn::RegisterNatives;
  env_.functions = &fns_;
  vmFns_.GetEnv = fn::GetEnv;
  vm_.functions = &vmFns_;
}

// Clears the global and does not restore an earlier fake, so a test that outlives an inner fake
// must set current again.
inline Fake::~Fake() { current = nullptr; }

// Records are held by unique_ptr, so their addresses stay put while the vector grows.
inline Object* Fake::newObject(const std::string& cls) {
  objects_.emplace_back(new Object);
  objects_.back()->cls = cls;
  return objects_.back().get();
}

inline Object* Fake::newString(const std::string& s) {
  Object* o = newObject("java/lang/String");
  o->str = s;
  return o;
}

// Pairs keep their order and duplicates are not merged. A null C string becomes a null key or
// value, distinct from an empty string.
inline Object* Fake::newMap(const std::vector<std::pair<const char*, const char*>>& pairs) {
  Object* m = newObject("java/util/Map");
  for (const auto& p : pairs)
    m->entries.push_back({p.first ? newString(p.first) : nullptr, p.second ? newString(p.second) : nullptr});
  return m;
}

// Interns the same key as a GetFieldID look-up of this field, so the result equals the ID the
// library gets.
inline jfieldID Fake::contextField() {
  return reinterpret_cast<jfieldID>(
      intern("org/sorvane/mediakit/MediaMetadataRetriever", "mNativeContext", "J"));
}

// Only adds to the sets, so removals meant to break something must come after this call.
inline void Fake::standardWorld(const std::string& bitmapHandle) {
  const std::string host = "org/sorvane/mediakit/MediaMetadataRetriever";
  for (const char* c :
       {"org/sorvane/mediakit/MediaMetadataRetriever", "android/graphics/Bitmap",
        "android/graphics/Bitmap$Config", "java/io/FileDescriptor", "java/util/Map", "java/util/Set",
        "java/util/Iterator", "java/util/Map$Entry", "java/lang/IllegalStateException",
        "java/lang/IllegalArgumentException", "java/lang/RuntimeException", "java/io/IOException",
        "java/lang/NoSuchFieldError", "java/lang/String"})
    addClass(c);
  addMember(host, "mNativeContext", "J");
  const std::string bmp = "android/graphics/Bitmap";
  addMember(bmp, "createBitmap", "([IIILandroid/graphics/Bitmap$Config;)Landroid/graphics/Bitmap;");
  addMember(bmp, "createScaledBitmap", "(Landroid/graphics/Bitmap;IIZ)Landroid/graphics/Bitmap;");
  // The text must contain a colon: "mNativePtr:J" is split at position 10 into name "mNativePtr"
  // and signature "J". Only this handle field is declared, so asking for another one fails.
  size_t colon = bitmapHandle.find(':');
  addMember(bmp, bitmapHandle.substr(0, colon), bitmapHandle.substr(colon + 1));
  const std::string cfg = "android/graphics/Bitmap$Config";
  addMember(cfg, "nativeToConfig", "(I)Landroid/graphics/Bitmap$Config;");
  for (const char* n : {"ALPHA_8", "RGB_565", "ARGB_4444", "ARGB_8888", "RGBA_F16", "HARDWARE"})
    addMember(cfg, n, "Landroid/graphics/Bitmap$Config;");
  addMember("java/io/FileDescriptor", "fd", "I");
  addMember("java/util/Map", "entrySet", "()Ljava/util/Set;");
  addMember("java/util/Set", "iterator", "()Ljava/util/Iterator;");
  addMember("java/util/Iterator", "hasNext", "()Z");
  addMember("java/util/Iterator", "next", "()Ljava/lang/Object;");
  addMember("java/util/Map$Entry", "getKey", "()Ljava/lang/Object;");
  addMember("java/util/Map$Entry", "getValue", "()Ljava/lang/Object;");
}

}  // namespace fakejni

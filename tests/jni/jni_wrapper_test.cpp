// The natives through a scripted JNIEnv: exceptions and failure values, data
// sources and header maps, value conversions, and frames to Bitmaps.
#include <gtest/gtest.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <functional>
#include <string>
#include <vector>

#include "jni/metadata_retriever_wrapper.h"
#include "retriever/kv_player_metadata_retriever.h"
#include "tests/common/test_support.h"
#include "tests/jni/jni_fake_env.h"

// Calls the natives through the table that JNI_OnLoad registers with a fake JNIEnv, and checks the
// returned value, the pending exception and the log lines. A native is picked by its row number in
// that table and cast to its C signature. The fixture loads the library and runs row 23 before
// each test; a test then calls setup() to hang a wrapper on thiz, and useScripted() before
// setPath(), because setting a source is what creates the retriever. From then on
// ScriptedRetriever::last reaches the object behind the wrapper. The Bitmap tests skip that path
// and hand frames straight to videoFrameToBitmap.
extern "C" jint JNI_OnLoad(JavaVM* vm, void* reserved);

namespace {

using android::MetadataRetrieverWrapper;
using fakejni::J;
using fakejni::O;
using kvplayer::VideoFrame;

// The log tag under which the tests look for the binding's messages.
const char kWrap[] = "MetadataRetrieverWrapper";

// A retriever whose frame and preview answers the test scripts; everything
// else is the real retriever's.
class ScriptedRetriever : public kvplayer::KvPlayerMetadataRetriever {
 public:
  // The newest retriever still alive. The factory runs inside a native, so this is how a test gets
  // at the object it made; null once that object is gone.
  static ScriptedRetriever* last;
  // Counts destructor runs. It is static and outlives a test, so SetUp zeroes it.
  static int destroyed;
  // Copies of the pairs received, in the order of the map, which is sorted by key.
  std::vector<std::pair<std::string, std::string>> headers;
  // Kept apart from headers, because an empty map and a null pointer would both leave that vector
  // empty.
  bool headersNull = true;
  std::vector<std::pair<int, int>> seekBarSizes;  // one per call; {-1,-1}: refuse
  // Full 64-bit answers, so that a test can see what the binding does with the upper half.
  int64_t previewResult = 0;
  int64_t snapshotResult = 0;
  std::string snapshotPath;
  // Owned here until getFrameAtTime hands it out; a frame nobody asked for is freed by the
  // destructor.
  VideoFrame* nextFrame = nullptr;
  const char* metadataText = nullptr;  // extractMetadata's answer when set

  ScriptedRetriever() { last = this; }
  char* extractMetadata(int key) override {
    // strdup gives the caller a heap copy of its own, so the test's literal is never handed out.
    return metadataText ? strdup(metadataText) : KvPlayerMetadataRetriever::extractMetadata(key);
  }
  using KvPlayerMetadataRetriever::extractMetadata;
  ~ScriptedRetriever() override {
    destroyed++;
    // If a successor has already been constructed, last names that one and must not be cleared.
    if (last == this) last = nullptr;
    if (nextFrame) {
      // The pixels come from new[] in fill(), so they need the array form, and must go before the
      // frame that points to them.
      delete[] nextFrame->mData;
      delete nextFrame;
    }
  }
  int setDataSource(const char* url, const void* h) override {
    headersNull = h == nullptr;
    if (h) {
      // The pointer arrives untyped. The cast holds only while the binding passes exactly this
      // KeyedVector of String8 pairs.
      auto* kv = static_cast<const android::KeyedVector<android::String8, android::String8>*>(h);
      for (size_t i = 0; i < kv->size(); i++)
        headers.push_back({kv->keyAt(i).c_str(), kv->valueAt(i).c_str()});
    }
    // The real method still runs, so dataSource() and the state behind it are those of a normal
    // source.
    return KvPlayerMetadataRetriever::setDataSource(url, h);
  }
  using KvPlayerMetadataRetriever::setDataSource;
  VideoFrame* getFrameAtTime(int64_t, int, int, int, int) override {
    // Ownership moves to the caller and the slot is emptied, so a second call without a new frame
    // returns null.
    VideoFrame* f = nextFrame;
    nextFrame = nullptr;
    return f;
  }
  int64_t getSeekBarFrameAtTime(VideoFrame* f, int64_t, int, int, int) override {
    // Takes the next scripted size. The list needs one entry for each call, as front() on an empty
    // vector is undefined.
    std::pair<int, int> s = seekBarSizes.front();
    seekBarSizes.erase(seekBarSizes.begin());
    // A refusal leaves the frame untouched: no size and no pixels.
    if (s.first < 0) return -1;
    fill(f, s.first, s.second);
    return 0;
  }
  int64_t getVideoTagFrameAtTime(VideoFrame* f, int64_t, int w, int h) override {
    fill(f, w, h);
    // A positive result on purpose: ThumbnailAndTagFrames still expects a Bitmap, so only checking
    // for zero would break it.
    return 7;
  }
  int64_t showPreviewFrameAtTime(int64_t) override { return previewResult; }
  int64_t saveSnapshotFrameAtTime(const char* path, int64_t, int, int, int, int) override {
    snapshotPath = path;
    return snapshotResult;
  }
  // Gives the frame a new buffer of four bytes per pixel, which the frame's owner must free. It
  // expects a frame that holds no pixels yet, since mData is overwritten.
  static void fill(VideoFrame* f, int w, int h) {
    f->mWidth = f->mDisplayWidth = w;
    f->mHeight = f->mDisplayHeight = h;
    f->mSize = w * h * 4;
    f->mData = new uint8_t[f->mSize];
    // A pattern that differs from byte to byte, so swapped channels or shifted pixels show up. It
    // starts 3, 10, 17, 24 and wraps at 256.
    for (uint32_t i = 0; i < f->mSize; i++) f->mData[i] = static_cast<uint8_t>(i * 7 + 3);
  }
};
ScriptedRetriever* ScriptedRetriever::last = nullptr;
int ScriptedRetriever::destroyed = 0;

// Builds a frame whose display size may differ from its stored size. The buffer follows w and h
// only; fill() sets both sizes alike, so the display size has to be written after it.
VideoFrame* makeFrame(int w, int h, int dw, int dh) {
  VideoFrame* f = new VideoFrame{};
  ScriptedRetriever::fill(f, w, h);
  f->mDisplayWidth = dw;
  f->mDisplayHeight = dh;
  return f;
}

// Each test gets its own fake JVM, log capture and Java object. The retriever factory, the
// destroyed count and the environment belong to the process, so SetUp and TearDown reset them.
class JniNatives : public ::testing::Test {
 protected:
  void SetUp() override {
    // System properties are answered from the environment in these tests, so this sets the SDK
    // level the code under test reads.
    setenv("ro.build.version.sdk", "23", 1);
    // Local paths must name files: the binding refuses a missing one. The
    // directory lives as long as the program.
    static const struct Dir {
      // A function-local static: the directory is made by the first SetUp, shared by later tests
      // and removed at exit.
      std::string path;
      Dir() {
        // mkdtemp writes the final name over the X's, so the template must be a writable array and
        // not a literal.
        char tmpl[] = "/tmp/rp_jni_XXXXXX";
        path = mkdtemp(tmpl);
      }
      ~Dir() {
        // rmdir removes only an empty directory, so both files have to go first.
        for (const char* name : {"/clip.mp4", "/other.mp4"}) unlink((path + name).c_str());
        rmdir(path.c_str());
      }
    } dir;
    clip = dir.path + "/clip.mp4";
    other = dir.path + "/other.mp4";
    // Creates both files empty. The scripted tests need the names to exist, not a video that
    // decodes.
    for (const std::string& p : {clip, other}) fclose(fopen(p.c_str(), "w"));
    // The order matters: the classes must exist before JNI_OnLoad runs, and call() has no rows
    // until it has registered them.
    fake.standardWorld();
    // 0x00010004 is JNI_VERSION_1_4, the version the library reports to the JVM.
    ASSERT_EQ(0x00010004, JNI_OnLoad(fake.vm(), nullptr));
    call<void (*)(JNIEnv*, jclass)>(23)(env(), nullptr);  // native_init
    ASSERT_NE(nullptr, fields.context);
    thiz = J(fake.newObject("org/sorvane/mediakit/MediaMetadataRetriever"));
    // With no factory the wrapper builds the real retriever, which ExtractMetadataFromARealSource
    // relies on.
    MetadataRetrieverWrapper::sRetrieverFactory = nullptr;
    ScriptedRetriever::destroyed = 0;
  }
  void TearDown() override {
    // Frees the wrapper of a test that called setup(). It does no harm where there is none or the
    // test has released it already.
    release();
    MetadataRetrieverWrapper::sRetrieverFactory = nullptr;
    unsetenv("ro.build.version.sdk");
  }
  template <typename F>
  F call(int row) {
    // Nothing checks F against the registered signature, so a wrong type here is undefined
    // behaviour. A row outside the table makes at() throw.
    return reinterpret_cast<F>(fake.registered.at(row).fn);
  }
  JNIEnv* env() { return fake.env(); }
  void setup() { call<void (*)(JNIEnv*, jobject)>(22)(env(), thiz); }
  void release() { call<void (*)(JNIEnv*, jobject)>(20)(env(), thiz); }
  MetadataRetrieverWrapper* wrapper() {
    // The Java object keeps the wrapper's address as a plain long; it is zero, hence null here,
    // before setup() and after release().
    return reinterpret_cast<MetadataRetrieverWrapper*>(O(thiz)->longField);
  }
  void useScripted() {
    // Affects only retrievers created from now on, so it has to come before setPath().
    MetadataRetrieverWrapper::sRetrieverFactory = []() -> kvplayer::KvPlayerMetadataRetriever* {
      return new ScriptedRetriever();
    };
  }
  jstring str(const char* s) { return reinterpret_cast<jstring>(fake.newString(s)); }
  // Goes through row 1, the form with a header map; leaving map out passes a Java null.
  void setPath(const char* path, fakejni::Object* map = nullptr) {
    call<void (*)(JNIEnv*, jobject, jstring, jobject)>(1)(env(), thiz, str(path), J(map));
  }
  // The one exception a native left pending: "class|message", or "" when none.
  std::string takeException() {
    if (fake.pending.empty()) return "";
    // "<null>" tells an exception thrown without a message from one whose message is empty.
    std::string r = fake.pending + "|" + (fake.pendingHasMessage ? fake.pendingMessage : "<null>");
    // Clearing it lets the next native start with nothing pending, so each check sees only the
    // call before it.
    fake.pending.clear();
    return r;
  }

  fakejni::Fake fake;
  // Collects log lines for the whole test; tests that count lines clear it first.
  test::LogCapture logs;
  jobject thiz = nullptr;
  std::string clip, other;
};

// Tag bytes reach the JVM as modified UTF-8 (CheckJNI aborts on anything
// else): stray and malformed bytes become U+FFFD, a character beyond the basic
// plane its surrogate pair, well-formed text stays as it is.
TEST_F(JniNatives, MetadataTextIsModifiedUtf8) {
  setup();
  useScripted();
  setPath(clip.c_str());
  ASSERT_NE(nullptr, ScriptedRetriever::last);
  // The last row traced: U+1F600 less 0x10000 is 0xF600. Its upper ten bits, 0x3D, give D83D and
  // its lower ten, 0x200, give DE00. Each surrogate is then written as three bytes, ED A0 BD and
  // ED B8 80.
  struct Case {
    const char* in;
    const char* out;
  } cases[] = {
      {"plain", "plain"},
      {"caf\xc3\xa9 \xe2\x82\xac", "caf\xc3\xa9 \xe2\x82\xac"},
      {"ab\xff\xfe"
       "cd",
       "ab\xef\xbf\xbd\xef\xbf\xbd"
       "cd"},
      {"\xc0\xaf", "\xef\xbf\xbd\xef\xbf\xbd"},                  // overlong '/'
      {"\xed\xa0\x80", "\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd"},  // a lone surrogate
      {"\xe2\x82", "\xef\xbf\xbd\xef\xbf\xbd"},                  // cut short
      {"\xf0\x9f\x98\x80", "\xed\xa0\xbd\xed\xb8\x80"},          // U+1F600
  };
  for (const Case& c : cases) {
    ScriptedRetriever::last->metadataText = c.in;
    // Key 7 has no influence, as the scripted retriever answers any key with metadataText.
    jstring s = call<jstring (*)(JNIEnv*, jobject, jint)>(18)(env(), thiz, 7);
    ASSERT_NE(nullptr, s);
    EXPECT_EQ(std::string(c.out), O(s)->str) << c.in;
  }
}

TEST_F(JniNatives, NullPathThrowsEvenWithoutAWrapper) {
  // Round 0 runs without a wrapper and round 1 with one. The same exception in both shows that the
  // path is checked before the wrapper.
  for (int round = 0; round < 2; round++) {
    call<void (*)(JNIEnv*, jobject, jstring)>(0)(env(), thiz, nullptr);
    EXPECT_EQ("java/lang/IllegalArgumentException|path Null pointer", takeException());
    call<void (*)(JNIEnv*, jobject, jstring, jobject)>(1)(env(), thiz, nullptr, nullptr);
    EXPECT_EQ("java/lang/IllegalArgumentException|path Null pointer", takeException());
    if (round == 0) setup();
  }
}

TEST_F(JniNatives, DescriptorSourceFailuresAndTheFdField) {
  setup();
  auto setFd = call<void (*)(JNIEnv*, jobject, jobject, jlong, jlong)>(2);
  // A null descriptor object is a bad argument and carries no message, unlike the I/O failures
  // below.
  setFd(env(), thiz, nullptr, 0, 0);
  EXPECT_EQ("java/lang/IllegalArgumentException|<null>", takeException());
  fakejni::Object* fd = fake.newObject("java/io/FileDescriptor");
  // Descriptor 0 is standard input, open in an ordinary test run. With it valid, the failure comes
  // from the negative offset alone.
  fd->intField = 0;
  setFd(env(), thiz, J(fd), -1, 0);
  // The status is -1 printed as an unsigned 32-bit hex number.
  EXPECT_EQ("java/io/IOException|setDataSource failed: status = 0xFFFFFFFF", takeException());
  fd->intField = -1;
  setFd(env(), thiz, J(fd), 0, 0);
  EXPECT_EQ("java/io/IOException|setDataSource failed: status = 0xFFFFFFFF", takeException());
  // A good descriptor: the retriever holds a duplicate.
  fd->intField = 0;
  setFd(env(), thiz, J(fd), 0, 100);
  EXPECT_EQ("", takeException());
  ASSERT_NE(nullptr, wrapper()->retriever());
  // The original is 0, so a value above 0 can only be another descriptor.
  EXPECT_GT(wrapper()->retriever()->dupFd(), 0);
  // The field is looked up once per process: "descriptor" first, then OpenJDK's "fd".
  int descriptor = 0, fdName = 0;
  for (const fakejni::Member& m : fake.fieldLookups) {
    if (m.cls != "java/io/FileDescriptor") continue;
    descriptor += m.name == "descriptor";
    fdName += m.name == "fd";
  }
  // At most one, not exactly one: an earlier test in the same process may have done the lookup,
  // and then this fake sees none.
  EXPECT_LE(descriptor, 1);
  EXPECT_LE(fdName, 1);
  EXPECT_TRUE(
      logs.contains(kWrap, "MetadataRetrieverWrapper::setDataSourceFD with fd:0, offset:0, lenght:100"));
}

// Covers the state before setup(), when thiz holds no wrapper. Each native must throw the same
// IllegalStateException and also return its own failure value: -1, false or null. Natives that
// return nothing use the comma operator to report true, so for them only the exception counts. The
// path "x" names no file, yet the missing wrapper is reported first.
TEST_F(JniNatives, WithoutAWrapperEveryNativeThrowsAndFails) {
  struct Case {
    const char* what;
    std::function<bool()> failed;  // true when the failure value came back
  } cases[] = {
      {"setDataSource",
       [&] { return (call<void (*)(JNIEnv*, jobject, jstring)>(0)(env(), thiz, str("x")), true); }},
      {"_setDataSource(String, Map)", [&] { return (setPath("x"), true); }},
      {"_setDataSource(fd)",
       [&] {
         fakejni::Object* fd = fake.newObject("java/io/FileDescriptor");
         call<void (*)(JNIEnv*, jobject, jobject, jlong, jlong)>(2)(env(), thiz, J(fd), 0, 0);
         return true;
       }},
      {"_setFrameParam",
       [&] { return call<jint (*)(JNIEnv*, jobject, jint, jint)>(3)(env(), thiz, 1, 30) == -1; }},
      {"setVideoTrack", [&] { return call<jint (*)(JNIEnv*, jobject, jint)>(4)(env(), thiz, 0) == -1; }},
      {"getVideoTrack", [&] { return call<jint (*)(JNIEnv*, jobject)>(5)(env(), thiz) == -1; }},
      {"getTrackCount", [&] { return call<jint (*)(JNIEnv*, jobject)>(6)(env(), thiz) == -1; }},
      {"_getTrackType", [&] { return call<jint (*)(JNIEnv*, jobject, jint)>(7)(env(), thiz, 0) == -1; }},
      {"_getFrameAtTime",
       [&] {
         return !call<jobject (*)(JNIEnv*, jobject, jlong, jint, jint, jint)>(8)(env(), thiz, 0, 0, 1, 1);
       }},
      {"startDecoder", [&] { return call<jint (*)(JNIEnv*, jobject)>(9)(env(), thiz) == -1; }},
      {"pauseDecoder", [&] { return call<jint (*)(JNIEnv*, jobject)>(10)(env(), thiz) == -1; }},
      {"setSurface",
       [&] { return call<jint (*)(JNIEnv*, jobject, jobject)>(11)(env(), thiz, nullptr) == -1; }},
      {"getSeekBarFrameAtTime",
       [&] {
         return !call<jobject (*)(JNIEnv*, jobject, jlong, jint, jint, jint)>(12)(env(), thiz, 0, 1, 1, 1);
       }},
      {"showPreviewFrameAtTime",
       [&] { return call<jlong (*)(JNIEnv*, jobject, jlong)>(13)(env(), thiz, 0) == -1LL; }},
      {"setDecoderWork", [&] { return call<jint (*)(JNIEnv*, jobject, jlong)>(14)(env(), thiz, 0) == -1; }},
      {"getVideoTagFrameAtTime",
       [&] { return !call<jobject (*)(JNIEnv*, jobject, jlong, jint, jint)>(15)(env(), thiz, 0, 1, 1); }},
      {"_saveSnapshotFrameAtTime",
       [&] {
         return call<jlong (*)(JNIEnv*, jobject, jstring, jlong, jint, jint, jint, jint)>(16)(
                    env(), thiz, str("p"), 0, 0, 0, 1, 1) == -1LL;
       }},
      {"isSupportGetFrame",
       [&] { return call<jboolean (*)(JNIEnv*, jobject)>(17)(env(), thiz) == JNI_FALSE; }},
      {"extractMetadata(key)",
       [&] { return !call<jstring (*)(JNIEnv*, jobject, jint)>(18)(env(), thiz, 9); }},
      {"extractMetadata(track, key)",
       [&] { return !call<jstring (*)(JNIEnv*, jobject, jint, jint)>(19)(env(), thiz, 0, 100); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_TRUE(c.failed());
    // Taking the exception also clears it, so the following case cannot pass on a leftover.
    EXPECT_EQ("java/lang/IllegalStateException|No retriever available", takeException());
  }
  // Teardown natives do nothing and throw nothing.
  release();
  // Row 21 is native_finalize.
  call<void (*)(JNIEnv*, jobject)>(21)(env(), thiz);
  EXPECT_EQ("", takeException());
}

// Here the wrapper exists but has no retriever, because no source was set. The natives give the
// same failure values as without a wrapper but throw nothing; most of them leave a log line
// instead. A caller can therefore tell the two states apart by the exception.
TEST_F(JniNatives, WithoutADataSourceTheWrapperAnswersItself) {
  setup();
  struct Case {
    const char* what;
    std::function<bool()> failed;
    const char* log;  // null: no line
  } cases[] = {
      {"_setFrameParam",
       [&] { return call<jint (*)(JNIEnv*, jobject, jint, jint)>(3)(env(), thiz, 1, 30) == -1; },
       "mRetriever is NULL, return."},
      {"setVideoTrack", [&] { return call<jint (*)(JNIEnv*, jobject, jint)>(4)(env(), thiz, 0) == -1; },
       "setVideoTrack: mRetriever is NULL."},
      {"getVideoTrack", [&] { return call<jint (*)(JNIEnv*, jobject)>(5)(env(), thiz) == -1; },
       "getVideoTrack: mRetriever is NULL."},
      {"getTrackCount", [&] { return call<jint (*)(JNIEnv*, jobject)>(6)(env(), thiz) == -1; }, nullptr},
      {"_getTrackType", [&] { return call<jint (*)(JNIEnv*, jobject, jint)>(7)(env(), thiz, 0) == -1; },
       nullptr},
      {"startDecoder", [&] { return call<jint (*)(JNIEnv*, jobject)>(9)(env(), thiz) == -1; },
       "startDecoder: mRetriever is NULL."},
      {"pauseDecoder", [&] { return call<jint (*)(JNIEnv*, jobject)>(10)(env(), thiz) == -1; },
       "pauseDecoder: mRetriever is NULL."},
      {"setSurface",
       [&] { return call<jint (*)(JNIEnv*, jobject, jobject)>(11)(env(), thiz, nullptr) == -1; },
       "setSurface: mRetriever is NULL."},
      {"showPreviewFrameAtTime",
       [&] { return call<jlong (*)(JNIEnv*, jobject, jlong)>(13)(env(), thiz, 0) == -1LL; },
       "showPreviewFrameAtTime: mRetriever is NULL."},
      {"setDecoderWork", [&] { return call<jint (*)(JNIEnv*, jobject, jlong)>(14)(env(), thiz, 0) == -1; },
       nullptr},
      {"_saveSnapshotFrameAtTime",
       [&] {
         return call<jlong (*)(JNIEnv*, jobject, jstring, jlong, jint, jint, jint, jint)>(16)(
                    env(), thiz, str("p"), 0, 0, 0, 1, 1) == -1LL;
       },
       "saveSnapshotFrameAtTime: mRetriever is NULL."},
      {"isSupportGetFrame",
       [&] { return call<jboolean (*)(JNIEnv*, jobject)>(17)(env(), thiz) == JNI_FALSE; },
       "isSupportGetFrame: mRetriever is NULL."},
      {"extractMetadata", [&] { return !call<jstring (*)(JNIEnv*, jobject, jint)>(18)(env(), thiz, 9); },
       "mRetriever is NULL, return."},
      {"_getFrameAtTime",
       [&] {
         return !call<jobject (*)(JNIEnv*, jobject, jlong, jint, jint, jint)>(8)(env(), thiz, 0, 0, 1, 1);
       },
       "getFrameAtTime: mRetriever is NULL."},
      {"getSeekBarFrameAtTime",
       [&] {
         return !call<jobject (*)(JNIEnv*, jobject, jlong, jint, jint, jint)>(12)(env(), thiz, 0, 1, 1, 1);
       },
       "getSeekBarFrameAtTime: mRetriever is NULL."},
      {"getVideoTagFrameAtTime",
       [&] { return !call<jobject (*)(JNIEnv*, jobject, jlong, jint, jint)>(15)(env(), thiz, 0, 1, 1); },
       "getVideoTagFrameAtTime: mRetriever is NULL."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Cleared for each case, so that the count of one below covers this call only, even where two
    // natives log the same text.
    logs.clear();
    EXPECT_TRUE(c.failed());
    EXPECT_EQ("", takeException());
    if (c.log) {
      EXPECT_EQ(1, logs.countExact(kWrap, c.log)) << logs.dump();
    }
  }
}

TEST_F(JniNatives, ReleaseThenFinalizeDestroysOnce) {
  setup();
  useScripted();
  // Creates the retriever; without a source there would be only the wrapper to destroy.
  setPath(clip.c_str());
  logs.clear();
  release();
  call<void (*)(JNIEnv*, jobject)>(21)(env(), thiz);  // native_finalize
  // release() zeroes the field, so finalize finds no wrapper and the counts below stay at one.
  EXPECT_EQ(0, O(thiz)->longField);
  EXPECT_EQ(1, logs.countExact(kWrap, "~MetadataRetrieverWrapper()"));
  EXPECT_EQ(1, logs.countExact(kWrap, "MetadataRetrieverWrapper delete kelvra retriever"));
  EXPECT_EQ(1, ScriptedRetriever::destroyed);
}

TEST_F(JniNatives, ConstructorLogsTheVersion) {
  EXPECT_STREQ("2.3.100", version_number);
  setup();
  EXPECT_TRUE(logs.contains(kWrap, "MetadataRetrieverWrapper() + version 2.3.100"));
  // 5 is the config a new wrapper starts with; ConfigTable shows it giving ARGB_8888.
  EXPECT_EQ(5, wrapper()->bitmapConfig());
}

TEST_F(JniNatives, HeaderMaps) {
  setup();
  useScripted();
  struct Case {
    std::vector<std::pair<const char*, const char*>> map;
    bool isNull;  // no map at all
    // What the retriever must receive, in key order: the first case adds User-Agent before Cookie
    // and gets them back the other way round.
    std::vector<std::pair<std::string, std::string>> expected;
  } cases[] = {
      {{{"User-Agent", "ua"}, {"Cookie", "c=1"}}, false, {{"Cookie", "c=1"}, {"User-Agent", "ua"}}},
      {{}, false, {}},
      {{}, true, {}},
      // Pairs with a null key or value are skipped; the others still count.
      {{{nullptr, "v"}, {"K", nullptr}, {"Good", "yes"}}, false, {{"Good", "yes"}}},
      {{{nullptr, nullptr}}, false, {}},
  };
  for (const Case& c : cases) {
    fakejni::Object* map = c.isNull ? nullptr : fake.newMap(c.map);
    setPath(clip.c_str(), map);
    EXPECT_EQ("", takeException());
    // Fetched again in each round, since setPath() has replaced the retriever.
    ScriptedRetriever* r = ScriptedRetriever::last;
    ASSERT_NE(nullptr, r);
    EXPECT_EQ(c.expected, r->headers);
    // When no usable pair is left, the retriever gets a null pointer rather than an empty map,
    // whether the Java map was null, empty or held only skipped pairs.
    EXPECT_EQ(c.expected.empty(), r->headersNull);
    EXPECT_STREQ(clip.c_str(), r->dataSource());
  }
  // Every source gets a new retriever; the previous one is destroyed.
  EXPECT_EQ(4, ScriptedRetriever::destroyed);
}

// A raw Map may hold keys and values of any class: those pairs are skipped
// with one log line each, never read as strings.
TEST_F(JniNatives, HeaderPairsThatAreNoStringsAreSkipped) {
  setup();
  useScripted();
  fakejni::Object* map = fake.newMap({{"Good", "yes"}});
  // newMap is given strings only, so the Integer objects are put into the entries directly: one as
  // a key, one as a value.
  map->entries.push_back({fake.newObject("java/lang/Integer"), fake.newString("v")});
  map->entries.push_back({fake.newString("K"), fake.newObject("java/lang/Integer")});
  logs.clear();
  setPath(clip.c_str(), map);
  EXPECT_EQ("", takeException());
  ASSERT_NE(nullptr, ScriptedRetriever::last);
  std::vector<std::pair<std::string, std::string>> expected = {{"Good", "yes"}};
  EXPECT_EQ(expected, ScriptedRetriever::last->headers);
  // One line for the bad key and one for the bad value; the good pair adds none.
  EXPECT_EQ(2,
            logs.countExact(kWrap, "setDataSource: a header whose key or value is not a String is skipped"));
}

// A local path or file: URL naming nothing is an illegal argument; the
// previous source stays.
TEST_F(JniNatives, MissingLocalFileIsAnIllegalArgument) {
  setup();
  useScripted();
  setPath(clip.c_str());
  ScriptedRetriever* first = ScriptedRetriever::last;
  // An absolute path, a file: URL and a relative path, each through both String forms of the
  // native.
  for (const char* path : {"/nonexistent/clip.mp4", "file:/nonexistent/clip.mp4", "relative/missing.mp4"}) {
    setPath(path);
    EXPECT_EQ("java/lang/IllegalArgumentException|setDataSource failed: no such file", takeException())
        << path;
    call<void (*)(JNIEnv*, jobject, jstring)>(0)(env(), thiz, str(path));
    EXPECT_EQ("java/lang/IllegalArgumentException|setDataSource failed: no such file", takeException())
        << path;
  }
  // The same pointer proves that six refused calls neither replaced nor dropped the working
  // retriever.
  EXPECT_EQ(first, wrapper()->retriever());
  // URLs are not looked up here.
  setPath("http://127.0.0.1:9/clip.mp4");
  EXPECT_EQ("", takeException());
}

TEST_F(JniNatives, FrameParamAlwaysAsksForBgraAndValuesPassThrough) {
  setup();
  useScripted();
  setPath(clip.c_str());
  // The arguments are 0 and 44, yet the format reads 30 afterwards. The pixel format table in the
  // platform tests pairs 30 with bgra and 44 with rgb565le.
  EXPECT_EQ(0, call<jint (*)(JNIEnv*, jobject, jint, jint)>(3)(env(), thiz, 0, 44));
  EXPECT_EQ(30, wrapper()->retriever()->format());
  EXPECT_EQ(kvplayer::METADATA_SEEK_TYPE_EXACT, wrapper()->retriever()->seekMode());
  auto preview = call<jlong (*)(JNIEnv*, jobject, jlong)>(13);
  ScriptedRetriever* r = ScriptedRetriever::last;
  r->previewResult = -1;
  EXPECT_EQ(-1LL, preview(env(), thiz, 0));
  // 0x100000005 loses its upper half and leaves 5.
  r->previewResult = 0x100000005LL;  // narrowed to the low 32 bits
  EXPECT_EQ(5LL, preview(env(), thiz, 0));
  // The low half 0xFFFFFFFE is -2 as a signed 32-bit number, and widening it to jlong keeps the
  // sign.
  r->previewResult = 0xFFFFFFFELL;  // sign-extended
  EXPECT_EQ(-2LL, preview(env(), thiz, 0));
  auto snapshot = call<jlong (*)(JNIEnv*, jobject, jstring, jlong, jint, jint, jint, jint)>(16);
  // Only a bit above the low 32 is set, so the narrowed result is 0.
  r->snapshotResult = 0x200000000LL;
  EXPECT_EQ(0LL, snapshot(env(), thiz, str("/tmp/shot"), 0, 0, 0, 8, 8));
  EXPECT_EQ("/tmp/shot", r->snapshotPath);
  // The scripted result would still narrow to 0, so this -1 comes from the null path, which fails
  // without an exception.
  EXPECT_EQ(-1LL, snapshot(env(), thiz, nullptr, 0, 0, 0, 8, 8));
  EXPECT_EQ("", takeException());
}

TEST_F(JniNatives, ExtractMetadataFromARealSource) {
  setup();
  setPath(test::media("small_h264.mp4").c_str());
  auto extract = call<jstring (*)(JNIEnv*, jobject, jint)>(18);
  jstring d = extract(env(), thiz, 9);
  ASSERT_NE(nullptr, d);
  EXPECT_FALSE(O(d)->str.empty());
  logs.clear();
  // A key the file has no value for gives null and a log line, not an exception.
  EXPECT_EQ(nullptr, extract(env(), thiz, 1));
  EXPECT_EQ(1, logs.countExact(kWrap, "extractMetadata: Metadata is not found"));
  EXPECT_EQ(2, call<jint (*)(JNIEnv*, jobject)>(6)(env(), thiz));
  EXPECT_EQ("", takeException());
}

TEST_F(JniNatives, BitmapPixelsAreTheBgraBytesLittleEndian) {
  VideoFrame* f = makeFrame(320, 180, 320, 180);
  // Copied before the call, so the comparison does not depend on the frame afterwards.
  std::vector<uint8_t> bytes(f->mData, f->mData + f->mSize);
  jobject b = MetadataRetrieverWrapper::videoFrameToBitmap(env(), nullptr, f, 5);
  ASSERT_NE(nullptr, b);
  EXPECT_EQ(320, O(b)->width);
  EXPECT_EQ(180, O(b)->height);
  EXPECT_EQ("ARGB_8888", O(b)->configName);
  ASSERT_EQ(320u * 180u, O(b)->ints.size());
  for (size_t i = 0; i < O(b)->ints.size(); i++) {
    // The first pixel's bytes 3, 10, 17, 24 give 0x18110A03: blue is lowest and alpha highest,
    // which is the layout of an ARGB int. The last byte is widened to unsigned before the shift,
    // because shifting a high byte by 24 would reach the sign bit of an int.
    uint32_t word =
        bytes[4 * i] | bytes[4 * i + 1] << 8 | bytes[4 * i + 2] << 16 | uint32_t(bytes[4 * i + 3]) << 24;
    ASSERT_EQ(word, static_cast<uint32_t>(O(b)->ints[i])) << i;
  }
  EXPECT_EQ("", takeException());
}

// Codes 1 to 7 each name a config, with 2 and 5 sharing ARGB_8888. Codes outside that range, here
// 0, -1 and 9, fall back to ARGB_8888 too.
TEST_F(JniNatives, ConfigTable) {
  struct Case {
    int code;
    const char* name;
  } cases[] = {{1, "ALPHA_8"},  {2, "ARGB_8888"}, {3, "RGB_565"},   {4, "ARGB_4444"},  {5, "ARGB_8888"},
               {6, "RGBA_F16"}, {7, "HARDWARE"},  {0, "ARGB_8888"}, {-1, "ARGB_8888"}, {9, "ARGB_8888"}};
  for (const Case& c : cases) {
    jobject b = MetadataRetrieverWrapper::videoFrameToBitmap(env(), nullptr, makeFrame(4, 2, 4, 2), c.code);
    ASSERT_NE(nullptr, b);
    EXPECT_EQ(c.name, O(b)->configName) << c.code;
    // The last static field looked up must be the config constant itself, so another static lookup
    // after it would fail this check.
    EXPECT_EQ(c.name, fake.staticFieldLookups.back().name);
    EXPECT_EQ("Landroid/graphics/Bitmap$Config;", fake.staticFieldLookups.back().sig);
  }
}

TEST_F(JniNatives, DisplaySizeScalesWithFiltering) {
  // The stored size is half the display size each way, which forces the scaling step.
  jobject b = MetadataRetrieverWrapper::videoFrameToBitmap(env(), nullptr, makeFrame(320, 180, 640, 360), 5);
  ASSERT_NE(nullptr, b);
  EXPECT_EQ(640, O(b)->width);
  EXPECT_EQ(360, O(b)->height);
  EXPECT_EQ(JNI_TRUE, O(b)->filter);
  EXPECT_TRUE(logs.contains(kWrap, "Bitmap dimension is scaled from 320x180 to 640x360"));
  EXPECT_TRUE(logs.contains(kWrap, "created & return scaledBitmap"));
}

TEST_F(JniNatives, ConversionFailuresReturnNullWithNothingPending) {
  struct Case {
    const char* log;
    // Makes one JNI step fail, so each case stops at a different point of the conversion.
    std::function<void()> breakIt;
    int w, h, dw, dh;
  } cases[] = {
      {"NewIntArray failed", [&] { fake.failNewIntArray = true; }, 8, 8, 8, 8},
      {"createBitmapMethod failed", [&] { fake.failCreateBitmap = true; }, 8, 8, 8, 8},
      {"createScaledBitmapMethod failed", [&] { fake.failCreateScaled = true; }, 8, 8, 16, 16},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.log);
    // Undoes the previous case; otherwise an earlier step would fail first and hide the one being
    // tested.
    fake.failNewIntArray = fake.failCreateBitmap = fake.failCreateScaled = false;
    c.breakIt();
    logs.clear();
    EXPECT_EQ(nullptr, MetadataRetrieverWrapper::videoFrameToBitmap(env(), nullptr,
                                                                    makeFrame(c.w, c.h, c.dw, c.dh), 5));
    EXPECT_EQ("", takeException());
    EXPECT_TRUE(logs.contains(kWrap, c.log)) << logs.dump();
  }
  fake.failNewIntArray = fake.failCreateBitmap = fake.failCreateScaled = false;
  logs.clear();
  EXPECT_EQ(nullptr, MetadataRetrieverWrapper::videoFrameToBitmap(env(), nullptr, nullptr, 5));
  EXPECT_TRUE(logs.contains(kWrap, "videoFrame is a NULL pointer"));
}

TEST_F(JniNatives, SeekBarSizeIsFixedByTheFirstFrame) {
  setup();
  useScripted();
  setPath(clip.c_str());
  auto seekBar = call<jobject (*)(JNIEnv*, jobject, jlong, jint, jint, jint)>(12);
  // One entry per call: a refusal, the frame that fixes the size, a matching frame and a narrower
  // one. The refused call fixes nothing, so 160x90 becomes the size and 120x90 is then turned
  // down.
  ScriptedRetriever::last->seekBarSizes = {{-1, -1}, {160, 90}, {160, 90}, {120, 90}};
  EXPECT_EQ(nullptr, seekBar(env(), thiz, 0, 160, 90, 4));
  EXPECT_TRUE(logs.contains(kWrap, "getSeekBarFrameAtTime time error!"));
  jobject first = seekBar(env(), thiz, 0, 160, 90, 4);
  ASSERT_NE(nullptr, first);
  EXPECT_EQ(160, O(first)->width);
  EXPECT_TRUE(logs.contains(kWrap, "getSeekBarFrameAtTime first mSeekBarWidth*mSeekBarHeight 160*90!"));
  EXPECT_NE(nullptr, seekBar(env(), thiz, 1000000, 160, 90, 4));
  // The retriever did deliver this frame; the wrapper rejects it for its size.
  EXPECT_EQ(nullptr, seekBar(env(), thiz, 2000000, 120, 90, 4));
  EXPECT_TRUE(logs.contains(kWrap, "getSeekBarFrameAtTime error width*height 120*90!"));
  // The size belongs to the wrapper and survives a new source.
  setPath(other.c_str());
  // The new source has a new retriever, so the script is set again. 120x90 comes first and is
  // still refused, which shows the size was not fixed anew.
  ScriptedRetriever::last->seekBarSizes = {{120, 90}, {160, 90}};
  EXPECT_EQ(nullptr, seekBar(env(), thiz, 0, 120, 90, 4));
  EXPECT_NE(nullptr, seekBar(env(), thiz, 0, 160, 90, 4));
  EXPECT_EQ("", takeException());
}

TEST_F(JniNatives, ThumbnailAndTagFrames) {
  setup();
  useScripted();
  setPath(clip.c_str());
  ScriptedRetriever::last->nextFrame = makeFrame(64, 36, 64, 36);
  jobject b = call<jobject (*)(JNIEnv*, jobject, jlong, jint, jint, jint)>(8)(env(), thiz, 0, 0, 64, 36);
  ASSERT_NE(nullptr, b);
  EXPECT_EQ(64, O(b)->width);
  // No frame from the retriever: null.
  EXPECT_EQ(nullptr,
            call<jobject (*)(JNIEnv*, jobject, jlong, jint, jint, jint)>(8)(env(), thiz, 0, 0, 64, 36));
  EXPECT_TRUE(logs.contains(kWrap, "videoFrame is a NULL pointer"));
  // The tag frame takes the requested size, so width and height must arrive unswapped.
  jobject tag = call<jobject (*)(JNIEnv*, jobject, jlong, jint, jint)>(15)(env(), thiz, 0, 48, 27);
  ASSERT_NE(nullptr, tag);
  EXPECT_EQ(48, O(tag)->width);
  EXPECT_EQ(27, O(tag)->height);
  EXPECT_EQ("", takeException());
}

}  // namespace

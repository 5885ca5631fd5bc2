// Library load through a scripted JavaVM: the Bitmap field by platform version,
// each lookup failure with its code, and the registration table.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <string>

#include "jni/metadata_retriever_wrapper.h"
#include "tests/common/test_support.h"
#include "tests/jni/jni_fake_env.h"

// Runs JNI_OnLoad against a scripted VM and judges each load by its return code, the rows
// registered and the log lines. The fixture gives every test a fresh fake with the standard
// classes and platform version 23, so a test only breaks or adds what it is about. A load goes
// through GetEnv, then the InitFields look-ups, then registration; myVm and the log show how far
// it came. myVm, the version variable and Fake::current are shared by the whole process, so the
// tests set them explicitly.
extern "C" jint JNI_OnLoad(JavaVM* vm, void* reserved);
extern "C" void JNI_OnUnload(JavaVM* vm, void* reserved);

namespace {

const char kHost[] = "org/sorvane/mediakit/MediaMetadataRetriever";
// The tags separate the stages: InitFields messages appear under the wrapper's tag, load and
// registration messages under this one.
const char kTagJni[] = "MetadataRetrieverJni";
const char kTagWrapper[] = "MetadataRetrieverWrapper";

class JniLoad : public ::testing::Test {
 protected:
  void SetUp() override {
    // The global survives from one test to the next; without the reset, a check that a failed load
    // left it null could see an older value.
    myVm = nullptr;
    // Has to agree with standardWorld's default handle field, mNativePtr:J. With 22 the load would
    // ask for mNativeBitmap, which is not declared, and end with -7.
    setenv("ro.build.version.sdk", "23", 1);
    fake.standardWorld();
  }
  // An absent version is a case of its own, so the value must not leak into other tests.
  void TearDown() override { unsetenv("ro.build.version.sdk"); }
  fakejni::Fake fake;
  test::LogCapture logs;
};

TEST_F(JniLoad, SuccessRegistersTheTableInOrder) {
  setenv("ro.build.version.sdk", "23", 1);
  // 0x00010004 is JNI_VERSION_1_4, the version a successful load reports to the VM.
  EXPECT_EQ(0x00010004, JNI_OnLoad(fake.vm(), nullptr));
  EXPECT_EQ(fake.vm(), myVm);
  EXPECT_EQ(kHost, fake.registeredOn);
  // Rows are compared by position. Overloads such as the two _setDataSource rows share a name, so
  // the signature has to be checked as well.
  const char* expected[24][2] = {
      {"setDataSource", "(Ljava/lang/String;)V"},
      {"_setDataSource", "(Ljava/lang/String;Ljava/util/Map;)V"},
      {"_setDataSource", "(Ljava/io/FileDescriptor;JJ)V"},
      {"_setFrameParam", "(II)I"},
      {"setVideoTrack", "(I)I"},
      {"getVideoTrack", "()I"},
      {"getTrackCount", "()I"},
      {"_getTrackType", "(I)I"},
      {"_getFrameAtTime", "(JIII)Landroid/graphics/Bitmap;"},
      {"startDecoder", "()I"},
      {"pauseDecoder", "()I"},
      {"setSurface", "(Landroid/view/Surface;)I"},
      {"getSeekBarFrameAtTime", "(JIII)Landroid/graphics/Bitmap;"},
      {"showPreviewFrameAtTime", "(J)J"},
      {"setDecoderWork", "(J)I"},
      {"getVideoTagFrameAtTime", "(JII)Landroid/graphics/Bitmap;"},
      {"_saveSnapshotFrameAtTime", "(Ljava/lang/String;JIIII)J"},
      {"isSupportGetFrame", "()Z"},
      {"extractMetadata", "(I)Ljava/lang/String;"},
      {"extractMetadata", "(II)Ljava/lang/String;"},
      {"release", "()V"},
      {"native_finalize", "()V"},
      {"native_setup", "()V"},
      {"native_init", "()V"},
  };
  // ASSERT and not EXPECT, because the loop below indexes 24 rows and would run past the end of a
  // shorter vector.
  ASSERT_EQ(24u, fake.registered.size());
  for (int i = 0; i < 24; i++) {
    EXPECT_EQ(expected[i][0], fake.registered[i].name) << i;
    EXPECT_EQ(expected[i][1], fake.registered[i].sig) << i;
    EXPECT_NE(nullptr, fake.registered[i].fn) << i;
  }
  // Row 0 and row 1 are distinct entry points; every function differs from the others.
  for (int i = 0; i < 24; i++)
    for (int j = i + 1; j < 24; j++) EXPECT_NE(fake.registered[i].fn, fake.registered[j].fn) << i << "," << j;
  EXPECT_TRUE(logs.contains(kTagWrapper, "init done."));
  EXPECT_TRUE(logs.contains(kTagJni, "register_jni_methods: 1"));
  EXPECT_TRUE(logs.contains(kTagJni, "build time "));
  EXPECT_TRUE(logs.contains(kTagJni, "[JNI_OnLoad::"));
  EXPECT_NE(nullptr, fields.bitmapClazz);
  EXPECT_NE(nullptr, fields.configClazz);
  EXPECT_NE(nullptr, fields.createBitmapMethod);
  EXPECT_NE(nullptr, fields.createScaledBitmapMethod);
  EXPECT_NE(nullptr, fields.nativeToConfigMethod);
  JNI_OnUnload(fake.vm(), nullptr);
  EXPECT_TRUE(logs.contains(kTagJni, "[JNI_OnUnload::"));
}

// Extra natives after the 24, each only when the host class declares it; a
// missing one is passed over with one log line and the load still succeeds.
TEST_F(JniLoad, ExtraNativesOnlyWhenDeclared) {
  const char* extras[][2] = {{"_getEmbeddedPicture", "()[B"},
                             {"_getFrameCount", "()I"},
                             {"_getFrameAtIndex", "(II)Landroid/graphics/Bitmap;"},
                             {"_setDataSource", "(Landroid/media/MediaDataSource;)V"}};
  // Only extras 0 and 2 are declared. They land in rows 24 and 25, without a gap for the missing
  // one between them.
  fake.addMember(kHost, extras[0][0], extras[0][1]);
  fake.addMember(kHost, extras[2][0], extras[2][1]);
  EXPECT_EQ(0x00010004, JNI_OnLoad(fake.vm(), nullptr));
  ASSERT_EQ(26u, fake.registered.size());
  EXPECT_EQ(extras[0][0], fake.registered[24].name);
  EXPECT_EQ(extras[2][0], fake.registered[25].name);
  EXPECT_EQ(extras[2][1], fake.registered[25].sig);
  // Each look-up of an undeclared native leaves NoSuchMethodError pending in the fake, so an empty
  // value shows that the load cleared it.
  EXPECT_TRUE(fake.pending.empty());
  for (int i : {1, 3}) {
    std::string line = std::string("native ") + extras[i][0] + extras[i][1] +
                       " is not declared by the host class, passed over";
    EXPECT_EQ(1, logs.countExact(kTagJni, line.c_str())) << logs.dump();
  }
  // All four declared: all registered.
  fakejni::Fake all;
  // Constructing this second fake has already made it current, so the load below works on it and
  // not on the fixture's.
  all.standardWorld();
  for (auto& e : extras) all.addMember(kHost, e[0], e[1]);
  EXPECT_EQ(0x00010004, JNI_OnLoad(all.vm(), nullptr));
  // The 24 fixed rows plus all 4 extras.
  EXPECT_EQ(28u, all.registered.size());
  fakejni::Fake::current = &fake;
}

// The cases sit on both sides of each change: 19 and 20 differ in signature (I, J), 22 and 23 in
// name. A value that is not a number behaves like an absent one. Each world declares only the
// expected field, so a wrong choice also makes InitFields fail.
TEST(JniLoadVersion, BitmapHandleFieldFollowsThePlatformVersion) {
  struct Case {
    const char* sdk;  // null: property absent
    const char* name;
    const char* sig;
  } cases[] = {{nullptr, "mNativeBitmap", "I"}, {"19", "mNativeBitmap", "I"}, {"20", "mNativeBitmap", "J"},
               {"22", "mNativeBitmap", "J"},    {"23", "mNativePtr", "J"},    {"30", "mNativePtr", "J"},
               {"abc", "mNativeBitmap", "I"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.sdk ? c.sdk : "(absent)");
    // A new fake per case starts with empty logs, which the count of one look-up below relies on.
    fakejni::Fake fake;
    fake.standardWorld(std::string(c.name) + ":" + c.sig);
    if (c.sdk)
      setenv("ro.build.version.sdk", c.sdk, 1);
    else
      unsetenv("ro.build.version.sdk");
    EXPECT_EQ(0, android::MetadataRetrieverWrapper::InitFields(fake.env()));
    // Exactly one instance field is asked for: the name is chosen from the version, not found by
    // trying one after another.
    ASSERT_EQ(1u, fake.fieldLookups.size());
    EXPECT_EQ("android/graphics/Bitmap", fake.fieldLookups[0].cls);
    EXPECT_EQ(c.name, fake.fieldLookups[0].name);
    EXPECT_EQ(c.sig, fake.fieldLookups[0].sig);
  }
  unsetenv("ro.build.version.sdk");
}

// Each case breaks one thing in an otherwise whole world, so the load stops at that step. The
// reference failures go by call number: 1 is the Bitmap class, 2 is the Config class.
TEST_F(JniLoad, EachLookupFailureHasItsCodeAndMessage) {
  struct Case {
    int code;
    const char* log;
    void (*breakIt)(fakejni::Fake&);
  } cases[] = {
      {-1, "init: FindClass MediaMetadataRetriever", [](fakejni::Fake& f) { f.removeClass(kHost); }},
      {-3, "init: FindClass android/graphics/Bitmap",
       [](fakejni::Fake& f) { f.removeClass("android/graphics/Bitmap"); }},
      {-4, "init: NewGlobalRef bitmapClazz", [](fakejni::Fake& f) { f.failNewGlobalRefCall = 1; }},
      {-5, "init: GetStaticMethodID createBitmap",
       [](fakejni::Fake& f) {
         // Must repeat the declared signature exactly; otherwise nothing is removed and the load
         // succeeds.
         f.removeMember("android/graphics/Bitmap", "createBitmap",
                        "([IIILandroid/graphics/Bitmap$Config;)Landroid/graphics/Bitmap;");
       }},
      {-6, "init: GetStaticMethodID createScaledBitmap",
       [](fakejni::Fake& f) {
         f.removeMember("android/graphics/Bitmap", "createScaledBitmap",
                        "(Landroid/graphics/Bitmap;IIZ)Landroid/graphics/Bitmap;");
       }},
      {-7, "init: fields.nativeBitmap is NULL",
       [](fakejni::Fake& f) { f.removeMember("android/graphics/Bitmap", "mNativePtr", "J"); }},
      {-8, "init: FindClass android/graphics/Bitmap$Config",
       [](fakejni::Fake& f) { f.removeClass("android/graphics/Bitmap$Config"); }},
      {-9, "init: NewGlobalRef configClazz", [](fakejni::Fake& f) { f.failNewGlobalRefCall = 2; }},
      {-10, "init: GetStaticMethodID nativeToConfig",
       [](fakejni::Fake& f) {
         f.removeMember("android/graphics/Bitmap$Config", "nativeToConfig",
                        "(I)Landroid/graphics/Bitmap$Config;");
       }},
  };
  // Version 23 selects mNativePtr:J, the field that the -7 case removes.
  setenv("ro.build.version.sdk", "23", 1);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.log);
    fakejni::Fake f;
    f.standardWorld();
    c.breakIt(f);
    myVm = nullptr;
    // Without this, lines from earlier cases would remain and spoil the checks below.
    logs.clear();
    EXPECT_EQ(c.code, JNI_OnLoad(f.vm(), nullptr));
    // myVm is stored only after InitFields succeeds, so it stays null for each of these codes.
    EXPECT_EQ(nullptr, myVm);
    EXPECT_TRUE(f.registered.empty());
    EXPECT_EQ(1, logs.countExact(kTagWrapper, c.log)) << logs.dump();
    EXPECT_FALSE(logs.contains(kTagWrapper, "init done."));
    EXPECT_FALSE(logs.contains(kTagJni, "register_jni_methods"));
  }
  // The last f set current to null when it was destroyed, so the fixture's fake has to be put
  // back.
  fakejni::Fake::current = &fake;
}

TEST_F(JniLoad, GetEnvFailure) {
  // JNI_EVERSION is -3: the log carries that value, while JNI_OnLoad itself returns -1.
  fake.getEnvResult = JNI_EVERSION;
  EXPECT_EQ(-1, JNI_OnLoad(fake.vm(), nullptr));
  EXPECT_EQ(nullptr, myVm);
  EXPECT_TRUE(logs.contains(kTagJni, "ERROR: GetEnv failed:-3"));
  // An empty list shows that the load stopped before any class look-up.
  EXPECT_TRUE(fake.findClassCalls.empty());
}

TEST_F(JniLoad, RegisterNativesFailureLeavesMyVmSet) {
  fake.registerResult = -1;
  EXPECT_EQ(-1, JNI_OnLoad(fake.vm(), nullptr));
  EXPECT_EQ(fake.vm(), myVm);
  EXPECT_TRUE(logs.contains(kTagJni, "RegisterNatives failed for MediaMetadataRetriever"));
  // The number is a success flag and not a row count: a load that registers 24 rows logs 1.
  EXPECT_TRUE(logs.contains(kTagJni, "register_jni_methods: 0"));
}

TEST_F(JniLoad, HostClassGoneAtRegistration) {
  fake.failHostFindClassCall = 2;  // InitFields finds it, registration does not
  // A missing host class in InitFields, a failed GetEnv and a failed registration also return -1,
  // so the log line below is what identifies this failure.
  EXPECT_EQ(-1, JNI_OnLoad(fake.vm(), nullptr));
  EXPECT_TRUE(logs.contains(kTagJni, "Native registration unable to find class MediaMetadataRetriever"));
  // The class is back on the next look-up.
  EXPECT_EQ(1, register_MediaMetadataRetriever(fake.env()));
  // The failed load recorded no rows, so the total is 24 and not 48.
  EXPECT_EQ(24u, fake.registered.size());
}

}  // namespace

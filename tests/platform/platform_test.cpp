// Platform layers and the logging core: properties, code tables, thumbnail_log, exports.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>

extern "C" {
#include <libavutil/pixdesc.h>
}

#include "platform/call_gate.h"
#include "platform/codes.h"
#include "platform/frame_request.h"
#include "platform/system_properties.h"
#include "platform/thumbnail_log.h"
#include "tests/common/test_support.h"

namespace {

// Checks the small platform helpers one by one: property lookup, the tables between legacy codes
// and FFmpeg's, log gating, the default frame time, the call gate and the symbols of the built
// library. The tests share no fixture, so those that change the environment or log_level undo it
// themselves. The last test reads the library file with nm and needs it built beforehand.
TEST(SystemProperties, AnswersFromTheEnvironment) {
  char v[PROP_VALUE_MAX];
  setenv("ro.build.version.sdk", "23", 1);
  EXPECT_EQ(__system_property_get("ro.build.version.sdk", v), 2);
  EXPECT_STREQ(v, "23");
  unsetenv("ro.build.version.sdk");
  EXPECT_EQ(__system_property_get("ro.build.version.sdk", v), 0);
  // The buffer held "23" before; a missing property must empty it as well as return 0.
  EXPECT_STREQ(v, "");
  std::string longValue(200, 'x');
  setenv("thumbnailer.debug.level", longValue.c_str(), 1);
  // PROP_VALUE_MAX counts the terminating zero, so 200 characters are cut to one less than that
  // and the returned length is that of the cut text.
  EXPECT_EQ(__system_property_get("thumbnailer.debug.level", v), PROP_VALUE_MAX - 1);
  EXPECT_EQ(strlen(v), size_t(PROP_VALUE_MAX - 1));
  unsetenv("thumbnailer.debug.level");
}

TEST(Codes, PixelFormatsMapBothWays) {
  const struct {
    int legacy;
    const char* name;
  } rows[] = {{0, "yuv420p"}, {1, "yuyv422"}, {4, "yuv422p"},   {5, "yuv444p"},     {12, "yuvj420p"},
              {25, "nv12"},   {30, "bgra"},   {44, "rgb565le"}, {72, "yuv420p10le"}};
  for (const auto& r : rows) {
    AVPixelFormat f = kvplayer::pixFmtFromLegacy(r.legacy);
    // Stops here for an unmapped code, since AV_PIX_FMT_NONE has no name to compare.
    ASSERT_NE(f, AV_PIX_FMT_NONE) << r.legacy;
    EXPECT_STREQ(av_get_pix_fmt_name(f), r.name) << r.legacy;
    EXPECT_EQ(kvplayer::pixFmtToLegacy(f), r.legacy);
  }
  // Values without a row fail differently each way: AV_PIX_FMT_NONE towards FFmpeg, -1 towards the
  // legacy codes.
  EXPECT_EQ(kvplayer::pixFmtFromLegacy(2), AV_PIX_FMT_NONE);
  EXPECT_EQ(kvplayer::pixFmtToLegacy(AV_PIX_FMT_RGB24), -1);
}

TEST(Codes, CodecIdentifiersMapBothWays) {
  const struct {
    int legacy;
    // Written with FFmpeg's names, so the check does not depend on the numbers its enum uses.
    AVCodecID id;
  } rows[] = {{28, AV_CODEC_ID_H264},     {174, AV_CODEC_ID_HEVC},   {2, AV_CODEC_ID_MPEG2VIDEO},
              {13, AV_CODEC_ID_MPEG4},    {71, AV_CODEC_ID_VC1},     {89, AV_CODEC_ID_JPEG2000},
              {100, AV_CODEC_ID_DNXHD},   {168, AV_CODEC_ID_VP9},    {140, AV_CODEC_ID_VP8},
              {0x15002, AV_CODEC_ID_AAC}, {0x15004, AV_CODEC_ID_DTS}};
  for (const auto& r : rows) {
    EXPECT_EQ(kvplayer::codecFromLegacy(r.legacy), r.id) << r.legacy;
    EXPECT_EQ(kvplayer::codecToLegacy(r.id), r.legacy) << r.legacy;
  }
}

TEST(ThumbnailLog, WritesOnlyWhenEnabledIsOne) {
  test::LogCapture log;
  thumbnail_log(1, ANDROID_LOG_ERROR, "workqueue", "value %d", 7);
  thumbnail_log(0, ANDROID_LOG_ERROR, "workqueue", "hidden %d", 1);
  // Only exactly 1 enables a line; 2 is as silent as 0.
  thumbnail_log(2, ANDROID_LOG_ERROR, "workqueue", "hidden %d", 2);
  auto lines = log.lines();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].priority, ANDROID_LOG_ERROR);
  EXPECT_EQ(lines[0].tag, "workqueue");
  EXPECT_EQ(lines[0].text, "value 7");
}

TEST(ThumbnailLog, LevelGatesCallSites) {
  // 3 is ANDROID_LOG_DEBUG. A line passes when its priority is at least the level, so verbose (2)
  // is dropped and debug is kept.
  EXPECT_EQ(log_level, 3);
  test::LogCapture log;
  TLOG(ANDROID_LOG_VERBOSE, "streamdecoder", "verbose");
  TLOG(ANDROID_LOG_DEBUG, "streamdecoder", "debug");
  // At 6, ANDROID_LOG_ERROR, a warning (5) no longer gets through.
  log_level = 6;
  TLOG(ANDROID_LOG_WARN, "streamdecoder", "warn");
  TLOG(ANDROID_LOG_ERROR, "streamdecoder", "error");
  // log_level is global, so the default has to be put back for other tests.
  log_level = 3;
  EXPECT_FALSE(log.contains("streamdecoder", "verbose"));
  EXPECT_TRUE(log.contains("streamdecoder", "debug"));
  EXPECT_FALSE(log.contains("streamdecoder", "warn"));
  EXPECT_TRUE(log.contains("streamdecoder", "error"));
}

// The queue functions and thumbnail_log are exported unmangled, log_level as data.
// The default time of a single-frame request, and that applying it again
// (the retriever and the frame service both do) keeps the time.
TEST(FrameRequest, DefaultTime) {
  // A negative time becomes 10 s if the file lasts at least that long, otherwise -1. Zero becomes
  // a tenth of the duration: 60 s gives 6 s, and 9 us gives 0 by integer division. A positive time
  // stays, even past the end, and an unknown duration leaves 0 and -1 alone.
  constexpr int64_t s = 1000000;
  const int64_t unknown = INT64_MIN;  // FFmpeg's "no time"
  struct Case {
    int64_t timeUs, durationUs, expected;
  } cases[] = {
      {-1, 60 * s, 10 * s},
      {-7, 10 * s, 10 * s},
      {-1, 10 * s - 1, -1},
      {-1, 0, -1},
      {-1, unknown, -1},
      {0, 60 * s, 6 * s},
      {0, 9, 0},
      {0, 0, 0},
      {0, unknown, 0},
      {1, 60 * s, 1},
      {70 * s, 60 * s, 70 * s},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.timeUs << " us of " << c.durationUs);
    int64_t t = kvplayer::defaultFrameTime(c.timeUs, c.durationUs);
    EXPECT_EQ(t, c.expected);
    // Holds because each result is positive, or is a 0 or -1 that the same duration maps to
    // itself.
    EXPECT_EQ(kvplayer::defaultFrameTime(t, c.durationUs), t);
  }
}

// close() waits for the call inside, then refuses new ones.
TEST(CallGate, CloseWaitsForCallsInsideAndRefusesNewOnes) {
  kvplayer::CallGate gate;
  std::atomic<bool> inside{false}, release{false}, closed{false};
  std::thread call([&] {
    // The scope keeps the call inside the gate until the lambda returns.
    kvplayer::CallGate::Scope scope(gate);
    EXPECT_TRUE(scope.entered());
    inside = true;
    while (!release) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  });
  while (!inside) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  std::thread closer([&] {
    gate.close();
    closed = true;
  });
  // Gives close() time to return too early. A slow closer thread can only hide an error here, not
  // cause a false failure.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_FALSE(closed.load()) << "close returned with a call inside";
  // Must come before the joins: the call loops until it sees this, and close() waits for the call.
  release = true;
  call.join();
  closer.join();
  EXPECT_TRUE(closed.load());
  // A refused scope can still be constructed; entered() is what tells the caller to stay out.
  kvplayer::CallGate::Scope late(gate);
  EXPECT_FALSE(late.entered());
}

TEST(Exports, DynamicSymbolTable) {
  std::string lib =
      std::string(getenv("RP_BUILD_DIR") ? getenv("RP_BUILD_DIR") : ".") + "/libretriever_phone.so";
  std::string out;
  ASSERT_EQ(test::run("nm -D --defined-only '" + lib + "'", &out), 0);
  const char* functions[] = {"CreateFifo",       "CreateNode",   "InsertFifoNode",    "GetFifoLength",
                             "GetFifoSize",      "IsFifoEmpty",  "GetFifoHeadNode",   "FindFifoNode",
                             "GetFifoFlagNode",  "FreeFifoNode", "FreeFrameFifoNode", "DestroyFifo",
                             "DestroyFrameFifo", "thumbnail_log"};
  // " T " marks a global function in nm's output. The space before the name and the newline after
  // it rule out partial and mangled matches.
  for (const char* f : functions) EXPECT_NE(out.find(std::string(" T ") + f + "\n"), std::string::npos) << f;
  // "D" is initialised data, which fits a variable that starts at 3; one starting at zero would
  // normally be listed as "B".
  EXPECT_NE(out.find(" D log_level\n"), std::string::npos);
  // ResetFifo lives in the kvplayer namespace.
  EXPECT_NE(out.find("_ZN8kvplayer9ResetFifoEPNS_4FifoE"), std::string::npos);
}

}  // namespace

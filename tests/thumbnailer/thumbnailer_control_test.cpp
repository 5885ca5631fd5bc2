// Control side of the video thumbnailer: opening, pause and resume, requests
// while paused, sources without video, the seek-bar size warning, the log
// callback, and destruction while other threads wait for frames.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>
#include <vector>

#include "decoder/streamdecoder.h"
#include "tests/common/frame_requests.h"
#include "tests/common/test_support.h"
#include "thumbnailer/video_thumbnailer.h"

using kvplayer::image_data_struct;
using kvplayer::VideoThumbnailer;

namespace {

const char* const kTag = "videothumbnailer";
constexpr int64_t kSecond = 1000000;

std::mutex g_mutex;
std::vector<uint64_t> g_postedSerials;

void recordWork(const kvplayer::FrameWork& work, uint64_t) {
  if (work.kind == kvplayer::WorkKind::kDestroy) return;
  std::lock_guard<std::mutex> lock(g_mutex);
  g_postedSerials.push_back(work.decoderSerial);
}

size_t postedFor(VideoThumbnailer& t) {
  std::lock_guard<std::mutex> lock(g_mutex);
  size_t n = 0;
  for (uint64_t s : g_postedSerials)
    if (s == t.decoder()->getDecoderSerial()) n++;
  return n;
}

class ThumbnailerControlTest : public ::testing::Test {
 protected:
  void SetUp() override { kvplayer::setWorkPostedHook(recordWork); }
  void TearDown() override {
    kvplayer::setWorkPostedHook(nullptr);
    delete[] image_.buffer;
  }

  // Every frame request of the thumbnailer; true when each answered -1.
  bool allRequestsRefused(VideoThumbnailer& t) {
    bool ok = true;
    ok &= t.getFrameAtTime(&image_, test::frameAt(2 * kSecond, 160, 90)) == -1;
    ok &= t.getOneFrameAtTime(&image_, test::frameAt(2 * kSecond, 160, 90, true)) == -1;
    ok &= t.getSeekBarFrameAtTime(&image_, test::frameAt(2 * kSecond, 160, 90)) == -1;
    ok &= t.getVideoTagFrameAtTime(&image_, test::frameAt(2 * kSecond, 160, 90)) == -1;
    ok &= t.showPreviewFrameAtTime(test::frameAt(2 * kSecond)) == -1;
    ok &= t.saveSnapshotFrameAtTime(test::snapshotAt("/tmp/x.jpg", 2 * kSecond, 0, 0, 10, 10)) == -1;
    return ok;
  }

  image_data_struct image_ = {};
};

TEST_F(ThumbnailerControlTest, OpenFailureIsReported) {
  test::LogCapture log;
  VideoThumbnailer t;
  EXPECT_EQ(log.countExact(kTag, "init m_StreamDecoder"), 1);
  EXPECT_EQ(t.OpenDecoder(test::media("does_not_exist.mp4").c_str(), -1), -1);
  EXPECT_EQ(log.countExact(kTag, "openDecoder"), 1);
  EXPECT_EQ(log.countExact(kTag, "m_StreamDecoder is null"), 1);
  EXPECT_EQ(t.gopSize(), -1);
}

TEST_F(ThumbnailerControlTest, SourceWithoutVideoOpensAndRefusesFrames) {
  test::LogCapture log;
  VideoThumbnailer t;
  ASSERT_EQ(t.OpenDecoder(test::media("audio_only.m4a").c_str(), -1), 0);
  EXPECT_EQ(log.countExact(kTag, "m_StreamDecoder not video"), 1);
  EXPECT_EQ(t.getVideoIndex(), -1);
  EXPECT_TRUE(allRequestsRefused(t));
  EXPECT_EQ(t.setDecoderWork(test::frameAt(kSecond)), -1);
  EXPECT_EQ(postedFor(t), 0u);
  // Pausing a source without video does nothing.
  t.pauseDecoder();
  EXPECT_EQ(log.countExact(kTag, "pauseDecoder"), 0);
}

TEST_F(ThumbnailerControlTest, PauseTwicePausesOnceAndRefusesRequests) {
  test::LogCapture log;
  VideoThumbnailer t;
  ASSERT_EQ(t.OpenDecoder(test::media("thumb60s.mp4").c_str(), -1), 0);

  t.startDecoder();  // without a pause: nothing
  EXPECT_EQ(log.countExact(kTag, "startDecoder"), 0);

  EXPECT_EQ(t.pauseDecoder(), 0);
  t.pauseDecoder();
  EXPECT_EQ(log.countExact(kTag, "pauseDecoder"), 1);

  EXPECT_TRUE(allRequestsRefused(t));
  EXPECT_EQ(postedFor(t), 0u);

  t.startDecoder();
  t.startDecoder();
  EXPECT_EQ(log.countExact(kTag, "startDecoder"), 1);
  EXPECT_EQ(t.getOneFrameAtTime(&image_, test::frameAt(2 * kSecond, 160, 90, true)), 0);
  EXPECT_EQ(postedFor(t), 1u);
}

TEST_F(ThumbnailerControlTest, TraceMessageReachesCallbackAndLog) {
  test::LogCapture log;
  VideoThumbnailer t;
  std::vector<std::pair<kvplayer::ThumbnailerLogLevelEnum, std::string>> got;
  t.TraceMessage(kvplayer::ThumbnailerLogLevelInfo, "before callback");
  t.setLogCallback([&](kvplayer::ThumbnailerLogLevelEnum l, const std::string m) { got.emplace_back(l, m); });
  t.TraceMessage(kvplayer::ThumbnailerLogLevelError, "hello %s");
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].first, kvplayer::ThumbnailerLogLevelError);
  EXPECT_EQ(got[0].second, "hello %s");
  EXPECT_EQ(log.countExact(kTag, "before callback"), 1);
  EXPECT_EQ(log.countExact(kTag, "hello %s"), 1);
}

TEST_F(ThumbnailerControlTest, SetSurfaceLogsAndAccepts) {
  test::LogCapture log;
  VideoThumbnailer t;
  EXPECT_EQ(t.setSurface(nullptr), 0);
  EXPECT_TRUE(log.contains(kTag, "setSurface: nativeWindow:")) << log.dump();
}

// Destruction while other threads wait for their frames: the thumbnailer's
// decoder is paused underneath it so the requests stay queued; the
// destructor's withdrawal of the queued work must wake every waiter with -1.
// A second, paused thumbnailer keeps refusing, and serves once started.
TEST_F(ThumbnailerControlTest, DestroyWakesWaitersWithMinusOne) {
  std::string path = test::media("thumb60s.mp4");
  auto* t = new VideoThumbnailer();
  VideoThumbnailer holder;
  ASSERT_EQ(t->OpenDecoder(path.c_str(), -1), 0);
  ASSERT_EQ(holder.OpenDecoder(path.c_str(), -1), 0);
  ASSERT_EQ(holder.pauseDecoder(), 0);
  t->decoder()->pauseDecoder();

  std::atomic<int64_t> frameResult{1}, previewResult{1};
  std::thread frameWaiter([&] {
    image_data_struct image = {};
    frameResult = t->getOneFrameAtTime(&image, test::frameAt(30 * kSecond, 160, 90, true));
    delete[] image.buffer;
  });
  std::thread previewWaiter([&] { previewResult = t->showPreviewFrameAtTime(test::frameAt(40 * kSecond)); });

  // Both items are queued once the hook saw them (the thread is paused).
  for (int i = 0; i < 2000 && postedFor(*t) < 2; i++)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  EXPECT_EQ(postedFor(*t), 2u);
  EXPECT_EQ(frameResult.load(), 1);
  EXPECT_EQ(previewResult.load(), 1);

  delete t;
  frameWaiter.join();
  previewWaiter.join();
  EXPECT_EQ(frameResult.load(), -1);
  EXPECT_EQ(previewResult.load(), -1);

  // The holder's own pause is untouched by the other's end: it still refuses.
  image_data_struct image = {};
  EXPECT_EQ(holder.getOneFrameAtTime(&image, test::frameAt(kSecond, 160, 90, true)), -1);
  holder.startDecoder();
  EXPECT_EQ(holder.getOneFrameAtTime(&image, test::frameAt(kSecond, 160, 90, true)), 0);
  delete[] image.buffer;
}

}  // namespace

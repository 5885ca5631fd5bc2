// Network faults: http sources served by a local server on 127.0.0.1 that
// answers 404 or 500, closes the connection, or stalls before or in the middle
// of the file. Every open and request must come back within a bound (the
// decoder gives network reads a 10 s timeout), and destroying a frame service
// while its request waits on a stalled read must end that read at once.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <future>
#include <string>
#include <thread>

#include "probe/video_frame.h"
#include "retriever/media_metadata_retriever.h"
#include "tests/common/frame_requests.h"
#include "tests/common/test_support.h"
#include "tests/reliability/fault_server.h"
#include "thumbnailer/video_thumbnailer.h"

extern char** environ;

namespace {

using kvplayer::MediaMetadataRetrieverInterface;
using kvplayer::VideoFrame;
using kvplayer::VideoThumbnailer;
using Clock = std::chrono::steady_clock;
using test::FaultServer;

// Longest an open or a request may take: the 10 s read timeout plus a margin.
constexpr int kBoundSeconds = 30;

// Runs `body` on its own thread; aborts the program when it does not finish
// within the bound (a hung thread cannot be taken back).
double runBounded(const std::string& what, std::function<void()> body, int boundSeconds = kBoundSeconds) {
  auto start = Clock::now();
  std::packaged_task<void()> task(std::move(body));
  auto done = task.get_future();
  std::thread t(std::move(task));
  if (done.wait_for(std::chrono::seconds(boundSeconds)) != std::future_status::ready) {
    fprintf(stderr, "%s did not finish within %d s\n", what.c_str(), boundSeconds);
    abort();
  }
  t.join();
  return std::chrono::duration<double>(Clock::now() - start).count();
}

struct Answers {
  int status = -99;
  bool duration = false;
  bool frame = false;
};

// Each call in its own bound: a source that fails to open is tried again by
// every request, so every request may take up to the read timeout.
Answers askRetriever(const std::string& url, const std::string& what) {
  Answers a;
  auto* r = static_cast<MediaMetadataRetrieverInterface*>(create_retriever());
  a.status = r->setDataSource(url.c_str(), nullptr);
  runBounded(what + ": extractMetadata", [&] {
    char* d = r->extractMetadata(9);
    a.duration = d != nullptr;
    free(d);
  });
  runBounded(what + ": getFrameAtTime", [&] {
    VideoFrame* f = r->getFrameAtTime(3500000, 0, 160, 120, 30);
    a.frame = f != nullptr;
    if (f) {
      delete[] f->mData;
      delete f;
    }
  });
  r->setFrameParam(0, 30);
  runBounded(what + ": getSeekBarFrameAtTime", [&] {
    VideoFrame* s = new VideoFrame{};
    r->getSeekBarFrameAtTime(s, 3000000, 160, 90, 4);
    delete[] s->mData;
    delete s;
  });
  runBounded(what + ": destroy_retriever", [&] { destroy_retriever(r); });
  return a;
}

TEST(NetworkFaults, EveryFaultEndsWithinTheBound) {
  FaultServer& server = FaultServer::get();
  ASSERT_TRUE(server.ok()) << "fault server did not start";
  struct Case {
    const char* mode;
    const char* clip;
    bool opens;  // the source opens (metadata answered)
  } cases[] = {
      {"ok", "bad_src_faststart.mp4", true},  {"404", "small_h264.mp4", false},
      {"500", "small_h264.mp4", false},       {"closehead", "small_h264.mp4", false},
      {"closebody", "small_h264.mp4", false}, {"stallhead", "small_h264.mp4", false},
      {"stallbody", "small_h264.mp4", false}, {"stallat40", "bad_src_faststart.mp4", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.mode);
    auto start = Clock::now();
    Answers a = askRetriever(server.url(c.mode, c.clip), std::string("fault ") + c.mode);
    double s = std::chrono::duration<double>(Clock::now() - start).count();
    printf("%-10s %.1f s: status %d, duration %d, frame %d\n", c.mode, s, a.status, a.duration, a.frame);
    EXPECT_EQ(a.status, 0);  // the source is only stored here
    EXPECT_EQ(a.duration, c.opens);
  }
}

// Destroying the frame service while its request waits on a stalled read ends
// the read through the interrupt callback instead of the 10 s read timeout.
TEST(NetworkFaults, DestroyDuringStalledReadEndsItPromptly) {
  FaultServer& server = FaultServer::get();
  ASSERT_TRUE(server.ok()) << "fault server did not start";
  auto* t = new VideoThumbnailer();
  // The open reads the start (well before the stall) to estimate the GOP.
  double opened = runBounded("open", [&] {
    ASSERT_EQ(t->OpenDecoder(server.url("stallat40", "rel_long_faststart.mp4").c_str(), -1), 0);
  });
  ASSERT_LT(opened, 5.0) << "the open already ran into the stall";
  std::atomic<bool> started{false};
  std::atomic<int64_t> result{1};
  kvplayer::image_data_struct* image = VideoThumbnailer::CreateImageData();
  std::thread request([&] {
    started.store(true);
    // Past the 40 % the server sends: the decoder thread's read stalls.
    result.store(t->getOneFrameAtTime(image, test::frameAt(50000000, 160, 120, true)));
  });
  while (!started.load()) std::this_thread::yield();
  std::this_thread::sleep_for(std::chrono::milliseconds(1500));
  EXPECT_EQ(result.load(), 1) << "the request came back before the destroy";
  // Well under the read timeout: only the interrupt callback can end the read this fast.
  double s = runBounded(
      "destroy during a stalled read", [&] { delete t; }, 6);
  double joined = runBounded(
      "the stalled request", [&] { request.join(); }, 6);
  printf("destroyed in %.2f s, request back %.2f s later with %lld\n", s, joined, (long long)result.load());
  EXPECT_LT(result.load(), 0);
  VideoThumbnailer::DestroyImageData(image);
}

// A slow or stalled network source holds only its own decoder thread: while its
// request waits on its reads, another retriever's frame request on a local file
// comes back within about a second of its usual time.
TEST(NetworkFaults, SlowSourceHoldsNoOtherSource) {
  FaultServer& server = FaultServer::get();
  ASSERT_TRUE(server.ok());
  const std::string local = test::media("rel_long_faststart.mp4");
  auto localFrame = [&](int64_t at) {
    auto* r = static_cast<MediaMetadataRetrieverInterface*>(create_retriever());
    EXPECT_EQ(r->setDataSource(local.c_str(), nullptr), 0);
    bool got = false;
    double s = runBounded("local frame", [&] {
      VideoFrame* f = r->getFrameAtTime(at, 0, 160, 120, 30);
      got = f != nullptr && f->mData != nullptr;
      if (f) delete[] f->mData;
      delete f;
    });
    destroy_retriever(r);
    EXPECT_TRUE(got);
    return s;
  };
  const double usual = std::max(localFrame(20000000), localFrame(30000000));
  for (const char* mode : {"slowat40", "stallat40"}) {
    SCOPED_TRACE(mode);
    auto* t = new VideoThumbnailer();
    double opened = runBounded("open", [&] {
      ASSERT_EQ(t->OpenDecoder(server.url(mode, "rel_long_faststart.mp4").c_str(), -1), 0);
    });
    ASSERT_LT(opened, 5.0) << "the open already ran into the slow part";
    kvplayer::image_data_struct* image = VideoThumbnailer::CreateImageData();
    std::atomic<int64_t> result{1};
    std::thread request(
        [&] { result.store(t->getOneFrameAtTime(image, test::frameAt(50000000, 160, 120, true))); });
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    EXPECT_EQ(result.load(), 1) << "the network request came back before the local one was asked";
    double s = localFrame(40000000);
    printf("%s: local frame in %.2f s (usual %.2f s)\n", mode, s, usual);
    EXPECT_LT(s, usual + 1.0);
    runBounded(
        "destroy", [&] { delete t; }, 6);
    runBounded(
        "the network request", [&] { request.join(); }, 6);
    VideoThumbnailer::DestroyImageData(image);
  }
}

// Destroying a retriever from another thread while its open is stalled ends the
// open at once: the destructor raises the flag the interrupt callback reads and
// waits for the call before it frees anything the call uses.
TEST(NetworkFaults, DestroyRetrieverDuringStalledOpenEndsItPromptly) {
  FaultServer& server = FaultServer::get();
  ASSERT_TRUE(server.ok());
  auto* r = static_cast<MediaMetadataRetrieverInterface*>(create_retriever());
  ASSERT_EQ(r->setDataSource(server.url("stallhead", "small_h264.mp4").c_str(), nullptr), 0);
  std::thread request([&] {
    char* d = r->extractMetadata(9);
    free(d);
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(1000));
  runBounded(
      "destroy during a stalled open", [&] { destroy_retriever(r); }, 6);
  runBounded(
      "the stalled open", [&] { request.join(); }, 6);
}

}  // namespace

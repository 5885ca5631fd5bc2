// Deadlines: sources that would keep an open or a frame request waiting without
// end, served by the local fault server, each end within the deadline their
// property sets; a request held because its source was paused ends at its
// deadline while other sources are served.
//
// Measured (x86-64), before the deadlines and playlist bounds and after, with
// the properties the rows set:
//  endless TS at 1.9 kB/s, getTrackCount:  20.9 s (longer the slower it trickles)
//                                          -> 1.0 s / 5.0 s with 1000 / 5000 ms
//  master playlist naming itself:          never ended (46 MB after 10 s)  -> 0.1 s, 48 MB
//  master playlists fanning out 1000-fold: never ended, 1.68 GB after 10 s
//                                          -> 0.2 s, 69 MB
//  master playlist of variants without end: ffprobe 4.9 GB after 11 s
//                                          -> 0.9 s, 178 MB (the 512 KiB bound)
//  frame at 50 s of a body stalled at 40 %: 10.3 s (the read timeout)  -> 1.6 s with 1500 ms
//  request held by a paused source:        until started or destroyed -> 1.5 s with 1500 ms
// Peaks are checked outside sanitizer builds only (their allocators make them meaningless).
#include "platform/deadline.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <map>
#include <string>
#include <thread>

#include "decoder/decoder_pool.h"
#include "decoder/streamdecoder.h"
#include "decoder/streamdecoder_internal.h"
#include "probe/video_frame.h"
#include "retriever/media_metadata_retriever.h"
#include "tests/common/frame_requests.h"
#include "tests/common/test_support.h"
#include "tests/reliability/child_process.h"
#include "tests/reliability/fault_server.h"
#include "thumbnailer/video_thumbnailer.h"

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define RP_PEAK_MEANINGFUL 0
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define RP_PEAK_MEANINGFUL 0
#endif
#endif
#ifndef RP_PEAK_MEANINGFUL
#define RP_PEAK_MEANINGFUL 1
#endif

namespace {

using kvplayer::image_data_struct;
using kvplayer::MediaMetadataRetrieverInterface;
using kvplayer::VideoFrame;
using kvplayer::VideoThumbnailer;
using Clock = std::chrono::steady_clock;

constexpr int64_t kSecond = 1000000;
constexpr long kPeakLimitMb = 300;

enum class Call { kTracks, kFrame };

struct Row {
  const char* what;
  const char* path;  // mode/clip on the fault server
  Call call;
  const char* openMs;  // the properties the child runs with ("" keeps the default)
  const char* frameMs;
  double minSeconds;  // the whole run (open and call) takes at least this long...
  double maxSeconds;  // ...and ends within this (a hang bound, not a speed check)
  // When set: setDataSource ends within the open deadline and the call within the
  // frame deadline (its open, GOP scan and decoding together), each + 0.5 s.
  bool oneDeadlinePerCall;
};

const Row kRows[] = {
    {"endless TS, short open deadline", "endless/dec_gop2_10s.ts", Call::kTracks, "1000", "", 0, 10, false},
    {"endless TS, longer open deadline", "endless/dec_gop2_10s.ts", Call::kTracks, "5000", "", 4, 20, false},
    {"master playlist naming itself", "selfhls/self.m3u8", Call::kTracks, "2000", "", 0, 10, false},
    {"playlists fanning out 1000-fold", "fanhls/1000-top.m3u8", Call::kTracks, "2000", "", 0, 10, false},
    {"playlists fanning out 16-fold", "fanhls/16-top.m3u8", Call::kTracks, "2000", "", 0, 10, false},
    {"master playlist of variants without end", "endlesshls/top.m3u8", Call::kTracks, "2000", "", 0, 10,
     false},
    {"frame request on a body stalled at 40 %", "stallat40/rel_long_faststart.mp4", Call::kFrame, "", "1500",
     0, 12, false},
    {"frame request on a server that lies about its length", "lie/rel_long_faststart.mp4", Call::kFrame,
     "2000", "2000", 0, 12, true},
    {"track count on a server that lies about its length", "lie/rel_long_faststart.mp4", Call::kTracks,
     "2000", "2000", 0, 12, true},
};

// --- the child side: one row against the URL it is given, results on stdout ---

void runRow(const Row& row, const char* url) {
  auto start = Clock::now();
  auto* r = static_cast<MediaMetadataRetrieverInterface*>(create_retriever());
  printf("status=%d\n", r->setDataSource(url, nullptr));
  auto called = Clock::now();
  printf("setms=%lld\n", static_cast<long long>(
                             std::chrono::duration_cast<std::chrono::milliseconds>(called - start).count()));
  if (row.call == Call::kTracks) {
    printf("result=%d\n", r->getTrackCount());
  } else {
    VideoFrame* f = r->getFrameAtTime(50 * kSecond, 0, 160, 90, 30);
    printf("result=%d\n", f != nullptr ? 0 : -1);
    if (f) {
      delete[] f->mData;
      delete f;
    }
  }
  printf("callms=%lld\n",
         static_cast<long long>(
             std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - called).count()));
  destroy_retriever(r);
  printf("ms=%lld\n",
         static_cast<long long>(
             std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count()));
  printf("peakkb=%ld\ndone=1\n", reltest::peakKb());
  fflush(stdout);
}

// Runs before main in the child: RP_DEADLINE_ROW is the row's index, RP_DEADLINE_URL its source.
struct ChildEntry {
  ChildEntry() {
    const char* row = getenv("RP_DEADLINE_ROW");
    const char* url = getenv("RP_DEADLINE_URL");
    if (row == nullptr || url == nullptr) return;
    runRow(kRows[atoi(row)], url);
    exit(0);
  }
} g_childEntry;

// --- the parent side ---

TEST(Deadlines, HangingSourcesEndWithinTheirDeadline) {
  test::FaultServer& server = test::FaultServer::get();
  ASSERT_TRUE(server.ok());
  for (int i = 0; i < static_cast<int>(sizeof kRows / sizeof kRows[0]); i++) {
    const Row& row = kRows[i];
    SCOPED_TRACE(row.what);
    std::string url = "http://127.0.0.1:" + std::to_string(server.port()) + "/" + row.path;
    std::vector<std::string> env = {"RP_DEADLINE_ROW=" + std::to_string(i), "RP_DEADLINE_URL=" + url};
    if (row.openMs[0]) env.push_back(std::string(kvplayer::kOpenTimeoutProperty) + "=" + row.openMs);
    if (row.frameMs[0]) env.push_back(std::string(kvplayer::kFrameTimeoutProperty) + "=" + row.frameMs);
    // The child's own bound only catches a hang far beyond the row's.
    reltest::ChildOutcome o =
        reltest::runBoundedChild({reltest::selfExe()}, env, static_cast<int>(row.maxSeconds) * 3, true);
    ASSERT_TRUE(o.finished) << "exit " << o.exitCode;
    EXPECT_EQ(o.exitCode, 0);  // a sanitizer's report fails the child
    ASSERT_EQ(o.values["done"], "1");
    double seconds = atol(o.values["ms"].c_str()) / 1000.0;
    long peakMb = atol(o.values["peakkb"].c_str()) / 1024;
    printf("%s: status %s, result %s, %.2f s, peak %ld MB\n", row.what, o.values["status"].c_str(),
           o.values["result"].c_str(), seconds, peakMb);
    EXPECT_GE(seconds, row.minSeconds);
    EXPECT_LE(seconds, row.maxSeconds);
    if (row.oneDeadlinePerCall) {
      printf("%s: setDataSource %s ms, the call %s ms\n", row.what, o.values["setms"].c_str(),
             o.values["callms"].c_str());
      EXPECT_LE(atol(o.values["setms"].c_str()), atol(row.openMs) + 500);
      EXPECT_LE(atol(o.values["callms"].c_str()), atol(row.frameMs) + 500);
    }
    if (RP_PEAK_MEANINGFUL) {
      EXPECT_LE(peakMb, kPeakLimitMb);
    }
  }
}

// Playlists within the bounds still open and give frames: a master playlist
// whose variants are media playlists (read whole and handed over from memory),
// locally and over http, and one nesting master playlists a few levels deep.
TEST(Deadlines, PlaylistsWithinTheBoundsOpen) {
  std::string dir = test::tempPath("_playlists");
  ASSERT_EQ(mkdir(dir.c_str(), 0700), 0);
  auto write = [&](const std::string& name, const std::string& text) {
    std::ofstream(dir + "/" + name) << text;
  };
  {
    std::ifstream in(test::media("dec_gop2_10s.ts"), std::ios::binary);
    std::ofstream out(dir + "/seg.ts", std::ios::binary);
    out << in.rdbuf();
  }
  const std::string master = "#EXTM3U\n#EXT-X-STREAM-INF:BANDWIDTH=300000\n";
  write("media.m3u8",
        "#EXTM3U\n#EXT-X-VERSION:3\n#EXT-X-TARGETDURATION:10\n#EXTINF:10.0,\nseg.ts\n#EXT-X-ENDLIST\n");
  write("master.m3u8", master + "media.m3u8\n" + master + "media.m3u8\n");
  write("nested3.m3u8", master + "master.m3u8\n");
  write("nested2.m3u8", master + "nested3.m3u8\n");
  test::FaultServer server(dir);
  ASSERT_TRUE(server.ok());
  const std::string host = "http://127.0.0.1:" + std::to_string(server.port()) + "/ok/";
  for (const std::string& source :
       {dir + "/master.m3u8", host + "master.m3u8", dir + "/nested2.m3u8", host + "nested2.m3u8"}) {
    SCOPED_TRACE(source);
    auto* r = static_cast<MediaMetadataRetrieverInterface*>(create_retriever());
    ASSERT_EQ(r->setDataSource(source.c_str(), nullptr), 0);
    EXPECT_GE(r->getTrackCount(), 1);
    VideoFrame* f = r->getFrameAtTime(2 * kSecond, 0, 160, 90, 30);
    EXPECT_NE(f, nullptr);
    if (f) {
      delete[] f->mData;
      delete f;
    }
    destroy_retriever(r);
  }
  for (const char* n : {"seg.ts", "media.m3u8", "master.m3u8", "nested2.m3u8", "nested3.m3u8"})
    unlink((dir + "/" + n).c_str());
  rmdir(dir.c_str());
}

// A request whose work item is held because its source was paused gives up at
// its deadline: it withdraws the item (nothing signals it later), fails with
// one log line, and the source serves again once started. Another source is
// served meanwhile.
TEST(Deadlines, HeldRequestOfAPausedSourceEndsAtItsDeadline) {
  setenv(kvplayer::kFrameTimeoutProperty, "1500", 1);
  std::string path = test::media("thumb60s.mp4");
  VideoThumbnailer held, other;
  ASSERT_EQ(held.OpenDecoder(path.c_str(), -1), 0);
  ASSERT_EQ(other.OpenDecoder(path.c_str(), -1), 0);
  held.decoder()->pauseDecoder();

  test::LogCapture log;
  std::atomic<int64_t> heldResult{1};
  std::atomic<double> heldSeconds{0};
  std::thread waiter([&] {
    auto start = Clock::now();
    image_data_struct image = {};
    heldResult = held.getOneFrameAtTime(&image, test::frameAt(30 * kSecond, 160, 90, true));
    heldSeconds = std::chrono::duration<double>(Clock::now() - start).count();
    delete[] image.buffer;
  });
  image_data_struct image = {};
  EXPECT_EQ(other.getOneFrameAtTime(&image, test::frameAt(20 * kSecond, 160, 90, true)), 0);
  delete[] image.buffer;
  waiter.join();
  EXPECT_EQ(heldResult.load(), -1);
  EXPECT_LT(heldSeconds.load(), 10.0);
  EXPECT_EQ(log.count("videothumbnailer", "given up after 1500 ms"), 1) << log.dump();

  // Nothing of the withdrawn item is left: once started, the source answers.
  held.decoder()->startDecoder();
  image = {};
  EXPECT_EQ(held.getOneFrameAtTime(&image, test::frameAt(30 * kSecond, 160, 90, true)), 0);
  delete[] image.buffer;
  unsetenv(kvplayer::kFrameTimeoutProperty);
}

// The properties: read at each use, a positive number of milliseconds, else 15 s.
TEST(Deadlines, PropertiesSetTheWaits) {
  struct Case {
    const char* value;
    int64_t ms;
  };
  const Case cases[] = {
      {nullptr, 15000},          {"2000", 2000}, {"0", 15000}, {"-5", 15000}, {"12x", 15000}, {"", 15000},
      {"999999999999", 86400000}};
  for (const Case& c : cases) {
    for (const char* name : {kvplayer::kOpenTimeoutProperty, kvplayer::kFrameTimeoutProperty}) {
      SCOPED_TRACE(std::string(name) + "=" + (c.value ? c.value : "(unset)"));
      if (c.value)
        setenv(name, c.value, 1);
      else
        unsetenv(name);
      EXPECT_EQ(kvplayer::timeoutMs(name), c.ms);
      int64_t left = kvplayer::deadlineFor(name) - kvplayer::monotonicUs();
      EXPECT_GT(left, c.ms * 1000 - kSecond);
      EXPECT_LE(left, c.ms * 1000);
      unsetenv(name);
    }
  }
}

}  // namespace

// Sources whose input stalls never hold the lanes of local files: with two more
// trickling network sources than there are decoder lanes, each waiting on a
// frame past what arrived, a frame of a local file is served at once.
TEST(Deadlines, TricklingSourcesLeaveLocalFilesTheirLanes) {
  setenv(kvplayer::kFrameTimeoutProperty, "4000", 1);
  test::FaultServer& server = test::FaultServer::get();
  ASSERT_TRUE(server.ok());
  const int slow = kvplayer::DecoderPool::laneCount() + 2;
  std::vector<std::thread> trickling;
  std::atomic<int> started{0};
  for (int i = 0; i < slow; i++)
    trickling.emplace_back([&] {
      auto* r = static_cast<MediaMetadataRetrieverInterface*>(create_retriever());
      if (r->setDataSource(server.url("slowat40", "rel_long_faststart.mp4").c_str(), nullptr) == 0) {
        started++;
        VideoFrame* f = r->getFrameAtTime(50 * kSecond, 0, 160, 90, 30);
        if (f) delete[] f->mData;
        delete f;
      }
      destroy_retriever(r);
    });
  // Until every trickling source's request is on a lane.
  for (int i = 0; i < 100 && started.load() < slow; i++)
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  std::this_thread::sleep_for(std::chrono::milliseconds(1000));
  auto start = Clock::now();
  auto* r = static_cast<MediaMetadataRetrieverInterface*>(create_retriever());
  ASSERT_EQ(r->setDataSource(test::media("small_h264.mp4").c_str(), nullptr), 0);
  VideoFrame* f = r->getFrameAtTime(1 * kSecond, 0, 160, 90, 30);
  double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  ASSERT_NE(f, nullptr);
  delete[] f->mData;
  delete f;
  destroy_retriever(r);
  printf("a local frame beside %d trickling sources: %.3f s\n", slow, seconds);
  EXPECT_LT(seconds, 1.5) << "a bound on starvation, far below the trickling requests' 4 s";
  for (std::thread& t : trickling) t.join();
  unsetenv(kvplayer::kFrameTimeoutProperty);
}

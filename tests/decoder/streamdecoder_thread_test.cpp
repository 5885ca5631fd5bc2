// The decoder thread: priorities, the destroy handshake, pausing, the
// key-frame probe and switching between decoders.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
}

#include "decoder/decoder_pool.h"
#include "decoder/streamdecoder.h"
#include "decoder/streamdecoder_internal.h"
#include "tests/common/test_support.h"
#include "tests/decoder/decoder_fixtures.h"

using kvplayer::StreamDecoder;

namespace {

constexpr const char* kTag = "streamdecoder";

std::mutex g_mutex;
std::vector<uint64_t> g_posted;
std::vector<std::pair<uint64_t, int>> g_done;  // (timeUs, outcome)
constexpr uint64_t kDestroyed = ~0ull;         // recorded for a destroy request

uint64_t recorded(const kvplayer::FrameWork& w) {
  return w.kind == kvplayer::WorkKind::kDestroy ? kDestroyed : static_cast<uint64_t>(w.request.timeUs);
}
void onPosted(const kvplayer::FrameWork& w, uint64_t) {
  std::lock_guard<std::mutex> l(g_mutex);
  g_posted.push_back(recorded(w));
}
void onDone(const kvplayer::FrameWork& w, kvplayer::WorkOutcome outcome) {
  std::lock_guard<std::mutex> l(g_mutex);
  g_done.emplace_back(recorded(w), outcome);
}

class DecoderThread : public ::testing::Test {
 protected:
  void SetUp() override {
    std::lock_guard<std::mutex> l(g_mutex);
    g_posted.clear();
    g_done.clear();
    kvplayer::setWorkPostedHook(onPosted);
    kvplayer::setWorkDoneHook(onDone);
  }
  void TearDown() override {
    kvplayer::setWorkPostedHook(nullptr);
    kvplayer::setWorkDoneHook(nullptr);
    kvplayer::setDecodePassHook(nullptr);
  }
  static std::vector<std::pair<uint64_t, int>> done() {
    std::lock_guard<std::mutex> l(g_mutex);
    return g_done;
  }
  static std::vector<uint64_t> posted() {
    std::lock_guard<std::mutex> l(g_mutex);
    return g_posted;
  }
  // Pauses the thread and waits until it sleeps with its codec context released.
  static void pauseAndSettle(StreamDecoder& d, test::LogCapture& log) {
    log.clear();
    d.pauseDecoder();
    d.setFrameWork(dectest::at(0), 2, nullptr);  // a wake-up that must not be served while paused
    dectest::waitUntil([&] { return log.contains(kTag, "s_decoder_pause"); });
  }
};

}  // namespace

TEST_F(DecoderThread, PreviewOvertakesQueuedSingleFramesWhichKeepTheirOrder) {
  test::LogCapture log;
  StreamDecoder d;
  ASSERT_EQ(0, d.open(test::media("small_h264.mp4").c_str(), -1));
  pauseAndSettle(d, log);
  dectest::Pending a, b, c;
  ASSERT_EQ(0, a.post(d, 1100000, 2));
  ASSERT_EQ(0, b.post(d, 2100000, 2));
  ASSERT_EQ(0, c.post(d, 3100000, 1));
  EXPECT_FALSE(a.isDone() || b.isDone() || c.isDone()) << "nothing is served while paused";
  d.startDecoder();
  a.wait();
  b.wait();
  c.wait();
  auto order = done();
  // The wake-up item (time 0, queued first at priority 2) comes after the preview too.
  ASSERT_EQ(4u, order.size());
  EXPECT_EQ(3100000u, order[0].first);
  EXPECT_EQ(0u, order[1].first);
  EXPECT_EQ(1100000u, order[2].first);
  EXPECT_EQ(2100000u, order[3].first);
  for (auto& o : order) EXPECT_EQ(kvplayer::kWorkFinished, o.second);
  std::vector<uint64_t> want = {0, 1100000, 2100000, 3100000};
  EXPECT_EQ(want, posted());
}

TEST_F(DecoderThread, DestroyOvertakesAllAndWakesItsWaiters) {
  test::LogCapture log;
  auto other = std::make_unique<StreamDecoder>();
  auto doomed = std::make_unique<StreamDecoder>();
  ASSERT_EQ(0, other->open(test::media("video8s.mp4").c_str(), -1));
  ASSERT_EQ(0, doomed->open(test::media("small_h264.mp4").c_str(), -1));
  pauseAndSettle(*other, log);
  doomed->pauseDecoder();
  {
    std::lock_guard<std::mutex> l(g_mutex);
    g_done.clear();
  }
  dectest::Pending a, b, c;
  ASSERT_EQ(0, a.post(*other, 1500000, 2));
  ASSERT_EQ(0, b.post(*doomed, 2500000, 2));
  ASSERT_EQ(0, c.post(*doomed, 3500000, 1));
  log.clear();
  // Destroying a paused decoder answers its held work; the other stays paused.
  std::thread t([&] { doomed.reset(); });
  b.wait();
  c.wait();
  t.join();
  EXPECT_TRUE(b.isDone() && c.isDone());
  EXPECT_FALSE(a.isDone());
  other->startDecoder();
  a.wait();
  auto order = done();
  // The doomed decoder's items are dropped, then the destroy request ends,
  // then the queued work of the other decoder (the wake-up item at 0 first).
  ASSERT_GE(order.size(), 4u);
  EXPECT_EQ(std::make_pair(uint64_t{3500000}, int{kvplayer::kWorkDropped}), order[0]);
  EXPECT_EQ(std::make_pair(uint64_t{2500000}, int{kvplayer::kWorkDropped}), order[1]);
  EXPECT_EQ(kDestroyed, order[2].first);
  EXPECT_EQ(1500000u, order.back().first);
  EXPECT_EQ(2, log.countExact(kTag, "destroy pNode_tmp")) << log.dump();
  EXPECT_EQ(1, log.countExact(kTag, "singal ~StreamDecoder"));
  EXPECT_EQ(0, log.count(kTag, "nTimeUs:2500000"));
  EXPECT_EQ(0, log.count(kTag, "nTimeUs:3500000"));
}

TEST_F(DecoderThread, RequestAheadInTheSameGopDoesNotSeek) {
  test::LogCapture log;
  StreamDecoder d;
  ASSERT_EQ(0, d.open(test::media("small_h264.mp4").c_str(), -1));
  ASSERT_EQ(0, dectest::request(d, 500000));
  log.clear();
  ASSERT_EQ(0, dectest::request(d, 1500000));
  EXPECT_EQ(1, log.countExact(kTag, "one Iframe")) << log.dump();
  EXPECT_EQ(0, log.countExact(kTag, "need_seek"));
  log.clear();
  ASSERT_EQ(0, dectest::request(d, 2500000));  // next GOP
  EXPECT_EQ(1, log.count(kTag, "diff Iframe,"));
  EXPECT_EQ(1, log.countExact(kTag, "need_seek"));
  AVFrame* f = nullptr;
  ASSERT_EQ(0, d.getFrame(1500000, &f, false));
  av_frame_free(&f);
}

TEST_F(DecoderThread, DescriptorSourceAlwaysSeeks) {
  int fd = ::open(test::media("small_h264.mp4").c_str(), O_RDONLY);
  ASSERT_GE(fd, 0);
  char text[128];
  long long len = lseek(fd, 0, SEEK_END);
  snprintf(text, sizeof(text), "fd:[%d:%d]:[0:-1]:[%lld:%lld]", fd, ~fd, len, ~len);
  {
    test::LogCapture log;
    StreamDecoder d;
    ASSERT_EQ(0, d.open(text, -1));
    ASSERT_EQ(0, dectest::request(d, 500000));
    log.clear();
    ASSERT_EQ(0, dectest::request(d, 1500000));
    EXPECT_EQ(1, log.countExact(kTag, "pFormatContext_Iframe is NULL")) << log.dump();
    EXPECT_EQ(1, log.countExact(kTag, "need_seek"));
    AVFrame* f = nullptr;
    ASSERT_EQ(0, d.getFrame(1500000, &f, false));
    av_frame_free(&f);
  }
  close(fd);
}

namespace {
std::atomic<int> g_pauseAtPass{-1};
std::atomic<bool> g_passReached{false};
StreamDecoder* g_pauseTarget = nullptr;
void pauseAtPass(const kvplayer::FrameWork&, int pass) {
  if (pass == g_pauseAtPass.load()) g_pauseTarget->pauseDecoder();
}
void holdUntilDestroying(const kvplayer::FrameWork& w, int pass) {
  if (pass != 20) return;
  g_passReached = true;
  dectest::waitUntil([&] { return w.pDecoderState->life.load() == kvplayer::DecoderLife::kEnding; });
}
}  // namespace

// Frame threads follow what a request decodes: a single jump one thread, an
// exact picture a second past its key frame at most 8 (no sooner on more; 6
// for H.264 above 1080p), one ten seconds past or a seek-bar step all the
// decoder may have; a request that wants more than the open codec has opens
// it again.
TEST_F(DecoderThread, RequestsOpenTheFrameThreadsTheirSpanIsWorth) {
  struct Step {
    uint64_t timeUs;
    int64_t nextUs;
    bool exact;
    kvplayer::FrameKind kind;
    int threads;  // 1, 6, 8 (at most the processors) or 0 for all
  };
  struct Run {
    const char* clip;
    std::vector<Step> steps;
  };
  using K = kvplayer::FrameKind;
  // dec_gop10.mp4: one key frame, at 0; rel_4k.mp4: 4K, ten frames from a key frame.
  const std::vector<Run> runs = {
      {"dec_gop10.mp4",
       {{1000000, -1, true, K::kSingle, 8},
        {9900000, -1, true, K::kSingle, 0},
        {2000000, -1, true, K::kSingle, 0}}},
      {"dec_gop10.mp4",
       {{5000000, -1, false, K::kSingle, 1},
        {1000000, -1, true, K::kSingle, 8},
        {2000000, 3000000, true, K::kSeekBar, 0},
        {2500000, -1, true, K::kSingle, 0}}},
      {"rel_4k.mp4", {{200000, -1, true, K::kSingle, 6}, {300000, 400000, true, K::kSeekBar, 0}}},
  };
  const int most = StreamDecoder::softwareThreadCount();
  for (const Run& run : runs) {
    StreamDecoder d;
    ASSERT_EQ(0, d.open(test::media(run.clip).c_str(), -1));
    for (const Step& s : run.steps) {
      SCOPED_TRACE(std::string(run.clip) + " " + std::to_string(s.timeUs));
      kvplayer::FrameRequest r = dectest::at(s.timeUs, !s.exact, s.kind);
      r.nextUs = s.nextUs;
      AVFrame* f = dectest::answerOf(d, r);
      ASSERT_NE(nullptr, f);
      av_frame_free(&f);
      pthread_mutex_lock(&d.decoderState()->mutex);
      const int threads = d.decoderState()->m_pVideoCodecContext->thread_count;
      pthread_mutex_unlock(&d.decoderState()->mutex);
      EXPECT_EQ(s.threads == 0 ? most : std::min(s.threads, most), threads);
    }
  }
}

TEST_F(DecoderThread, PauseWhileDecodingWakesTheWaiterAndReleasesTheContext) {
  test::LogCapture log;
  StreamDecoder d;
  ASSERT_EQ(0, d.open(test::media("dec_gop10.mp4").c_str(), -1));
  g_pauseTarget = &d;
  g_pauseAtPass = 40;
  kvplayer::setDecodePassHook(pauseAtPass);
  ASSERT_EQ(0, dectest::request(d, 9900000));
  dectest::waitUntil([&] { return log.contains(kTag, "s_decoder_pause"); });
  kvplayer::setDecodePassHook(nullptr);
  pthread_mutex_lock(&d.decoderState()->mutex);
  EXPECT_EQ(nullptr, d.decoderState()->m_pVideoCodecContext);
  pthread_mutex_unlock(&d.decoderState()->mutex);
  AVFrame* f = nullptr;
  EXPECT_EQ(-1, d.getFrame(9900000, &f, false)) << "the request ended early";
  EXPECT_GT(GetFifoLength(d.frameFifo()), 0) << "what was decoded is kept";
  // Resumes: the next request reopens a decoder and reaches its time.
  d.startDecoder();
  log.clear();
  ASSERT_EQ(0, dectest::request(d, 9900000));
  EXPECT_EQ(1, log.countExact(kTag, "new stream data"));
  ASSERT_EQ(0, d.getFrame(9900000, &f, false));
  av_frame_free(&f);
}

TEST_F(DecoderThread, DestroyWhileDecodingEndsTheRequestFirst) {
  auto d = std::make_unique<StreamDecoder>();
  ASSERT_EQ(0, d->open(test::media("dec_gop10.mp4").c_str(), -1));
  g_passReached = false;
  kvplayer::setDecodePassHook(holdUntilDestroying);
  dectest::Pending p;
  ASSERT_EQ(0, p.post(*d, 9900000, 2));
  dectest::waitUntil([] { return g_passReached.load(); });
  d.reset();
  EXPECT_TRUE(p.isDone()) << "the waiter was woken before the destructor returned";
  p.wait();
  auto order = done();
  ASSERT_EQ(2u, order.size());
  EXPECT_EQ(std::make_pair(uint64_t{9900000}, int{kvplayer::kWorkDropped}), order[0]);
  EXPECT_EQ(kDestroyed, order[1].first);
}

// Pause and start as callers may misuse them: on a decoder whose open failed,
// start without a pause, a thousand pause/start pairs from two threads while
// requests go on. Every call returns, and the decoder serves afterwards.
TEST_F(DecoderThread, PauseAndStartInAnyOrder) {
  {
    StreamDecoder failed;
    EXPECT_NE(0, failed.open(test::media("no_such_clip.mp4").c_str(), -1));
    failed.pauseDecoder();
    failed.startDecoder();
    failed.pauseDecoder();  // destroyed paused
  }
  StreamDecoder d;
  ASSERT_EQ(0, d.open(test::media("small_h264.mp4").c_str(), -1));
  d.startDecoder();
  ASSERT_EQ(0, dectest::request(d, 500000));
  auto toggle = [&] {
    for (int i = 0; i < 1000; i++) {
      d.pauseDecoder();
      d.startDecoder();
    }
  };
  std::thread a(toggle), b(toggle);
  // Each request is answered: held while paused, or ended early by a pause.
  for (uint64_t t : {1000000ull, 3000000ull, 1500000ull}) EXPECT_EQ(0, dectest::request(d, t));
  a.join();
  b.join();
  // Both threads ended with a start.
  ASSERT_EQ(0, dectest::request(d, 2500000));
  AVFrame* f = nullptr;
  EXPECT_EQ(0, d.getFrame(2500000, &f, false));
  av_frame_free(&f);
}

TEST_F(DecoderThread, AlternatingDecodersSwitchCodecContexts) {
  test::LogCapture log;
  StreamDecoder a, b;
  ASSERT_EQ(0, a.open(test::media("small_h264.mp4").c_str(), -1));
  ASSERT_EQ(0, b.open(test::media("video8s.mp4").c_str(), -1));
  log.clear();
  ASSERT_EQ(0, dectest::request(a, 500000));
  ASSERT_EQ(0, dectest::request(b, 500000));
  ASSERT_EQ(0, dectest::request(a, 1000000));
  ASSERT_EQ(0, dectest::request(a, 3000000));
  EXPECT_EQ(3, log.countExact(kTag, "new stream data")) << log.dump();
  EXPECT_EQ(3, log.countExact(kTag, "use soft codec"));
  AVFrame* fa = nullptr;
  AVFrame* fb = nullptr;
  ASSERT_EQ(0, a.getFrame(1000000, &fa, false));
  ASSERT_EQ(0, b.getFrame(500000, &fb, false));
  EXPECT_EQ(320, fa->width);
  EXPECT_EQ(640, fb->width);
  av_frame_free(&fa);
  av_frame_free(&fb);
}

TEST_F(DecoderThread, ConcurrentCallersOfSeveralDecoders) {
  const char* clips[] = {"small_h264.mp4", "video8s.mp4", "dec_gop2.mp4"};
  std::vector<std::thread> threads;
  std::atomic<int> found{0};
  for (const char* clip : clips) {
    threads.emplace_back([clip, &found] {
      StreamDecoder d;
      if (d.open(test::media(clip).c_str(), -1) != 0) return;
      for (uint64_t t : {300000ull, 1700000ull, 900000ull, 2500000ull}) {
        if (dectest::request(d, t, t % 2 ? 1 : 2) != 0) continue;
        AVFrame* f = nullptr;
        if (d.getFrame(t, &f, true) == 0) found++;
        av_frame_free(&f);
      }
      d.setFrameWork(dectest::at(3500000), 1, nullptr);  // fire and forget, then destroy
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(12, found.load());
}

// The lanes run while decoders live: the first open starts them, the end of the
// last decoder joins them, the lane of a source whose input may stall too; a
// decoder opened afterwards starts them again. (The first round also starts the
// frame memory's releaser, a thread for the process.)
TEST_F(DecoderThread, LanesEndWithTheLastDecoder) {
  int before = test::settledThreadCount();
  for (int round = 0; round < 3; round++) {
    {
      StreamDecoder local, stalling;
      ASSERT_EQ(0, local.open(test::media("small_h264.mp4").c_str(), -1));
      ASSERT_EQ(0, stalling.open(test::media("video8s.mp4").c_str(), -1));
      EXPECT_EQ(before + kvplayer::DecoderPool::laneCount(), test::threadCount());
      stalling.decoderState()->mayBlock = true;
      EXPECT_EQ(0, dectest::request(local, 500000));
      EXPECT_EQ(0, dectest::request(stalling, 1500000));
      EXPECT_GE(test::threadCount(), before + kvplayer::DecoderPool::laneCount() + 1) << "a lane of its own";
    }
    if (round == 0) before = test::settledThreadCount();
    EXPECT_EQ(before, test::settledThreadCount()) << "round " << round;
  }
}

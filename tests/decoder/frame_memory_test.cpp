// Frame memory of the process: one budget over every source's frame cache
// (least recently used source first, a lone source as before, a frame larger
// than the budget), and the recycled picture buffers (right layout for each
// format and size, never one still referenced, released when idle).
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <atomic>
#include <cmath>
#include <condition_variable>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/imgutils.h>
#include <libavutil/pixdesc.h>
}

#include "decoder/frame_memory.h"
#include "decoder/streamdecoder.h"
#include "decoder/streamdecoder_internal.h"
#include "tests/common/test_support.h"
#include "tests/decoder/decoder_fixtures.h"

using kvplayer::StreamDecoder;

namespace {

using dectest::Reference;

// A cache node of small_h264.mp4 (320x240 yuv420p).
constexpr int64_t kNode = 320 * 240 * 3 / 2 + 16;
constexpr int64_t kDefaultBudget = 314572800;

// Sets the budget for a scope; also records the most the budget ever held,
// sampled at every decoding pass of every source.
std::atomic<int64_t> g_most{0};
void sampleBudget(const kvplayer::FrameWork&, int) {
  int64_t s = kvplayer::budgetedFrameBytes();
  int64_t m = g_most.load();
  while (s > m && !g_most.compare_exchange_weak(m, s)) {
  }
}

class BudgetScope {
 public:
  explicit BudgetScope(int64_t bytes) {
    kvplayer::setFrameBudget(bytes);
    g_most = 0;
    kvplayer::setDecodePassHook(sampleBudget);
  }
  ~BudgetScope() {
    kvplayer::setDecodePassHook(nullptr);
    kvplayer::setFrameBudget(kDefaultBudget);
  }
};

std::vector<uint64_t> keysOf(StreamDecoder& d) {
  std::vector<uint64_t> keys;
  for (auto& kv : dectest::frameKeys(d.frameFifo())) keys.push_back(kv.first);
  return keys;
}

// Lowest PSNR over the planes of two pictures of the same format and size.
double planesPsnr(const AVFrame* a, const AVFrame* b) {
  const AVPixelFormat fmt = static_cast<AVPixelFormat>(a->format);
  const AVPixFmtDescriptor* desc = av_pix_fmt_desc_get(fmt);
  double worst = INFINITY;
  for (int p = 0; p < av_pix_fmt_count_planes(fmt); p++) {
    int rowBytes = av_image_get_linesize(fmt, a->width, p);
    int rows = p == 1 || p == 2 ? AV_CEIL_RSHIFT(a->height, desc->log2_chroma_h) : a->height;
    std::vector<uint8_t> pa, pb;
    for (int y = 0; y < rows; y++) {
      pa.insert(pa.end(), a->data[p] + y * a->linesize[p], a->data[p] + y * a->linesize[p] + rowBytes);
      pb.insert(pb.end(), b->data[p] + y * b->linesize[p], b->data[p] + y * b->linesize[p] + rowBytes);
    }
    worst = std::min(worst, test::psnr(pa.data(), pb.data(), pa.size()));
  }
  return worst;
}

// The buffer of `f` holds every plane it points to, at the codec's alignment.
void expectPlanesInside(const AVFrame* f) {
  ASSERT_NE(nullptr, f->buf[0]);
  const AVPixelFormat fmt = static_cast<AVPixelFormat>(f->format);
  const AVPixFmtDescriptor* desc = av_pix_fmt_desc_get(fmt);
  const uint8_t* begin = f->buf[0]->data;
  const uint8_t* end = begin + f->buf[0]->size;
  for (int p = 0; p < av_pix_fmt_count_planes(fmt); p++) {
    int rows = p == 1 || p == 2 ? AV_CEIL_RSHIFT(f->height, desc->log2_chroma_h) : f->height;
    EXPECT_GE(f->linesize[p], av_image_get_linesize(fmt, f->width, p)) << "plane " << p;
    EXPECT_EQ(0, f->linesize[p] % 16) << "plane " << p;
    EXPECT_EQ(0u, reinterpret_cast<uintptr_t>(f->data[p]) % 16) << "plane " << p;
    EXPECT_GE(f->data[p], begin);
    EXPECT_LE(f->data[p] + static_cast<ptrdiff_t>(f->linesize[p]) * rows, end) << "plane " << p;
  }
}

// Clips made by this test process, removed when it ends.
struct MadeClips {
  std::mutex m;
  std::map<std::string, std::string> paths;
  ~MadeClips() {
    for (auto& kv : paths)
      if (!kv.second.empty()) unlink(kv.second.c_str());
  }
};

// A clip made with the ffmpeg CLI, once per process.
std::string makeClip(const std::string& name, const std::string& args) {
  static MadeClips made;
  std::lock_guard<std::mutex> lock(made.m);
  auto it = made.paths.find(name);
  if (it != made.paths.end()) return it->second;
  std::string path = test::tempPath("_" + name);
  std::string cmd = "ffmpeg -hide_banner -loglevel error -nostdin -y " + args + " '" + path + "'";
  if (test::run(cmd) != 0) {
    unlink(path.c_str());
    path.clear();
  }
  made.paths[name] = path;
  return path;
}

std::string x264Clip(const std::string& name, const std::string& size, const std::string& pixFmt) {
  return makeClip(name, "-f lavfi -i testsrc2=size=" + size +
                            ":rate=25:duration=1 -c:v libx264 -preset veryfast -threads 1 -g 25 -pix_fmt " +
                            pixFmt);
}

// Two sizes one after the other in one MPEG-TS stream (the decoder meets a new sequence header).
std::string switchClip() {
  std::string a =
      makeClip("switch_a.ts",
               "-f lavfi -i testsrc2=size=320x240:rate=25:duration=1 -c:v libx264 -preset veryfast "
               "-threads 1 -g 25 -pix_fmt yuv420p -f mpegts");
  std::string b =
      makeClip("switch_b.ts",
               "-f lavfi -i testsrc2=size=176x144:rate=25:duration=1 -c:v libx264 -preset veryfast "
               "-threads 1 -g 25 -pix_fmt yuv420p -f mpegts -output_ts_offset 1.2");
  if (a.empty() || b.empty()) return "";
  return makeClip("switch.ts", "-i 'concat:" + a + "|" + b + "' -c copy -f mpegts");
}

}  // namespace

TEST(FrameBudget, DefaultIsTheProcessBudget) {
  EXPECT_EQ(kDefaultBudget, kvplayer::frameBudget());
  EXPECT_EQ(kDefaultBudget, kvplayer::frameCacheLimit());
}

// The child side of SystemPropertySetsIt, in a fresh process (the property is
// read once per process); skipped when the suite runs.
TEST(FrameBudget, PropertyChild) {
  const char* want = getenv("RP_BUDGET_EXPECT");
  if (want == nullptr) GTEST_SKIP() << "run by SystemPropertySetsIt";
  EXPECT_EQ(atoll(want), kvplayer::frameBudget());
  EXPECT_EQ(atoll(want), kvplayer::frameCacheLimit());
}

TEST(FrameBudget, SystemPropertySetsIt) {
  char self[4096];
  ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
  ASSERT_GT(n, 0);
  self[n] = '\0';
  struct Case {
    const char* value;
    int64_t budget;
  } cases[] = {{"1000000", 1000000}, {"junk", kDefaultBudget}, {"0", kDefaultBudget}, {"-5", kDefaultBudget}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value);
    // `env`: the property's name is no shell variable name. A cross build's
    // program runs under its emulator.
    std::string cmd = std::string("env 'thumbnailer.frame.budget=") + c.value +
                      "' RP_BUDGET_EXPECT=" + std::to_string(c.budget) + " " + test::emulatorPrefix() + self +
                      " --gtest_filter=FrameBudget.PropertyChild >/dev/null 2>&1";
    EXPECT_EQ(0, test::run(cmd));
  }
}

TEST(FrameBudget, HoldsAcrossThreeSourcesFillingTheirCaches) {
  const int64_t budget = 30 * kNode;
  BudgetScope scope(budget);
  StreamDecoder d[3];
  for (StreamDecoder& x : d) ASSERT_EQ(0, x.open(test::media("small_h264.mp4").c_str(), -1));
  // Side by side on the decoder threads, each 40 frames (more than the budget for all three).
  std::vector<std::thread> callers;
  std::atomic<int> delivered{0};
  for (StreamDecoder& x : d)
    callers.emplace_back([&x, &delivered] {
      if (dectest::request(x, 3900000) != 0) return;
      AVFrame* f = nullptr;
      if (x.getFrame(3900000, &f, false) == 0) delivered++;
      av_frame_free(&f);
    });
  for (std::thread& t : callers) t.join();
  EXPECT_EQ(3, delivered.load()) << "each request's frame reached its caller";
  EXPECT_GT(g_most.load(), budget / 2);
  EXPECT_LE(g_most.load(), budget);
  EXPECT_LE(kvplayer::budgetedFrameBytes(), budget);
  int64_t sum = 0;
  for (StreamDecoder& x : d) sum += GetFifoSize(x.frameFifo());
  EXPECT_EQ(sum, kvplayer::cachedFrameBytes());
}

TEST(FrameBudget, LeastRecentlyUsedSourceLosesFramesFirst) {
  BudgetScope scope(30 * kNode);
  StreamDecoder a, b, c;
  for (StreamDecoder* x : {&a, &b, &c}) ASSERT_EQ(0, x->open(test::media("small_h264.mp4").c_str(), -1));
  ASSERT_EQ(0, dectest::request(a, 1900000));
  const std::vector<uint64_t> aFull = keysOf(a);
  ASSERT_EQ(20u, aFull.size());
  ASSERT_EQ(0, dectest::request(b, 1900000));
  // Room for b came from a, the source used longest ago, its smallest keys first.
  std::vector<uint64_t> aKept = keysOf(a);
  EXPECT_EQ(keysOf(b), aFull) << "b kept every frame";
  ASSERT_EQ(10u, aKept.size());
  EXPECT_TRUE(std::equal(aKept.begin(), aKept.end(), aFull.end() - 10));
  // A hit makes a the most recent: c's room now comes from b, down to its
  // newest frame, before a loses more.
  AVFrame* f = nullptr;
  ASSERT_EQ(0, a.getFrame(1900000, &f, false));
  av_frame_free(&f);
  ASSERT_EQ(0, dectest::request(c, 1900000));
  EXPECT_EQ(std::vector<uint64_t>{1900000}, keysOf(b));
  std::vector<uint64_t> aAfter = keysOf(a);
  ASSERT_EQ(9u, aAfter.size());
  EXPECT_TRUE(std::equal(aAfter.begin(), aAfter.end(), aFull.end() - 9));
  EXPECT_EQ(aFull, keysOf(c));
  EXPECT_LE(g_most.load(), 30 * kNode);
}

TEST(FrameBudget, OneSourceEvictsAsBefore) {
  // Alone, and beside another open source whose cache is empty.
  for (bool beside : {false, true}) {
    SCOPED_TRACE(beside ? "beside an empty source" : "alone");
    BudgetScope scope(10 * kNode);
    std::unique_ptr<StreamDecoder> other;
    if (beside) {
      other.reset(new StreamDecoder);
      ASSERT_EQ(0, other->open(test::media("small_h264.mp4").c_str(), -1));
    }
    StreamDecoder d;
    ASSERT_EQ(0, d.open(test::media("small_h264.mp4").c_str(), -1));
    ASSERT_EQ(0, dectest::request(d, 3900000));
    std::vector<uint64_t> keys = keysOf(d);
    ASSERT_EQ(10u, keys.size());
    EXPECT_EQ(3000000u, keys.front()) << "the smallest keys were evicted";
    EXPECT_EQ(3900000u, keys.back());
    EXPECT_LE(g_most.load(), 10 * kNode);
  }
}

TEST(FrameBudget, FrameLargerThanTheBudgetIsDeliveredThenLeaves) {
  const int64_t budget = kNode / 2;
  BudgetScope scope(budget);
  StreamDecoder other, d;
  // 320x240 with one reference: the simplest decoder, which runs whatever the
  // budget (a stream keeping more pictures than the budget holds is refused).
  const std::string clip = test::media("needs_ref1.mp4");
  ASSERT_EQ(0, other.open(clip.c_str(), -1));
  ASSERT_EQ(0, d.open(clip.c_str(), -1));
  ASSERT_EQ(0, dectest::request(other, 500000));
  ASSERT_EQ(0, dectest::request(d, 1000000));
  EXPECT_TRUE(IsFifoEmpty(other.frameFifo())) << "the other source made room";
  AVFrame* f = nullptr;
  ASSERT_EQ(0, d.getFrame(1000000, &f, false));
  Reference ref(clip);
  const AVFrame* want = ref.at(f->pts);
  ASSERT_NE(nullptr, want);
  EXPECT_GE(planesPsnr(f, want), 60.0);
  av_frame_free(&f);
  EXPECT_LE(kvplayer::budgetedFrameBytes(), budget) << "within the budget once delivered";
}

TEST(FramePool, BuffersNeverHandedOutWhileReferenced) {
  // Frame threads take buffers while another thread holds and releases frames.
  const std::string path = test::media("small_h264.mp4");
  Reference ref(path);
  test::VideoInput in(path, 4, kvplayer::usePooledBuffers);
  ASSERT_TRUE(in.ok());
  AVFormatContext* fmt = in.fmt;
  AVCodecContext* ctx = in.ctx;
  const int idx = in.index;
  ASSERT_TRUE(ctx->active_thread_type & FF_THREAD_FRAME);
  const kvplayer::FramePoolStats before = kvplayer::framePoolStats();

  // The frames this test holds, by buffer start and end; checked on every new frame.
  std::mutex m;
  std::condition_variable cv;
  std::deque<AVFrame*> held;
  std::map<const uint8_t*, const uint8_t*> live;
  bool finished = false;
  std::atomic<int> overlaps{0};
  std::thread releaser([&] {
    std::unique_lock<std::mutex> lock(m);
    for (;;) {
      // Keeps the last five frames, releasing the older ones on this thread.
      cv.wait(lock, [&] { return finished || held.size() > 5; });
      if (held.empty() && finished) return;
      AVFrame* f = held.front();
      held.pop_front();
      live.erase(f->buf[0]->data);
      lock.unlock();
      av_frame_free(&f);
      lock.lock();
    }
  });
  int frames = 0;
  auto take = [&](AVFrame* f) {
    frames++;
    EXPECT_TRUE(kvplayer::isPooledFrame(f));
    EXPECT_EQ(AV_PIX_FMT_YUV420P, f->format);
    expectPlanesInside(f);
    const AVFrame* want = ref.at(f->pts);
    EXPECT_TRUE(want != nullptr && planesPsnr(f, want) >= 60.0) << "pts " << f->pts;
    AVFrame* mine = av_frame_clone(f);
    std::lock_guard<std::mutex> lock(m);
    const uint8_t* b = mine->buf[0]->data;
    const uint8_t* e = b + mine->buf[0]->size;
    for (auto& kv : live)
      if (b < kv.second && kv.first < e) overlaps++;
    live[b] = e;
    held.push_back(mine);
    cv.notify_one();
  };
  AVPacket* pkt = av_packet_alloc();
  AVFrame* f = av_frame_alloc();
  while (av_read_frame(fmt, pkt) >= 0) {
    if (pkt->stream_index == idx && avcodec_send_packet(ctx, pkt) >= 0)
      while (avcodec_receive_frame(ctx, f) >= 0) {
        take(f);
        av_frame_unref(f);
      }
    av_packet_unref(pkt);
  }
  avcodec_send_packet(ctx, nullptr);
  while (avcodec_receive_frame(ctx, f) >= 0) {
    take(f);
    av_frame_unref(f);
  }
  {
    std::lock_guard<std::mutex> lock(m);
    finished = true;
    cv.notify_one();
  }
  releaser.join();
  av_frame_free(&f);
  av_packet_free(&pkt);
  in.close();  // the decoder's own references go before the pool is counted
  EXPECT_EQ(static_cast<int>(ref.size()), frames);
  EXPECT_EQ(0, overlaps.load()) << "a buffer still referenced was handed out again";
  const kvplayer::FramePoolStats after = kvplayer::framePoolStats();
  EXPECT_GT(after.reused, before.reused) << "released buffers came back";
  EXPECT_EQ(before.inUse, after.inUse) << "every buffer returned";
}

TEST(FramePool, EachFormatAndSizeGetsItsOwnLayout) {
  struct Case {
    const char* name;
    std::string path;
    AVPixelFormat format;
    std::vector<uint64_t> times;
  } cases[] = {
      {"4:2:0", test::media("small_h264.mp4"), AV_PIX_FMT_YUV420P, {200000, 900000}},
      {"odd 4:2:0",
       makeClip("odd.mkv",
                "-f lavfi -i testsrc2=size=321x241:rate=25:duration=1 -c:v ffv1 "
                "-threads 1 -pix_fmt yuv420p"),
       AV_PIX_FMT_YUV420P,
       {200000, 900000}},
      {"odd 4:4:4", x264Clip("odd444.mp4", "319x237", "yuv444p"), AV_PIX_FMT_YUV444P, {200000, 900000}},
      {"10-bit 4:2:0",
       x264Clip("ten.mp4", "320x240", "yuv420p10le"),
       AV_PIX_FMT_YUV420P10LE,
       {200000, 900000}},
      {"4:2:2", x264Clip("422.mp4", "320x240", "yuv422p"), AV_PIX_FMT_YUV422P, {200000, 900000}},
      {"10-bit 4:2:2",
       x264Clip("ten422.mp4", "320x240", "yuv422p10le"),
       AV_PIX_FMT_YUV422P10LE,
       {200000, 900000}},
      {"size switch", switchClip(), AV_PIX_FMT_YUV420P, {600000, 1500000, 300000, 1900000}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_FALSE(c.path.empty()) << "clip not made";
    Reference ref(c.path);
    ASSERT_GT(ref.size(), 0u);
    StreamDecoder d;
    ASSERT_EQ(0, d.open(c.path.c_str(), -1));
    std::map<int, int> widths;
    for (uint64_t t : c.times) {
      SCOPED_TRACE(t);
      ASSERT_EQ(0, dectest::request(d, t));
      AVFrame* f = nullptr;
      ASSERT_EQ(0, d.getFrame(t, &f, false));
      EXPECT_TRUE(kvplayer::isPooledFrame(f));
      EXPECT_EQ(c.format, f->format);
      expectPlanesInside(f);
      const AVFrame* want = ref.at(f->pts);
      ASSERT_NE(nullptr, want) << "pts " << f->pts;
      EXPECT_EQ(want->width, f->width);
      EXPECT_EQ(want->height, f->height);
      EXPECT_GE(planesPsnr(f, want), 60.0);
      widths[f->width]++;
      av_frame_free(&f);
    }
    if (std::string(c.name) == "size switch") {
      EXPECT_EQ(2u, widths.size()) << "both sizes were decoded";
    }
  }
}

TEST(FramePool, IdleMemoryIsGivenBack) {
  const int64_t budget = 30 * kNode;
  BudgetScope scope(budget);
  kvplayer::setIdleReleaseDelayMs(600000);
  int64_t reusedBefore;
  {
    // A closed source's frames return to the pool, within the budget.
    StreamDecoder a;
    ASSERT_EQ(0, a.open(test::media("small_h264.mp4").c_str(), -1));
    ASSERT_EQ(0, dectest::request(a, 1900000));
  }
  EXPECT_GT(kvplayer::idleFrameBytes(), 10 * kNode);
  EXPECT_LE(kvplayer::budgetedFrameBytes(), budget);
  reusedBefore = kvplayer::framePoolStats().reused;
  {
    // The next source decodes into them; the cache takes the room from them as it grows.
    StreamDecoder b;
    ASSERT_EQ(0, b.open(test::media("small_h264.mp4").c_str(), -1));
    ASSERT_EQ(0, dectest::request(b, 3900000));
    EXPECT_GT(kvplayer::framePoolStats().reused, reusedBefore);
    EXPECT_LE(g_most.load(), budget);
    EXPECT_LE(kvplayer::budgetedFrameBytes(), budget);
  }
  EXPECT_GT(kvplayer::idleFrameBytes(), 0);
  // Idle for the delay: all of it goes back to the system.
  kvplayer::setIdleReleaseDelayMs(100);
  dectest::waitUntil([] { return kvplayer::idleFrameBytes() == 0; });
  EXPECT_EQ(0, kvplayer::framePoolStats().idle);
  kvplayer::setIdleReleaseDelayMs(2000);
}

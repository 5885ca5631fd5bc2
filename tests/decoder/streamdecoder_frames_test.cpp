// StreamDecoder frame cache: 100 ms slots and exact keys, frames equal to a
// plain libav decode, the frames at the end of a file, the byte limit, broken
// packets, and the caller's own frame reference.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <map>
#include <string>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/imgutils.h>
}

#include "decoder/frame_memory.h"
#include "decoder/streamdecoder.h"
#include "decoder/streamdecoder_internal.h"
#include "tests/common/test_support.h"
#include "tests/decoder/decoder_fixtures.h"

using kvplayer::StreamDecoder;

namespace {

using dectest::Reference;

constexpr const char* kTag = "streamdecoder";

// True when both frames hold the same YUV 4:2:0 picture, byte for byte.
bool samePicture(const AVFrame* a, const AVFrame* b) {
  if (a->width != b->width || a->height != b->height || a->format != b->format) return false;
  for (int p = 0; p < 3; p++) {
    int w = p ? (a->width + 1) / 2 : a->width;
    int h = p ? (a->height + 1) / 2 : a->height;
    for (int y = 0; y < h; y++)
      if (memcmp(a->data[p] + y * a->linesize[p], b->data[p] + y * b->linesize[p], w) != 0) return false;
  }
  return true;
}

int64_t ptsOfSeconds(StreamDecoder& d, double s) {
  AVStream* st = d.getCtx()->streams[d.getVideoIndex()];
  return static_cast<int64_t>(s * st->time_base.den / st->time_base.num + 0.5);
}

// The answer an exact request at `timeUs` left in the cache: the frame at
// `seconds`, the full decode's picture byte for byte.
void expectAnswer(StreamDecoder& d, const Reference& ref, uint64_t timeUs, double seconds) {
  AVFrame* f = nullptr;
  ASSERT_EQ(0, d.getAnswer(timeUs, &f));
  EXPECT_EQ(ptsOfSeconds(d, seconds), f->pts);
  const AVFrame* want = ref.at(f->pts);
  EXPECT_TRUE(want != nullptr && samePicture(f, want));
  av_frame_free(&f);
}

// A seek-bar step posted with its likely next time, as the frame service
// posts it; the answer is checked against the full decode.
void expectStep(StreamDecoder& d, const Reference& ref, const kvplayer::FrameRequest& r, double seconds) {
  AVFrame* f = dectest::answerOf(d, r);
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(ptsOfSeconds(d, seconds), f->pts);
  const AVFrame* want = ref.at(f->pts);
  EXPECT_TRUE(want != nullptr && samePicture(f, want));
  av_frame_free(&f);
}

// Runs `steps` on a fresh decoder of each noisy B-frame clip (closed, one-second
// and open groups of pictures), with the clip's full decode to compare against.
template <typename Steps>
void onNoisyStepClips(Steps steps) {
  for (const char* name : {"ft_noisy_b.mp4", "ft_noisy_b_g1.mp4", "ft_noisy_b_open.mp4"}) {
    SCOPED_TRACE(name);
    std::string clip = test::media(name);
    Reference ref(clip);
    StreamDecoder d;
    ASSERT_EQ(0, d.open(clip.c_str(), -1));
    steps(d, ref);
  }
}

void expectStep(StreamDecoder& d, const Reference& ref, uint64_t timeUs, int64_t nextUs, double seconds) {
  kvplayer::FrameRequest r = dectest::at(timeUs, false, kvplayer::FrameKind::kSeekBar);
  r.nextUs = nextUs;
  expectStep(d, ref, r, seconds);
}

}  // namespace

// Frames every 40 ms. A request between slots stores the first frame of each
// 100 ms slot under the slot, and the frame shown at the time (the last one at
// or before it: 1.00 s for 1.03 s) under the time; it ends at the first frame
// after the time.
TEST(StreamDecoderFrames, RequestBetweenSlotsStoresRoundedSlots) {
  test::LogCapture log;
  StreamDecoder d;
  ASSERT_EQ(0, d.open(test::media("small_h264.mp4").c_str(), -1));
  ASSERT_EQ(0, dectest::request(d, 1030000));
  auto keys = dectest::frameKeys(d.frameFifo());
  std::map<uint64_t, int64_t> byKey(keys.begin(), keys.end());
  ASSERT_EQ(keys.size(), byKey.size()) << "one frame per key";
  ASSERT_TRUE(byKey.count(1000000));
  ASSERT_TRUE(byKey.count(1030000));
  EXPECT_EQ(ptsOfSeconds(d, 0.96), byKey[1000000]);
  EXPECT_EQ(ptsOfSeconds(d, 1.00), byKey[1030000]);
  EXPECT_EQ(1030000u, keys.back().first) << "the request ends at the 1.04 s frame";
  AVFrame* f = nullptr;
  ASSERT_EQ(0, d.getAnswer(1030000, &f));
  EXPECT_EQ(ptsOfSeconds(d, 1.00), f->pts);
  av_frame_free(&f);
  EXPECT_NE(0, d.getAnswer(1000000, &f)) << "a slot is no answer";
  EXPECT_EQ(1, log.count(kTag, "timestamp:"));
}

// On a slot: the slot's first frame (0.96 s) is kept under it, and the frame
// at exactly 1.00 s is the answer, under the same key.
TEST(StreamDecoderFrames, RequestOnASlotMatchesExactly) {
  StreamDecoder d;
  ASSERT_EQ(0, d.open(test::media("small_h264.mp4").c_str(), -1));
  ASSERT_EQ(0, dectest::request(d, 1000000));
  auto keys = dectest::frameKeys(d.frameFifo());
  ASSERT_FALSE(keys.empty());
  EXPECT_EQ(1000000u, keys.back().first);
  AVFrame* f = nullptr;
  ASSERT_EQ(0, d.getAnswer(1000000, &f));
  EXPECT_EQ(ptsOfSeconds(d, 1.00), f->pts);
  av_frame_free(&f);
}

// An exact request deep in one long group of pictures (750 frames after the
// only key frame before it) is decoded to its frame on a fresh decoder: the
// pass bound counts only passes that bring no later frame.
TEST(StreamDecoderFrames, ExactFrameDeepInALongGroupOfPictures) {
  std::string clip = test::media("dec_gop_long.mp4");
  Reference ref(clip);
  StreamDecoder d;
  ASSERT_EQ(0, d.open(clip.c_str(), -1));
  ASSERT_EQ(0, dectest::request(d, 30000000, 2, false));
  expectAnswer(d, ref, 30000000, 30.00);
}

TEST(StreamDecoderFrames, FramesEqualAPlainDecode) {
  std::string clip = test::media("video8s.mp4");
  Reference ref(clip);
  StreamDecoder d;
  ASSERT_EQ(0, d.open(clip.c_str(), -1));
  // The frame shown at the time: inside a GOP, on a key frame, after a
  // backward jump, and the last frame (which the decoder only gives up when
  // drained at the end of the input), also past it.
  struct Case {
    uint64_t timeUs;
    double expectSeconds;
  } cases[] = {{5500000, 5.48}, {4000000, 4.00}, {1030000, 1.00}, {7960000, 7.96}, {7999000, 7.96}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.timeUs);
    ASSERT_EQ(0, dectest::request(d, c.timeUs));
    expectAnswer(d, ref, c.timeUs, c.expectSeconds);
  }
}

// An exact request whose waiter takes its answer (a thumbnail, a seek-bar
// step) keeps only that answer, under its time: the frames it decodes past on
// the way (a whole group of pictures here) go back at once, so the budget
// counts one picture, not seven seconds of slots. A cache keeps two answers,
// the smallest key going first.
TEST(StreamDecoderFrames, AnsweredRequestsKeepOnlyTheirAnswers) {
  std::string clip = test::media("ft_noisy_b.mp4");
  StreamDecoder d;
  ASSERT_EQ(0, d.open(clip.c_str(), -1));
  int64_t frameBytes = 0;
  auto answered = [&](int64_t timeUs) {
    kvplayer::FrameRequest rq;
    rq.timeUs = timeUs;
    rq.exact = true;
    AVFrame* answer = dectest::answerOf(d, rq);
    EXPECT_NE(nullptr, answer);
    if (answer == nullptr) return;
    EXPECT_EQ(ptsOfSeconds(d, timeUs / 1e6), answer->pts);
    frameBytes = av_image_get_buffer_size(static_cast<AVPixelFormat>(answer->format), answer->width,
                                          answer->height, 1);
    av_frame_free(&answer);
  };
  auto answerKeys = [&] {
    std::vector<uint64_t> keys;
    kvplayer::Fifo* cache = d.frameFifo();
    pthread_mutex_lock(&cache->mutex);
    for (kvplayer::FifoNode* n = cache->head; n; n = n->next) {
      EXPECT_TRUE(static_cast<kvplayer::FrameFifoData*>(n->data)->answer) << "key " << n->flag;
      keys.push_back(n->flag);
    }
    pthread_mutex_unlock(&cache->mutex);
    EXPECT_EQ(static_cast<int64_t>(keys.size()) * (frameBytes + 16), kvplayer::cachedFrameBytes());
    return keys;
  };
  answered(7000000);
  EXPECT_EQ(std::vector<uint64_t>({7000000}), answerKeys());
  AVFrame* f = nullptr;
  ASSERT_EQ(0, d.getAnswer(7000000, &f)) << "the same request again is answered from the cache";
  av_frame_free(&f);
  answered(2000000);
  answered(3000000);
  EXPECT_EQ(std::vector<uint64_t>({3000000, 7000000}), answerKeys());
}

// A picture's jump keeps the key frame it landed on, for later jumps into its
// group of pictures: the last two, so that a key-frame strip does not hold a
// full frame per tile. Answers of exact requests are counted apart.
TEST(StreamDecoderFrames, JumpsKeepTheLastTwoKeyFrames) {
  std::string clip = test::media("video8s.mp4");  // key frames every 2 s
  StreamDecoder d;
  ASSERT_EQ(0, d.open(clip.c_str(), -1));
  auto post = [&](int64_t timeUs, bool exact) {
    AVFrame* f = dectest::answerOf(d, dectest::at(timeUs, !exact, kvplayer::FrameKind::kSingle));
    EXPECT_NE(nullptr, f) << timeUs;
    av_frame_free(&f);
  };
  auto kept = [&] {
    std::vector<std::pair<uint64_t, char>> nodes;  // key, 'j' jump key frame / 'a' answer
    kvplayer::Fifo* cache = d.frameFifo();
    pthread_mutex_lock(&cache->mutex);
    for (kvplayer::FifoNode* n = cache->head; n; n = n->next) {
      const auto* data = static_cast<const kvplayer::FrameFifoData*>(n->data);
      nodes.emplace_back(n->flag, data->jumpKey ? 'j' : data->answer ? 'a' : '?');
    }
    pthread_mutex_unlock(&cache->mutex);
    std::sort(nodes.begin(), nodes.end());
    return nodes;
  };
  using Nodes = std::vector<std::pair<uint64_t, char>>;
  post(2500000, false);
  post(4500000, false);
  EXPECT_EQ(Nodes({{2000000, 'j'}, {4000000, 'j'}}), kept());
  post(6500000, false);
  EXPECT_EQ(Nodes({{4000000, 'j'}, {6000000, 'j'}}), kept()) << "the third key frame takes out the first";
  post(5000000, true);
  EXPECT_EQ(Nodes({{4000000, 'j'}, {5000000, 'a'}, {6000000, 'j'}}), kept());
}

// A VP9 stream's key frame of four tile columns or more is decoded on slice
// threads (one per tile, side by side), fewer tiles on frame threads; the
// tile columns come from the key frame's header, read through its loop
// filter, quantiser and segmentation fields. Pictures are a plain decode's.
TEST(StreamDecoderFrames, Vp9TilesChooseSliceThreads) {
  struct Case {
    const char* clip;
    int tiles;
  } cases[] = {{"dec_vp9_tiles4.webm", 4}, {"dec_vp9_tiles2.webm", 2}, {"dec_vp9_yuv420p.webm", 1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.clip);
    std::string clip = test::media(c.clip);
    Reference ref(clip);
    StreamDecoder d;
    ASSERT_EQ(0, d.open(clip.c_str(), -1));
    const bool slices = c.tiles >= 4;
    EXPECT_EQ(slices ? c.tiles : 0, d.decoderState()->sliceThreads);
    ASSERT_EQ(0, dectest::request(d, 40000));
    const AVCodecContext* ctx = d.decoderState()->m_pVideoCodecContext;
    ASSERT_NE(nullptr, ctx);
    if (StreamDecoder::softwareThreadCount() > 1) {
      EXPECT_EQ(slices ? FF_THREAD_SLICE : FF_THREAD_FRAME, ctx->active_thread_type);
    }
    AVFrame* f = nullptr;
    ASSERT_EQ(0, d.getAnswer(40000, &f));
    const AVFrame* want = ref.at(f->pts);
    EXPECT_TRUE(want != nullptr && samePicture(f, want));
    av_frame_free(&f);
  }
}

namespace {
std::atomic<int64_t> g_maxCacheBytes{0};
void recordCacheSize(const kvplayer::FrameWork& w, int) {
  int64_t s = GetFifoSize(w.pFrameFifo);
  int64_t m = g_maxCacheBytes.load();
  while (s > m && !g_maxCacheBytes.compare_exchange_weak(m, s)) {
  }
}
}  // namespace

TEST(StreamDecoderFrames, CacheStaysWithinItsByteLimit) {
  EXPECT_EQ(314572800, kvplayer::frameCacheLimit());
  const int64_t nodeBytes = 320 * 240 * 3 / 2 + 16;
  const int64_t limit = 10 * nodeBytes;
  kvplayer::setFrameCacheLimit(limit);
  g_maxCacheBytes = 0;
  kvplayer::setDecodePassHook(recordCacheSize);
  {
    StreamDecoder d;
    ASSERT_EQ(0, d.open(test::media("small_h264.mp4").c_str(), -1));
    ASSERT_EQ(0, dectest::request(d, 3900000));
    EXPECT_LE(GetFifoSize(d.frameFifo()), limit);
    EXPECT_EQ(10, GetFifoLength(d.frameFifo()));
    auto keys = dectest::frameKeys(d.frameFifo());
    EXPECT_EQ(3000000u, keys.front().first) << "the smallest keys were evicted";
    AVFrame* f = nullptr;
    ASSERT_EQ(0, d.getFrame(3900000, &f, false));
    av_frame_free(&f);
  }
  kvplayer::setDecodePassHook(nullptr);
  kvplayer::setFrameCacheLimit(314572800);
  EXPECT_GT(g_maxCacheBytes.load(), 0);
  EXPECT_LE(g_maxCacheBytes.load(), limit);
}

TEST(StreamDecoderFrames, CallerReferenceOutlivesEviction) {
  StreamDecoder d;
  ASSERT_EQ(0, d.open(test::media("small_h264.mp4").c_str(), -1));
  ASSERT_EQ(0, dectest::request(d, 500000));
  AVFrame* f = nullptr;
  ASSERT_EQ(0, d.getFrame(500000, &f, false));
  int64_t pts = f->pts;
  // Evict everything: the caller's reference keeps its picture.
  while (!IsFifoEmpty(d.frameFifo())) FreeFrameFifoNode(d.frameFifo(), GetFifoHeadNode(d.frameFifo()));
  EXPECT_EQ(pts, f->pts);
  EXPECT_NE(nullptr, f->buf[0]);
  volatile uint8_t sum = 0;
  for (int i = 0; i < f->linesize[0] * f->height; i++) sum = sum + f->data[0][i];
  av_frame_free(&f);
  EXPECT_EQ(-1, d.getFrame(500000, &f, false));
}

TEST(StreamDecoderFrames, CorruptPacketsEndTheRequest) {
  test::LogCapture log;
  StreamDecoder d;
  ASSERT_EQ(0, d.open(test::media("dec_corrupt.mp4").c_str(), -1));
  for (uint64_t t : {3000000ull, 5000000ull, 7900000ull}) {
    SCOPED_TRACE(t);
    EXPECT_EQ(0, dectest::request(d, t));
  }
  // Each request was served (its waiter woke) despite the broken packets.
  EXPECT_EQ(3, log.count(kTag, "timestamp:"));
}

TEST(StreamDecoderFrames, FastFrameStopsAtTheFirstStoredFrame) {
  test::LogCapture log;
  StreamDecoder d;
  ASSERT_EQ(0, d.open(test::media("small_h264.mp4").c_str(), -1));
  ASSERT_EQ(0, dectest::request(d, 3500000, 1, true));
  EXPECT_TRUE(log.contains(kTag, "fastframe"));
  auto keys = dectest::frameKeys(d.frameFifo());
  ASSERT_EQ(1u, keys.size());
  EXPECT_EQ(ptsOfSeconds(d, 2.0), keys[0].second) << "the key frame before the target";
}

TEST(StreamDecoderFrames, DecoderChoice) {
  // No MediaCodec decoders in this FFmpeg: the hardware path falls back to software.
  struct Case {
    const char* clip;
    int fps;
    bool mediaCodec;
    bool tenBit;
  } cases[] = {
      {"dec_720p30.mp4", 30, false, false},
      {"dec_720p61.mp4", 61, true, false},
      {"dec_1080p25.mp4", 25, true, false},
      {"dec_1080p10bit.mp4", 25, false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.clip);
    test::LogCapture log;
    StreamDecoder d;
    ASSERT_EQ(0, d.open(test::media(c.clip).c_str(), -1));
    ASSERT_EQ(0, dectest::request(d, 40000));
    EXPECT_EQ(1, log.countExact(kTag, "video fps: " + std::to_string(c.fps))) << log.dump();
    EXPECT_EQ(c.mediaCodec ? 1 : 0, log.countExact(kTag, "use media codec"));
    EXPECT_EQ(c.mediaCodec ? 0 : 1, log.countExact(kTag, "use soft codec"));
    EXPECT_EQ(c.tenBit ? 1 : 0, log.countExact(kTag, "video pixel format:AV_PIX_FMT_YUV420P10L"));
    EXPECT_EQ(0, log.count(kTag, "Could not open mediacode codec"));
    AVFrame* f = nullptr;
    ASSERT_EQ(0, d.getFrame(40000, &f, true)) << "decoded in software";
    EXPECT_EQ(c.tenBit ? AV_PIX_FMT_YUV420P10LE : AV_PIX_FMT_YUV420P, f->format);
    av_frame_free(&f);
  }
}

namespace {
// Seeks anywhere but to the start fail, as on a file the demuxer cannot seek in.
int refuseSeeksPastTheStart(int64_t ts, int flags) { return ts > 0 && !(flags & AVSEEK_FLAG_BYTE) ? -1 : 0; }
}  // namespace

// A request whose seek fails decodes forward from the start instead of from
// wherever the demuxer stood (here 4 s in, past the time asked for), with one
// log line.
TEST(StreamDecoderFrames, FailedSeekDecodesFromTheStart) {
  std::string clip = test::media("small_h264.mp4");
  Reference ref(clip);
  StreamDecoder d;
  ASSERT_EQ(0, d.open(clip.c_str(), -1));
  ASSERT_EQ(0, dectest::request(d, 3900000));
  test::LogCapture log;
  kvplayer::setSeekHook(refuseSeeksPastTheStart);
  ASSERT_EQ(0, dectest::request(d, 2000000));
  kvplayer::setSeekHook(nullptr);
  expectAnswer(d, ref, 2000000, 2.00);
  EXPECT_EQ(1, log.count(kTag, "seek failed, decoding from the start"));
}

// Exact requests skip the pictures no other picture refers to when a later one
// at or before the time is already read: on noisy video with B pictures every
// answer is still the full decode's picture, byte for byte (forward steps in
// one group of pictures, and back again).
// Packets of such pictures are not even sent (their headers say so), in both
// forms of H.264 and HEVC (MP4 and MPEG-TS), with HEVC's temporal sub-layers,
// and MPEG-4 Part 2's B-VOPs.
TEST(StreamDecoderFrames, SkippedPicturesLeaveTheAnswersAsAFullDecode) {
  for (const char* name : {"ft_noisy_b.mp4", "ft_noisy_b.ts", "ft_noisy_hevc.mp4", "ft_noisy_hevc_tl.mp4",
                           "ft_noisy_hevc.ts", "ft_mpeg4_b.mp4"}) {
    SCOPED_TRACE(name);
    std::string clip = test::media(name);
    Reference ref(clip);
    StreamDecoder d;
    ASSERT_EQ(0, d.open(clip.c_str(), -1));
    // Times count from the container's start (1.4 s into a transport stream's clock).
    const double start = d.getCtx()->start_time > 0 ? d.getCtx()->start_time / 1e6 : 0;
    for (uint64_t t : {7000000u, 1230000u, 1500000u, 2010000u, 5880000u, 6000000u, 3333333u}) {
      SCOPED_TRACE(t);
      ASSERT_EQ(0, dectest::request(d, t));
      expectAnswer(d, ref, t, start + (t / 40000) * 0.04);  // frames every 40 ms: the one shown at t
    }
  }
}

// Seek-bar steps name their likely next time: pictures past the step that
// neither time shows are left out, and a step whose next time lies in a later
// group of pictures stops reading there. Whether the next request comes as
// named, later, earlier (into what was left out) or elsewhere, every answer
// is the full decode's picture, byte for byte.
TEST(StreamDecoderFrames, StepsThatNameTheirNextTimeLeaveTheAnswersAsAFullDecode) {
  struct Step {
    uint64_t timeUs;
    int64_t nextUs;
  };
  const std::vector<Step> steps = {
      {1000000, 1300000}, {1300000, 1600000},  // as named
      {1720000, 1900000}, {2040000, 2300000},  // later than named
      {2120000, 2600000}, {2200000, 2500000},  // earlier: into the pictures left out
      {2880000, 3200000}, {3600000, 3900000},  // across a key frame (every second in the second clip)
      {3640000, 4200000},                      // earlier than named, past a drained group's end
      {5000000, -1},      {4960000, 6000000}, {7960000, 9000000}};
  onNoisyStepClips([&](StreamDecoder& d, const Reference& ref) {
    for (const Step& s : steps) {
      SCOPED_TRACE(s.timeUs);
      expectStep(d, ref, s.timeUs, s.nextUs, (s.timeUs / 40000) * 0.04);
    }
  });
}

// Steps that name windows: a step decoded ahead of its own request, with the
// latest time that one likely asks for, and steps naming the next one's
// window and the time of the step after it. Every picture in a window is
// decoded (a request inside one decodes on), and those past it that no later
// time shows are left out. Requests inside a window, past one (into what was
// left out), before one, and back again give the full decode's pictures,
// byte for byte.
TEST(StreamDecoderFrames, StepsThatNameWindowsLeaveTheAnswersAsAFullDecode) {
  struct Step {
    uint64_t timeUs;
    int64_t askedUntilUs, nextUs, nextUntilUs, laterUs;
    bool inWindow;  // named by the step before: nothing it may show was left out
  };
  const std::vector<Step> steps = {
      {1000000, -1, 2050000, 2210000, 2370000, false},  // naming a window past what it reads
      {2050000, 2210000, 2370000, -1, -1, true},        // decoded ahead: its own window
      {2160000, -1, 2370000, 2530000, 2690000, true},   // its request, inside that window
      {2370000, 2530000, 2690000, -1, -1, true},        // ahead again
      {2600000, -1, 2840000, 3000000, 3160000, false},  // past the window: into what was left out
      {2840000, 3000000, 3160000, -1, -1, true},        // ahead, across a key frame in the second clip
      {2760000, -1, 3000000, 3160000, 3320000, false},  // before the window
      {3240000, -1, 3480000, 3640000, 3800000, false},  // between the next window and the step after
      {3480000, 3640000, 3800000, -1, -1, true},        // ahead
      {3920000, -1, 4160000, 4320000, 4480000, false},  // past the step after
      {2000000, -1, 2240000, 2400000, 2560000, false},  // back again
  };
  onNoisyStepClips([&](StreamDecoder& d, const Reference& ref) {
    for (const Step& s : steps) {
      SCOPED_TRACE(s.timeUs);
      kvplayer::FrameRequest r = dectest::at(s.timeUs, false, kvplayer::FrameKind::kSeekBar);
      r.askedUntilUs = s.askedUntilUs;
      r.nextUs = s.nextUs;
      r.nextUntilUs = s.nextUntilUs;
      r.laterUs = s.laterUs;
      test::LogCapture log;
      expectStep(d, ref, r, (s.timeUs / 40000) * 0.04);
      EXPECT_TRUE(!s.inWindow || log.count(kTag, "picture left out") == 0) << log.dump();
    }
  });
}

// A step whose next time lies in the following group: the rest of its own
// group is left unread and the decoder goes on into the next one from its key
// frame, without a drain or a seek, when that key frame starts afresh (IDR).
// An open group's key frame does not: the step drains and the next one seeks.
// A key frame read before anything past the step needs no reading past.
// A later request into the rest left out seeks; every answer is the full
// decode's picture.
TEST(StreamDecoderFrames, AStepIntoTheFollowingGroupDecodesOnIntoIt) {
  struct Case {
    const char* clip;
    int decodedOn;  // "next group decoded on" for the two steps across a key frame
  };
  for (const Case& c :
       {Case{"ft_noisy_b_g1.mp4", 2}, Case{"ft_noisy_b_g1.mkv", 2}, Case{"ft_noisy_b_open.mp4", 0}}) {
    SCOPED_TRACE(c.clip);
    std::string clip = test::media(c.clip);
    Reference ref(clip);
    test::LogCapture log;
    StreamDecoder d;
    ASSERT_EQ(0, d.open(clip.c_str(), -1));
    expectStep(d, ref, 2600000, 3200000, 2.6);  // key frames every second
    log.clear();
    // Each step's answer comes out before the next key frame goes in, on up
    // to 12 frame threads (13 pictures of delay with the reorder).
    expectStep(d, ref, 3200000, 3400000, 3.2);
    expectStep(d, ref, 3400000, 4400000, 3.4);
    expectStep(d, ref, 4400000, 5000000, 4.4);
    EXPECT_EQ(c.decodedOn, log.count(kTag, "next group decoded on")) << log.dump();
    // On one thread the step at 2.6 s gives its answer before it reads past
    // it, so the one at 3.2 s seeks (cheap without frame threads to drain).
    const int firstSeek = StreamDecoder::softwareThreadCount() > 1 ? 0 : 1;
    EXPECT_EQ(c.decodedOn ? firstSeek : 2, log.countExact(kTag, "need_seek")) << log.dump();
    // The last picture before a key frame: the key frame is read (decoded
    // early, for the B pictures shown before it) before anything past the
    // target, and decoding goes on into its group.
    log.clear();
    expectStep(d, ref, 5960000, 6400000, 5.96);
    expectStep(d, ref, 6400000, 6960000, 6.4);
    expectStep(d, ref, 6960000, 7400000, 6.96);
    expectStep(d, ref, 7400000, -1, 7.4);
    EXPECT_EQ(0, log.count(kTag, "next group decoded on")) << log.dump();
    // Only the step after a drained group seeks.
    EXPECT_EQ(c.decodedOn ? 0 : 1, log.countExact(kTag, "need_seek")) << log.dump();
    log.clear();
    expectStep(d, ref, 4800000, 5200000, 4.8);  // into the rest of 4 s left out
    EXPECT_EQ(1, log.countExact(kTag, "need_seek")) << log.dump();
    // A step after one that fed the next key frame in already (its B
    // pictures shown before it): decoding goes on into that group.
    log.clear();
    expectStep(d, ref, 2920000, -1, 2.92);
    expectStep(d, ref, 2960000, 3400000, 2.96);
    expectStep(d, ref, 3400000, -1, 3.4);
    EXPECT_EQ(1, log.countExact(kTag, "need_seek")) << log.dump();
  }
}

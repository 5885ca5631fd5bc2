// Frame requests of the video thumbnailer: exact versus jump decisions (seen
// through the work items it posts), the time-0 rule of the retriever above it,
// pixels against FFmpeg's own decode, answers from the frame cache, snapshots
// and a failed copy-out.
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <mutex>
#include <vector>

#include "decoder/frame_memory.h"
#include "decoder/streamdecoder.h"
#include "decoder/streamdecoder_internal.h"
#include "probe/video_frame.h"
#include "retriever/media_metadata_retriever.h"
#include "tests/common/frame_requests.h"
#include "tests/common/test_support.h"
#include "thumbnailer/video_thumbnailer.h"

using kvplayer::image_data_struct;
using kvplayer::VideoThumbnailer;

namespace {

struct Posted {
  uint64_t timeUs;
  bool fastFrame;
  uint64_t priority;
  uint64_t serial;
};

std::mutex g_mutex;
std::vector<Posted> g_posted;

void recordWork(const kvplayer::FrameWork& work, uint64_t priority) {
  if (work.kind == kvplayer::WorkKind::kDestroy) return;
  std::lock_guard<std::mutex> lock(g_mutex);
  g_posted.push_back(
      {static_cast<uint64_t>(work.request.timeUs), !work.request.exact, priority, work.decoderSerial});
}

constexpr int64_t kSecond = 1000000;
constexpr int64_t kDefaultBudget = 314572800;

class ThumbnailerFrameTest : public ::testing::Test {
 protected:
  void SetUp() override { kvplayer::setWorkPostedHook(recordWork); }
  void TearDown() override {
    kvplayer::setWorkPostedHook(nullptr);
    delete[] image_.buffer;
  }

  // Work items posted for `t`'s decoder so far.
  std::vector<Posted> posted(VideoThumbnailer& t) {
    std::lock_guard<std::mutex> lock(g_mutex);
    std::vector<Posted> out;
    for (const Posted& p : g_posted)
      if (p.serial == t.decoder()->getDecoderSerial()) out.push_back(p);
    return out;
  }

  image_data_struct image_ = {};
};

TEST_F(ThumbnailerFrameTest, MeasuresTheGopOfTheSource) {
  VideoThumbnailer t;
  test::LogCapture log;
  ASSERT_EQ(t.OpenDecoder(test::media("thumb60s.mp4").c_str(), -1), 0);
  // Measured on first need, not by the open: metadata-only use never scans.
  EXPECT_FALSE(log.contains("streamdecoder", "nGopIndex:"));
  EXPECT_EQ(t.gopSize(), 2 * kSecond);
  EXPECT_EQ(log.count("streamdecoder", "nGopIndex:"), 1);
  EXPECT_EQ(t.gopSize(), 2 * kSecond);
  EXPECT_EQ(log.count("streamdecoder", "nGopIndex:"), 1);
  EXPECT_GE(t.getVideoIndex(), 0);
  EXPECT_NE(t.getCtx(), nullptr);
  EXPECT_NE(t.getCodecCtx(), nullptr);
}

// One request of a sequence: seek-bar or preview, and whether it may jump.
// An exact seek-bar step after a step of its own also posts the next step
// ahead (`aheadUs`: the same step on, less two frames or an eighth of it,
// whichever is more; -1 none); a later step may take that item over instead
// of posting its own (`mayTakeAhead`).
struct Step {
  bool preview;
  int64_t timeUs;
  bool fastFrame;
  int64_t aheadUs = -1;
  bool mayTakeAhead = false;
};

struct FastFrameCase {
  const char* name;
  int64_t gop;
  std::vector<Step> steps;
};

class FastFrameTable : public ThumbnailerFrameTest, public ::testing::WithParamInterface<FastFrameCase> {};

TEST_P(FastFrameTable, PostsExactOrJumpingWork) {
  const FastFrameCase& c = GetParam();
  VideoThumbnailer t;
  ASSERT_EQ(t.OpenDecoder(test::media("thumb60s.mp4").c_str(), -1), 0);
  t.setGopSizeForTest(c.gop);
  for (const Step& s : c.steps) {
    SCOPED_TRACE(testing::Message() << (s.preview ? "preview " : "seek bar ") << s.timeUs);
    size_t before = posted(t).size();
    if (s.preview) {
      // No window is set: drawing fails, but the work is posted all the same.
      t.showPreviewFrameAtTime(test::frameAt(s.timeUs));
    } else {
      EXPECT_EQ(t.getSeekBarFrameAtTime(&image_, test::frameAt(s.timeUs, 160, 90)), 0);
    }
    std::vector<Posted> now = posted(t);
    std::vector<Posted> mine(now.begin() + static_cast<long>(before), now.end());
    if (s.aheadUs >= 0) {
      ASSERT_FALSE(mine.empty());
      EXPECT_EQ(mine.back().timeUs, uint64_t(s.aheadUs));
      EXPECT_FALSE(mine.back().fastFrame);
      EXPECT_EQ(mine.back().priority, 2u);
      mine.pop_back();
    }
    if (s.mayTakeAhead && mine.empty()) continue;
    ASSERT_EQ(mine.size(), 1u);
    EXPECT_EQ(mine[0].timeUs, uint64_t(s.timeUs));
    EXPECT_EQ(mine[0].fastFrame, s.fastFrame);
    EXPECT_EQ(mine[0].priority, s.preview ? 1u : 2u);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, FastFrameTable,
    ::testing::Values(
        // Steps shorter than a GOP decode forward; a GOP or more, or backwards, jumps.
        // A step ahead is cancelled by an earlier step or a jump, and taken
        // over by a later one; none goes past the end.
        FastFrameCase{"SeekBarGop2s",
                      2 * kSecond,
                      {{false, 1 * kSecond, false},
                       {false, 2 * kSecond, false, 2875000},
                       {false, 2500000, false, 2920000},
                       {false, 3 * kSecond, false, 3420000, true},
                       {false, 10 * kSecond, true},
                       {false, 9 * kSecond, true}}},
        FastFrameCase{"SeekBarWithoutGop",
                      -1,
                      {{false, 1 * kSecond, false},
                       {false, 20 * kSecond, false, 36625000},
                       {false, 5 * kSecond, false},
                       {false, 41 * kSecond, false}}},
        // Preview compares the absolute distance to the previous miss.
        FastFrameCase{"PreviewGop2s",
                      2 * kSecond,
                      {{true, 1 * kSecond, false},
                       {true, 5 * kSecond, true},
                       {true, 4500000, false},
                       {true, 20 * kSecond, true},
                       {true, 19500000, false}}},
        FastFrameCase{"PreviewWithoutGop",
                      -1,
                      {{true, 3 * kSecond, true}, {true, 15 * kSecond, true}, {true, 41 * kSecond, true}}}),
    [](const ::testing::TestParamInfo<FastFrameCase>& info) { return std::string(info.param.name); });

struct TimeZeroCase {
  const char* clip;
  uint64_t askedUs;
};

class TimeZeroTable : public ThumbnailerFrameTest, public ::testing::WithParamInterface<TimeZeroCase> {};

// The retriever gives the time its default, once; the frame service posts it as given.
TEST_P(TimeZeroTable, AsksForATenthOfTheDuration) {
  {
    std::lock_guard<std::mutex> lock(g_mutex);
    g_posted.clear();
  }
  auto* r = static_cast<kvplayer::MediaMetadataRetrieverInterface*>(create_retriever());
  ASSERT_EQ(r->setDataSource(test::media(GetParam().clip).c_str(), nullptr), 0);
  kvplayer::VideoFrame* f = r->getFrameAtTime(0, 0, 320, 180, 30);
  if (f != nullptr) delete[] f->mData;
  delete f;
  destroy_retriever(r);
  std::vector<Posted> p;
  {
    std::lock_guard<std::mutex> lock(g_mutex);
    p = g_posted;
  }
  ASSERT_EQ(p.size(), 1u);
  EXPECT_EQ(p[0].timeUs, GetParam().askedUs);
  EXPECT_TRUE(p[0].fastFrame);
  EXPECT_EQ(p[0].priority, 2u);
}

INSTANTIATE_TEST_SUITE_P(Clips, TimeZeroTable,
                         ::testing::Values(TimeZeroCase{"thumb60s.mp4", 6000000},
                                           // An elementary stream has no duration.
                                           TimeZeroCase{"thumb_raw.h264", 0}));

// A delivered picture against FFmpeg's decode of the same frame, scaled the same way.
struct PixelCase {
  int64_t timeUs;
  bool exact;
  double seconds;  // the frame the request stands for
  int width, height;
  int outWidth, outHeight;
};

class PixelTable : public ThumbnailerFrameTest, public ::testing::WithParamInterface<PixelCase> {};

TEST_P(PixelTable, MatchesFfmpegDecode) {
  const PixelCase& c = GetParam();
  std::string path = test::media("thumb60s.mp4");
  VideoThumbnailer t;
  ASSERT_EQ(t.OpenDecoder(path.c_str(), -1), 0);
  int64_t r =
      c.exact ? t.getOneFrameAtTime(&image_, test::frameAt(c.timeUs, c.width, c.height, true))
              : t.getFrameAtTime(
                    &image_, test::frameAt(kvplayer::defaultFrameTime(c.timeUs, t.decoder()->getDuration()),
                                           c.width, c.height));
  ASSERT_EQ(r, 0);
  ASSERT_EQ(image_.width, c.outWidth);
  ASSERT_EQ(image_.height, c.outHeight);
  ASSERT_EQ(image_.size, c.outWidth * c.outHeight * 4);
  EXPECT_EQ(image_.buffer_size, image_.size);
  EXPECT_EQ(image_.data, image_.buffer);
  std::vector<uint8_t> ref = test::ffmpegFrame(
      path, c.seconds, "scale=" + std::to_string(c.outWidth) + ":" + std::to_string(c.outHeight));
  ASSERT_EQ(ref.size(), size_t(image_.size));
  EXPECT_GE(test::psnrBGRA(image_.data, ref.data(), size_t(c.outWidth) * c.outHeight), 40.0);
}

INSTANTIATE_TEST_SUITE_P(
    Frames, PixelTable,
    ::testing::Values(
        // Time 0 stands for 6 s; a jump lands on the key frame there.
        PixelCase{0, false, 6.0, 320, 180, 320, 180},
        // A key frame, exactly.
        PixelCase{2000000, true, 2.0, 160, 90, 160, 90},
        // Decoded forward inside a GOP up to the frame at 3.12 s (positions carry +1 us).
        PixelCase{3120001, true, 3.12, 320, 180, 320, 180},
        // The box's height does not limit the picture: width 200 keeps the aspect
        // (112.5 high, rounded to 113).
        PixelCase{2000000, true, 2.0, 200, 50, 200, 113}));

namespace {
// Slowed decoding, so that a strip's next step comes while the step ahead
// still decodes and moves it on; counts the items that moved on.
std::atomic<const kvplayer::FrameWork*> g_lastWork{nullptr};
std::atomic<int64_t> g_lastTime{0};
std::atomic<int> g_movedOn{0};
void slowPass(const kvplayer::FrameWork& work, int) {
  if (work.request.kind != kvplayer::FrameKind::kSeekBar) return;
  if (g_lastWork.exchange(&work) == &work && g_lastTime.load() != work.request.timeUs) g_movedOn++;
  g_lastTime.store(work.request.timeUs);
  usleep(1000);
}

void stripGivesThePicturesOfSingleRequests(const std::string& path, const std::vector<int64_t>& times) {
  SCOPED_TRACE(path);
  auto picture = [](VideoThumbnailer& t, int64_t us) {
    image_data_struct img = {};
    std::vector<uint8_t> out;
    if (t.getSeekBarFrameAtTime(&img, test::frameAt(us, 160, 120)) == 0)
      out.assign(img.data, img.data + img.size);
    delete[] img.buffer;
    return out;
  };
  std::vector<std::vector<uint8_t>> want;
  for (int64_t us : times) {
    VideoThumbnailer alone;
    ASSERT_EQ(alone.OpenDecoder(path.c_str(), -1), 0);
    alone.setGopSizeForTest(10 * kSecond);
    want.push_back(picture(alone, us));
    ASSERT_EQ(want.back().size(), size_t(160 * 120 * 4));
  }
  for (bool slow : {false, true}) {
    SCOPED_TRACE(slow ? "slowed" : "full speed");
    if (slow) kvplayer::setDecodePassHook(slowPass);
    {
      VideoThumbnailer strip;
      ASSERT_EQ(strip.OpenDecoder(path.c_str(), -1), 0);
      strip.setGopSizeForTest(10 * kSecond);  // every forward step decodes forward
      for (size_t i = 0; i < times.size(); i++) {
        SCOPED_TRACE(times[i]);
        EXPECT_TRUE(picture(strip, times[i]) == want[i]);
      }
      // The last step's step ahead is still decoding or done: the destructor
      // cancels or drops it (the sanitizer builds check the rest).
    }
    kvplayer::setDecodePassHook(nullptr);
  }
}

}  // namespace

// Strips of seek-bar steps through noisy video with B pictures, a key frame
// every second: even steps (the step ahead taken as it is, or moved on), the
// uneven ones of frame-grid times, a shorter step (into what a step left out),
// steps across key frames and back, at full speed and with the decoding slowed
// so that the steps ahead are moved on; in MP4 and in Matroska (which times
// packets by their presentation alone). Every picture is byte for byte the
// one a fresh thumbnailer gives for the same time alone.
TEST_F(ThumbnailerFrameTest, StripStepsGiveThePicturesOfSingleRequests) {
  const std::vector<int64_t> times = {400000,  800000,  1200000, 1600000, 2000000, 2440000, 2880000, 3280000,
                                      3720000, 3840000, 4280000, 4720000, 5120000, 2000000, 6000000, 6900000};
  for (const char* clip : {"ft_noisy_b_g1.mp4", "ft_noisy_b_g1.mkv"})
    stripGivesThePicturesOfSingleRequests(test::media(clip), times);
  // The tool's nine tiles of a 4 s clip with key frames 2 s apart, in
  // Matroska: a step just before the key frame, read before the step's end.
  stripGivesThePicturesOfSingleRequests(
      test::media("ft_small_h264.mkv"),
      {200000, 640000, 1120000, 1560000, 2000000, 2440000, 2880000, 3360000, 3800000});
  EXPECT_GT(g_movedOn.load(), 0) << "no step ahead was moved on";
}

TEST_F(ThumbnailerFrameTest, CacheHitPostsNoWork) {
  VideoThumbnailer t;
  ASSERT_EQ(t.OpenDecoder(test::media("thumb60s.mp4").c_str(), -1), 0);
  ASSERT_EQ(t.getOneFrameAtTime(&image_, test::frameAt(2 * kSecond, 160, 90, true)), 0);
  ASSERT_EQ(posted(t).size(), 1u);

  EXPECT_EQ(t.getOneFrameAtTime(&image_, test::frameAt(2 * kSecond, 160, 90, true)), 0);
  EXPECT_EQ(t.getVideoTagFrameAtTime(&image_, test::frameAt(2 * kSecond, 160, 90)), 0);
  t.showPreviewFrameAtTime(test::frameAt(2 * kSecond));
  EXPECT_EQ(posted(t).size(), 1u);
  EXPECT_EQ(t.lastPreviewTime(), 0);

  // A miss does record the preview time.
  t.showPreviewFrameAtTime(test::frameAt(30 * kSecond));
  EXPECT_EQ(posted(t).size(), 2u);
  EXPECT_EQ(t.lastPreviewTime(), 30 * kSecond);
}

// Preview times at both ends of the range: their distance does not fit 64 bits
// and counts as the largest, a jump (the sanitizer build checks the arithmetic).
TEST_F(ThumbnailerFrameTest, PreviewTimesAtBothEndsOfTheRangeJump) {
  VideoThumbnailer t;
  ASSERT_EQ(t.OpenDecoder(test::media("thumb60s.mp4").c_str(), -1), 0);
  t.showPreviewFrameAtTime(test::frameAt(INT64_MAX));
  t.showPreviewFrameAtTime(test::frameAt(INT64_MIN));
  std::vector<Posted> p = posted(t);
  ASSERT_EQ(p.size(), 2u);
  EXPECT_TRUE(p[1].fastFrame);
  EXPECT_EQ(t.lastPreviewTime(), INT64_MIN);
}

// MPEG-TS has no index, so a seek can land after the start of the key frame
// that holds the target: frames of the last GOP, and a jump inside a GOP,
// must still be the right ones.
TEST_F(ThumbnailerFrameTest, TransportStreamSeeksFindTheRightFrame) {
  std::string path = test::media("dec_gop2_10s.ts");
  const struct {
    int64_t timeUs;
    bool exact;
    double seconds;  // the frame expected
  } cases[] = {{8000001, true, 8.0}, {9520001, true, 9.52}, {6300000, false, 6.0}, {3000001, true, 3.0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.timeUs);
    VideoThumbnailer t;  // a fresh cache for every case
    ASSERT_EQ(t.OpenDecoder(path.c_str(), -1), 0);
    image_data_struct img = {};
    ASSERT_EQ(t.getOneFrameAtTime(&img, test::frameAt(c.timeUs, 160, 120, c.exact)), 0);
    ASSERT_EQ(img.size, 160 * 120 * 4);
    std::vector<uint8_t> ref = test::ffmpegFrame(path, c.seconds, "scale=160:120");
    ASSERT_EQ(ref.size(), size_t(img.size));
    EXPECT_GE(test::psnrBGRA(img.data, ref.data(), 160 * 120), 35.0);
    delete[] img.buffer;
  }
}

// A repeated request of the same frame and box is copied from the pictures
// already scaled; another box is scaled again.
TEST_F(ThumbnailerFrameTest, RepeatedRequestsReuseTheScaledPicture) {
  test::LogCapture log;
  VideoThumbnailer t;
  ASSERT_EQ(t.OpenDecoder(test::media("thumb60s.mp4").c_str(), -1), 0);
  ASSERT_EQ(t.getOneFrameAtTime(&image_, test::frameAt(2 * kSecond, 160, 90, true)), 0);
  std::vector<uint8_t> first(image_.data, image_.data + image_.size);
  EXPECT_FALSE(log.contains("videothumbnailer", "from cache"));

  image_data_struct again = {};
  ASSERT_EQ(t.getOneFrameAtTime(&again, test::frameAt(2 * kSecond, 160, 90, true)), 0);
  EXPECT_EQ(log.count("videothumbnailer", "from cache"), 1);
  ASSERT_EQ(again.size, image_.size);
  EXPECT_EQ(again.width, 160);
  EXPECT_EQ(again.height, 90);
  EXPECT_EQ(std::vector<uint8_t>(again.data, again.data + again.size), first);
  EXPECT_NE(again.data, image_.data);  // each record owns its copy
  delete[] again.buffer;

  ASSERT_EQ(t.getOneFrameAtTime(&image_, test::frameAt(2 * kSecond, 320, 180, true)), 0);
  EXPECT_EQ(log.count("videothumbnailer", "from cache"), 1);
  EXPECT_EQ(image_.width, 320);

  // A jump's picture never answers an exact request for the same time.
  t.setGopSizeForTest(2 * kSecond);
  ASSERT_EQ(t.getOneFrameAtTime(&image_, test::frameAt(13 * kSecond + 120000, 160, 90, false)), 0);
  size_t before = posted(t).size();
  ASSERT_EQ(t.getOneFrameAtTime(&image_, test::frameAt(13 * kSecond + 120000, 160, 90, true)), 0);
  EXPECT_EQ(posted(t).size(), before + 1);
  std::vector<Posted> p = posted(t);
  EXPECT_FALSE(p.back().fastFrame);
  // The exact picture does answer a later jump to that time.
  ASSERT_EQ(t.getOneFrameAtTime(&image_, test::frameAt(13 * kSecond + 120000, 160, 90, false)), 0);
  EXPECT_EQ(posted(t).size(), before + 1);
}

TEST_F(ThumbnailerFrameTest, SnapshotDecodesIntoTheCacheAndWritesNoFile) {
  VideoThumbnailer t;
  ASSERT_EQ(t.OpenDecoder(test::media("thumb60s.mp4").c_str(), -1), 0);
  std::string path = test::tempPath(".jpg");
  EXPECT_EQ(t.saveSnapshotFrameAtTime(test::snapshotAt(path.c_str(), 4 * kSecond, 10, 20, 100, 50)), 0);
  EXPECT_NE(access(path.c_str(), F_OK), 0);
  std::vector<Posted> p = posted(t);
  ASSERT_EQ(p.size(), 1u);
  EXPECT_EQ(p[0].timeUs, uint64_t(4 * kSecond));
  EXPECT_FALSE(p[0].fastFrame);
  EXPECT_EQ(p[0].priority, 1u);

  EXPECT_EQ(t.getOneFrameAtTime(&image_, test::frameAt(4 * kSecond, 160, 90, true)), 0);
  EXPECT_EQ(posted(t).size(), 1u);
}

TEST_F(ThumbnailerFrameTest, PreDecodingPostsAndReturnsAtOnce) {
  VideoThumbnailer t;
  ASSERT_EQ(t.OpenDecoder(test::media("thumb60s.mp4").c_str(), -1), 0);
  EXPECT_EQ(t.setDecoderWork(test::frameAt(7 * kSecond)), 0);
  std::vector<Posted> p = posted(t);
  ASSERT_EQ(p.size(), 1u);
  EXPECT_EQ(p[0].timeUs, uint64_t(7 * kSecond));
  EXPECT_FALSE(p[0].fastFrame);
  EXPECT_EQ(p[0].priority, 1u);
}

TEST_F(ThumbnailerFrameTest, FailedCopyOutLeavesNoStaleBuffer) {
  test::LogCapture log;
  VideoThumbnailer t;
  ASSERT_EQ(t.OpenDecoder(test::media("thumb60s.mp4").c_str(), -1), 0);
  ASSERT_EQ(t.getOneFrameAtTime(&image_, test::frameAt(2 * kSecond, 160, 90, true)), 0);
  ASSERT_NE(image_.buffer, nullptr);

  t.failNextCopyOutForTest();
  EXPECT_EQ(t.getOneFrameAtTime(&image_, test::frameAt(2 * kSecond, 160, 90, true)), -1);
  EXPECT_EQ(log.countExact("videothumbnailer", "getOneFrameAtTime : writeFrame failed."), 1);
  EXPECT_EQ(image_.data, nullptr);
  EXPECT_EQ(image_.buffer, nullptr);
  EXPECT_EQ(image_.size, 0);
  EXPECT_EQ(image_.buffer_size, 0);

  // The record is usable again.
  EXPECT_EQ(t.getOneFrameAtTime(&image_, test::frameAt(2 * kSecond, 160, 90, true)), 0);
  EXPECT_EQ(image_.size, 160 * 90 * 4);
}

// The pictures kept for repeated requests live within the process's frame
// budget: they count in it while the thumbnailer lives; decoded frames make
// room before them; one the budget takes for newer pictures is scaled again,
// the same picture, when it is asked for again.
TEST_F(ThumbnailerFrameTest, KeptPicturesLiveWithinTheFrameBudget) {
  const int64_t before = kvplayer::cachedFrameBytes();
  {
    VideoThumbnailer t;
    ASSERT_EQ(t.OpenDecoder(test::media("thumb60s.mp4").c_str(), -1), 0);
    ASSERT_EQ(t.getOneFrameAtTime(&image_, test::frameAt(2 * kSecond, 160, 90, true)), 0);
    const int64_t decoded = GetFifoSize(t.decoder()->frameFifo());
    EXPECT_GE(kvplayer::cachedFrameBytes() - before - decoded, 160 * 90 * 4);
  }
  EXPECT_EQ(kvplayer::cachedFrameBytes(), before);

  VideoThumbnailer t, other;
  ASSERT_EQ(t.OpenDecoder(test::media("thumb60s.mp4").c_str(), -1), 0);
  ASSERT_EQ(other.OpenDecoder(test::media("thumb60s.mp4").c_str(), -1), 0);
  image_data_struct scratch = {};
  // Room for about a dozen decoded frames of the clip (320x180): another source
  // decoding forward through a GOP takes the decoded frames, not the pictures.
  kvplayer::setFrameBudget(1 << 20);
  ASSERT_EQ(t.getOneFrameAtTime(&image_, test::frameAt(2 * kSecond, 160, 90, true)), 0);
  std::vector<uint8_t> first(image_.data, image_.data + image_.size);
  ASSERT_EQ(t.getOneFrameAtTime(&image_, test::frameAt(4 * kSecond, 160, 90, true)), 0);
  ASSERT_EQ(other.getOneFrameAtTime(&scratch, test::frameAt(9 * kSecond + 900000, 160, 90, true)), 0);
  EXPECT_LE(kvplayer::cachedFrameBytes(), 1 << 20);
  {
    test::LogCapture log;
    ASSERT_EQ(t.getOneFrameAtTime(&image_, test::frameAt(2 * kSecond, 160, 90, true)), 0);
    EXPECT_TRUE(log.contains("videothumbnailer", "from cache")) << log.dump();
  }
  // More pictures than the budget holds: those used longest ago go.
  for (int64_t at = 6 * kSecond; at <= 44 * kSecond; at += 2 * kSecond)
    ASSERT_EQ(t.getOneFrameAtTime(&scratch, test::frameAt(at, 160, 90)), 0);
  EXPECT_LE(kvplayer::cachedFrameBytes(), 1 << 20);
  {
    test::LogCapture log;
    ASSERT_EQ(t.getOneFrameAtTime(&image_, test::frameAt(2 * kSecond, 160, 90, true)), 0);
    EXPECT_FALSE(log.contains("videothumbnailer", "from cache")) << log.dump();
    EXPECT_EQ(std::vector<uint8_t>(image_.data, image_.data + image_.size), first);
  }
  delete[] scratch.buffer;
  kvplayer::setFrameBudget(kDefaultBudget);
}

}  // namespace

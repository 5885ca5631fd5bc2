// The retriever's metadata catalogue through the exported factory, checked
// against ffprobe's answers for the same files.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

extern "C" {
#include <libavutil/mathematics.h>
}

#include "common/test_support.h"
#include "retriever/media_metadata_retriever.h"
#include "retriever/retriever_test_util.h"

using kvplayer::AlbumArt;
using rtest::meta;
using rtest::Retriever;
using rtest::trackMeta;

namespace {

// Queries a retriever by numeric metadata code and compares the returned text with values derived
// from ffprobe or fixed in the test. The parameterized test runs once per listed clip and branches
// on whether ffprobe finds a video or an audio stream. The tests after it each pin one behaviour,
// such as tag precedence, rounding, caching, art ownership or a source that cannot be opened. Each
// test builds its own Retriever and, except in the last, sets a source before querying. A missing
// value compares equal to the marker text below, which keeps it distinct from an empty string.
const char* kNull = "<null>";

// Frees the bytes before the record, because the pointer to them lives in the record. Null is
// accepted.
void freeArt(AlbumArt* a) {
  if (a == nullptr) return;
  delete[] a->mData;
  delete a;
}

// Rounds half up for non-negative input: 1234567 gives 1235067 / 1000 = 1235, 499 gives 0 and 500
// gives 1.
long long ms(long long us) { return (us + 500) / 1000; }

// ffprobe's "a/b" as a double.
double ratio(const std::string& s) {
  int n = 0, d = 0;
  // Text that does not parse, and a zero denominator such as "0/0", count as rate 0 instead of
  // dividing by zero.
  if (sscanf(s.c_str(), "%d/%d", &n, &d) != 2 || d == 0) return 0;
  return double(n) / d;
}

class MetadataVsFfprobe : public ::testing::TestWithParam<const char*> {};

TEST_P(MetadataVsFfprobe, ComputedValuesAndTags) {
  std::string path = test::media(GetParam());
  auto f = rtest::ffprobe(path);
  ASSERT_FALSE(f.empty()) << path;
  Retriever r;
  ASSERT_EQ(r->setDataSource(path.c_str(), nullptr), 0);

  long long durUs = rtest::secondsToUs(f["format.duration"]);
  EXPECT_EQ(meta(r.get(), 9), std::to_string(ms(durUs)));
  EXPECT_EQ(meta(r.get(), 20), f["format.bit_rate"]);
  // The count check keeps an absent title apart from an empty one: the first must come back as no
  // value.
  EXPECT_EQ(meta(r.get(), 7), f.count("format.tags.title") ? f["format.tags.title"] : kNull);

  // These are container stream indexes, negative when there is no such stream; they serve both as
  // ffprobe keys and as track numbers.
  int v = rtest::firstStream(f, "video");
  int a = rtest::firstStream(f, "audio");
  EXPECT_EQ(meta(r.get(), 16), a >= 0 ? "yes" : kNull);
  if (v >= 0) {
    std::string s = "streams." + std::to_string(v) + ".";
    EXPECT_EQ(meta(r.get(), 17), "yes");
    EXPECT_EQ(meta(r.get(), 18), f[s + "width"]);
    EXPECT_EQ(meta(r.get(), 19), f[s + "height"]);
    char fps[64];
    // The detour through float reproduces single precision, which can change the last printed
    // digit: 24000/1001 prints as 23.976024 from a double but as 23.976025 from a float.
    snprintf(fps, sizeof fps, "%f", double(float(ratio(f[s + "avg_frame_rate"]))));
    EXPECT_EQ(meta(r.get(), 50), fps);
    // Video duration: the stream's own, rescaled to microseconds, else the container's.
    long long vUs = durUs;
    if (f.count(s + "duration_ts")) {
      int tn = 0, td = 0;
      sscanf(f[s + "time_base"].c_str(), "%d/%d", &tn, &td);
      // Rounds to the nearest microsecond without overflowing the product. For example, 30720
      // ticks of 1/15360 s give 2000000 us, expected as "2000".
      vUs = av_rescale_q(atoll(f[s + "duration_ts"].c_str()), AVRational{tn, td}, AVRational{1, 1000000});
    }
    EXPECT_EQ(meta(r.get(), 60), std::to_string(ms(vUs)));
    EXPECT_EQ(meta(r.get(), 24), "0");
    EXPECT_EQ(meta(r.get(), 52), "0");
    EXPECT_EQ(trackMeta(r.get(), v, 103), f[s + "codec_name"]);
    EXPECT_EQ(trackMeta(r.get(), v, 104), f[s + "profile"]);
    EXPECT_EQ(trackMeta(r.get(), v, 18), f[s + "width"]);
  } else {
    // No video: the probe's no-video rotation, not HDR, no video codes.
    EXPECT_EQ(meta(r.get(), 24), "-1");
    EXPECT_EQ(meta(r.get(), 52), "0");
    EXPECT_EQ(meta(r.get(), 17), kNull);
    EXPECT_EQ(meta(r.get(), 18), kNull);
    EXPECT_EQ(meta(r.get(), 19), kNull);
    // Unlike codes 17 to 19, these two answer with a zero when there is no video.
    EXPECT_EQ(meta(r.get(), 60), "0");
    EXPECT_EQ(meta(r.get(), 50), "0.000000");
  }
  if (a >= 0) {
    std::string s = "streams." + std::to_string(a) + ".";
    EXPECT_EQ(trackMeta(r.get(), a, 100), f[s + "sample_rate"]);
    EXPECT_EQ(trackMeta(r.get(), a, 101), f[s + "channels"]);
    EXPECT_EQ(trackMeta(r.get(), a, 103), f[s + "codec_name"]);
    EXPECT_EQ(r->getTrackType(a), 1);
  }
  EXPECT_EQ(meta(r.get(), 12345), kNull);
  EXPECT_EQ(trackMeta(r.get(), 0, 102), kNull);
}

// A clip added here must satisfy every check above: one with a rotated or HDR video stream would
// fail the fixed "0" expected for codes 24 and 52.
INSTANTIATE_TEST_SUITE_P(Clips, MetadataVsFfprobe,
                         ::testing::Values("small_h264.mp4", "video8s.mp4", "audio_only.m4a", "retr_tags.mkv",
                                           "retr_60s.mp4", "retr_data_stream.mp4"));

TEST(RetrieverMetadata, SharedCodesPreferTheLaterTag) {
  struct Case {
    const char* clip;
    const char* track;
    // The second case keeps the slash and what follows it, so the tag's text is returned whole and
    // not reduced to a number.
    const char* disc;
  } cases[] = {{"retr_tags.mkv", "3", "2"}, {"retr_track_only.mkv", "5/9", "4/4"}};
  for (const Case& c : cases) {
    Retriever r;
    ASSERT_EQ(r->setDataSource(test::media(c.clip).c_str(), nullptr), 0);
    EXPECT_EQ(meta(r.get(), 0), c.track) << c.clip;
    EXPECT_EQ(meta(r.get(), 14), c.disc) << c.clip;
  }
}

TEST(RetrieverMetadata, ComputedValuesReplaceTags) {
  Retriever r;
  ASSERT_EQ(r->setDataSource(test::media("retr_tags.mkv").c_str(), nullptr), 0);
  EXPECT_EQ(meta(r.get(), 18), "1920");  // the "width" tag says 4000
  EXPECT_EQ(meta(r.get(), 19), "80");    // the "height" tag says 77
  EXPECT_EQ(meta(r.get(), 51), "1");     // the "video_track" tag says 9
  EXPECT_EQ(meta(r.get(), 2), "Some Artist");

  // A second clip shows that code 51 follows the number of video streams and is not a constant 1.
  Retriever two;
  ASSERT_EQ(two->setDataSource(test::media("retr_two_video.mp4").c_str(), nullptr), 0);
  EXPECT_EQ(meta(two.get(), 51), "2");
}

TEST(RetrieverMetadata, DurationsRoundToMilliseconds) {
  struct Case {
    const char* clip;
    const char* ms;
  } cases[] = {{"retr_d1234567.wav", "1235"}, {"retr_d499.wav", "0"}, {"retr_d500.wav", "1"}};
  for (const Case& c : cases) {
    std::string path = test::media(c.clip);
    auto f = rtest::ffprobe(path);
    Retriever r;
    ASSERT_EQ(r->setDataSource(path.c_str(), nullptr), 0);
    EXPECT_EQ(meta(r.get(), 9), c.ms) << c.clip << " ffprobe " << f["format.duration"];
    // Checks the clip and the ms helper without the retriever, so a failure of the line above
    // alone points at the retriever.
    EXPECT_EQ(std::to_string(ms(rtest::secondsToUs(f["format.duration"]))), c.ms) << c.clip;
  }
}

TEST(RetrieverMetadata, CacheIsBuiltOnce) {
  // Capturing starts before the retriever exists, so its first parse is counted too.
  test::LogCapture log;
  Retriever r;
  ASSERT_EQ(r->setDataSource(test::media("small_h264.mp4").c_str(), nullptr), 0);
  std::string first = meta(r.get(), 9);
  EXPECT_EQ(meta(r.get(), 9), first);
  EXPECT_EQ(meta(r.get(), 18), "320");
  EXPECT_EQ(log.count("KvThumbnail", "thumbnail_get_tracks_info"), 1);
  EXPECT_EQ(log.count("KvThumbnail", "amthumbnail_get_bitrate"), 1);
  // Both requests for code 9 were logged, yet the parse behind them ran once: the repeat was
  // answered from the cache.
  EXPECT_EQ(log.countExact("KvPlayerMetadataRetriever", "extractMetadata(9)"), 2);
}

TEST(RetrieverMetadata, AlbumArtCopiesAreIndependent) {
  std::string path = test::media("retr_cover.mp3");
  std::ifstream png(test::media("retr_cover.png"), std::ios::binary);
  std::vector<uint8_t> want((std::istreambuf_iterator<char>(png)), std::istreambuf_iterator<char>());
  ASSERT_FALSE(want.empty());

  Retriever r;
  ASSERT_EQ(r->setDataSource(path.c_str(), nullptr), 0);
  AlbumArt* a = r->extractAlbumArt();
  ASSERT_NE(a, nullptr);
  ASSERT_EQ(size_t(a->mSize), want.size());
  EXPECT_EQ(std::vector<uint8_t>(a->mData, a->mData + a->mSize), want);
  // Damages the first copy before the second is taken; bytes shared with the retriever would carry
  // the change into b.
  a->mData[0] ^= 0xff;
  AlbumArt* b = r->extractAlbumArt();
  ASSERT_NE(b, nullptr);
  EXPECT_NE(a, b);
  EXPECT_NE(a->mData, b->mData);
  // Released before b is read, so b must own its bytes.
  freeArt(a);
  EXPECT_EQ(std::vector<uint8_t>(b->mData, b->mData + b->mSize), want);
  freeArt(b);
  EXPECT_EQ(meta(r.get(), 7), "Cover Song");

  Retriever none;
  ASSERT_EQ(none->setDataSource(test::media("small_h264.mp4").c_str(), nullptr), 0);
  EXPECT_EQ(none->extractAlbumArt(), nullptr);
}

TEST(RetrieverMetadata, TrackCountSkipsDataStreams) {
  std::string path = test::media("retr_data_stream.mp4");
  auto f = rtest::ffprobe(path);
  // Guards the premise: without a data stream at index 3 the checks below would prove nothing.
  ASSERT_EQ(f["streams.3.codec_type"], "data");
  Retriever r;
  ASSERT_EQ(r->setDataSource(path.c_str(), nullptr), 0);
  // The count leaves out the data stream, but track types are still looked up by container index,
  // so index 3 is valid although the count is 3.
  EXPECT_EQ(r->getTrackCount(), 3);
  const int types[] = {0, 1, 1, 2};
  for (int i = 0; i < 4; i++) EXPECT_EQ(r->getTrackType(i), types[i]) << i;
  EXPECT_EQ(r->getTrackType(4), -1);
  EXPECT_EQ(r->getTrackType(-1), -1);
  EXPECT_EQ(trackMeta(r.get(), 9, 100), kNull);
}

TEST(RetrieverMetadata, UnopenableSource) {
  test::LogCapture log;
  Retriever r;
  // Setting the source succeeds even for a missing file; the failure shows only at the first
  // query.
  ASSERT_EQ(r->setDataSource(test::media("no_such_clip.mp4").c_str(), nullptr), 0);
  EXPECT_EQ(meta(r.get(), 9), kNull);
  EXPECT_EQ(meta(r.get(), 24), kNull);
  // The parse is marked done: no second open attempt for cached codes.
  EXPECT_EQ(log.countExact("KvPlayerMetadataRetriever", "Thumbnail decode init failed!"), 1);
  EXPECT_EQ(r->extractAlbumArt(), nullptr);
  EXPECT_EQ(log.countExact("KvPlayerMetadataRetriever", "Thumbnail decode init failed!"), 1);
  // The remaining queries report failure in their own ways: no value, -1 or 0. They run after the
  // last log check, so further open attempts by them are not counted.
  EXPECT_EQ(trackMeta(r.get(), 0, 100), kNull);
  EXPECT_EQ(r->getTrackCount(), -1);
  EXPECT_EQ(r->getTrackType(0), -1);
  EXPECT_EQ(r->isSupportGetFrame(), 0);
}

// No source is ever set here, so every query has to answer from the retriever's initial state.
TEST(RetrieverMetadata, MetadataBeforeAnySource) {
  Retriever r;
  EXPECT_EQ(meta(r.get(), 9), kNull);
  EXPECT_EQ(r->getTrackCount(), -1);
  EXPECT_EQ(r->getFrameAtTime(0, 0, 0, 0, 30), nullptr);
}

}  // namespace

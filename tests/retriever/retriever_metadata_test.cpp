// The retriever's metadata catalogue through the exported factory, checked
// against ffprobe's answers for the same files.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cctype>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

extern "C" {
#include <libavutil/mathematics.h>
}

#include "retriever/media_metadata_retriever.h"
#include "tests/common/test_support.h"
#include "tests/retriever/retriever_fixtures.h"

using kvplayer::AlbumArt;
using rtest::meta;
using rtest::Retriever;
using rtest::trackMeta;

namespace {

const char* kNull = "<null>";

void freeArt(AlbumArt* a) {
  if (a == nullptr) return;
  delete[] a->mData;
  delete a;
}

long long ms(long long us) { return (us + 500) / 1000; }

// ffprobe's "a/b" as a double.
double ratio(const std::string& s) {
  int n = 0, d = 0;
  if (sscanf(s.c_str(), "%d/%d", &n, &d) != 2 || d == 0) return 0;
  return double(n) / d;
}

// The frame rate stream prefix `s` of ffprobe's facts states: the average
// rate, else the base rate (Ogg Theora states only that); rates of 1000 and
// more are clocks, not rates. 0 when none.
double statedRate(std::map<std::string, std::string>& f, const std::string& s) {
  for (const char* key : {"avg_frame_rate", "r_frame_rate"}) {
    double r = ratio(f[s + key]);
    if (r > 0 && r < 1000) return r;
  }
  return 0;
}

// Key 50's text for a rate, as the catalogue prints it; null for none.
std::string rateText(double rate) {
  if (rate <= 0) return kNull;
  char fps[64];
  snprintf(fps, sizeof fps, "%f", double(float(rate)));
  return fps;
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
  EXPECT_EQ(meta(r.get(), 7), f.count("format.tags.title") ? f["format.tags.title"] : kNull);

  int v = rtest::firstStream(f, "video");
  int a = rtest::firstStream(f, "audio");
  EXPECT_EQ(meta(r.get(), 16), a >= 0 ? "yes" : kNull);
  if (v >= 0) {
    std::string s = "streams." + std::to_string(v) + ".";
    EXPECT_EQ(meta(r.get(), 17), "yes");
    EXPECT_EQ(meta(r.get(), 18), f[s + "width"]);
    EXPECT_EQ(meta(r.get(), 19), f[s + "height"]);
    EXPECT_EQ(meta(r.get(), 50), rateText(statedRate(f, s)));
    // Video duration: the stream's own, rescaled to microseconds, else the container's.
    long long vUs = durUs;
    if (f.count(s + "duration_ts")) {
      int tn = 0, td = 0;
      sscanf(f[s + "time_base"].c_str(), "%d/%d", &tn, &td);
      vUs = av_rescale_q(atoll(f[s + "duration_ts"].c_str()), AVRational{tn, td}, AVRational{1, 1000000});
    }
    EXPECT_EQ(meta(r.get(), 60), std::to_string(ms(vUs)));
    EXPECT_EQ(meta(r.get(), 24), "0");
    EXPECT_EQ(meta(r.get(), 52), "0");
    EXPECT_EQ(trackMeta(r.get(), v, 103), f[s + "codec_name"]);
    EXPECT_EQ(trackMeta(r.get(), v, 104), f[s + "profile"]);
    EXPECT_EQ(trackMeta(r.get(), v, 18), f[s + "width"]);
  } else {
    // No video: no video keys at all (rotation, HDR, video duration and rate
    // were answered as -1, 0, 0 and 0.000000 before).
    for (int key : {17, 18, 19, 24, 50, 52, 60}) EXPECT_EQ(meta(r.get(), key), kNull) << key;
  }
  if (a >= 0) {
    std::string s = "streams." + std::to_string(a) + ".";
    EXPECT_EQ(trackMeta(r.get(), a, 100), f[s + "sample_rate"]);
    EXPECT_EQ(trackMeta(r.get(), a, 101), f[s + "channels"]);
    EXPECT_EQ(trackMeta(r.get(), a, 103), f[s + "codec_name"]);
    EXPECT_EQ(r->getTrackType(a), 1);
  }
  EXPECT_EQ(meta(r.get(), 12345), kNull);
  // Language: the stream's tag when it has one.
  EXPECT_EQ(trackMeta(r.get(), 0, 102),
            f.count("streams.0.tags.language") ? f["streams.0.tags.language"] : kNull);
}

INSTANTIATE_TEST_SUITE_P(Clips, MetadataVsFfprobe,
                         ::testing::Values("small_h264.mp4", "video8s.mp4", "audio_only.m4a", "retr_tags.mkv",
                                           "retr_60s.mp4", "retr_data_stream.mp4"));

std::vector<uint8_t> fileBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<uint8_t>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// Files shaped as phones, taggers and muxers write them.
struct ShapeCase {
  const char* clip;
  const char* shown;  // display keys 61 x 62, "" when absent
  const char* cover;  // the file the cover equals byte for byte, "" for none
  int videoTracks;    // key 51; 0: no video facts at all
  const char* log;    // the one probe error line a damaged file gives, "" for none
};

class RetrieverShapes : public ::testing::TestWithParam<ShapeCase> {};

TEST_P(RetrieverShapes, DisplayKeysCoversAndVideoFacts) {
  const ShapeCase& c = GetParam();
  std::string path = test::media(c.clip);
  ASSERT_EQ(0, access(path.c_str(), R_OK))
      << c.clip << " was not made (mkvmerge or python3, installed by scripts/install-deps.sh)";
  auto f = rtest::ffprobe(path);
  ASSERT_FALSE(f.empty());
  test::LogCapture log;
  Retriever r;
  ASSERT_EQ(r->setDataSource(path.c_str(), nullptr), 0);
  for (int pass = 0; pass < 2; pass++) {
    SCOPED_TRACE(pass);
    std::string shown = meta(r.get(), 61) + "x" + meta(r.get(), 62);
    EXPECT_EQ(shown, c.shown[0] ? c.shown : "<null>x<null>");
    // Video facts come from the first stream that is not a picture.
    int v = -1, streams = 0, tracks = 0;
    for (int i = 0; f.count("streams." + std::to_string(i) + ".codec_type"); i++, streams++) {
      std::string s = "streams." + std::to_string(i) + ".";
      std::string type = f[s + "codec_type"];
      tracks += type == "video" || type == "audio" || type == "subtitle";
      if (type == "video" && f[s + "disposition.attached_pic"] != "1" && v < 0) v = i;
    }
    EXPECT_EQ(r->getTrackCount(), tracks);
    if (c.videoTracks > 0) {
      ASSERT_GE(v, 0);
      std::string s = "streams." + std::to_string(v) + ".";
      EXPECT_EQ(meta(r.get(), 17), "yes");
      EXPECT_EQ(meta(r.get(), 51), std::to_string(c.videoTracks));
      EXPECT_EQ(meta(r.get(), 18), f[s + "width"]);
      EXPECT_EQ(meta(r.get(), 19), f[s + "height"]);
      for (int i = 0; i < streams; i++) {
        if (f["streams." + std::to_string(i) + ".disposition.attached_pic"] == "1") {
          EXPECT_EQ(trackMeta(r.get(), i, 50), kNull) << "cover " << i;
        }
      }
    } else {
      EXPECT_EQ(v, -1);
      // A cover picture is no video: no video keys, and no rate for its track.
      for (int key : {17, 18, 19, 24, 50, 51, 52, 60, 61, 62}) EXPECT_EQ(meta(r.get(), key), kNull) << key;
      EXPECT_EQ(meta(r.get(), 16), "yes");
      for (int i = 0; i < streams; i++) EXPECT_EQ(trackMeta(r.get(), i, 50), kNull) << i;
    }
    AlbumArt* art = r->extractAlbumArt();
    if (c.cover[0]) {
      std::vector<uint8_t> want = fileBytes(test::media(c.cover));
      ASSERT_FALSE(want.empty());
      ASSERT_NE(art, nullptr);
      EXPECT_EQ(std::vector<uint8_t>(art->mData, art->mData + art->mSize), want);
    } else {
      EXPECT_EQ(art, nullptr);
    }
    freeArt(art);
  }
  // One line for a damaged file, however often it is asked; none otherwise.
  if (c.log[0]) {
    EXPECT_EQ(log.count("KvThumbnail", c.log), 1) << log.dump();
  }
  EXPECT_EQ(log.count("KvThumbnail", "display size:") + log.count("KvThumbnail", "skipped"), c.log[0] ? 1 : 0)
      << log.dump();
}

INSTANTIATE_TEST_SUITE_P(
    Clips, RetrieverShapes,
    ::testing::Values(
        ShapeCase{"small_h264.mp4", "320x240", "", 1, ""},
        ShapeCase{"rmeta_portrait90.mp4", "720x1280", "", 1, ""},
        ShapeCase{"rmeta_portrait270.mp4", "720x1280", "", 1, ""},
        ShapeCase{"rmeta_portrait4k.mp4", "2160x3840", "", 1, ""},
        ShapeCase{"rmeta_anamorphic.mp4", "1024x576", "", 1, ""},
        ShapeCase{"rmeta_anamorphic90.mp4", "576x1024", "", 1, ""},
        ShapeCase{"rmeta_sar_wide.mkv", "720x576", "", 1,
                  "sample aspect ratio 1000:1 of 720x576 out of range"},
        ShapeCase{"rmeta_sar_narrow.mkv", "720x576", "", 1,
                  "sample aspect ratio 1:1000 of 720x576 out of range"},
        ShapeCase{"rmeta_mirror.mp4", "1280x720", "", 1, "the display matrix is no rotation"},
        ShapeCase{"rmeta_transpose.mp4", "1280x720", "", 1, "the display matrix is no rotation"},
        ShapeCase{"rmeta_cover.m4a", "", "rmeta_cover.jpg", 0, ""},
        ShapeCase{"rmeta_cover.flac", "", "rmeta_cover.png", 0, ""},
        ShapeCase{"rmeta_cover.mp3", "", "rmeta_cover.jpg", 0, ""},
        // Another picture first, the front cover second.
        ShapeCase{"rmeta_covers.mp3", "", "rmeta_cover.jpg", 0, ""},
        ShapeCase{"rmeta_cover.mp4", "320x240", "rmeta_cover.jpg", 1, ""},
        ShapeCase{"rmeta_cover_ff.mkv", "320x240", "rmeta_cover.jpg", 1, ""},
        // mkvmerge's attachments: small_cover.jpg first, cover.jpg second.
        ShapeCase{"rmeta_cover_mm.mkv", "320x240", "rmeta_cover.jpg", 1, ""},
        ShapeCase{"rmeta_cover_junk.mka", "", "", 0,
                  "attached picture of stream 1 (3000 bytes) is no picture"},
        ShapeCase{"rmeta_cover_junk2.mka", "", "rmeta_cover.png", 0,
                  "attached picture of stream 1 (3000 bytes) is no picture"},
        ShapeCase{"rmeta_cover_empty.m4a", "", "", 0, "attached picture of stream 1 has no data"}),
    [](const ::testing::TestParamInfo<ShapeCase>& i) {
      std::string n = i.param.clip;
      for (char& ch : n)
        if (!isalnum(static_cast<unsigned char>(ch))) ch = '_';
      return n;
    });

// Ogg comments, frame rates only a stream header states (or none), VP8's
// profile, covers and skeletons, against ffprobe.
struct StreamFactsCase {
  const char* clip;
  const char* title;  // keys 7, 2, 1; "" for none
  const char* artist;
  const char* album;
  double rate;  // key 50; 0 for none
};

class StreamFacts : public ::testing::TestWithParam<StreamFactsCase> {};

TEST_P(StreamFacts, TagsRatesAndTracksAsFfprobeSeesThem) {
  const StreamFactsCase& c = GetParam();
  std::string path = test::media(c.clip);
  ASSERT_EQ(0, access(path.c_str(), R_OK))
      << c.clip << " was not made (GStreamer or python3, installed by scripts/install-deps.sh)";
  auto f = rtest::ffprobe(path);
  ASSERT_FALSE(f.empty());
  Retriever r;
  ASSERT_EQ(r->setDataSource(path.c_str(), nullptr), 0);
  auto orNull = [](const char* s) { return std::string(s[0] ? s : kNull); };
  EXPECT_EQ(meta(r.get(), 7), orNull(c.title));
  EXPECT_EQ(meta(r.get(), 2), orNull(c.artist));
  EXPECT_EQ(meta(r.get(), 1), orNull(c.album));
  // The song tags are the main stream's: the video's, else the first audio stream's.
  int v = -1, a = rtest::firstStream(f, "audio"), tracks = 0, streams = 0;
  for (; f.count("streams." + std::to_string(streams) + ".codec_type"); streams++) {
    std::string s = "streams." + std::to_string(streams) + ".";
    if (f[s + "codec_type"] == "video" && f[s + "disposition.attached_pic"] != "1" && v < 0) v = streams;
    tracks += f[s + "codec_type"] == "video" || f[s + "codec_type"] == "audio";
  }
  for (const char* tag : {"title", "artist", "album"}) {
    std::string want;
    for (int i : {v, a})
      if (i >= 0 && want.empty()) want = f["streams." + std::to_string(i) + ".tags." + tag];
    if (want.empty())
      want = f.count(std::string("format.tags.") + tag) ? f[std::string("format.tags.") + tag] : "";
    const int key = tag[0] == 't' ? 7 : tag[1] == 'r' ? 2 : 1;
    EXPECT_EQ(meta(r.get(), key), want.empty() ? kNull : want) << tag;
  }
  // The rate: absent when no header states one; never for a cover picture.
  EXPECT_EQ(meta(r.get(), 50), rateText(c.rate));
  // ffprobe's view where the header is sane (FFmpeg assumes 25 for a Theora header of 0).
  if (v >= 0 && c.rate > 0) {
    EXPECT_EQ(meta(r.get(), 50), rateText(statedRate(f, "streams." + std::to_string(v) + ".")));
  }
  char text[32];
  snprintf(text, sizeof text, "%4.2f", c.rate);
  for (int i = 0; i < streams; i++) {
    std::string s = "streams." + std::to_string(i) + ".";
    bool cover = f[s + "disposition.attached_pic"] == "1";
    EXPECT_EQ(trackMeta(r.get(), i, 50), c.rate > 0 && !cover ? text : kNull) << i;
    // Codec and profile as ffprobe names them; a stream of no codec has neither.
    std::string codec = f[s + "codec_name"], profile = f[s + "profile"];
    EXPECT_EQ(trackMeta(r.get(), i, 103), codec.empty() || codec == "unknown" ? kNull : codec) << i;
    if (profile == "unknown" || codec == "vp8") {
      EXPECT_EQ(trackMeta(r.get(), i, 104), profile == "unknown" ? kNull : profile) << i;
    }
  }
  // Video keys only with video; data streams (a skeleton) are no tracks.
  for (int key : {17, 24, 52}) EXPECT_EQ(meta(r.get(), key) != kNull, v >= 0) << key;
  if (v < 0) {
    EXPECT_EQ(meta(r.get(), 60), kNull);
  }
  EXPECT_EQ(r->getTrackCount(), tracks);
}

INSTANTIATE_TEST_SUITE_P(
    Clips, StreamFacts,
    ::testing::Values(StreamFactsCase{"ogm_opus.opus", "Ring Tone", "Some Artist", "An Album", 0},
                      StreamFactsCase{"ogm_vorbis.ogg", "Ring Tone", "Some Artist", "An Album", 0},
                      StreamFactsCase{"ogm_flac.oga", "Ring Tone", "Some Artist", "An Album", 0},
                      StreamFactsCase{"ogm_theora_vorbis.ogv", "Video Title", "Audio Artist", "", 15},
                      // Theora's average rate is 0/0 (but at 1 fps); the header's rate answers.
                      StreamFactsCase{"ogm_theora_24.ogv", "", "", "", 24},
                      StreamFactsCase{"ogm_theora_15.ogv", "", "", "", 15},
                      StreamFactsCase{"ogm_theora_10.ogv", "", "", "", 10},
                      StreamFactsCase{"ogm_theora_25.ogv", "", "", "", 25},
                      StreamFactsCase{"ogm_theora_1.ogv", "", "", "", 1},
                      // No rate known (0/0, and a base rate of the 1000-tick clock): none, not 30.
                      StreamFactsCase{"ogm_one.wmv", "", "", "", 0},
                      // An average of the clock's 1000 a second: the base rate, 25.
                      StreamFactsCase{"ogm_ticks.avi", "", "", "", 25},
                      StreamFactsCase{"ogm_vp8.webm", "", "", "", 25},
                      // Headers stating 0 and an absurd rate: none for Theora (FFmpeg has 25 and
                      // 2000000); an AVI's absurd average gives way to its base rate.
                      StreamFactsCase{"ogm_theora_rate0.ogv", "", "", "", 0},
                      StreamFactsCase{"ogm_theora_ratehuge.ogv", "", "", "", 0},
                      StreamFactsCase{"ogm_avi_ratehuge.avi", "", "", "", 25},
                      // Covers: an ID3 picture and a Matroska attachment have no rate.
                      StreamFactsCase{"rmeta_cover.mp3", "", "", "", 0},
                      StreamFactsCase{"ogm_cover.mka", "", "", "", 0},
                      StreamFactsCase{"ogm_skeleton.ogv", "", "", "", 10},
                      StreamFactsCase{"ogm_skeleton_first.ogv", "", "", "", 10}),
    [](const ::testing::TestParamInfo<StreamFactsCase>& i) {
      std::string n = i.param.clip;
      for (char& ch : n)
        if (!isalnum(static_cast<unsigned char>(ch))) ch = '_';
      return n;
    });

// Location from phones' QuickTime key, and per-track languages, as ffprobe sees them.
TEST(RetrieverMetadata, LocationKeyAndTrackLanguages) {
  struct Location {
    const char* clip;
    const char* ffprobeTag;
  } places[] = {{"probe_location.mp4", "location"},
                {"rmeta_iso6709.mov", "com.apple.quicktime.location.ISO6709"},
                {"rmeta_iso6709_both.mov", "location"}};
  for (const Location& l : places) {
    auto f = rtest::ffprobe(test::media(l.clip));
    std::string want = f[std::string("format.tags.") + l.ffprobeTag];
    ASSERT_FALSE(want.empty()) << l.clip;
    want = want.substr(0, want.find('/'));
    Retriever r;
    ASSERT_EQ(r->setDataSource(test::media(l.clip).c_str(), nullptr), 0);
    EXPECT_EQ(meta(r.get(), 23), want) << l.clip;
  }
  for (const char* clip : {"rmeta_lang_ff.mkv", "rmeta_lang_mm.mkv"}) {
    std::string path = test::media(clip);
    if (access(path.c_str(), R_OK) != 0) {
      ADD_FAILURE() << clip << " was not made (mkvmerge, installed by scripts/install-deps.sh)";
      continue;
    }
    auto f = rtest::ffprobe(path);
    Retriever r;
    ASSERT_EQ(r->setDataSource(path.c_str(), nullptr), 0);
    for (int t = 0; t < 3; t++) {
      std::string k = "streams." + std::to_string(t) + ".tags.language";
      EXPECT_EQ(trackMeta(r.get(), t, 102), f.count(k) ? f[k] : kNull) << clip << " track " << t;
    }
    EXPECT_NE(trackMeta(r.get(), 1, 102), kNull) << clip;
    EXPECT_NE(trackMeta(r.get(), 1, 102), trackMeta(r.get(), 2, 102)) << clip;
  }
}

TEST(RetrieverMetadata, SharedCodesPreferTheLaterTag) {
  struct Case {
    const char* clip;
    const char* track;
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
    EXPECT_EQ(std::to_string(ms(rtest::secondsToUs(f["format.duration"]))), c.ms) << c.clip;
  }
}

TEST(RetrieverMetadata, CacheIsBuiltOnce) {
  test::LogCapture log;
  Retriever r;
  ASSERT_EQ(r->setDataSource(test::media("small_h264.mp4").c_str(), nullptr), 0);
  std::string first = meta(r.get(), 9);
  EXPECT_EQ(meta(r.get(), 9), first);
  EXPECT_EQ(meta(r.get(), 18), "320");
  EXPECT_EQ(log.count("KvThumbnail", "thumbnail_get_tracks_info"), 1);
  EXPECT_EQ(log.count("KvThumbnail", "amthumbnail_get_bitrate"), 1);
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
  a->mData[0] ^= 0xff;
  AlbumArt* b = r->extractAlbumArt();
  ASSERT_NE(b, nullptr);
  EXPECT_NE(a, b);
  EXPECT_NE(a->mData, b->mData);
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
  ASSERT_EQ(f["streams.3.codec_type"], "data");
  Retriever r;
  ASSERT_EQ(r->setDataSource(path.c_str(), nullptr), 0);
  EXPECT_EQ(r->getTrackCount(), 3);
  const int types[] = {0, 1, 1, 2};
  for (int i = 0; i < 4; i++) EXPECT_EQ(r->getTrackType(i), types[i]) << i;
  EXPECT_EQ(r->getTrackType(4), -1);
  EXPECT_EQ(r->getTrackType(-1), -1);
  EXPECT_EQ(trackMeta(r.get(), 9, 100), kNull);
}

// The platform's keys against ffprobe's view of each clip: the container's and
// the video codec's MIME types, the colour description, the frame count the
// container keeps, the first audio track's rate and depth, the track count.
// Keys the source does not tell stay absent.
TEST(RetrieverMetadata, PlatformKeysAgreeWithFfprobe) {
  struct Case {
    const char* clip;
    const char* mime;
    const char* codecMime;
    // ffprobe's colour tags of the video stream and the codes they stand for
    const char* primaries;
    const char* standard;
    const char* transfer;
    const char* transferCode;
    const char* range;
    const char* rangeCode;
    const char* bits;
  } cases[] = {
      {"small_h264.mp4", "video/mp4", "video/avc", "", kNull, "", kNull, "", kNull, kNull},
      {"probe_bt2020_full.mkv", "video/x-matroska", "video/avc", "bt2020", "6", "smpte2084", "6", "pc", "1",
       kNull},
      {"probe_trc_arib-std-b67.mp4", "video/mp4", "video/avc", "bt709", "1", "arib-std-b67", "7", "tv", "2",
       kNull},
      {"probe_trc_bt709.mp4", "video/mp4", "video/avc", "bt709", "1", "bt709", "3", "tv", "2", kNull},
      {"probe_vp9.webm", "video/webm", "video/x-vnd.on2.vp9", "", kNull, "", kNull, "tv", "2", kNull},
      {"probe_mpeg2.mpg", "video/mp2p", "video/mpeg2", "", kNull, "", kNull, "tv", "2", kNull},
      {"dec_start.ts", "video/mp2ts", "video/avc", "", kNull, "", kNull, "", kNull, kNull},
      {"probe_tone.mp3", "audio/mpeg", kNull, "", kNull, "", kNull, "", kNull, kNull},
      {"audio_only.m4a", "audio/mp4", kNull, "", kNull, "", kNull, "", kNull, kNull},
      {"probe_pcm24.wav", "audio/x-wav", kNull, "", kNull, "", kNull, "", kNull, "24"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.clip);
    std::string path = test::media(c.clip);
    auto f = rtest::ffprobe(path);
    int tracks = 0;
    for (int i = 0; f.count("streams." + std::to_string(i) + ".codec_type"); i++) {
      std::string s = "streams." + std::to_string(i);
      std::string type = f[s + ".codec_type"];
      if ((type == "video" && f[s + ".disposition.attached_pic"] != "1") || type == "audio" ||
          type == "subtitle")
        tracks++;
    }
    Retriever r;
    ASSERT_EQ(r->setDataSource(path.c_str(), nullptr), 0);
    EXPECT_EQ(meta(r.get(), 10), std::to_string(tracks));
    EXPECT_EQ(meta(r.get(), 12), c.mime);
    EXPECT_EQ(meta(r.get(), 40), c.codecMime);
    const std::string v = "streams." + std::to_string(rtest::firstStream(f, "video"));
    const std::string a = "streams." + std::to_string(rtest::firstStream(f, "audio"));
    // The clip is tagged as the case says.
    if (c.primaries[0]) {
      EXPECT_EQ(f[v + ".color_primaries"], c.primaries);
    }
    if (c.transfer[0]) {
      EXPECT_EQ(f[v + ".color_transfer"], c.transfer);
    }
    if (c.range[0]) {
      EXPECT_EQ(f[v + ".color_range"], c.range);
    }
    EXPECT_EQ(meta(r.get(), 35), c.standard);
    EXPECT_EQ(meta(r.get(), 36), c.transferCode);
    EXPECT_EQ(meta(r.get(), 37), c.rangeCode);
    auto frames = f.find(v + ".nb_frames");
    EXPECT_EQ(meta(r.get(), 32),
              frames != f.end() && atoll(frames->second.c_str()) > 0 ? frames->second : kNull);
    auto rate = f.find(a + ".sample_rate");
    EXPECT_EQ(meta(r.get(), 38), rate != f.end() ? rate->second : kNull);
    EXPECT_EQ(meta(r.get(), 39), c.bits);
    if (std::string(c.bits) != kNull) {
      EXPECT_EQ(f[a + ".bits_per_sample"], c.bits);
    }
  }
}

TEST(RetrieverMetadata, UnopenableSource) {
  test::LogCapture log;
  Retriever r;
  ASSERT_EQ(r->setDataSource(test::media("no_such_clip.mp4").c_str(), nullptr), 0);
  EXPECT_EQ(meta(r.get(), 9), kNull);
  EXPECT_EQ(meta(r.get(), 24), kNull);
  // The parse is marked done: no second open attempt for cached codes.
  EXPECT_EQ(log.countExact("KvPlayerMetadataRetriever", "Thumbnail decode init failed!"), 1);
  EXPECT_EQ(r->extractAlbumArt(), nullptr);
  EXPECT_EQ(log.countExact("KvPlayerMetadataRetriever", "Thumbnail decode init failed!"), 1);
  EXPECT_EQ(trackMeta(r.get(), 0, 100), kNull);
  EXPECT_EQ(r->getTrackCount(), -1);
  EXPECT_EQ(r->getTrackType(0), -1);
  EXPECT_EQ(r->isSupportGetFrame(), 0);
}

TEST(RetrieverMetadata, MetadataBeforeAnySource) {
  Retriever r;
  EXPECT_EQ(meta(r.get(), 9), kNull);
  EXPECT_EQ(r->getTrackCount(), -1);
  EXPECT_EQ(r->getFrameAtTime(0, 0, 0, 0, 30), nullptr);
}

}  // namespace

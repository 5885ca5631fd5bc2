// Media probe: container tags, the cover picture, per-track values and the
// profile tables, checked against ffprobe and libavcodec's own profile names.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cctype>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
}

#include "platform/codes.h"
#include "probe/kv_thumbnail_int.h"
#include "probe/profiles.h"
#include "tests/probe/probe_fixtures.h"

using kvplayer::KvThumbnailInt;
using probetest::ffprobe;
using probetest::openProbe;

namespace {

// Reads tags, covers and per-track values through the probe and compares them with ffprobe, with
// the picture file a cover was made from, and with libavcodec's profile names. Container tags come
// back as pointers the tests do not free, while track values are allocated texts that trackValue
// copies and frees. Track facts are chosen by numeric keys, and the tables pair most of them with
// the matching ffprobe entry. The last tests call the profile tables directly and check them
// against libavcodec in both directions.
const char kTag[] = "KvThumbnail";

// Track value as a std::string; "<none>" when no text was produced.
std::string trackValue(KvThumbnailInt& p, int track, int key) {
  char* out = nullptr;
  // The call returns 0 whether or not there is a text, so the pointer, null beforehand, is what
  // tells the two apart.
  EXPECT_EQ(p.amthumbnail_get_track_metadata(track, key, &out), 0);
  if (out == nullptr) return "<none>";
  std::string s(out);
  // The text has to come from malloc or a relative of it; the string above already holds its own
  // copy.
  free(out);
  return s;
}

// A file that cannot be opened gives an empty vector, so callers have to notice that through the
// size.
std::vector<uint8_t> fileBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

TEST(ProbeTags, TitleLookupIgnoresCaseButNotLength) {
  int r = -1;
  auto p = openProbe("small_h264.mp4", &r);
  ASSERT_EQ(r, 0);
  ASSERT_EQ(ffprobe(test::media("small_h264.mp4"), "format_tags=title"), "Small Clip");
  const char* value = nullptr;
  EXPECT_EQ(p->amthumbnail_get_key_metadata("TITLE", &value), 1);
  ASSERT_NE(value, nullptr);
  EXPECT_STREQ(value, "Small Clip");
  value = nullptr;
  // A shortened name finds nothing and leaves the pointer null, although "TITLE" in capitals does
  // match.
  EXPECT_EQ(p->amthumbnail_get_key_metadata("tit", &value), 0);
  EXPECT_EQ(value, nullptr);
  EXPECT_EQ(p->amthumbnail_get_key_metadata("no_such_tag", &value), 0);

  // The data look-up matches a prefix and leaves its outputs alone.
  const void* data = &r;
  // The 77 and the address of r are markers: the call reports a match with 1, and both must still
  // be there afterwards.
  int size = 77;
  EXPECT_EQ(p->amthumbnail_get_key_data("tit", &data, &size), 1);
  EXPECT_EQ(data, &r);
  EXPECT_EQ(size, 77);
  EXPECT_EQ(p->amthumbnail_get_key_data("zzz", &data, &size), 0);
}

// The file stores the place with a closing slash, as in "+48.8577+002.2950/", and the probe
// returns it without. The same key also finds the QuickTime entry when there is no location tag.
TEST(ProbeTags, LocationLosesItsSlashOnceAndForAll) {
  struct Case {
    const char* clip;
    const char* tag;  // where ffprobe shows the place
    const char* want;
  };
  const Case cases[] = {
      {"probe_location.mp4", "location", "+48.8577+002.2950"},
      // Phones' QuickTime key, alone and beside a location tag (the tag wins).
      {"rmeta_iso6709.mov", "com.apple.quicktime.location.ISO6709", "+35.6895+139.6917+040.000"},
      {"rmeta_iso6709_both.mov", "location", "+48.8577+002.2950"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.clip);
    std::string path = test::media(c.clip);
    EXPECT_EQ(ffprobe(path, std::string("format_tags=") + c.tag), std::string(c.want) + "/");
    int r = -1;
    auto p = openProbe(c.clip, &r);
    ASSERT_EQ(r, 0);
    // The second lookup on the same open file must give the same text. If the last character were
    // cut on each call, "+48.8577+002.2950" would lose its final 0.
    for (int i = 0; i < 2; i++) {
      const char* value = nullptr;
      EXPECT_EQ(p->amthumbnail_get_key_metadata("location", &value), 1);
      ASSERT_NE(value, nullptr);
      EXPECT_STREQ(value, c.want);
    }
  }
  // Without either there is no place.
  int r = -1;
  auto p = openProbe("small_h264.mp4", &r);
  ASSERT_EQ(r, 0);
  const char* value = nullptr;
  EXPECT_EQ(p->amthumbnail_get_key_metadata("location", &value), 0);
}

TEST(ProbeTags, Mp3CoverComesBackAsEmbedded) {
  std::string path = test::media("probe_cover.mp3");
  // Pins the cover as a PNG in stream 1, which is what makes a byte comparison with the PNG file
  // meaningful.
  ASSERT_EQ(ffprobe(path, "stream=codec_name", 1), "png");
  ASSERT_EQ(ffprobe(path, "stream_disposition=attached_pic", 1), "1");
  test::LogCapture log;
  int r = -1;
  auto p = openProbe("probe_cover.mp3", &r);
  ASSERT_EQ(r, 0);
  const void* data = nullptr;
  int size = 0;
  ASSERT_EQ(p->amthumbnail_get_key_data("cover_pic", &data, &size), 1);
  std::vector<uint8_t> png = fileBytes(test::media("probe_cover.png"));
  ASSERT_FALSE(png.empty());
  // The sizes must agree before memcmp runs, since it reads png.size() bytes from the probe's
  // data.
  ASSERT_EQ(size, static_cast<int>(png.size()));
  EXPECT_EQ(0, memcmp(data, png.data(), png.size()));
  EXPECT_EQ(log.countExact(kTag, "we find one cover pic size is " + std::to_string(size) + " "), 1)
      << log.dump();
  // The name is compared exactly.
  EXPECT_EQ(p->amthumbnail_get_key_data("COVER_PIC", &data, &size), 0);
}

TEST(ProbeTags, VideoWithACoverStreamGivesItsCover) {
  std::string path = test::media("probe_video_cover.mp4");
  ASSERT_EQ(ffprobe(path, "stream_disposition=attached_pic", 1), "1");
  int r = -1;
  auto p = openProbe("probe_video_cover.mp4", &r);
  ASSERT_EQ(r, 0);
  // The picture is the cover, the H.264 stream the video.
  int index = -1;
  // The cover is a video stream to FFmpeg too, so the index shows that the probe picked the real
  // one.
  p->amthumbnail_get_video_index(&index);
  EXPECT_EQ(index, 0);
  const void* data = nullptr;
  int size = 0;
  ASSERT_EQ(p->amthumbnail_get_key_data("cover_pic", &data, &size), 1);
  std::vector<uint8_t> png = fileBytes(test::media("probe_cover.png"));
  ASSERT_EQ(size, static_cast<int>(png.size()));
  EXPECT_EQ(0, memcmp(data, png.data(), png.size()));
  // An audio file without a picture has none.
  auto q = openProbe("audio_only.m4a", &r);
  ASSERT_EQ(r, 0);
  // Cleared because it still points to the first clip's cover; only then does a null afterwards
  // show that nothing was written.
  data = nullptr;
  EXPECT_EQ(q->amthumbnail_get_key_data("cover_pic", &data, &size), 0);
  EXPECT_EQ(data, nullptr);
}

// Each row opens its clip anew and asks for one key of one track. The expected text is fixed in
// the table and, where ffprobe knows the same fact, compared with its answer as well.
TEST(ProbeTracks, ValuesMatchFfprobe) {
  struct Case {
    const char* clip;
    int track;
    // The entry in the last column shows what a key stands for: 104 goes with the profile, 103
    // with the codec name, 18 and 19 with width and height, 102 with the language.
    int key;
    const char* want;     // expected text, "<none>" for no text
    const char* ffprobe;  // the same fact from ffprobe ("" to skip)
  };
  const Case cases[] = {
      {"small_h264.mp4", 0, 104, "High", "stream=profile"},
      {"probe_baseline.mp4", 0, 104, "Constrained Baseline", "stream=profile"},
      {"small_h264.mp4", 1, 104, "LC", "stream=profile"},
      {"probe_mpeg2.mpg", 0, 104, "Main", "stream=profile"},
      {"small_h264.mp4", 0, 103, "h264", "stream=codec_name"},
      {"small_h264.mp4", 1, 103, "aac", "stream=codec_name"},
      {"probe_mpeg2.mpg", 0, 103, "mpeg2video", "stream=codec_name"},
      {"small_h264.mp4", 0, 18, "320", "stream=width"},
      {"small_h264.mp4", 0, 19, "240", "stream=height"},
      {"probe_sar.mkv", 1, 18, "720", "stream=width"},
      {"small_h264.mp4", 1, 100, "44100", "stream=sample_rate"},
      {"small_h264.mp4", 1, 101, "1", "stream=channels"},
      {"probe_sar.mkv", 0, 100, "48000", "stream=sample_rate"},
      {"probe_tone.mp3", 0, 20, "128000", "stream=bit_rate"},
      {"small_h264.mp4", 0, 20, nullptr, "stream=bit_rate"},
      {"probe_nodur.mkv", 0, 7, "Picture", "stream_tags=title"},
      {"small_h264.mp4", 0, 7, "<none>", ""},
      // The video's rate whatever track is asked.
      {"small_h264.mp4", 1, 50, "25.00", ""},
      {"small_h264.mp4", 0, 50, "25.00", ""},
      {"probe_ntsc.mp4", 0, 50, "29.97", ""},
      // A cover picture is no video: no rate (was 0.00), neither for its own track.
      {"probe_cover.mp3", 0, 50, "<none>", ""},
      {"probe_cover.mp3", 1, 50, "<none>", ""},
      {"audio_only.m4a", 0, 50, "<none>", ""},
      // Language: the stream's tag; MP4 tracks say "und" when undetermined.
      {"small_h264.mp4", 1, 102, "und", "stream_tags=language"},
      {"rmeta_lang_ff.mkv", 1, 102, "eng", "stream_tags=language"},
      {"rmeta_lang_ff.mkv", 2, 102, "ger", "stream_tags=language"},
      {"rmeta_lang_ff.mkv", 0, 102, "<none>", ""},
      // Profiles of codecs the older tables lacked, and of later encoders.
      {"rmeta_prores_hq.mov", 0, 104, "HQ", "stream=profile"},
      {"rmeta_prores_4444.mov", 0, 104, "4444", "stream=profile"},
      {"rmeta_dnxhr_lb.mov", 0, 104, "DNXHR LB", "stream=profile"},
      {"rmeta_mjpeg.avi", 0, 104, "Baseline", "stream=profile"},
      {"rmeta_aac.latm", 0, 104, "LC", "stream=profile"},
      {"rmeta_aac.latm", 0, 103, "aac_latm", "stream=codec_name"},
      // Other keys: nothing.
      {"small_h264.mp4", 0, 9, "<none>", ""},
      // Codec without a profile table: no text.
      {"probe_tone.mp3", 0, 104, "<none>", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.clip) + " track " + std::to_string(c.track) + " key " + std::to_string(c.key));
    int r = -1;
    auto p = openProbe(c.clip, &r);
    ASSERT_EQ(r, 0);
    std::string got = trackValue(*p, c.track, c.key);
    // A null expectation leaves the text to ffprobe alone, as for the bit rate of small_h264.mp4,
    // where no number is fixed here.
    if (c.want) {
      EXPECT_EQ(got, c.want);
    }
    if (c.ffprobe[0]) {
      // The track number doubles as ffprobe's stream index, so both count all the streams of the
      // file from 0.
      EXPECT_EQ(got, ffprobe(test::media(c.clip), c.ffprobe, c.track));
    }
  }
}

// Clips made only when their encoder or tool is installed.
struct OptionalCase {
  // Unlike the table above, want and ffprobe must both be filled in here, because the test
  // compares with each of them unconditionally.
  const char* clip;
  int track;
  int key;
  const char* want;
  const char* ffprobe;
  // Appears only in the failure message, to tell which tool or encoder the clip needs.
  const char* madeBy;
};

// Has no state of its own; it only gives the suite its parameter type.
class ProbeOptionalTracks : public ::testing::TestWithParam<OptionalCase> {};

TEST_P(ProbeOptionalTracks, ValuesMatchFfprobe) {
  const OptionalCase& c = GetParam();
  std::string path = test::media(c.clip);
  // A clip that was not made fails the test and does not skip it, so a missing encoder cannot go
  // unnoticed.
  ASSERT_EQ(0, access(path.c_str(), R_OK))
      << c.clip << " was not made (" << c.madeBy << ", installed by scripts/install-deps.sh)";
  int r = -1;
  auto p = openProbe(c.clip, &r);
  ASSERT_EQ(r, 0);
  std::string got = trackValue(*p, c.track, c.key);
  EXPECT_EQ(got, c.want);
  EXPECT_EQ(got, ffprobe(path, c.ffprobe, c.track));
}

INSTANTIATE_TEST_SUITE_P(
    Clips, ProbeOptionalTracks,
    ::testing::Values(
        OptionalCase{"rmeta_lang_mm.mkv", 1, 102, "eng", "stream_tags=language", "mkvmerge"},
        OptionalCase{"rmeta_lang_mm.mkv", 2, 102, "fre", "stream_tags=language", "mkvmerge"},
        OptionalCase{"rmeta_av1_yuv420p.mkv", 0, 104, "Main", "stream=profile", "libaom-av1"},
        OptionalCase{"rmeta_av1_yuv444p.mkv", 0, 104, "High", "stream=profile", "libaom-av1"},
        OptionalCase{"rmeta_av1_yuv422p.mkv", 0, 104, "Professional", "stream=profile", "libaom-av1"},
        OptionalCase{"rmeta_vp9_yuv420p.webm", 0, 104, "Profile 0", "stream=profile", "libvpx-vp9"},
        OptionalCase{"rmeta_vp9_yuv444p.webm", 0, 104, "Profile 1", "stream=profile", "libvpx-vp9"},
        OptionalCase{"rmeta_hevc.mp4", 0, 104, "Main", "stream=profile", "libx265"}),
    [](const ::testing::TestParamInfo<OptionalCase>& i) {
      // The name joins clip, track and key, because the clip alone is not unique:
      // rmeta_lang_mm.mkv appears twice, as rmeta_lang_mm_mkv_1_102 and rmeta_lang_mm_mkv_2_102.
      std::string n =
          std::string(i.param.clip) + "_" + std::to_string(i.param.track) + "_" + std::to_string(i.param.key);
      // GoogleTest accepts only letters, digits and underscores in these names, so dots are
      // replaced. The cast is needed because isalnum is undefined for negative char values.
      for (char& ch : n)
        if (!isalnum(static_cast<unsigned char>(ch))) ch = '_';
      return n;
    });

TEST(ProbeTracks, ProfileLookupIsLogged) {
  test::LogCapture log;
  int r = -1;
  auto p = openProbe("small_h264.mp4", &r);
  ASSERT_EQ(r, 0);
  EXPECT_EQ(trackValue(*p, 0, 104), "High");
  EXPECT_EQ(log.countExact(kTag, "to get profile name: [100:High]"), 1) << log.dump();
  EXPECT_EQ(log.countExact(kTag, "codec_id: 28"), 1) << log.dump();
  auto q = openProbe("probe_tone.mp3", &r);
  ASSERT_EQ(r, 0);
  EXPECT_EQ(trackValue(*q, 0, 104), "<none>");
  // -99 is FFmpeg's value for an unknown profile. The lookup is logged even though it finds no
  // name, and the text after the colon is left open.
  EXPECT_EQ(log.count(kTag, "to get profile name: [-99:"), 1) << log.dump();
}

TEST(ProbeTracks, TrackOutsideTheStreamsGivesNoText) {
  int r = -1;
  auto p = openProbe("small_h264.mp4", &r);
  ASSERT_EQ(r, 0);
  // The clip has tracks 0 and 1, so 2 is the first index past the end. Key 50 is included: the
  // video's rate is given for any existing track, but not for one outside the streams.
  for (int track : {-1, 2, 1000})
    for (int key : {7, 18, 19, 20, 50, 100, 101, 103, 104}) EXPECT_EQ(trackValue(*p, track, key), "<none>");
}

// Picks single entries, among them profiles that carry flag bits: 578 is 66 + 512 for Constrained
// Baseline, and 2292 is 244 + 2048 for High 4:4:4 Intra. The null rows cover profiles missing from
// a known codec's table, such as 4 for VP9, and codecs without a table.
TEST(ProfileTables, NamedCases) {
  struct Case {
    AVCodecID id;
    int profile;
    const char* name;  // null: no name
  };
  const Case cases[] = {
      {AV_CODEC_ID_H264, 100, "High"},
      {AV_CODEC_ID_H264, 578, "Constrained Baseline"},
      {AV_CODEC_ID_H264, 2292, "High 4:4:4 Intra"},
      {AV_CODEC_ID_AAC, 1, "LC"},
      {AV_CODEC_ID_AAC, 3, "LTP"},
      {AV_CODEC_ID_MPEG2VIDEO, -100, "Reserved"},
      {AV_CODEC_ID_MPEG2VIDEO, 4, "Main"},
      {AV_CODEC_ID_HEVC, 4, "Rext"},
      {AV_CODEC_ID_JPEG2000, 32768, "JPEG 2000 no codestream restrictions"},
      {AV_CODEC_ID_DTS, 70, "DTS Express"},
      {AV_CODEC_ID_DNXHD, 5, "DNXHR 444"},
      {AV_CODEC_ID_MPEG4, 15, "Advanced Simple Profile"},
      {AV_CODEC_ID_VC1, 3, "Advanced"},
      {AV_CODEC_ID_VP9, 2, "Profile 2"},
      {AV_CODEC_ID_AV1, 0, "Main"},
      {AV_CODEC_ID_AV1, 1, "High"},
      {AV_CODEC_ID_AV1, 2, "Professional"},
      {AV_CODEC_ID_PRORES, 5, "XQ"},
      {AV_CODEC_ID_AV1, 3, nullptr},
      {AV_CODEC_ID_H264, -99, nullptr},
      {AV_CODEC_ID_H264, 1, nullptr},
      {AV_CODEC_ID_VP9, 4, nullptr},
      {AV_CODEC_ID_MP3, 0, nullptr},
      {AV_CODEC_ID_VP8, 0, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(avcodec_get_name(c.id)) + " " + std::to_string(c.profile));
    const char* got = kvplayer::get_profile_name(c.id, c.profile);
    // A missing name is a null pointer and not an empty text, so it needs the pointer comparison.
    if (c.name == nullptr)
      EXPECT_EQ(got, nullptr);
    else
      EXPECT_STREQ(got, c.name);
  }
}

TEST(ProfileTables, IndexUsesInterfaceCodesAndRowsAgreeWithLibavcodec) {
  // The order is part of the check. A new row in the index needs an entry at the same position
  // here and in rows; otherwise the added elements are zero and the comparison of the codec fails.
  const AVCodecID order[kvplayer::kProfileIndexRows] = {
      AV_CODEC_ID_H264,     AV_CODEC_ID_AAC,          AV_CODEC_ID_DTS,   AV_CODEC_ID_DNXHD, AV_CODEC_ID_HEVC,
      AV_CODEC_ID_JPEG2000, AV_CODEC_ID_MPEG2VIDEO,   AV_CODEC_ID_MPEG4, AV_CODEC_ID_VC1,   AV_CODEC_ID_VP9,
      AV_CODEC_ID_AV1,      AV_CODEC_ID_PRORES,       AV_CODEC_ID_MJPEG, AV_CODEC_ID_WMV3,  AV_CODEC_ID_VVC,
      AV_CODEC_ID_AAC_LATM, AV_CODEC_ID_ARIB_CAPTION,
  };
  // Number of named profiles for each codec in the order above, without the closing row: 15 for
  // H.264, 9 for AAC.
  const int rows[kvplayer::kProfileIndexRows] = {15, 9, 6, 6, 4, 5, 8, 16, 4, 4, 3, 6, 5, 4, 2, 8, 2};
  EXPECT_EQ(kvplayer::kProfileIndex[0].codec, kvplayer::kLegacyCodecH264);
  for (int i = 0; i < kvplayer::kProfileIndexRows; i++) {
    const kvplayer::ProfileIndexRow& idx = kvplayer::kProfileIndex[i];
    // The index stores the interface's own codec numbers, so each has to be translated before
    // libavcodec's functions can use it.
    AVCodecID id = kvplayer::codecFromLegacy(idx.codec);
    ASSERT_EQ(id, order[i]) << i;
    SCOPED_TRACE(avcodec_get_name(id));
    int n = 0;
    // A row with kProfileUnknown closes each table. Without it this loop would run past the end,
    // so a new table must have one.
    for (const kvplayer::ProfileRow* r = idx.table; r->profile != kvplayer::kProfileUnknown; r++, n++) {
      ASSERT_NE(r->name, nullptr);
      // Duplicate rows (AAC's LC, MPEG-2's Reserved) repeat the first row's name.
      EXPECT_STREQ(kvplayer::get_profile_name(id, r->profile), r->name) << r->profile;
      const char* lib = avcodec_profile_name(id, r->profile);
      // Checked first, because a null here means that libavcodec does not know the profile at all,
      // which is a different error from a differing name.
      ASSERT_NE(lib, nullptr) << r->profile;
      EXPECT_STREQ(r->name, lib) << r->profile;
    }
    EXPECT_EQ(n, rows[i]);
    // After the loop n is the position of the closing row, which must have no name.
    EXPECT_EQ(idx.table[n].name, nullptr);
  }
}

// Every codec libavcodec gives profile names has them here, with the same names.
TEST(ProfileTables, EveryProfileLibavcodecNamesIsNamed) {
  // Goes the other way round from the test above: it starts from libavcodec's descriptors, so a
  // profile that is absent from the tables here is found too.
  int codecs = 0;
  for (const AVCodecDescriptor* d = avcodec_descriptor_next(nullptr); d; d = avcodec_descriptor_next(d)) {
    // Codecs without a profile list are not counted, so that the total can be compared with the
    // number of index rows.
    if (d->profiles == nullptr) continue;
    SCOPED_TRACE(d->name);
    codecs++;
    for (const AVProfile* lp = d->profiles; lp->profile != FF_PROFILE_UNKNOWN; lp++)
      EXPECT_STREQ(kvplayer::get_profile_name(d->id, lp->profile), lp->name) << lp->profile;
  }
  // Equal counts mean the index has a row for each such codec and none besides. A libavcodec that
  // names profiles for one more codec fails here until a table is added.
  EXPECT_EQ(codecs, kvplayer::kProfileIndexRows);
}

}  // namespace

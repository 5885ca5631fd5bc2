// Media probe: open and close, and the stream facts, checked against ffprobe.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <string>
#include <utility>

extern "C" {
#include <libavformat/avformat.h>
#include <libavutil/display.h>
}

#include "probe/kv_thumbnail_int.h"
#include "tests/probe/probe_fixtures.h"
#include "thumbnailer/video_thumbnailer.h"

using kvplayer::KvThumbnailInt;
using probetest::ffprobe;
using probetest::openProbe;

namespace {

// Opens clips of many kinds and compares what the probe reports about them with the answers
// ffprobe gives for the same file. Tests usually pin the clip's own properties through ffprobe
// first, so that a wrongly made clip is not mistaken for a probe error. They then open the probe,
// query it and often check the log lines as well. Output variables tend to start at a value the
// probe should not return, which exposes a call that leaves them unwritten.
const char kTag[] = "KvThumbnail";

TEST(ProbeOpen, ConstructionAndDestructionAreLogged) {
  test::LogCapture log;
  { KvThumbnailInt p; }
  // The probe lived in its own block, so its destructor has already logged. The exact comparison
  // keeps the line with the tilde out of this count.
  EXPECT_EQ(log.countExact(kTag, "KvThumbnailInt"), 1) << log.dump();
  EXPECT_EQ(log.countExact(kTag, "~KvThumbnailInt"), 1) << log.dump();
}

// Each stream fact has a fixed answer when there is no video: index, rotation, width and height
// are -1, while rate, duration and HDR are 0. The container's duration is still real.
TEST(ProbeOpen, AudioOnlyOpensWithVideoDefaults) {
  test::LogCapture log;
  int r = 0;
  auto p = openProbe("audio_only.m4a", &r);
  ASSERT_EQ(r, 0) << log.dump();
  EXPECT_EQ(log.countExact(kTag, "Didn't find a video stream!"), 1);
  // The second message belongs to files that have neither kind of stream, so it must not appear
  // here.
  EXPECT_EQ(log.count(kTag, "Didn't find a audio stream, too!"), 0);

  int index = 7;
  EXPECT_EQ(p->amthumbnail_get_video_index(&index), 0);
  EXPECT_EQ(index, -1);
  float fps = 1.0f;
  p->amthumbnail_get_fps(&fps);
  EXPECT_EQ(fps, 0.0f);
  int rotation = 0;
  p->amthumbnail_get_video_rotation(&rotation);
  EXPECT_EQ(rotation, -1);
  int w = 0, h = 0;
  p->amthumbnail_get_video_size(&w, &h);
  EXPECT_EQ(w, -1);
  EXPECT_EQ(h, -1);
  int64_t vd = 1;
  p->amthumbnail_get_video_duration(&vd);
  EXPECT_EQ(vd, 0);
  EXPECT_EQ(p->amthumbnail_read_video_hdr_info(), 0);
  EXPECT_TRUE(log.contains(kTag, "no video, set fps to 0"));
  EXPECT_TRUE(log.contains(kTag, "no video, set rotate to -1"));
  EXPECT_TRUE(log.contains(kTag, "no video, set hdr to False."));

  int64_t d = 0;
  p->amthumbnail_get_duration(&d);
  int64_t want = probetest::ffprobeUs(test::media("audio_only.m4a"), "format=duration");
  // ffprobe prints seconds as a decimal text, so one microsecond is allowed for rounding.
  EXPECT_NEAR(static_cast<double>(d), static_cast<double>(want), 1.0);
}

TEST(ProbeOpen, NeitherVideoNorAudioFailsWithBothMessages) {
  std::string path = test::media("probe_subs.mkv");
  // Makes sure the subtitle is the clip's only stream; with an audio stream the open would
  // succeed.
  ASSERT_EQ(ffprobe(path, "stream=codec_type"), "subtitle");
  test::LogCapture log;
  KvThumbnailInt p;
  EXPECT_EQ(p.amthumbnail_decoder_open(path.c_str(), false, -1), -1);
  bool video = false, audio = false;
  for (const test::LogLine& l : log.lines()) {
    if (l.tag != kTag || l.priority != ANDROID_LOG_ERROR) continue;
    // Only the beginning of the text is compared, so whatever follows the message is left open.
    video |= l.text.find("Didn't find a video stream!") == 0;
    audio |= l.text.find("Didn't find a audio stream, too!") == 0;
  }
  EXPECT_TRUE(video) << log.dump();
  EXPECT_TRUE(audio) << log.dump();
  // The thumbnailer of the attempt stays.
  EXPECT_EQ(p.amthumbnail_issupport_get_frame(), 1);
}

// The error line has to contain the path as it was passed and end in a newline. As with a file
// lacking usable streams, the failed open leaves its thumbnailer in place, and the support query
// answers 1.
TEST(ProbeOpen, MissingFileFailsWithItsMessage) {
  test::LogCapture log;
  KvThumbnailInt p;
  std::string path = test::media("no_such_file.mp4");
  EXPECT_EQ(p.amthumbnail_decoder_open(path.c_str(), false, -1), -1);
  int found = 0;
  for (const test::LogLine& l : log.lines())
    if (l.tag == kTag && l.priority == ANDROID_LOG_ERROR && l.text == "Coundn't open file " + path + " !\n")
      found++;
  EXPECT_EQ(found, 1) << log.dump();
  EXPECT_EQ(p.amthumbnail_issupport_get_frame(), 1);
}

TEST(ProbeOpen, NetworkFlagFollowsTheCaseSensitivePrefix) {
  struct Case {
    std::string path;
    bool network;
  };
  // Nothing listens on port 1, so the network opens fail at once.
  const Case cases[] = {
      {"http://127.0.0.1:1/clip.mp4", true},  {"https://127.0.0.1:1/clip.mp4", true},
      {"HTTP://127.0.0.1:1/clip.mp4", false}, {"Https://127.0.0.1:1/clip.mp4", false},
      {test::media("small_h264.mp4"), false},
  };
  KvThumbnailInt p;
  for (const Case& c : cases) {
    // The result is ignored because only the flag matters here, and it has to be right even when
    // the connection fails.
    p.amthumbnail_decoder_open(c.path.c_str(), false, -1);
    EXPECT_EQ(p.isNetwork(), c.network) << c.path;
    p.amthumbnail_decoder_close();
  }
}

// The first close deletes the thumbnailer and the second finds none, yet both return 0. The single
// log line proves that the deletion ran once. A later open on the same probe starts afresh with
// another clip.
TEST(ProbeOpen, CloseTwiceIsHarmlessAndReopenWorks) {
  test::LogCapture log;
  int r = -1;
  auto p = openProbe("small_h264.mp4", &r);
  ASSERT_EQ(r, 0);
  EXPECT_EQ(p->amthumbnail_decoder_close(), 0);
  EXPECT_EQ(p->amthumbnail_decoder_close(), 0);
  EXPECT_EQ(log.countExact(kTag, "delete mThumbnailer "), 1) << log.dump();
  EXPECT_EQ(p->amthumbnail_issupport_get_frame(), 0);
  EXPECT_EQ(p->amthumbnail_decoder_open(test::media("video8s.mp4").c_str(), false, -1), 0);
  int w = 0, h = 0;
  p->amthumbnail_get_video_size(&w, &h);
  EXPECT_EQ(w, 640);
  EXPECT_EQ(h, 360);
}

TEST(ProbeStream, SizeDurationsAndBitrateMatchFfprobe) {
  const char* clips[] = {"small_h264.mp4", "video8s.mp4", "probe_ntsc.mp4", "probe_sar.mkv"};
  for (const char* clip : clips) {
    SCOPED_TRACE(clip);
    std::string path = test::media(clip);
    int r = -1;
    auto p = openProbe(clip, &r);
    ASSERT_EQ(r, 0);
    int index = -1;
    // The probe's own index selects the stream for ffprobe, so both describe the same one. It need
    // not be 0: in probe_sar.mkv the audio comes first and the video is track 1.
    p->amthumbnail_get_video_index(&index);
    ASSERT_GE(index, 0);
    ASSERT_EQ(ffprobe(path, "stream=codec_type", index), "video");
    int w = 0, h = 0;
    p->amthumbnail_get_video_size(&w, &h);
    EXPECT_EQ(std::to_string(w), ffprobe(path, "stream=width", index));
    EXPECT_EQ(std::to_string(h), ffprobe(path, "stream=height", index));

    int64_t d = 0;
    p->amthumbnail_get_duration(&d);
    EXPECT_NEAR(static_cast<double>(d), static_cast<double>(probetest::ffprobeUs(path, "format=duration")),
                1.0);
    int64_t b = 0;
    p->amthumbnail_get_bitrate(&b);
    // Both sides are compared as text, so the bit rate has to match to the last digit.
    EXPECT_EQ(std::to_string(b), ffprobe(path, "format=bit_rate"));

    int64_t vd = 0;
    p->amthumbnail_get_video_duration(&vd);
    // ffprobeUs gives -1 for a stream without a duration, which selects the container's value in
    // the next line.
    int64_t sd = probetest::ffprobeUs(path, "stream=duration", index);
    int64_t want = sd >= 0 ? sd : d;  // without a stream duration the container's
    EXPECT_NEAR(static_cast<double>(vd), static_cast<double>(want), 1.0);
  }
}

TEST(ProbeStream, StreamWithoutDurationReportsTheContainers) {
  std::string path = test::media("probe_nodur.mkv");
  // The clip must really lack a stream duration, or the fallback under test would not be reached.
  ASSERT_EQ(ffprobe(path, "stream=duration", 0), "N/A");
  test::LogCapture log;
  int r = -1;
  auto p = openProbe("probe_nodur.mkv", &r);
  ASSERT_EQ(r, 0);
  int64_t vd = 0, d = 0;
  p->amthumbnail_get_video_duration(&vd);
  p->amthumbnail_get_duration(&d);
  EXPECT_GT(d, 0);
  EXPECT_EQ(vd, d);
  EXPECT_TRUE(log.contains(kTag, "amthumbnail_get_video_duration s->duration < 0"));
}

// The rate is the average one as a fraction: 30000/1001 is about 29.97, and the float comparison
// allows only a few units in the last place.
TEST(ProbeStream, FrameRates) {
  struct Case {
    const char* clip;
    float fps;
    const char* ffprobeRate;
  };
  const Case cases[] = {
      {"small_h264.mp4", 25.0f, "25/1"},
      {"probe_ntsc.mp4", 30000.0f / 1001.0f, "30000/1001"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.clip);
    int r = -1;
    auto p = openProbe(c.clip, &r);
    ASSERT_EQ(r, 0);
    int index = -1;
    p->amthumbnail_get_video_index(&index);
    ASSERT_GE(index, 0);
    EXPECT_EQ(ffprobe(test::media(c.clip), "stream=avg_frame_rate", index), c.ffprobeRate);
    float fps = 0;
    p->amthumbnail_get_fps(&fps);
    EXPECT_FLOAT_EQ(fps, c.fps);
  }
}

// The probe counts clockwise and ffprobe counter-clockwise, so ffprobe's -90 is 90 here. A clip
// without a matrix gives an empty text there and 0 from the probe.
TEST(ProbeStream, RotationFromTheDisplayMatrix) {
  struct Case {
    const char* clip;
    int rotation;
    const char* ffprobeRotation;  // counter-clockwise angle of the display matrix
  };
  const Case cases[] = {
      {"probe_rot90.mp4", 90, "-90"},
      {"probe_rot180.mp4", 180, "-180"},
      {"small_h264.mp4", 0, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.clip);
    EXPECT_EQ(ffprobe(test::media(c.clip), "stream_side_data=rotation", 0), c.ffprobeRotation);
    test::LogCapture log;
    int r = -1;
    auto p = openProbe(c.clip, &r);
    ASSERT_EQ(r, 0);
    int rotation = -5;
    p->amthumbnail_get_video_rotation(&rotation);
    EXPECT_EQ(rotation, c.rotation);
    // The log tells a default of 0 apart from an angle that was found, which the number alone
    // could not do.
    if (c.rotation == 0)
      EXPECT_TRUE(log.contains(kTag, "We can't find metadata use defualt rotate 0")) << log.dump();
    else
      EXPECT_TRUE(log.contains(kTag, "We find metadata rotate " + std::to_string(c.rotation))) << log.dump();
  }
}

// The clip's display matrix says 90, so an answer of 45 can only come from the tag.
TEST(ProbeStream, RotateTagWinsOverTheMatrix) {
  int r = -1;
  auto p = openProbe("probe_rot90.mp4", &r);
  ASSERT_EQ(r, 0);
  AVFormatContext* ctx = p->thumbnailer()->getCtx();
  ASSERT_NE(ctx, nullptr);
  // The tag is added to the open context in memory and the file stays as it is. This works only
  // because the probe looks at the metadata when asked and not once while opening.
  av_dict_set(&ctx->streams[0]->metadata, "rotate", "45", 0);
  int rotation = 0;
  p->amthumbnail_get_video_rotation(&rotation);
  EXPECT_EQ(rotation, 45);
}

// Geometry of the first video stream from ffprobe: coded size, and the size
// shown (the width stretched by the sample aspect ratio, turned for a display
// matrix turning a quarter).
struct FfprobeGeometry {
  // Both stay 0 when ffprobe prints nothing, so a failed run cannot match a real clip.
  int width = 0, height = 0;
  std::string shown;
};

// Works out the shown size from ffprobe's raw values, independently of the probe: stretch the
// width first, then swap the sides for a quarter turn.
FfprobeGeometry ffprobeGeometry(const std::string& path) {
  std::string out;
  test::run(
      "ffprobe -v error -select_streams v:0 -show_entries "
      "stream=width,height,sample_aspect_ratio:stream_side_data=rotation -of default=nw=1 '" +
          path + "'",
      &out);
  FfprobeGeometry g;
  // Zero stands for a value that was not printed: no aspect means no stretching, and no angle
  // means no swap.
  int num = 0, den = 0, angle = 0;
  std::istringstream in(out);
  for (std::string line; std::getline(in, line);) {
    // Each pattern begins with its key, so a line fills only the variable it names and fails on
    // the other patterns. An aspect of "N/A" holds no number and leaves num and den at 0.
    sscanf(line.c_str(), "width=%d", &g.width);
    sscanf(line.c_str(), "height=%d", &g.height);
    sscanf(line.c_str(), "sample_aspect_ratio=%d:%d", &num, &den);
    sscanf(line.c_str(), "rotation=%d", &angle);
  }
  int w = g.width, h = g.height;
  // The product is formed in 64 bits so that a large aspect cannot overflow before the division. A
  // width of 720 at 16:15 gives 11520 / 15 = 768.
  if (num > 0 && den > 0) w = static_cast<int>(static_cast<int64_t>(w) * num / den);
  // Angles near a quarter turn in either direction swap the sides, while 0 and 180 do not. The
  // stretch has to come first: 1024x576 turned by 90 is 576x1024, whereas swapping earlier would
  // stretch the other side.
  if (std::abs(angle) >= 46 && std::abs(angle) <= 134) std::swap(w, h);
  g.shown = std::to_string(w) + "x" + std::to_string(h);
  return g;
}

// Ordinary clips are checked against both the table and ffprobe. Clips with an absurd aspect or a
// mirroring matrix must fall back to the coded size and log one error.
TEST(ProbeStream, DisplaySizeAppliesAspectThenRotation) {
  struct Case {
    const char* clip;
    const char* shown;
    const char* log;  // the one error line a damaged file gives, "" for none
  };
  const Case cases[] = {
      {"small_h264.mp4", "320x240", ""},
      {"rmeta_portrait90.mp4", "720x1280", ""},
      {"rmeta_portrait270.mp4", "720x1280", ""},
      {"rmeta_portrait4k.mp4", "2160x3840", ""},
      {"rmeta_anamorphic.mp4", "1024x576", ""},
      {"rmeta_anamorphic90.mp4", "576x1024", ""},
      {"probe_sar.mkv", "768x576", ""},
      {"probe_rot180.mp4", "320x240", ""},
      // Damaged: coded size, one line.
      {"rmeta_sar_wide.mkv", "720x576", "display size: sample aspect ratio 1000:1 of 720x576 out of range"},
      {"rmeta_sar_narrow.mkv", "720x576", "display size: sample aspect ratio 1:1000 of 720x576 out of range"},
      {"rmeta_mirror.mp4", "1280x720", "display size: the display matrix is no rotation"},
      {"rmeta_transpose.mp4", "1280x720", "display size: the display matrix is no rotation"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.clip);
    std::string path = test::media(c.clip);
    if (access(path.c_str(), R_OK) != 0) {
      ADD_FAILURE() << "clip missing (made with python3): " << path;
      // The missing clip counts as a failure, but the other clips are still checked.
      continue;
    }
    FfprobeGeometry g = ffprobeGeometry(path);
    // Damaged clips are left out because the helper applies the values as they are: 1000:1 would
    // turn 720 into 720000, while the probe falls back to 720.
    if (c.log[0] == '\0') {
      EXPECT_EQ(g.shown, c.shown);
    }
    int r = -1;
    auto p = openProbe(c.clip, &r);
    ASSERT_EQ(r, 0);
    // Capturing starts after the open, so the error count covers the display size call alone.
    test::LogCapture log;
    int w = 0, h = 0;
    p->amthumbnail_get_display_size(&w, &h);
    EXPECT_EQ(std::to_string(w) + "x" + std::to_string(h), c.shown);
    int errors = 0;
    // Each comparison adds 1 or 0, so this counts the probe's error lines whatever their text.
    for (const test::LogLine& l : log.lines()) errors += l.tag == kTag && l.priority == ANDROID_LOG_ERROR;
    EXPECT_EQ(errors, c.log[0] ? 1 : 0) << log.dump();
    if (c.log[0]) {
      EXPECT_EQ(log.count(kTag, c.log), 1) << log.dump();
    }
    // The coded size stays what the stream says.
    p->amthumbnail_get_video_size(&w, &h);
    EXPECT_EQ(w, g.width);
    EXPECT_EQ(h, g.height);
  }
}

// Audio files whose only picture is a cover have no video facts at all.
TEST(ProbeStream, CoverPicturesAreNoVideo) {
  const char* clips[] = {"rmeta_cover.m4a",  "rmeta_cover.flac",     "rmeta_cover.mp3",
                         "rmeta_covers.mp3", "rmeta_cover_junk.mka", "probe_cover.mp3"};
  for (const char* clip : clips) {
    SCOPED_TRACE(clip);
    // Stream 1 must be marked as an attached picture, otherwise the clip would not test covers.
    ASSERT_EQ(ffprobe(test::media(clip), "stream_disposition=attached_pic", 1), "1");
    int r = -1;
    auto p = openProbe(clip, &r);
    ASSERT_EQ(r, 0);
    int index = 0;
    p->amthumbnail_get_video_index(&index);
    EXPECT_EQ(index, -1);
    int w = 0, h = 0;
    p->amthumbnail_get_video_size(&w, &h);
    EXPECT_EQ(w, -1);
    EXPECT_EQ(h, -1);
    // Back to 0, so that the -1 values below are known to come from the display size call and not
    // from the one before.
    w = h = 0;
    p->amthumbnail_get_display_size(&w, &h);
    EXPECT_EQ(w, -1);
    EXPECT_EQ(h, -1);
    float fps = 1.0f;
    p->amthumbnail_get_fps(&fps);
    EXPECT_EQ(fps, 0.0f);
    int64_t d = 1;
    p->amthumbnail_get_video_duration(&d);
    EXPECT_EQ(d, 0);
    int rotation = 0;
    p->amthumbnail_get_video_rotation(&rotation);
    EXPECT_EQ(rotation, -1);
    EXPECT_EQ(p->amthumbnail_read_video_hdr_info(), 0);
    int v = -1, a = -1, s = -1, pics = -1;
    p->amthumbnail_get_tracks_info(&v, &a, &s, &pics);
    EXPECT_EQ(v, 0);
    // Only a lower bound, as one expectation serves all the clips and a file may hold several
    // pictures.
    EXPECT_GE(pics, 1);
  }
}

// The two HDR transfer curves, PQ (smpte2084) and HLG (arib-std-b67), count as HDR, and bt709 does
// not. The curve's name is also part of the clip's name.
TEST(ProbeStream, HdrFromTheTransferCharacteristic) {
  struct Case {
    const char* trc;
    int hdr;
  };
  const Case cases[] = {{"smpte2084", 1}, {"arib-std-b67", 1}, {"bt709", 0}};
  for (const Case& c : cases) {
    std::string clip = std::string("probe_trc_") + c.trc + ".mp4";
    SCOPED_TRACE(clip);
    EXPECT_EQ(ffprobe(test::media(clip), "stream=color_transfer", 0), c.trc);
    int r = -1;
    auto p = openProbe(clip, &r);
    ASSERT_EQ(r, 0);
    EXPECT_EQ(p->amthumbnail_read_video_hdr_info(), c.hdr);
  }
}

// A cover is counted as a picture and not as a video, so probe_video_cover.mp4 has one of each.
TEST(ProbeStream, TrackCountsAndTypes) {
  struct Case {
    const char* clip;
    int video, audio, subtitle, pictures;
  };
  const Case cases[] = {
      {"small_h264.mp4", 1, 1, 0, 0},  {"probe_sar.mkv", 1, 1, 0, 0},  {"probe_video_cover.mp4", 1, 0, 0, 1},
      {"probe_cover.mp3", 0, 1, 0, 1}, {"audio_only.m4a", 0, 1, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.clip);
    test::LogCapture log;
    int r = -1;
    auto p = openProbe(c.clip, &r);
    ASSERT_EQ(r, 0);
    int v = -1, a = -1, s = -1, pics = -1;
    EXPECT_EQ(p->amthumbnail_get_tracks_info(&v, &a, &s, &pics), 0);
    EXPECT_EQ(pics, c.pictures);
    EXPECT_EQ(v, c.video);
    EXPECT_EQ(a, c.audio);
    EXPECT_EQ(s, c.subtitle);
    char want[64];
    // The line ends in a space, and countExact compares the whole text, so the space is part of
    // the expectation.
    snprintf(want, sizeof want, "thumbnail_get_tracks_info v:%d a:%d s:%d ", c.video, c.audio, c.subtitle);
    EXPECT_EQ(log.countExact(kTag, want), 1) << log.dump();

    // The four counts together must cover every stream, which makes n the first index past the
    // end.
    int n = c.video + c.audio + c.subtitle + c.pictures;
    for (int i = 0; i < n; i++) {
      std::string t = ffprobe(test::media(c.clip), "stream=codec_type", i);
      // ffprobe calls a cover's codec type "video" as well, so a cover track is expected to give 0
      // although the video count leaves it out. The -2 keeps an unexpected type apart from the -1
      // for a track out of range.
      int want = t == "video" ? 0 : t == "audio" ? 1 : t == "subtitle" ? 3 : -2;
      EXPECT_EQ(p->amthumbnail_get_track_type(i), want) << i;
    }
    // Outside the streams: no type.
    EXPECT_EQ(p->amthumbnail_get_track_type(n), -1);
    EXPECT_EQ(p->amthumbnail_get_track_type(-1), -1);
    EXPECT_EQ(p->amthumbnail_get_track_type(1000), -1);
  }
}

// The pixel format belongs to the probe itself: it starts at 30 and can be changed without any
// open file.
TEST(ProbeStream, Format) {
  test::LogCapture log;
  KvThumbnailInt p;
  EXPECT_EQ(p.pixFormat(), 30);
  p.amthumbnail_set_format(44);
  EXPECT_EQ(p.pixFormat(), 44);
  EXPECT_EQ(log.countExact(kTag, "set pix fmt : 44"), 1);
}

TEST(ProbeStream, EveryLineUsesTheTagAtVerboseOrError) {
  test::LogCapture log;
  {
    int r = -1;
    auto p = openProbe("small_h264.mp4", &r);
    ASSERT_EQ(r, 0);
    float fps;
    int rot, w, h;
    int64_t d;
    p->amthumbnail_get_fps(&fps);
    p->amthumbnail_get_video_rotation(&rot);
    p->amthumbnail_get_video_size(&w, &h);
    p->amthumbnail_get_video_duration(&d);
    p->amthumbnail_get_bitrate(&d);
    KvThumbnailInt q;
    // Opening a missing file on a second probe adds the one kind of error line the loop below
    // allows.
    q.amthumbnail_decoder_open(test::media("no_such_file.mp4").c_str(), false, -1);
  }
  int lines = 0;
  for (const test::LogLine& l : log.lines()) {
    if (l.tag != kTag) continue;
    lines++;
    // rfind with position 0 tests whether the text starts with these words, because the path after
    // them varies.
    bool error = l.text.rfind("Coundn't open file", 0) == 0;
    EXPECT_EQ(l.priority, error ? ANDROID_LOG_ERROR : ANDROID_LOG_VERBOSE) << l.text;
  }
  // Without this the test would pass on an empty log, since the loop would have nothing to check.
  EXPECT_GT(lines, 5);
}

}  // namespace

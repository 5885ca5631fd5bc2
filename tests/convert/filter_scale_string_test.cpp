// Scale and crop argument texts, FFmpeg error logging and the rotation code
// derived from the stream's display matrix.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>

#include "convert/filter_chain.h"
#include "convert/frame_geometry.h"
#include "tests/common/convert_clip.h"
#include "tests/common/test_support.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/display.h>
#include <libavutil/error.h>
}

using kvplayer::FilterChain;

namespace {

// Replaces the stream's display matrix with one whose angle rounds to `angle` degrees.
void setAngle(test::Clip& d, int angle) {
  AVStream* st = d.stream;
  int32_t* m = reinterpret_cast<int32_t*>(av_stream_new_side_data(st, AV_PKT_DATA_DISPLAYMATRIX, 9 * 4));
  ASSERT_NE(nullptr, m);
  av_display_rotation_set(m, -angle);
  if (angle == 180) m[1] = -1;  // a matrix that reads as +180 rather than -180
  ASSERT_EQ(angle, lround(av_display_rotation_get(m)));
}

struct ScaleCase {
  int mode, w, h;
  const char* text;
  bool crop;
  int wcrop, hcrop;
};

}  // namespace

TEST(FilterStrings, CropStringAndErrorText) {
  char buf[256];
  EXPECT_STREQ("200:200:155:0", FilterChain::createCropString(buf, 200, 200, 155, 0));

  test::LogCapture log;
  EXPECT_EQ(0, FilterChain::checkRcEx(0, "Failed to create scale filter"));
  EXPECT_EQ(0, FilterChain::checkRcEx(5, "Failed to create scale filter"));
  EXPECT_EQ(0, log.count("streamdecoder", ""));
  EXPECT_EQ(AVERROR(EINVAL), FilterChain::checkRcEx(AVERROR(EINVAL), "Failed to create scale filter"));
  char err[256];
  av_strerror(AVERROR(EINVAL), err, sizeof err);
  EXPECT_EQ(1, log.countExact("streamdecoder", std::string("Failed to create scale filter ") + err))
      << log.dump();
  for (const test::LogLine& l : log.lines()) EXPECT_EQ(ANDROID_LOG_ERROR, l.priority);
}

TEST(FilterStrings, ScaleStringsFor1080p) {
  test::Clip d;
  ASSERT_TRUE(d.open(test::media("flt_1080.mp4")));
  const ScaleCase cases[] = {
      {0, 320, 180, "w=320:h=180", false, 0, 0},
      {0, 100, 999, "w=100:h=56", false, 0, 0},
      {1, 320, 360, "w=640:h=360", false, 0, 0},
      // fill then crop: factor 200/1080 is below 0.9; 355.6 rounds to 356
      {2, 200, 200, "w=356:h=200:force_original_aspect_ratio=decrease", true, 156, 0},
      // wider box: scaled to the box width, cropped in height
      {2, 400, 100, "w=400:h=225:force_original_aspect_ratio=decrease", true, 0, 125},
      // factor 1000/1080 lies within 0.9..1.0: no crop
      {2, 1000, 1000, "w=1778:h=1000:force_original_aspect_ratio=decrease", false, 0, 0},
      {2, 1920, 1080, "w=1920:h=1080:force_original_aspect_ratio=decrease", false, 0, 0},
      // 0.9 rounded to float lies just below 0.9: a zero crop
      {2, 1728, 972, "w=1728:h=972:force_original_aspect_ratio=decrease", true, 0, 0},
      // enlarging (factor above 1.0) crops again
      {2, 2000, 2000, "w=3556:h=2000:force_original_aspect_ratio=decrease", true, 1556, 0},
      {3, 100, 50, "w=100:h=50", false, 0, 0},
      {4, 320, 100, "w=320:h=180:force_original_aspect_ratio=increase", false, 0, 0},
      {4, 0, 360, "w=640:h=360:force_original_aspect_ratio=increase", false, 0, 0},
  };
  for (const ScaleCase& c : cases) {
    SCOPED_TRACE(testing::Message() << "mode " << c.mode << " " << c.w << "x" << c.h);
    char buf[256] = "untouched";
    bool crop = !c.crop;
    int wcrop = -1, hcrop = -1;
    ASSERT_EQ(buf,
              FilterChain::createScaleString(d.source(), buf, c.w, c.h, c.mode, crop, wcrop, hcrop, nullptr));
    EXPECT_STREQ(c.text, buf);
    EXPECT_EQ(c.crop, crop);
    if (c.crop) {
      EXPECT_EQ(c.wcrop, wcrop);
      EXPECT_EQ(c.hcrop, hcrop);
    }
  }
  // Unknown modes write nothing.
  char buf[256] = "untouched";
  bool crop = true;
  int wcrop = 0, hcrop = 0;
  EXPECT_EQ(buf, FilterChain::createScaleString(d.source(), buf, 320, 180, 5, crop, wcrop, hcrop, nullptr));
  EXPECT_STREQ("untouched", buf);
  EXPECT_FALSE(crop);
}

// The guessed sample aspect ratio widens the source; one beyond 10:1 either
// way is damage: the coded size is used, with one log line.
TEST(FilterStrings, GuessedSampleAspectRatioWidensTheSource) {
  const struct {
    const char* clip;
    const char* scale;
    int logs;
  } cases[] = {
      {"flt_sar43.mp4", "w=320:h=135", 0},
      {"rmeta_sar_wide.mkv", "w=320:h=256", 1},    // 720x576 at 1000:1
      {"rmeta_sar_narrow.mkv", "w=320:h=256", 1},  // 720x576 at 1:1000 (would be 0 wide)
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.clip);
    test::Clip d;
    ASSERT_TRUE(d.open(test::media(c.clip)));
    test::LogCapture log;
    char buf[256];
    bool crop = true;
    int wcrop = 0, hcrop = 0;
    EXPECT_STREQ(c.scale,
                 FilterChain::createScaleString(d.source(), buf, 320, 180, 0, crop, wcrop, hcrop, nullptr));
    EXPECT_FALSE(crop);
    EXPECT_EQ(log.count("streamdecoder", "out of range, ignored"), c.logs) << log.dump();
  }
  // Covering modes size by the widened shape too, without the filter's fit to
  // the coded aspect, which would squeeze the picture back.
  test::Clip d;
  ASSERT_TRUE(d.open(test::media("flt_sar43.mp4")));
  const ScaleCase covering[] = {{2, 200, 200, "w=474:h=200", true, 274, 0},
                                {4, 320, 100, "w=320:h=135", false, 0, 0}};
  for (const ScaleCase& c : covering) {
    SCOPED_TRACE(c.mode);
    char buf[256];
    bool crop = !c.crop;
    int wcrop = -1, hcrop = -1;
    EXPECT_STREQ(c.text, FilterChain::createScaleString(d.source(), buf, c.w, c.h, c.mode, crop, wcrop, hcrop,
                                                        nullptr));
    EXPECT_EQ(c.crop, crop);
    if (c.crop) {
      EXPECT_EQ(c.wcrop, wcrop);
    }
  }
}

// A box or source that would divide by zero is refused with a log line.
TEST(FilterStrings, DegenerateGeometryIsRefused) {
  test::Clip d;
  ASSERT_TRUE(d.open(test::media("flt_base.mp4")));
  struct Case {
    int mode, w, h, srcW, srcH;
    const char* log;
  } cases[] = {
      {2, 0, 200, 320, 240, "invalid box 0x200"},         {2, 200, -1, 320, 240, "invalid box 200x-1"},
      {0, 160, 120, 0, 240, "invalid source size 0x240"}, {1, 160, 120, 320, 0, "invalid source size 320x0"},
      {4, 0, 120, 320, 0, "invalid source size 320x0"},
  };
  AVCodecContext* cc = d.codec;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.log);
    cc->width = c.srcW;
    cc->height = c.srcH;
    test::LogCapture log;
    char buf[256];
    bool crop = false;
    int wcrop = 0, hcrop = 0;
    EXPECT_EQ(nullptr,
              FilterChain::createScaleString(d.source(), buf, c.w, c.h, c.mode, crop, wcrop, hcrop, nullptr));
    EXPECT_TRUE(log.contains("streamdecoder", c.log)) << log.dump();
  }
  cc->width = 320;
  cc->height = 240;
}

TEST(FilterStrings, RotationCodeFromDisplayMatrix) {
  test::Clip d;
  ASSERT_TRUE(d.open(test::media("flt_base.mp4")));
  EXPECT_EQ(-1, kvplayer::streamRotation(d.stream));  // no display matrix
  const struct {
    int angle, code;
  } cases[] = {{-180, 3}, {-136, 3}, {-135, -1}, {-134, 1}, {-90, 1}, {-46, 1},  {-45, -1},
               {0, -1},   {45, -1},  {46, 2},    {90, 2},   {134, 2}, {135, -1}, {180, -1}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.angle);
    setAngle(d, c.angle);
    EXPECT_EQ(c.code, kvplayer::streamRotation(d.stream));
  }
}

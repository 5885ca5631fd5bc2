// Media probe: the kept image, VideoFrame copies, conversion, and the passes
// to the frame service. Pictures are compared with FFmpeg's own decode.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include "probe/kv_thumbnail_int.h"
#include "tests/common/frame_requests.h"
#include "tests/probe/probe_fixtures.h"
#include "thumbnailer/video_thumbnailer.h"

using kvplayer::KvThumbnailInt;
using kvplayer::VideoFrame;
using probetest::openProbe;

namespace {

// Drives a probe through opening, extraction, reading, seek-bar, tag and snapshot calls, and
// checks the pixels and sizes that come back. An extraction leaves one picture in the probe, the
// next read takes it away, and a read with nothing kept yields a black 640x480 picture. Seek-bar
// and tag frames go straight to the caller and bypass that kept picture. Pictures are judged by
// PSNR against an FFmpeg decode of the same clip and time.
const char kTag[] = "KvThumbnail";
const int64_t kKeyFrameUs = 2000000;  // small_h264.mp4 has key frames every 2 s

// A VideoFrame that releases its pixels as the consumer would.
struct OwnedFrame {
  VideoFrame f;
  // Zeroing leaves mData null, so the destructor has nothing to free when no call fills the frame,
  // and a test can tell whether a failed call wrote to it.
  OwnedFrame() { memset(&f, 0, sizeof f); }
  // The caller owns the pixels after a successful call, so the probe has to hand out memory made
  // with new[].
  ~OwnedFrame() { delete[] f.mData; }
  // A copy would hold the same mData and free it a second time.
  OwnedFrame(const OwnedFrame&) = delete;
  OwnedFrame& operator=(const OwnedFrame&) = delete;
};

// PSNR of a BGRA frame against FFmpeg's decode of `clip` at `seconds` scaled to its size.
double psnrAgainstFfmpeg(const VideoFrame& f, const std::string& clip, double seconds) {
  // Scaling the reference to the frame's own size makes both buffers equally long: "scale=160:120"
  // leads to 160 * 120 * 4 = 76800 bytes.
  std::string filter = "scale=" + std::to_string(f.mWidth) + ":" + std::to_string(f.mHeight);
  std::vector<uint8_t> ref = test::ffmpegFrame(test::media(clip), seconds, filter);
  // A reference of another length, such as an empty one after a failed decode, gives -1. That is
  // below the 25 dB the callers demand, so the test fails instead of comparing past the end of a
  // buffer.
  if (ref.size() != f.mSize) return -1.0;
  return test::psnrBGRA(ref.data(), f.mData, f.mWidth * f.mHeight);
}

// The size is 640 * 480 * 4 = 1228800 bytes. A failing ASSERT leaves only this helper and not the
// calling test, which goes on with its next step.
void expectDefaultPicture(const VideoFrame& f) {
  EXPECT_EQ(f.mWidth, 640u);
  EXPECT_EQ(f.mHeight, 480u);
  EXPECT_EQ(f.mDisplayWidth, 640u);
  EXPECT_EQ(f.mDisplayHeight, 480u);
  EXPECT_EQ(f.mSize, 1228800u);
  EXPECT_EQ(f.mRotationAngle, 0);
  ASSERT_NE(f.mData, nullptr);
  // The loop stops at the first byte that is not zero, so a wrong picture is reported once and not
  // for every byte. The alpha bytes have to be zero too.
  bool zero = true;
  for (uint32_t i = 0; i < f.mSize && zero; i++) zero = f.mData[i] == 0;
  EXPECT_TRUE(zero);
}

// Covers both ways of having no picture: a probe that was never opened, and one that was opened
// but not asked to extract.
TEST(ProbeFrames, ReadBeforeAnyExtractionGivesTheBlackDefault) {
  test::LogCapture log;
  KvThumbnailInt never;
  OwnedFrame a;
  EXPECT_EQ(never.amthumbnail_read_frame(&a.f), 0);
  expectDefaultPicture(a.f);
  EXPECT_EQ(log.countExact(kTag, "read frame:640x480"), 1) << log.dump();

  int r = -1;
  auto p = openProbe("small_h264.mp4", &r);
  ASSERT_EQ(r, 0);
  OwnedFrame b;
  EXPECT_EQ(p->amthumbnail_read_frame(&b.f), 0);
  expectDefaultPicture(b.f);
}

// The extracted picture is handed over to the first read, without a copy; a
// second read without a new extraction gives the default picture.
TEST(ProbeFrames, ExtractionIsHandedOverToOneRead) {
  int r = -1;
  auto p = openProbe("small_h264.mp4", &r);
  ASSERT_EQ(r, 0);
  ASSERT_EQ(p->amthumbnail_extract_video_frame(test::frameAt(kKeyFrameUs, 160, 120)), 0);
  OwnedFrame a, b;
  ASSERT_EQ(p->amthumbnail_read_frame(&a.f), 0);
  // The second read comes before the first picture is examined, so the pixels in a must outlive
  // it. If the probe still owned or reused that buffer, the comparison below would show it.
  ASSERT_EQ(p->amthumbnail_read_frame(&b.f), 0);
  ASSERT_NE(a.f.mData, nullptr);
  EXPECT_EQ(a.f.mWidth, 160u);
  EXPECT_EQ(a.f.mHeight, 120u);
  EXPECT_EQ(a.f.mDisplayWidth, a.f.mWidth);
  EXPECT_EQ(a.f.mDisplayHeight, a.f.mHeight);
  EXPECT_EQ(a.f.mSize, a.f.mWidth * a.f.mHeight * 4);
  EXPECT_EQ(a.f.mRotationAngle, 0);
  // 2.0 seconds is kKeyFrameUs in the unit the helper takes. The limit is a lower bound because
  // two scalers need not agree byte for byte.
  EXPECT_GT(psnrAgainstFfmpeg(a.f, "small_h264.mp4", 2.0), 25.0);
  expectDefaultPicture(b.f);
  // A new extraction is kept again; closing releases it, the next read is the default.
  ASSERT_EQ(p->amthumbnail_extract_video_frame(test::frameAt(kKeyFrameUs, 160, 120)), 0);
  // Closing releases the kept image; the next read is the default again.
  p->amthumbnail_decoder_close();
  OwnedFrame c;
  ASSERT_EQ(p->amthumbnail_read_frame(&c.f), 0);
  expectDefaultPicture(c.f);
}

// A failed extraction keeps no earlier picture: the next read is the default
// one, not a picture of another time and size.
TEST(ProbeFrames, FailedExtractionReadsTheDefault) {
  int r = -1;
  auto p = openProbe("small_h264.mp4", &r);
  ASSERT_EQ(r, 0);
  ASSERT_EQ(p->amthumbnail_extract_video_frame(test::frameAt(kKeyFrameUs, 160, 120)), 0);
  // A paused decoder produces nothing.
  p->amthumbnail_pause_decoder();
  // Time and size differ from the first request, so a 160x120 picture in the read below could only
  // be the stale one.
  EXPECT_LT(p->amthumbnail_extract_video_frame(test::frameAt(0, 80, 60)), 0);
  // The decoder runs again before the read, so the default picture comes from the failed
  // extraction and not from the paused state.
  p->amthumbnail_start_decoder();
  OwnedFrame after;
  ASSERT_EQ(p->amthumbnail_read_frame(&after.f), 0);
  expectDefaultPicture(after.f);
}

// An audio track is enough for the open to succeed; the missing video shows only when a picture is
// requested.
TEST(ProbeFrames, AudioOnlyExtractionFailsAndReadsTheDefault) {
  int r = -1;
  auto p = openProbe("audio_only.m4a", &r);
  ASSERT_EQ(r, 0);
  EXPECT_LT(p->amthumbnail_extract_video_frame(test::frameAt(0, 160, 120)), 0);
  OwnedFrame a;
  ASSERT_EQ(p->amthumbnail_read_frame(&a.f), 0);
  expectDefaultPicture(a.f);
}

TEST(ProbeFrames, SeekBarAndTagFramesHandOverTheWritersBuffer) {
  for (int format : {30, 44, 0}) {
    for (bool tag : {false, true}) {
      SCOPED_TRACE(std::string(tag ? "videotag" : "seekbar") + " format " + std::to_string(format));
      int r = -1;
      // A fresh probe for each of the six combinations keeps the format and any kept picture from
      // carrying over.
      auto p = openProbe("small_h264.mp4", &r);
      ASSERT_EQ(r, 0);
      p->amthumbnail_set_format(format);
      OwnedFrame f;
      int64_t got = tag ? p->amthumbnail_get_videotag_frame(&f.f, test::frameAt(kKeyFrameUs, 160, 120))
                        : p->amthumbnail_get_seekbar_frame(&f.f, test::frameAt(kKeyFrameUs, 160, 120));
      ASSERT_GE(got, 0);
      ASSERT_NE(f.f.mData, nullptr);
      EXPECT_EQ(f.f.mWidth, 160u);
      EXPECT_EQ(f.f.mHeight, 120u);
      EXPECT_EQ(f.f.mDisplayWidth, 160u);
      EXPECT_EQ(f.f.mDisplayHeight, 120u);
      // Four bytes per pixel are expected for all three formats, and the comparison below reads
      // them as BGRA each time.
      EXPECT_EQ(f.f.mSize, 160u * 120u * 4u);
      EXPECT_EQ(f.f.mRotationAngle, 0);
      EXPECT_GT(psnrAgainstFfmpeg(f.f, "small_h264.mp4", 2.0), 25.0);
      // The kept image is untouched.
      OwnedFrame kept;
      ASSERT_EQ(p->amthumbnail_read_frame(&kept.f), 0);
      expectDefaultPicture(kept.f);
    }
  }
}

TEST(ProbeFrames, SeekBarFailureLeavesTheFrameAlone) {
  int r = -1;
  auto p = openProbe("audio_only.m4a", &r);
  ASSERT_EQ(r, 0);
  OwnedFrame f;
  EXPECT_LT(p->amthumbnail_get_seekbar_frame(&f.f, test::frameAt(kKeyFrameUs, 160, 120)), 0);
  EXPECT_LT(p->amthumbnail_get_videotag_frame(&f.f, test::frameAt(kKeyFrameUs, 160, 120)), 0);
  EXPECT_EQ(f.f.mData, nullptr);
}

// Width and height are limited separately, without keeping the requested shape: 4000x3000 becomes
// 1920x1080, not 1440x1080. Without a video the box is -1 by -1 and the call fails.
TEST(ProbeFrames, SnapshotBoxIsClampedToTheVideo) {
  struct Case {
    const char* clip;
    int w, h;          // requested
    int wantW, wantH;  // passed on
    int64_t result;
  };
  const Case cases[] = {
      {"probe_1080.mp4", 4000, 3000, 1920, 1080, 0},
      {"probe_1080.mp4", 640, 480, 640, 480, 0},
      {"audio_only.m4a", 4000, 3000, -1, -1, -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.clip);
    int r = -1;
    auto p = openProbe(c.clip, &r);
    ASSERT_EQ(r, 0);
    std::string path = test::tempPath(".png");
    EXPECT_EQ(p->amthumbnail_save_snapshot_frame(test::snapshotAt(path.c_str(), 0, 0, 0, c.w, c.h)),
              c.result);
    int w = 0, h = 0;
    // The box passed on is read back from the probe, as there is no output picture to measure.
    p->lastSnapshotBox(&w, &h);
    EXPECT_EQ(w, c.wantW);
    EXPECT_EQ(h, c.wantH);
    EXPECT_NE(access(path.c_str(), F_OK), 0);  // no file is written
  }
}

// No open has run, so there is no thumbnailer to pass the calls to. They return -1, except the
// support query, which answers 0.
TEST(ProbeFrames, PassesWithoutThumbnailerLogUnknownError) {
  test::LogCapture log;
  KvThumbnailInt p;
  OwnedFrame f;
  EXPECT_EQ(p.amthumbnail_get_seekbar_frame(&f.f, test::frameAt(0, 160, 120)), -1);
  EXPECT_EQ(p.amthumbnail_get_videotag_frame(&f.f, test::frameAt(0, 160, 120)), -1);
  EXPECT_EQ(p.amthumbnail_show_preview_frame(test::frameAt(0)), -1);
  EXPECT_EQ(p.amthumbnail_set_decoder_work(test::frameAt(0)), -1);
  EXPECT_EQ(p.amthumbnail_save_snapshot_frame(test::snapshotAt("/tmp/x", 0, 0, 0, 10, 10)), -1);
  p.amthumbnail_start_decoder();
  p.amthumbnail_pause_decoder();
  EXPECT_EQ(p.amthumbnail_set_surface(nullptr), -1);
  EXPECT_EQ(p.amthumbnail_issupport_get_frame(), 0);
  EXPECT_EQ(p.amthumbnail_extract_video_frame(test::frameAt(0, 160, 120)), -1);
  const char* ops[] = {
      "amthumbnail_get_seekbar_frame", "amthumbnail_get_videotag_frame",  "amthumbnail_show_preview_frame",
      "amthumbnail_set_decoder_work",  "amthumbnail_save_snapshot_frame", "amthumbnail_start_decoder",
      "amthumbnail_pause_decoder",     "amthumbnail_set_surface",         "amthumbnail_issupport_get_frame"};
  for (const char* op : ops) {
    // Tag, priority and whole text must match, and exactly one line per operation is accepted. The
    // extraction above is not in the list.
    int n = 0;
    for (const test::LogLine& l : log.lines())
      if (l.tag == kTag && l.priority == ANDROID_LOG_ERROR && l.text == std::string(op) + ": Unkown error.")
        n++;
    EXPECT_EQ(n, 1) << op << "\n" << log.dump();
  }
}

TEST(ProbeFrames, PassesReachTheThumbnailer) {
  int r = -1;
  auto p = openProbe("small_h264.mp4", &r);
  ASSERT_EQ(r, 0);
  EXPECT_EQ(p->amthumbnail_issupport_get_frame(), 1);
  EXPECT_EQ(p->amthumbnail_set_decoder_work(test::frameAt(kKeyFrameUs)), 0);
  // No window: nothing can be drawn.
  EXPECT_LT(p->amthumbnail_show_preview_frame(test::frameAt(kKeyFrameUs)), 0);
  EXPECT_EQ(p->amthumbnail_pause_decoder(), 0);
  // The decoder was just paused, and a paused one produces no picture, so it has to be started
  // before the extraction below.
  p->amthumbnail_start_decoder();
  EXPECT_EQ(p->amthumbnail_extract_video_frame(test::frameAt(kKeyFrameUs, 160, 120)), 0);
}

}  // namespace

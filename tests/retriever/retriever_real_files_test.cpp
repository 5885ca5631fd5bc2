// Frames of clips shaped as other muxers and cameras write them (GStreamer's FLV,
// MPEG-PS and ASF muxers, wrapped and cut MPEG-TS, an MP4 whose video starts
// late), through the exported interface, against FFmpeg's own decode of the
// frame each request means.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <sstream>
#include <string>
#include <vector>

#include "tests/common/test_support.h"
#include "tests/retriever/retriever_fixtures.h"

namespace {

using kvplayer::VideoFrame;
using rtest::Retriever;

// The clips' own size: no scaling, so FFmpeg's picture is ours bit for bit when the frame is right.
constexpr int kW = 320, kH = 240;
constexpr double kMinPsnr = 30.0;

// BGRA pictures of the video stream's first `n` frames at or after `seconds`
// from the start of the media. FFmpeg decodes from the beginning and drops what
// comes before, comparing the stream's own time stamps (-copyts): its seek lands
// on any packet in some of these containers (MPEG-PS), and its renumbered
// output times drift from the stream's where the muxer left gaps.
std::vector<std::vector<uint8_t>> refFrames(const std::string& path, double seconds, int n) {
  std::string out, start;
  test::run("ffprobe -v error -show_entries format=start_time -of csv=p=0 '" + path + "'", &start);
  test::run("ffmpeg -v quiet -nostdin -copyts -i '" + path + "' -map 0:V:0 -vsync passthrough -ss " +
                std::to_string(seconds + atof(start.c_str())) + " -frames:v " + std::to_string(n) +
                " -f rawvideo -pix_fmt bgra -",
            &out);
  const size_t size = static_cast<size_t>(kW) * kH * 4;
  std::vector<std::vector<uint8_t>> frames;
  for (size_t at = 0; at + size <= out.size(); at += size)
    frames.emplace_back(out.begin() + at, out.begin() + at + size);
  return frames;
}

// Best PSNR of `got` against the frames from `seconds` on.
double bestPsnr(const uint8_t* got, const std::string& path, double seconds, int n) {
  double best = 0;
  for (const auto& f : refFrames(path, seconds, n))
    best = std::max(best, test::psnrBGRA(got, f.data(), kW * kH));
  return best;
}

struct Clip {
  const char* name;
  const char* tool;  // the program that makes it, when not ffmpeg
};

// True when the clip is there; a missing one fails (its tools come with scripts/install-deps.sh).
bool haveClip(const Clip& c) {
  if (access(test::media(c.name).c_str(), R_OK) == 0) return true;
  ADD_FAILURE() << "clip " << c.name << " was not made" << (c.tool ? " (by " : "") << (c.tool ? c.tool : "")
                << (c.tool ? ")" : "");
  return false;
}

// Key-frame times of the video stream, in seconds from the start of the media.
std::vector<double> keyTimes(const std::string& path) {
  std::string out, start;
  test::run("ffprobe -v error -show_entries format=start_time -of csv=p=0 '" + path + "'", &start);
  test::run("ffprobe -v error -select_streams V:0 -show_entries packet=pts_time,flags -of csv=p=0 '" + path +
                "' 2>/dev/null",
            &out);
  double s = atof(start.c_str());
  std::vector<double> keys;
  std::istringstream in(out);
  std::string line;
  while (std::getline(in, line)) {
    size_t comma = line.find(',');
    if (comma != std::string::npos && line.compare(comma + 1, 1, "K") == 0)
      keys.push_back(atof(line.substr(0, comma).c_str()) - s);
  }
  return keys;
}

// Seek-bar strips of eight tiles, each at the middle of its span on the frame
// grid (as the command-line tool asks), from the first tile on, whatever the
// start time; a time before the first video frame gives that frame. A step
// of a GOP or more jumps to the key frame at or before the time; a shorter one
// decodes forward to the frame itself.
TEST(RealFiles, StripsMatchFfmpegFrames) {
  const Clip clips[] = {
      {"rf_h264.flv", "gst-launch-1.0"},      // H.264 + MP3
      {"rf_sorenson.flv", "gst-launch-1.0"},  // Sorenson video
      {"rf_h264_ps.mpg", "gst-launch-1.0"},   // H.264 in a program stream
      {"rf_mpeg2.mpg", nullptr},              // MPEG-2 and MP2 in a program stream
      {"rf_wrap.ts", nullptr},                // time stamps wrap 1.7 s in: negative start
      {"rf_late.mp4", nullptr},               // video 0.5 s after the audio
      {"rf_cut.ts", nullptr},                 // cut in the middle of a GOP
  };
  const int count = 8;
  for (const Clip& c : clips) {
    SCOPED_TRACE(c.name);
    if (!haveClip(c)) continue;
    std::string path = test::media(c.name);
    Retriever r;
    ASSERT_EQ(r->setDataSource(path.c_str(), nullptr), 0);
    r->setFrameParam(0, 30);
    int64_t d = atoll(rtest::meta(r.get(), 9).c_str()) * 1000;
    double fps = atof(rtest::meta(r.get(), 50).c_str());
    ASSERT_GT(d, 0);
    ASSERT_GT(fps, 0);
    std::vector<double> keys = keyTimes(path);
    ASSERT_GE(keys.size(), 2u);
    const double gop = (keys.back() - keys.front()) / (keys.size() - 1);
    double last = 0;
    for (int i = 0; i < count; i++) {
      int64_t t = (2 * static_cast<int64_t>(i) + 1) * d / (2 * count);
      t = static_cast<int64_t>(std::ceil(std::floor(t * fps / 1e6) * 1e6 / fps));
      const double sec = t / 1e6;
      const bool jump = sec - last >= gop - 1e-3;
      last = sec;
      double key = keys.front();
      for (double k : keys)
        if (k <= sec + 1e-6) key = k;
      SCOPED_TRACE("tile " + std::to_string(i) + " at " + std::to_string(t) + " us" +
                   (jump ? ", a jump" : ""));
      VideoFrame f{};
      ASSERT_GE(r->getSeekBarFrameAtTime(&f, t, kW, kH, count), 0);
      ASSERT_EQ(f.mSize, static_cast<uint32_t>(kW * kH * 4));
      if (jump) {
        EXPECT_GT(bestPsnr(f.mData, path, key, 1), kMinPsnr) << "key frame at " << key << " s";
      } else {
        // Exact frames are kept in 100 ms slots: the answer may be a neighbour
        // of the frame at t in the same slot, two frames either way at 25 fps.
        EXPECT_GT(bestPsnr(f.mData, path, sec - 2 / fps, 5), kMinPsnr);
      }
      delete[] f.mData;
    }
  }
}

// Single thumbnails seek fast: the answer is the last key frame at or before
// the time, also where the demuxer's seek lands on an earlier one (ASF,
// MPEG-PS) and where the start time is negative.
TEST(RealFiles, ThumbnailsAreTheKeyFrameAtOrBeforeTheTime) {
  const Clip clips[] = {
      {"rf_wmv2.wmv", nullptr},          {"rf_gst.wmv", "gst-launch-1.0"},
      {"rf_h264.flv", "gst-launch-1.0"}, {"rf_h264_ps.mpg", "gst-launch-1.0"},
      {"rf_mpeg2.mpg", nullptr},         {"rf_wrap.ts", nullptr},
  };
  for (const Clip& c : clips) {
    SCOPED_TRACE(c.name);
    if (!haveClip(c)) continue;
    std::string path = test::media(c.name);
    std::vector<double> keys = keyTimes(path);
    ASSERT_GE(keys.size(), 3u);
    for (double t : {1.495, 3.272, 2.0}) {
      SCOPED_TRACE("at " + std::to_string(t) + " s");
      double key = 0;
      for (double k : keys)
        if (k <= t + 1e-6) key = k;
      Retriever r;
      ASSERT_EQ(r->setDataSource(path.c_str(), nullptr), 0);
      VideoFrame* f = r->getFrameAtTime(static_cast<int64_t>(llround(t * 1e6)), 0, kW, kH, 30);
      ASSERT_NE(f, nullptr);
      ASSERT_EQ(f->mSize, static_cast<uint32_t>(kW * kH * 4));
      EXPECT_GT(bestPsnr(f->mData, path, key, 1), kMinPsnr) << "key frame at " << key << " s";
      rtest::freeFrame(f);
    }
  }
}

}  // namespace

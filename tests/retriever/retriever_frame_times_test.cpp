// Which frame a request gets, on clips whose timing or structure trips a
// decoder: uneven frame timing, a time past the last frame, few frames a
// second, Theora 4:4:4 with an odd picture, an MPEG-1 elementary stream,
// Matroska without cues, an MPEG program stream whose key pictures carry no
// time. Every answer is compared with FFmpeg's own full decode of the frame the
// request means, and must score clearly above that frame's neighbours.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "tests/common/test_support.h"
#include "tests/retriever/retriever_fixtures.h"

namespace {

using kvplayer::VideoFrame;
using rtest::Retriever;

constexpr double kMinPsnr = 30.0;

// Every frame of the video stream in display order, as FFmpeg decodes it from
// the start: its time from the start of the media, whether it is a key
// picture, and its picture as BGRA at the stream's size.
struct FullDecode {
  std::vector<double> times;
  std::vector<bool> key;
  std::vector<std::vector<uint8_t>> pictures;
};

FullDecode fullDecode(const std::string& path, int w, int h) {
  FullDecode d;
  std::string start, frames, pixels;
  test::run("ffprobe -v error -show_entries format=start_time -of csv=p=0 '" + path + "'", &start);
  test::run(
      "ffprobe -v error -select_streams V:0 -show_entries "
      "frame=key_frame,best_effort_timestamp_time,pict_type"
      " -of compact '" +
          path + "'",
      &frames);
  std::istringstream in(frames);
  std::string line;
  while (std::getline(in, line)) {
    if (line.compare(0, 6, "frame|") != 0) continue;
    std::map<std::string, std::string> kv;
    std::istringstream fields(line);
    std::string f;
    while (std::getline(fields, f, '|')) {
      size_t eq = f.find('=');
      if (eq != std::string::npos) kv[f.substr(0, eq)] = f.substr(eq + 1);
    }
    d.times.push_back(atof(kv["best_effort_timestamp_time"].c_str()) - atof(start.c_str()));
    d.key.push_back(kv["key_frame"] == "1" || kv["pict_type"] == "I");
  }
  test::run("ffmpeg -v quiet -nostdin -copyts -i '" + path +
                "' -map 0:V:0 -fps_mode passthrough -f rawvideo -pix_fmt bgra -",
            &pixels);
  const size_t size = static_cast<size_t>(w) * h * 4;
  for (size_t at = 0; at + size <= pixels.size(); at += size)
    d.pictures.emplace_back(pixels.begin() + at, pixels.begin() + at + size);
  return d;
}

enum class Ask {
  kShown,     // a seek-bar step shorter than a group of pictures: the frame shown at the time
  kClosest,   // option 3: the frame nearest the time, the earlier on a tie
  kPrevSync,  // option 0: the key frame at or before the time
};

// Index of the frame the request means.
size_t meant(const FullDecode& d, Ask ask, double t) {
  const double eps = 1e-6;
  size_t at = 0;
  for (size_t i = 0; i < d.times.size(); i++) {
    if (d.times[i] > t + eps) break;
    if (ask != Ask::kPrevSync || d.key[i]) at = i;
  }
  if (ask == Ask::kClosest && at + 1 < d.times.size() && d.times[at] <= t + eps &&
      d.times[at + 1] - t < t - d.times[at] - eps)
    at++;
  return at;
}

struct Case {
  const char* clip;
  Ask ask;
  double seconds;
};

TEST(FrameTimes, AnswersAreTheFramesTheRequestsMean) {
  const Case cases[] = {
      {"ft_vfr.mp4", Ask::kShown, 0.074},     // between the first frame and the second, 200 ms later
      {"ft_vfr.mp4", Ask::kShown, 0.25},      //
      {"ft_vfr.mp4", Ask::kClosest, 0.074},   //
      {"ft_short.mp4", Ask::kShown, 0.99},    // past the last frame (0.96 s)
      {"ft_short.mp4", Ask::kClosest, 0.99},  //
      {"ft_sparse.avi", Ask::kShown, 1.3},    // two frames a second
      {"ft_sparse.avi", Ask::kPrevSync, 3.9},
      {"ft_sparse.mkv", Ask::kShown, 1.3},
      {"ft_sparse.mkv", Ask::kClosest, 2.8},
      {"ft_theora.ogv", Ask::kShown, 2.17},  // Theora 4:4:4, 274 pixels wide
      {"ft_theora.ogv", Ask::kClosest, 2.17},
      {"ft_theora.ogv", Ask::kClosest, 10.83},
      {"ft_theora.ogv", Ask::kPrevSync, 10.83},
      {"ft_es.m1v", Ask::kPrevSync, 0.007},  // MPEG-1 without a system layer
      {"ft_es.m1v", Ask::kPrevSync, 2.0},
      {"ft_es.m1v", Ask::kShown, 0.3},
      {"ft_nocues.mkv", Ask::kPrevSync, 2.0},  // Matroska without cues, one key frame
      {"ft_nocues.mkv", Ask::kClosest, 2.0},
      {"ft_ps.vob", Ask::kPrevSync, 3.078},  // key pictures without a time of their own
      {"ft_ps.vob", Ask::kPrevSync, 1.85},
      {"ft_ps.vob", Ask::kPrevSync, 5.5},
      {"ft_ps.vob", Ask::kShown, 0.3},
  };
  std::map<std::string, FullDecode> decoded;
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.clip) + " at " + std::to_string(c.seconds) + " s, mode " +
                 std::to_string(static_cast<int>(c.ask)));
    std::string path = test::media(c.clip);
    ASSERT_EQ(access(path.c_str(), R_OK), 0) << "clip not made (the cue-less one needs mkvmerge)";
    Retriever r;
    ASSERT_EQ(r->setDataSource(path.c_str(), nullptr), 0);
    const int w = atoi(rtest::meta(r.get(), 18).c_str()), h = atoi(rtest::meta(r.get(), 19).c_str());
    ASSERT_GT(w, 0);
    ASSERT_GT(h, 0);
    if (!decoded.count(c.clip)) decoded[c.clip] = fullDecode(path, w, h);
    const FullDecode& d = decoded[c.clip];
    ASSERT_FALSE(d.pictures.empty());
    ASSERT_EQ(d.times.size(), d.pictures.size());
    const int64_t us = static_cast<int64_t>(llround(c.seconds * 1e6));
    std::vector<uint8_t> got;
    if (c.ask == Ask::kShown) {
      VideoFrame f{};
      r->setFrameParam(0, 30);  // the seek-bar's mode
      ASSERT_GE(r->getSeekBarFrameAtTime(&f, us, w, h, 8), 0);
      got.assign(f.mData, f.mData + f.mSize);
      delete[] f.mData;
    } else {
      VideoFrame* f = r->getFrameAtTime(us, c.ask == Ask::kClosest ? 3 : 0, w, h, 30);
      ASSERT_NE(f, nullptr);
      got.assign(f->mData, f->mData + f->mSize);
      rtest::freeFrame(f);
    }
    ASSERT_EQ(got.size(), static_cast<size_t>(w) * h * 4);
    const size_t want = meant(d, c.ask, c.seconds);
    SCOPED_TRACE("the frame at " + std::to_string(d.times[want]) + " s");
    const double match = test::psnrBGRA(got.data(), d.pictures[want].data(), static_cast<size_t>(w) * h);
    EXPECT_GT(match, kMinPsnr);
    for (size_t n : {want - 1, want + 1}) {
      if (n >= d.pictures.size()) continue;
      const double other = test::psnrBGRA(got.data(), d.pictures[n].data(), static_cast<size_t>(w) * h);
      if (std::isinf(other)) continue;  // a repeated picture
      EXPECT_GT(match, other + 3.0) << "neighbour at " << d.times[n] << " s";
    }
  }
}

}  // namespace

namespace {

// The clip's own size, so that FFmpeg's picture is ours when the frame is right.
std::vector<uint8_t> frameAt(Retriever& r, double seconds, int option) {
  VideoFrame* f = r->getFrameAtTime(static_cast<int64_t>(llround(seconds * 1e6)), option, 320, 240, 30);
  if (f == nullptr) return {};
  std::vector<uint8_t> out(f->mData, f->mData + f->mSize);
  rtest::freeFrame(f);
  return out;
}

}  // namespace

// Frames left in the cache by earlier requests never answer a key-frame option
// with a frame that is not a key frame: each pair runs on one retriever, the
// first request filling the cache around the second's time (key frames at 0 and 2 s).
TEST(FrameTimes, KeyFrameOptionsAfterACacheFilledByOthers) {
  const std::string path = test::media("small_h264.mp4");
  struct Case {
    double before;  // option 3 first
    double at;      // then this option at this time
    int option;
    double key;  // the key frame that answers
  } cases[] = {
      {2.6, 3.4, 0, 2.0}, {1.0, 1.5, 0, 0.0}, {2.6, 2.7, 2, 2.0}, {1.2, 1.4, 1, 2.0}, {3.9, 3.95, 0, 2.0}};
  for (const Case& c : cases) {
    SCOPED_TRACE("option " + std::to_string(c.option) + " at " + std::to_string(c.at) +
                 " s after option 3 at " + std::to_string(c.before) + " s");
    Retriever r;
    ASSERT_EQ(r->setDataSource(path.c_str(), nullptr), 0);
    ASSERT_FALSE(frameAt(r, c.before, 3).empty());
    std::vector<uint8_t> got = frameAt(r, c.at, c.option);
    ASSERT_EQ(got.size(), 320u * 240 * 4);
    auto want = test::ffmpegFrame(path, c.key, "");
    ASSERT_EQ(want.size(), got.size());
    EXPECT_GT(test::psnrBGRA(got.data(), want.data(), 320 * 240), 40.0);
  }
}

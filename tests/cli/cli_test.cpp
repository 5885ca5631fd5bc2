// Runs the `retriever` tool as a user would, as a subprocess on generated clips,
// and checks what it prints and writes against FFmpeg's own view of the files.
#include <dirent.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <nlohmann/json.hpp>
#include <random>
#include <sstream>
#include <thread>

#include "tests/cli/preview_x11.h"
#include "tests/common/test_support.h"

namespace {

using nlohmann::json;

struct Result {
  int code;
  std::string out;
  std::string err;
};

std::string readFile(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  std::stringstream s;
  s << f.rdbuf();
  return s.str();
}

bool exists(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0;
}

// Runs the tool with `args` (already shell-quoted where needed).
// The environment for a run whose NV12 clip goes through the GPU branch. Mesa
// unloads its driver when the tool's last EGL display goes, so the leak checker
// of a sanitizer build cannot name the driver's process-lifetime allocations
// (test programs keep it mapped, tests/common/test_main.cpp; the tool is none of
// them): leaks go unchecked there, for these runs only.
std::string gpuEnv(const std::string& clip) {
  return clip.find("nv12") != std::string::npos ? "ASAN_OPTIONS=detect_leaks=0 " : "";
}

Result tool(const std::string& args, const std::string& envPrefix = "") {
  std::string errPath = test::tempPath(".err");
  Result r;
  r.code = test::run(envPrefix + test::emulatorPrefix() + RP_TOOL " " + args + " 2>" + errPath, &r.out);
  r.err = readFile(errPath);
  unlink(errPath.c_str());
  return r;
}

// A fresh empty folder for outputs.
std::string tempDir() {
  std::string d = test::tempPath(".d");
  mkdir(d.c_str(), 0755);
  return d;
}

int entries(const std::string& dir) {
  int n = 0;
  if (DIR* d = opendir(dir.c_str())) {
    while (dirent* e = readdir(d))
      if (std::string(e->d_name) != "." && std::string(e->d_name) != "..") n++;
    closedir(d);
  }
  return n;
}

void removeDir(const std::string& dir) { test::run("rm -rf '" + dir + "'"); }

// A PNG decoded by the ffmpeg CLI to packed RGB, with its size from ffprobe.
struct Rgb {
  int width = 0;
  int height = 0;
  std::vector<uint8_t> px;
};

Rgb decodePng(const std::string& path) {
  Rgb r;
  std::string dims;
  if (test::run(
          "ffprobe -v error -select_streams v:0 -show_entries stream=width,height -of csv=p=0 '" + path + "'",
          &dims) != 0)
    return r;
  if (sscanf(dims.c_str(), "%d,%d", &r.width, &r.height) != 2) return r;
  std::string raw;
  test::run("ffmpeg -hide_banner -loglevel error -nostdin -i '" + path + "' -f rawvideo -pix_fmt rgb24 -",
            &raw);
  r.px.assign(raw.begin(), raw.end());
  return r;
}

json ffprobe(const std::string& path) {
  std::string out;
  test::run("ffprobe -v error -of json -show_format -show_streams '" + path + "'", &out);
  return json::parse(out, nullptr, false);
}

std::string value(const json& meta, const char* name) {
  if (!meta.contains(name)) return "<absent>";
  return meta[name]["value"].get<std::string>();
}

// --- info ---------------------------------------------------------------

class InfoJson : public ::testing::TestWithParam<const char*> {};

TEST_P(InfoJson, AgreesWithFfprobe) {
  std::string path = test::media(GetParam());
  Result r = tool("info --json '" + path + "'");
  ASSERT_EQ(r.code, 0) << r.err;
  json j = json::parse(r.out, nullptr, false);
  ASSERT_FALSE(j.is_discarded()) << r.out;
  json p = ffprobe(path);
  ASSERT_FALSE(p.is_discarded());
  const json& meta = j["metadata"];
  const json& fmt = p["format"];

  // Duration: microseconds rounded half up to milliseconds.
  long long us = llround(std::stod(fmt["duration"].get<std::string>()) * 1e6);
  EXPECT_EQ(value(meta, "DURATION"), std::to_string((us + 500) / 1000));
  EXPECT_EQ(value(meta, "BITRATE"), fmt["bit_rate"].get<std::string>());
  for (const char* tag : {"title", "artist", "album"}) {
    const char* name = std::string(tag) == "title"    ? "TITLE"
                       : std::string(tag) == "artist" ? "ARTIST"
                                                      : "ALBUM";
    if (fmt.contains("tags") && fmt["tags"].contains(tag))
      EXPECT_EQ(value(meta, name), fmt["tags"][tag].get<std::string>()) << tag;
    else
      EXPECT_EQ(value(meta, name), "<absent>") << tag;
  }

  const json* video = nullptr;
  bool audio = false;
  for (const json& s : p["streams"]) {
    bool picture = s.contains("disposition") && s["disposition"].value("attached_pic", 0) == 1;
    if (s["codec_type"] == "video" && !picture && !video) video = &s;
    if (s["codec_type"] == "audio") audio = true;
  }
  EXPECT_EQ(value(meta, "HAS_AUDIO"), audio ? "yes" : "<absent>");
  EXPECT_EQ(value(meta, "HAS_VIDEO"), video ? "yes" : "<absent>");
  // The platform's keys under their names.
  EXPECT_EQ(value(meta, "MIMETYPE").rfind(video ? "video/" : "audio/", 0), 0u) << value(meta, "MIMETYPE");
  if (video) {
    EXPECT_EQ(value(meta, "VIDEO_CODEC_MIME_TYPE"), "video/avc");
    EXPECT_EQ(value(meta, "VIDEO_FRAME_COUNT"), (*video)["nb_frames"].get<std::string>());
  }
  for (const json& s : p["streams"])
    if (s["codec_type"] == "audio") {
      EXPECT_EQ(value(meta, "SAMPLERATE"), s["sample_rate"].get<std::string>());
      break;
    }
  if (video) {
    EXPECT_EQ(value(meta, "VIDEO_WIDTH"), std::to_string((*video)["width"].get<int>()));
    EXPECT_EQ(value(meta, "VIDEO_HEIGHT"), std::to_string((*video)["height"].get<int>()));
    // The average rate, else the base rate; none (no longer a made-up 30) without either.
    std::string fps = "<absent>";
    for (const char* key : {"r_frame_rate", "avg_frame_rate"}) {
      int num = 0, den = 0;
      sscanf((*video)[key].get<std::string>().c_str(), "%d/%d", &num, &den);
      char text[64];
      snprintf(text, sizeof text, "%f", static_cast<double>(static_cast<float>(num) / (den > 0 ? den : 1)));
      if (num > 0 && den > 0 && static_cast<double>(num) / den < 1000) fps = text;
    }
    EXPECT_EQ(value(meta, "VIDEO_FRAME_RATE"), fps);
  } else {
    EXPECT_EQ(value(meta, "VIDEO_WIDTH"), "<absent>");
  }

  // One block per stream with ffprobe's type and codec name.
  ASSERT_EQ(j["tracks"].size(), p["streams"].size());
  for (size_t i = 0; i < j["tracks"].size(); i++) {
    const json& t = j["tracks"][i];
    const json& s = p["streams"][i];
    EXPECT_EQ(t["index"].get<int>(), static_cast<int>(i));
    EXPECT_EQ(t["type"], s["codec_type"]);
    EXPECT_EQ(value(t["values"], "CODEC_NAME"), s["codec_name"].get<std::string>());
    if (s["codec_type"] == "audio") {
      EXPECT_EQ(value(t["values"], "SAMPLE_RATE"), s["sample_rate"].get<std::string>());
      EXPECT_EQ(value(t["values"], "CHANNELS"), std::to_string(s["channels"].get<int>()));
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Clips, InfoJson,
                         ::testing::Values("small_h264.mp4", "video8s.mp4", "audio_only.m4a",
                                           "cli_cover.mp3"));

// An Ogg skeleton (stream 0, the file's index) is no track; Ogg comments are
// the file's song information.
TEST(Info, OggSkeletonIsNoTrackAndCommentsAreTags) {
  std::string path = test::media("ogm_skeleton_first.ogv");
  if (!exists(path)) GTEST_SKIP() << "ogm_skeleton_first.ogv needs GStreamer and python3 to be made";
  Result r = tool("info --json '" + path + "'");
  ASSERT_EQ(r.code, 0) << r.err;
  json j = json::parse(r.out, nullptr, false);
  ASSERT_EQ(j["tracks"].size(), 2u) << r.out;
  EXPECT_EQ(j["tracks"][0]["index"], 1);
  EXPECT_EQ(j["tracks"][0]["type"], "video");
  EXPECT_EQ(value(j["metadata"], "VIDEO_FRAME_RATE"), "10.000000");
  EXPECT_EQ(j["tracks"][1]["type"], "audio");
  r = tool("info --json '" + test::media("ogm_opus.opus") + "'");
  ASSERT_EQ(r.code, 0) << r.err;
  j = json::parse(r.out, nullptr, false);
  EXPECT_EQ(value(j["metadata"], "TITLE"), "Ring Tone");
  EXPECT_EQ(value(j["metadata"], "ARTIST"), "Some Artist");
  for (const char* key : {"VIDEO_ROTATION", "VIDEO_FRAME_RATE", "VIDEO_HDR", "VIDEO_DURATION"})
    EXPECT_EQ(value(j["metadata"], key), "<absent>") << key;
}

TEST(Info, TextListsCodeNameAndValue) {
  Result r = tool("info '" + test::media("small_h264.mp4") + "'");
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_NE(r.out.find("      7  TITLE                  Small Clip\n"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("      9  DURATION               4000\n"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("track 0: video\n"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("track 1: audio\n"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("CODEC_NAME             aac\n"), std::string::npos) << r.out;
  EXPECT_TRUE(r.err.empty()) << r.err;
}

// --- frame --------------------------------------------------------------

struct FrameCase {
  const char* clip;
  const char* time;  // as typed
  double seconds;
  int width, height;
  const char* option = "";  // the frame option as typed
};

class Frame : public ::testing::TestWithParam<FrameCase> {};

TEST_P(Frame, PngMatchesFfmpegFrame) {
  const FrameCase& c = GetParam();
  std::string dir = tempDir(), out = dir + "/f.png";
  std::string size = std::to_string(c.width) + "x" + std::to_string(c.height);
  Result r = tool("frame '" + test::media(c.clip) + "' -t " + c.time + " " + c.option + " -s " + size +
                  " -o '" + out + "'");
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_NE(r.out.find("-> " + out), std::string::npos) << r.out;
  Rgb png = decodePng(out);
  ASSERT_EQ(png.width, c.width);
  ASSERT_EQ(png.height, c.height);
  std::vector<uint8_t> ref =
      test::ffmpegFrame(test::media(c.clip), c.seconds,
                        "scale=" + std::to_string(c.width) + ":" + std::to_string(c.height), "rgb24");
  ASSERT_EQ(ref.size(), png.px.size());
  EXPECT_GE(test::psnr(png.px.data(), ref.data(), ref.size()), 35.0);
  EXPECT_EQ(entries(dir), 1);  // no temporary file left behind
  removeDir(dir);
}

INSTANTIATE_TEST_SUITE_P(Clips, Frame,
                         ::testing::Values(FrameCase{"small_h264.mp4", "2", 2.0, 320, 240},
                                           FrameCase{"small_h264.mp4", "00:02.000", 2.0, 160, 120},
                                           FrameCase{"video8s.mp4", "0:00:04", 4.0, 320, 180},
                                           FrameCase{"video8s.mp4", "0", 0.0, 640, 360},
                                           // Key frames every 2 s: the options name their frames.
                                           FrameCase{"dec_gop2.mp4", "7.41", 6.0, 160, 120},
                                           FrameCase{"dec_gop2.mp4", "7.41", 8.0, 160, 120, "--sync next"},
                                           FrameCase{"dec_gop2.mp4", "6.9", 6.0, 160, 120, "--sync closest"},
                                           FrameCase{"dec_gop2.mp4", "7.41", 7.4, 160, 120, "--exact"}));

TEST(FrameTool, FrameOptionsRefuseNonsense) {
  for (const char* o : {"--sync bogus", "--sync next --exact"}) {
    Result r = tool("frame '" + test::media("dec_gop2.mp4") + "' -t 1 " + o + " -o /tmp/never.png");
    EXPECT_EQ(r.code, 2) << o;
  }
}

TEST(FrameTool, BoxKeepsAspectRatioAndDefaultsToVideoSize) {
  std::string dir = tempDir();
  // A 200x200 box on a 640x360 video: 200 wide, 112.5 rounded to 113 high.
  ASSERT_EQ(tool("frame '" + test::media("video8s.mp4") + "' -t 1 -s 200x200 -o '" + dir + "/box.png'").code,
            0);
  Rgb box = decodePng(dir + "/box.png");
  EXPECT_EQ(box.width, 200);
  EXPECT_EQ(box.height, 113);
  // A box wider than the picture: the height decides.
  ASSERT_EQ(tool("frame '" + test::media("video8s.mp4") + "' -t 1 -s 400x90 -o '" + dir + "/wide.png'").code,
            0);
  Rgb wide = decodePng(dir + "/wide.png");
  EXPECT_EQ(wide.height, 90);
  EXPECT_LE(wide.width, 161);
  // Without -t and -s: the engine's frame at the video's size.
  ASSERT_EQ(tool("frame '" + test::media("small_h264.mp4") + "' -o '" + dir + "/any.png'").code, 0);
  Rgb any = decodePng(dir + "/any.png");
  EXPECT_EQ(any.width, 320);
  EXPECT_EQ(any.height, 240);
  removeDir(dir);
}

// A process that makes plain pictures never opens libavfilter (a third of a
// fresh process's start, with the libraries it brings); a picture that needs a
// graph (a half turn) opens it then and comes out all the same. The dynamic
// loader names every library it loads (LD_DEBUG=files).
TEST(FrameTool, OnlyAPictureThatNeedsAGraphOpensLibavfilter) {
  std::string dir = tempDir();
  const struct {
    const char* clip;
    bool opens;
  } cases[] = {{"flt_base.mp4", false}, {"flt_rot90.mp4", false}, {"flt_rot180.mp4", true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.clip);
    Result r =
        tool("frame '" + test::media(c.clip) + "' -s 160x120 -o '" + dir + "/f.png'", "LD_DEBUG=files ");
    ASSERT_EQ(r.code, 0) << r.err;
    EXPECT_NE(r.err.find("libavformat.so"), std::string::npos);  // the loader did report
    EXPECT_EQ(r.err.find("file=libavfilter.so") != std::string::npos, c.opens);
    EXPECT_GT(decodePng(dir + "/f.png").width, 0);
  }
  removeDir(dir);
}

// libhwy (FFmpeg's JPEG XL decoder brings it) times its clock in a constructor
// at every start; the tool answers that call itself, so the loader must bind it there.
TEST(FrameTool, StartsWithoutLibhwysClockTiming) {
  std::string dir = tempDir();
  Result r = tool("--help", "LD_DEBUG=bindings LD_DEBUG_OUTPUT='" + dir + "/ld' ");
  ASSERT_EQ(r.code, 0) << r.err;
  std::string log;
  if (DIR* d = opendir(dir.c_str())) {
    while (dirent* e = readdir(d))
      if (strncmp(e->d_name, "ld.", 3) == 0) log += readFile(dir + "/" + e->d_name);
    closedir(d);
  }
  removeDir(dir);
  ASSERT_NE(log.find("binding file"), std::string::npos);  // the loader did report
  if (log.find("libhwy.so") == std::string::npos) GTEST_SKIP() << "no libhwy in this process";
  const size_t at = log.find("_ZN3hwy8platform15TimerResolutionEv");
  ASSERT_NE(at, std::string::npos);
  const size_t line = log.rfind('\n', at);
  const std::string binding = log.substr(line + 1, at - line);
  EXPECT_NE(binding.find("libhwy.so"), std::string::npos) << binding;
  EXPECT_NE(binding.find("/retriever [0]"), std::string::npos) << binding;
}

// An output that is no file (a pipe here; /dev/null alike) is written to as it
// is, never renamed over: it is still a pipe afterwards, and the PNG came through it.
TEST(FrameTool, OutputThatIsNoFileStaysWhatItIs) {
  std::string dir = tempDir();
  std::string fifo = dir + "/out.fifo";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  std::string got;
  // Bounded: a pipe renamed over gets no writer.
  std::thread reader([&] { test::run("timeout 20 cat '" + fifo + "'", &got); });
  Result r = tool("frame '" + test::media("small_h264.mp4") + "' -t 1 -o '" + fifo + "'");
  reader.join();
  EXPECT_EQ(r.code, 0);
  struct stat st;
  ASSERT_EQ(stat(fifo.c_str(), &st), 0);
  EXPECT_TRUE(S_ISFIFO(st.st_mode));
  ASSERT_GT(got.size(), 8u);
  EXPECT_EQ(got.compare(1, 3, "PNG"), 0);
  removeDir(dir);
}

TEST(FrameTool, TimeSpellingsAgree) {
  std::string dir = tempDir();
  const char* spellings[] = {"4", "4.0", "0:04", "00:00:04.000"};
  std::string first;
  for (const char* t : spellings) {
    std::string out = dir + "/t.png";
    ASSERT_EQ(tool("frame '" + test::media("video8s.mp4") + "' -t " + t + " -s 160x90 -o '" + out + "'").code,
              0)
        << t;
    std::string bytes = readFile(out);
    if (first.empty()) first = bytes;
    EXPECT_EQ(bytes, first) << t;
  }
  removeDir(dir);
}

// --- sizes as shown: portrait and anamorphic ---------------------------

struct ShownCase {
  const char* clip;
  const char* box;    // -s value, "" for none
  int width, height;  // the picture as shown
};

class ShownSize : public ::testing::TestWithParam<ShownCase> {};

// The largest picture that fits the box as the video is shown (display aspect
// and rotation applied); without a box the display size, which info reports.
TEST_P(ShownSize, FrameFitsTheBoxAsShown) {
  const ShownCase& c = GetParam();
  std::string dir = tempDir(), out = dir + "/f.png", clip = test::media(c.clip);
  std::string box = c.box[0] ? std::string(" -s ") + c.box : "";
  Result r = tool("frame '" + clip + "' -t 0" + box + " -o '" + out + "'", gpuEnv(c.clip));
  ASSERT_EQ(r.code, 0) << r.err;
  Rgb png = decodePng(out);
  EXPECT_EQ(png.width, c.width);
  EXPECT_EQ(png.height, c.height);
  // The same picture as FFmpeg's own decode, turned upright and scaled to that
  // size. Scalers differ in the detail of small pictures; one turned or
  // mirrored the wrong way scores below 15 dB.
  std::vector<uint8_t> ref = test::ffmpegFrame(
      clip, 0.0, "scale=" + std::to_string(c.width) + ":" + std::to_string(c.height), "rgb24");
  ASSERT_EQ(ref.size(), png.px.size());
  EXPECT_GE(test::psnr(png.px.data(), ref.data(), ref.size()), 25.0);
  if (!c.box[0]) {
    Result info = tool("info --json '" + clip + "'");
    ASSERT_EQ(info.code, 0) << info.err;
    json meta = json::parse(info.out, nullptr, false)["metadata"];
    EXPECT_EQ(value(meta, "DISPLAY_WIDTH"), std::to_string(c.width));
    EXPECT_EQ(value(meta, "DISPLAY_HEIGHT"), std::to_string(c.height));
  }
  removeDir(dir);
}

INSTANTIATE_TEST_SUITE_P(
    Clips, ShownSize,
    ::testing::Values(
        // 1280x720 turned a quarter either way: 720x1280 as shown.
        ShownCase{"rmeta_portrait90.mp4", "", 720, 1280},
        ShownCase{"rmeta_portrait90.mp4", "320x180", 101, 180},
        ShownCase{"rmeta_portrait90.mp4", "160x160", 90, 160},
        ShownCase{"rmeta_portrait90.mp4", "180x320", 180, 320},
        ShownCase{"rmeta_portrait270.mp4", "", 720, 1280},
        ShownCase{"rmeta_portrait270.mp4", "320x180", 101, 180},
        ShownCase{"rmeta_portrait270.mp4", "160x160", 90, 160},
        ShownCase{"rmeta_portrait270.mp4", "180x320", 180, 320},
        // 720x576 at 16:9: 1024x576 as shown; turned: 576x1024.
        ShownCase{"rmeta_anamorphic.mp4", "", 1024, 576},
        ShownCase{"rmeta_anamorphic.mp4", "320x180", 320, 180},
        ShownCase{"rmeta_anamorphic.mp4", "160x160", 160, 90},
        ShownCase{"rmeta_anamorphic.mp4", "180x320", 180, 101},
        ShownCase{"rmeta_anamorphic90.mp4", "", 576, 1024},
        ShownCase{"rmeta_anamorphic90.mp4", "320x180", 101, 180},
        ShownCase{"rmeta_anamorphic90.mp4", "160x160", 90, 160},
        ShownCase{"rmeta_anamorphic90.mp4", "180x320", 180, 320},
        // 3840x2160 held upright.
        ShownCase{"rmeta_portrait4k.mp4", "", 2160, 3840},
        // Fractions of a pixel round to the nearest that fits: 4:3 in
        // 16:9 boxes through the filter graph and the GPU branch
        // (240x180 and 120x90, not 241 and 121 wide), and 16:9 turned
        // 270 degrees (50.6 wide: 51).
        ShownCase{"fit_43.mp4", "320x180", 240, 180}, ShownCase{"fit_43.mp4", "160x90", 120, 90},
        ShownCase{"fit_43_nv12.nut", "320x180", 240, 180}, ShownCase{"fit_43_nv12.nut", "160x90", 120, 90},
        ShownCase{"fit_169_270.mp4", "160x90", 51, 90}, ShownCase{"fit_169_270.mp4", "", 180, 320}));

struct TileCase {
  const char* clip;
  const char* box;  // -s value, "" for the default 160x160
  int width, height;
};

class ShownTiles : public ::testing::TestWithParam<TileCase> {};

TEST_P(ShownTiles, StripTilesFitTheBoxAsShown) {
  const TileCase& c = GetParam();
  const int gap = 4;
  std::string dir = tempDir(), out = dir + "/s.png";
  std::string box = c.box[0] ? std::string(" -s ") + c.box : "";
  Result r = tool("strip '" + test::media(c.clip) + "' -n 2" + box + " -o '" + out + "'", gpuEnv(c.clip));
  ASSERT_EQ(r.code, 0) << r.err;
  std::string tiles = "2 tiles of " + std::to_string(c.width) + "x" + std::to_string(c.height) + " ";
  EXPECT_NE(r.out.find(tiles), std::string::npos) << r.out;
  Rgb sheet = decodePng(out);
  EXPECT_EQ(sheet.width, 2 * c.width + 3 * gap);
  EXPECT_EQ(sheet.height, c.height + 2 * gap);
  removeDir(dir);
}

INSTANTIATE_TEST_SUITE_P(Clips, ShownTiles,
                         ::testing::Values(TileCase{"rmeta_portrait90.mp4", "", 90, 160},
                                           TileCase{"rmeta_portrait270.mp4", "", 90, 160},
                                           TileCase{"rmeta_portrait90.mp4", "320x180", 101, 180},
                                           TileCase{"rmeta_anamorphic.mp4", "", 160, 90},
                                           TileCase{"rmeta_anamorphic.mp4", "320x180", 320, 180},
                                           TileCase{"rmeta_anamorphic90.mp4", "", 90, 160},
                                           TileCase{"fit_43.mp4", "160x90", 120, 90},
                                           TileCase{"fit_43_nv12.nut", "160x90", 120, 90},
                                           TileCase{"fit_169_270.mp4", "160x90", 51, 90},
                                           TileCase{"fit_169_270.mp4", "", 90, 160}));

// Damaged geometry (absurd aspect ratios, a mirroring display matrix): the
// coded size is reported and the tool neither crashes nor prints more than its
// one line.
TEST(ShownSizeDamaged, CodedSizeAndNoCrash) {
  const char* clips[] = {"rmeta_sar_wide.mkv", "rmeta_sar_narrow.mkv", "rmeta_mirror.mp4",
                         "rmeta_transpose.mp4"};
  for (const char* clip : clips) {
    SCOPED_TRACE(clip);
    std::string path = test::media(clip);
    if (!exists(path)) continue;  // the matrix clips need python3
    Result info = tool("info --json '" + path + "'");
    ASSERT_EQ(info.code, 0) << info.err;
    json meta = json::parse(info.out, nullptr, false)["metadata"];
    EXPECT_EQ(value(meta, "DISPLAY_WIDTH"), value(meta, "VIDEO_WIDTH"));
    EXPECT_EQ(value(meta, "DISPLAY_HEIGHT"), value(meta, "VIDEO_HEIGHT"));
    std::string dir = tempDir();
    for (const std::string& cmd : {"frame '" + path + "' -t 0 -s 320x180 -o '" + dir + "/f.png'",
                                   "strip '" + path + "' -n 2 -o '" + dir + "/s.png'"}) {
      Result r = tool(cmd);
      EXPECT_TRUE(r.code == 0 || r.code == 1) << cmd << ": " << r.code << " " << r.err;
      EXPECT_LE(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
    }
    removeDir(dir);
  }
}

// --- strip --------------------------------------------------------------

TEST(Strip, TenTilesInOrderMatchFramesOfTheClip) {
  const int tw = 64, th = 48, gap = 4, cols = 5, rows = 2;
  std::string dir = tempDir(), out = dir + "/s.png", clip = test::media("small_h264.mp4");
  Result r = tool("strip '" + clip + "' -n 10 -s 64x48 -o '" + out + "'");
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_NE(r.out.find("10 tiles of 64x48 (5x2)"), std::string::npos) << r.out;
  Rgb sheet = decodePng(out);
  ASSERT_EQ(sheet.width, cols * tw + (cols + 1) * gap);
  ASSERT_EQ(sheet.height, rows * th + (rows + 1) * gap);
  ASSERT_EQ(sheet.px.size(), static_cast<size_t>(sheet.width) * sheet.height * 3);
  EXPECT_EQ(entries(dir), 1);

  // Every frame of the clip at tile size, from FFmpeg, converted exactly (as the
  // engine converts pictures shrunk more than twice).
  std::string all;
  ASSERT_EQ(
      test::run(
          "ffmpeg -hide_banner -loglevel error -nostdin -i '" + clip +
              "' -vf scale=64:48:flags=bicubic+accurate_rnd+full_chroma_int -f rawvideo -pix_fmt rgb24 -",
          &all),
      0);
  const size_t tileBytes = tw * th * 3;
  size_t frames = all.size() / tileBytes;
  ASSERT_EQ(frames, 100u);

  int previous = -1;
  for (int i = 0; i < 10; i++) {
    int x0 = gap + (i % cols) * (tw + gap), y0 = gap + (i / cols) * (th + gap);
    std::vector<uint8_t> tile;
    for (int y = 0; y < th; y++) {
      const uint8_t* row = sheet.px.data() + (static_cast<size_t>(y0 + y) * sheet.width + x0) * 3;
      tile.insert(tile.end(), row, row + tw * 3);
    }
    double best = 0;
    int bestFrame = -1;
    for (size_t f = 0; f < frames; f++) {
      double q =
          test::psnr(tile.data(), reinterpret_cast<const uint8_t*>(all.data()) + f * tileBytes, tileBytes);
      if (q > best) best = q, bestFrame = static_cast<int>(f);
    }
    EXPECT_GE(best, 35.0) << "tile " << i;
    EXPECT_GT(bestFrame, previous) << "tile " << i << " is not later than the tile before it";
    previous = bestFrame;
  }
  // The gap between tiles is the sheet's background.
  const uint8_t* g = sheet.px.data() + (static_cast<size_t>(gap + th + 1) * sheet.width + 10) * 3;
  EXPECT_EQ(g[0], 0x20);
  EXPECT_EQ(g[1], 0x20);
  EXPECT_EQ(g[2], 0x20);
  removeDir(dir);
}

// --- cover --------------------------------------------------------------

TEST(Cover, ReproducesTheEmbeddedBytes) {
  std::string dir = tempDir(), out = dir + "/cover.png";
  Result r = tool("cover '" + test::media("cli_cover.mp3") + "' -o '" + out + "'");
  ASSERT_EQ(r.code, 0) << r.err;
  std::string want = readFile(test::media("cli_cover.png"));
  ASSERT_FALSE(want.empty());
  EXPECT_EQ(readFile(out), want);
  EXPECT_NE(r.out.find(std::to_string(want.size()) + " bytes"), std::string::npos) << r.out;
  removeDir(dir);
}

struct CoverCase {
  const char* clip;
  const char* picture;  // the file the cover equals, "" when there is none
};

class Covers : public ::testing::TestWithParam<CoverCase> {};

TEST_P(Covers, ComeBackByteForByte) {
  const CoverCase& c = GetParam();
  std::string path = test::media(c.clip);
  if (!exists(path)) GTEST_SKIP() << c.clip << " needs mkvmerge or python3 to be made";
  std::string dir = tempDir(), out = dir + "/cover.bin";
  Result r = tool("cover '" + path + "' -o '" + out + "'");
  if (!c.picture[0]) {
    EXPECT_EQ(r.code, 6) << r.err;
    EXPECT_NE(r.err.find("no cover picture"), std::string::npos) << r.err;
    EXPECT_EQ(entries(dir), 0);
  } else {
    ASSERT_EQ(r.code, 0) << r.err;
    std::string want = readFile(test::media(c.picture));
    ASSERT_FALSE(want.empty());
    EXPECT_EQ(readFile(out), want);
  }
  removeDir(dir);
}

INSTANTIATE_TEST_SUITE_P(Clips, Covers,
                         ::testing::Values(CoverCase{"rmeta_cover.m4a", "rmeta_cover.jpg"},
                                           CoverCase{"rmeta_cover.flac", "rmeta_cover.png"},
                                           CoverCase{"rmeta_cover.mp3", "rmeta_cover.jpg"},
                                           CoverCase{"rmeta_covers.mp3", "rmeta_cover.jpg"},
                                           CoverCase{"rmeta_cover.mp4", "rmeta_cover.jpg"},
                                           CoverCase{"rmeta_cover_ff.mkv", "rmeta_cover.jpg"},
                                           CoverCase{"rmeta_cover_mm.mkv", "rmeta_cover.jpg"},
                                           CoverCase{"rmeta_cover_junk2.mka", "rmeta_cover.png"},
                                           CoverCase{"rmeta_cover_junk.mka", ""},
                                           CoverCase{"rmeta_cover_empty.m4a", ""}));

// --- failures -----------------------------------------------------------

struct BadCase {
  const char* name;
  std::string args;  // FILE stands for the input, OUT for the output path
  std::string file;  // input path, "" when the case makes it
  int code;
  const char* message;
};

// Made once for the program, removed when it ends.
std::string randomBytesFile() {
  static const struct RandomBytes {
    std::string path = test::tempPath(".bin");
    RandomBytes() {
      std::mt19937 gen(20261222);
      std::string bytes(65536, '\0');
      for (char& b : bytes) b = static_cast<char>(gen() & 0xff);
      std::ofstream(path, std::ios::binary) << bytes;
    }
    ~RandomBytes() { unlink(path.c_str()); }
  } file;
  return file.path;
}

std::string replaceAll(std::string s, const std::string& from, const std::string& to) {
  for (size_t p = 0; (p = s.find(from, p)) != std::string::npos; p += to.size())
    s.replace(p, from.size(), to);
  return s;
}

class BadInput : public ::testing::TestWithParam<BadCase> {};

TEST_P(BadInput, OneLineErrorExitCodeAndNoOutput) {
  const BadCase& c = GetParam();
  std::string dir = tempDir(), out = dir + "/out.png";
  std::string file = c.file;
  if (file == "@random") file = randomBytesFile();
  if (file == "@dir") file = dir;
  if (file == "@missing") file = dir + "/missing.mp4";
  if (file[0] != '/') file = test::media(file);
  std::string args = replaceAll(replaceAll(c.args, "FILE", "'" + file + "'"), "OUT", "'" + out + "'");
  Result r = tool(args);
  EXPECT_EQ(r.code, c.code) << r.err;
  // Exactly one line on standard error, naming the file and the problem.
  ASSERT_FALSE(r.err.empty());
  EXPECT_EQ(r.err.find('\n'), r.err.size() - 1) << r.err;
  EXPECT_EQ(r.err.rfind("retriever: ", 0), 0u) << r.err;
  EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
  // A write failure names the output; every other error names the input.
  EXPECT_NE(r.err.find(c.code == 7 ? out : file), std::string::npos) << r.err;
  EXPECT_TRUE(r.out.empty()) << r.out;
  EXPECT_FALSE(exists(out));
  EXPECT_EQ(entries(dir), 0);  // nothing written, not even a temporary file
  removeDir(dir);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, BadInput,
    ::testing::Values(
        BadCase{"Missing", "frame FILE -o OUT", "@missing", 3, "cannot open"},
        BadCase{"Directory", "frame FILE -o OUT", "@dir", 3, "cannot open (is a directory)"},
        BadCase{"RandomBytes", "frame FILE -o OUT", "@random", 3, "cannot open"},
        BadCase{"RandomBytesInfo", "info FILE", "@random", 3, "cannot open"},
        BadCase{"MissingStrip", "strip FILE -o OUT", "@missing", 3, "cannot open"},
        BadCase{"PastEnd", "frame FILE -t 4.5 -o OUT", "small_h264.mp4", 5, "time past the end"},
        BadCase{"PastEndClock", "frame FILE -t 01:00 -o OUT", "small_h264.mp4", 5, "time past the end"},
        BadCase{"MalformedSize", "frame FILE -s 12xx -o OUT", "small_h264.mp4", 2, "malformed size"},
        BadCase{"ZeroSize", "frame FILE -s 0x10 -o OUT", "small_h264.mp4", 2, "malformed size"},
        BadCase{"StripSize", "strip FILE -s 64 -o OUT", "small_h264.mp4", 2, "malformed size"},
        BadCase{"MalformedTime", "frame FILE -t 1:75 -o OUT", "small_h264.mp4", 2, "malformed time"},
        BadCase{"NegativeTime", "frame FILE -t -3 -o OUT", "small_h264.mp4", 2, "malformed time"},
        BadCase{"BadCount", "strip FILE -n 0 -o OUT", "small_h264.mp4", 2, "malformed count"},
        BadCase{"UnknownOption", "frame FILE --bogus -o OUT", "small_h264.mp4", 2, "unknown option"},
        BadCase{"NoVideoFrame", "frame FILE -o OUT", "audio_only.m4a", 4, "no video stream"},
        BadCase{"NoVideoStrip", "strip FILE -o OUT", "audio_only.m4a", 4, "no video stream"},
        // A cover picture is no video.
        BadCase{"CoverNoVideoM4a", "frame FILE -o OUT", "rmeta_cover.m4a", 4, "no video stream"},
        BadCase{"CoverNoVideoFlac", "frame FILE -o OUT", "rmeta_cover.flac", 4, "no video stream"},
        BadCase{"CoverNoVideoMp3", "strip FILE -o OUT", "rmeta_cover.mp3", 4, "no video stream"},
        BadCase{"NoCover", "cover FILE -o OUT", "small_h264.mp4", 6, "no cover picture"},
        BadCase{"CoverWithoutOutput", "cover FILE", "cli_cover.mp3", 2, "needs -o"},
        BadCase{"CannotWrite", "frame FILE -o OUT/x.png", "small_h264.mp4", 7, "cannot write"}),
    [](const ::testing::TestParamInfo<BadCase>& i) { return std::string(i.param.name); });

TEST(Help, EverySubcommandHasHelp) {
  for (const char* sub : {"info", "frame", "strip", "cover", "preview"}) {
    Result r = tool(std::string(sub) + " --help");
    EXPECT_EQ(r.code, 0) << sub;
    EXPECT_EQ(r.out.rfind(std::string("usage: retriever ") + sub, 0), 0u) << r.out;
    EXPECT_NE(r.out.find("Exit codes"), std::string::npos) << sub;
  }
  Result top = tool("--help");
  EXPECT_EQ(top.code, 0);
  EXPECT_NE(top.out.find("preview FILE"), std::string::npos);
  Result none = tool("");
  EXPECT_EQ(none.code, 2);
  Result unknown = tool("explode x");
  EXPECT_EQ(unknown.code, 2);
  EXPECT_NE(unknown.err.find("unknown command"), std::string::npos);
}

// --- preview ------------------------------------------------------------

TEST(Preview, NeedsADisplay) {
  Result r = tool("preview '" + test::media("small_h264.mp4") + "'", "env -u DISPLAY ");
  EXPECT_EQ(r.code, 8) << r.err;
  EXPECT_NE(r.err.find("no display"), std::string::npos) << r.err;
}

TEST(Preview, PlaysARangeInAWindow) {
  if (!getenv("DISPLAY")) GTEST_SKIP() << "no display";
  Result r = tool("preview '" + test::media("small_h264.mp4") + "' --from 1 --to 1.5");
  ASSERT_EQ(r.code, 0) << r.err;
  // 1.0 to 1.5 s at 25 frames per second: 13 frames.
  EXPECT_NE(r.out.find("preview: 13 frames shown, 0 failed, 1.000 to 1.500 s"), std::string::npos) << r.out;
}

class PreviewQuit : public ::testing::TestWithParam<bool> {};

// The user quits with q (param false) or by closing the window (param true)
// long before the 8-second range is over.
TEST_P(PreviewQuit, StopsOnRequest) {
  if (!getenv("DISPLAY")) GTEST_SKIP() << "no display";
  std::string cmd = test::emulatorPrefix() + RP_TOOL " preview '" + test::media("video8s.mp4") + "'";
  FILE* p = popen(cmd.c_str(), "r");
  ASSERT_NE(p, nullptr);
  bool sent = test::quitPreviewWindow("retriever preview: ", GetParam());
  std::string out;
  char buf[512];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  int st = pclose(p);
  ASSERT_TRUE(sent) << "no preview window showed up";
  EXPECT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 0) << out;
  EXPECT_NE(out.find("(quit)"), std::string::npos) << out;
}

INSTANTIATE_TEST_SUITE_P(Ways, PreviewQuit, ::testing::Values(false, true));

}  // namespace

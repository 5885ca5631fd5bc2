// The benchmark suite behind `make bench`: one table, each row a case with our
// median, the comparison's median (measured in the same run, repetitions
// alternating) and their ratio against a target. Each row names its mode
// (key-frame or exact) and meets a peer of the same mode. Comparisons are the
// ffmpeg and ffprobe command-line tools, a GStreamer seek helper
// ($RP_BUILD_DIR/bench/gst_seek, bench/gst_seek.c; its rows are skipped when
// it was not built) and a decode floor (bench/floor_loop.h).
// Clips come from $RP_BENCH_MEDIA (made by bench/run.sh), the tool from
// $RP_BUILD_DIR/tools/retriever. BENCH_REPS sets the repetitions (default 5),
// BENCH_ONLY the cases to run (e.g. "23"; 1 cold thumbnails, h the same on
// HEVC and WebM, s strips in one pass, 8 the peak-memory rows of 1 and s; 9 is
// the eight-source memory, g the gallery, p the preview scrub). Thread and
// core counts follow the process's CPU affinity (`taskset -c 0-7 make bench`). Cases that need a
// fresh process or a display re-run this program as a child ("--child ...",
// under xvfb-run when DISPLAY is unset) that prints its measurements.
#include <X11/Xlib.h>
#include <android/log.h>
#include <pthread.h>
#include <sched.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "bench/bench_support.h"
#include "bench/floor_loop.h"
#include "platform/native_window.h"
#include "platform/thumbnail_log.h"
#include "retriever/media_metadata_retriever.h"

extern "C" {
#include <libavutil/log.h>
}

namespace {

using bench::FloorLoop;
using bench::Measure;
using bench::measurePair;
using bench::nowMs;
using bench::runProcess;
using Retriever = kvplayer::MediaMetadataRetrieverInterface;

constexpr int kFormatBGRA = 30;
constexpr int kSeekModeExact = 1;
constexpr int kStripFrames = 20;
constexpr int64_t kSecond = 1000000;

struct Clip {
  std::string path;
  const char* label;
  int64_t durationUs;
  int64_t gopUs;
};

std::string g_tool;
std::string g_gst;   // the GStreamer seek helper; empty when it was not built
std::string g_self;  // this program, for the child runs
int g_reps = 5;
std::string g_only;  // BENCH_ONLY: case numbers to run ("23"), all when empty

// 'c' stands for the 20 CLI runs beside the strips.
bool runCase(char n) { return g_only.empty() || g_only.find(n) != std::string::npos; }

void dropLogLine(const struct __android_logger_data*, const char*) {}

Retriever* openRetriever(const Clip& c, bool exact) {
  auto* r = static_cast<Retriever*>(create_retriever());
  if (!r) return nullptr;
  if (exact) r->setFrameParam(kSeekModeExact, kFormatBGRA);
  if (r->setDataSource(c.path.c_str(), nullptr) != 0 || r->isSupportGetFrame() == 0) {
    destroy_retriever(r);
    return nullptr;
  }
  return r;
}

// A decoded picture, not the engine's placeholder (all zero; a decoded BGRA
// frame is opaque).
bool decoded(const kvplayer::VideoFrame& f) { return f.mData && f.mSize >= 4 && f.mData[3] == 0xff; }

bool thumbnail(Retriever* r, int64_t us, int w, int h) {
  kvplayer::VideoFrame* f = r->getFrameAtTime(us, 0, w, h, kFormatBGRA);
  bool ok = f && decoded(*f);
  if (f) delete[] f->mData;
  delete f;
  return ok;
}

bool seekBar(Retriever* r, int64_t us, int w, int h) {
  kvplayer::VideoFrame frame = {0, 0, 0, 0, 0, nullptr, 0};
  int64_t got = r->getSeekBarFrameAtTime(&frame, us, w, h, kStripFrames);
  bool ok = got >= 0 && decoded(frame);
  delete[] frame.mData;
  return ok;
}

std::string secs(int64_t us) {
  char b[32];
  snprintf(b, sizeof b, "%.3f", us / 1e6);
  return b;
}

// `args` as one line for sh, each quoted, for a peer of two runs in a row.
std::string shellLine(const std::vector<std::string>& args) {
  std::string line;
  for (const std::string& a : args) {
    line += line.empty() ? "'" : " '";
    for (char ch : a) line += ch == '\'' ? std::string("'\\''") : std::string(1, ch);
    line += "'";
  }
  return line;
}

int64_t stripTime(const Clip& c, int i) {
  return c.durationUs * i / kStripFrames + c.durationUs / (2 * kStripFrames);
}

// The floor's strip: the same targets, key-frame mode where our seek bar jumps
// (a step of at least a GOP), decoding forward to the time otherwise.
double floorStrip(FloorLoop& f, const Clip& c) {
  double t0 = nowMs();
  int64_t last = 0;
  for (int i = 0; i < kStripFrames; i++) {
    int64_t t = stripTime(c, i);
    if (!f.frameAt(t, t - last >= c.gopUs, 160, 90)) return -1;
    last = t;
  }
  return nowMs() - t0;
}

double ourStrip(Retriever* r, const Clip& c) {
  double t0 = nowMs();
  for (int i = 0; i < kStripFrames; i++)
    if (!seekBar(r, stripTime(c, i), 160, 90)) return -1;
  return nowMs() - t0;
}

// Every ffmpeg peer that writes a PNG writes it as the tool does, at zlib's
// fastest level: the rows compare the decoding, not two deflate levels.
const std::string kPngLevel[] = {"-compression_level", "1"};

// The ffmpeg command line for one 320x180 picture at `T`, input options
// `before` ahead of the seek.
std::vector<std::string> ffmpegFrame(const Clip& c, const std::string& T,
                                     const std::vector<std::string>& before, const std::string& out) {
  std::vector<std::string> a = {"ffmpeg", "-nostdin", "-y", "-loglevel", "error"};
  a.insert(a.end(), before.begin(), before.end());
  for (const std::string& s :
       {std::string("-ss"), T, std::string("-i"), c.path, std::string("-frames:v"), std::string("1"),
        std::string("-fps_mode"), std::string("passthrough"), std::string("-vf"),
        std::string("scale=320:180"), kPngLevel[0], kPngLevel[1], out})
    a.push_back(s);
  return a;
}

// One mode's cold thumbnail of 320x180, each side a fresh process per
// repetition: ours through the tool, the peers through the ffmpeg command
// line and the GStreamer helper. A key-frame thumbnail (the default jump,
// the key frame at or before the time) meets ffmpeg's key-frame seek, its
// key-frame-only decoding and GStreamer's key-unit seek; an exact one (the
// closest frame) meets ffmpeg's and GStreamer's accurate seeks. Times lie on
// the clips' frame grid, so every side answers the same picture. With
// `rssRow`, the peak resident sizes beside the first peer's.
void coldThumbnail(bench::Table& t, const Clip& c, int64_t us, bool exact, double targetVsFfmpeg,
                   bool rssRow) {
  const std::string T = secs(us), png = "/tmp/rp_bench_cold.png", raw = "/tmp/rp_bench_cold.raw";
  std::vector<std::vector<std::string>> cmds;
  std::vector<std::string> against;
  std::vector<double> targets;
  if (exact) {
    cmds = {{g_tool, "frame", c.path, "-t", T, "--exact", "-s", "320x180", "-o", png},
            ffmpegFrame(c, T, {"-accurate_seek"}, png)};
    against = {"ffmpeg -ss accurate seek"};
  } else {
    cmds = {{g_tool, "frame", c.path, "-t", T, "-s", "320x180", "-o", png},
            ffmpegFrame(c, T, {"-noaccurate_seek"}, png),
            ffmpegFrame(c, T, {"-skip_frame", "nokey", "-noaccurate_seek"}, png)};
    against = {"ffmpeg -ss key-frame seek", "ffmpeg -skip_frame nokey"};
  }
  targets.assign(against.size(), 0.8);
  targets[0] = targetVsFfmpeg;
  const char* gstAgainst = exact ? "gst accurate seek" : "gst key-unit seek";
  if (!g_gst.empty()) {
    cmds.push_back({g_gst, c.path, T, exact ? "exact" : "key", "320x180", raw});
    against.push_back(gstAgainst);
    targets.push_back(0.8);
  }
  std::vector<bench::Samples> s = bench::measureProcesses(g_reps, cmds);
  std::string name =
      std::string("1 ") + (exact ? "exact" : "key-frame") + " thumbnail " + c.label + " t=" + T;
  // How far an exact frame lies past its key frame, when that is far.
  char intoGop[32] = "";
  if (exact && c.gopUs > 0 && us % c.gopUs >= 5 * kSecond)
    snprintf(intoGop, sizeof intoGop, ", %.1f s in GOP", static_cast<double>(us % c.gopUs) / kSecond);
  name += intoGop;
  for (size_t i = 1; i < cmds.size(); i++)
    t.add(name, against[i - 1], "ms", bench::pairOf(s[0], s[i]), targets[i - 1]);
  if (g_gst.empty()) t.skip(name, gstAgainst, "bench/gst_seek not built (no GStreamer development files)");
  if (rssRow && runCase('8'))
    t.add("8 peak RSS" + name.substr(1), against[0], "MiB", bench::pairOf(s[0], s[1], true), 1.0);
}

// A strip of `tiles` tiles of 160x90 through the tool (a fresh process, one
// PNG sheet of five columns) against ffmpeg making the same sheet in one pass:
// `select` of the tiles' frames by number, scaled and tiled, once decoding
// every frame and once only the key frames (-skip_frame nokey, the key frame
// at or before each tile's time). Our seek bar jumps to key frames when the
// tiles lie a GOP or more apart and decodes exact frames otherwise: the peer
// of the same mode carries the time target. A key-frame strip's first tile,
// less than a GOP from the start, is still exact, and that decode sets its
// peak memory, which the key-only peer leaves out: its memory target is
// ffmpeg doing the same job as it does it best, the exact first tile and
// then the key-frame tiles, two runs one after the other (times added,
// the larger peak). With `rssRow`, the peak resident sizes.
void stripOnePass(bench::Table& t, const Clip& c, int tiles, bool rssRow) {
  const int64_t fps = 30, gopFrames = c.gopUs * fps / kSecond;
  std::string frames, keys, laterKeys;  // laterKeys: the key frames of the tiles after the first
  std::set<int64_t> keySet;
  int64_t firstTile = 0;
  for (int i = 0; i < tiles; i++) {
    // The tool's time for tile i: the middle of the i-th of `tiles` spans.
    int64_t us = (2 * static_cast<int64_t>(i) + 1) * c.durationUs / (2 * tiles);
    int64_t n = us * fps / kSecond;
    if (i == 0) firstTile = n;
    frames += (i ? "+eq(n," : "eq(n,") + std::to_string(n) + ")";
    if (keySet.insert(n / gopFrames).second) {
      keys += (keys.empty() ? "eq(n," : "+eq(n,") + std::to_string(n / gopFrames) + ")";
      if (i > 0) laterKeys += (laterKeys.empty() ? "eq(n," : "+eq(n,") + std::to_string(n / gopFrames) + ")";
    }
  }
  // The tool's sheet (five columns, 4 px gaps on 0x202020) when the tiles fill
  // its rows, else one row: tile= waits for a full sheet.
  auto layout = [](size_t count) {
    return (count % 5 == 0 ? "5x" + std::to_string(count / 5) : std::to_string(count) + "x1") +
           ":margin=4:padding=4:color=0x202020";
  };
  const std::string out = "/tmp/rp_bench_strip.png";
  auto ffmpeg = [&](bool keyOnly, const std::string& select, size_t count) {
    std::vector<std::string> a = {"ffmpeg", "-nostdin", "-y", "-loglevel", "error"};
    if (keyOnly) a.insert(a.end(), {"-skip_frame", "nokey"});
    a.insert(a.end(), {"-i", c.path, "-vf", "select='" + select + "',scale=160:90,tile=" + layout(count),
                       "-frames:v", "1", kPngLevel[0], kPngLevel[1], out});
    return a;
  };
  bool keyTiles = c.durationUs / tiles >= c.gopUs;
  std::vector<std::vector<std::string>> cmds = {
      {g_tool, "strip", c.path, "-n", std::to_string(tiles), "-s", "160x90", "-o", out},
      ffmpeg(false, frames, static_cast<size_t>(tiles)),
      ffmpeg(true, keys, keySet.size())};
  if (keyTiles && firstTile < gopFrames && keySet.size() > 1) {
    std::string first = "eq(n," + std::to_string(firstTile) + ")";
    cmds.push_back({"sh", "-c",
                    shellLine(ffmpeg(false, first, 1)) + " && " +
                        shellLine(ffmpeg(true, laterKeys, keySet.size() - 1))});
  }
  std::vector<bench::Samples> s = bench::measureProcesses(std::min(g_reps, 3), cmds);
  std::string name = "s strip " + std::to_string(tiles) + "x160x90 " + c.label +
                     (keyTiles ? " (key-frame tiles)" : " (exact tiles)");
  t.add(name, "ffmpeg select one pass", "ms", bench::pairOf(s[0], s[1]), keyTiles ? 0 : 0.8);
  t.add(name, "ffmpeg nokey select, key only", "ms", bench::pairOf(s[0], s[2]), keyTiles ? 0.8 : 0);
  if (cmds.size() > 3) t.add(name, "ffmpeg exact first, then nokey", "ms", bench::pairOf(s[0], s[3]), 0);
  if (rssRow && runCase('8')) {
    std::string rss = "8 peak RSS strip " + std::to_string(tiles) + " " + c.label +
                      (keyTiles ? " (key-frame)" : " (exact)");
    if (keyTiles) {
      t.add(rss, "ffmpeg nokey select, key only", "MiB", bench::pairOf(s[0], s[2], true),
            cmds.size() > 3 ? 0 : 1.0);
      if (cmds.size() > 3)
        t.add(rss, "ffmpeg exact first, then nokey", "MiB", bench::pairOf(s[0], s[3], true), 1.0);
    } else {
      t.add(rss, "ffmpeg select one pass", "MiB", bench::pairOf(s[0], s[1], true), 1.0);
    }
  }
}

// Warm key-frame thumbnails: a retriever opened and used once (untimed), then a
// thumbnail from another GOP, not cached; a new retriever every repetition so
// no answer comes from an earlier one.
void warmThumbnail(bench::Table& t, const Clip& c) {
  FloorLoop one(c.path.c_str(), 1), autoThreads(c.path.c_str(), 0), kept(c.path.c_str(), 1, true);
  if (!one.ok() || !autoThreads.ok() || !kept.ok()) return;
  const int gops = static_cast<int>(c.durationUs / c.gopUs);
  int rep = 0, repFloor = 0, repAuto = 0, repKept = 0;
  auto target = [&](int i) { return c.gopUs * (1 + i % (gops - 1)) + c.gopUs / 2; };
  auto ours = [&] {
    Retriever* r = openRetriever(c, false);
    if (!r || !thumbnail(r, c.gopUs / 2, 320, 180)) return -1.0;
    double t0 = nowMs();
    bool ok = thumbnail(r, target(rep++), 320, 180);
    double ms = nowMs() - t0;
    destroy_retriever(r);
    return ok ? ms : -1;
  };
  std::string name = std::string("2 warm thumbnail ") + c.label;
  t.add(name, "floor key-frame 1 thread", "ms",
        measurePair(g_reps, ours,
                    [&] {
                      double t0 = nowMs();
                      return one.frameAt(target(repFloor++), true, 320, 180) ? nowMs() - t0 : -1;
                    }),
        1.2);
  t.add(name, "floor key-frame auto thr.", "ms",
        measurePair(g_reps, ours,
                    [&] {
                      double t0 = nowMs();
                      return autoThreads.frameAt(target(repAuto++), true, 320, 180) ? nowMs() - t0 : -1;
                    }),
        0);
  // The same floor holding its frames as a cache does: the cost of fresh memory.
  t.add(name, "floor key-frame 1 thr. kept", "ms",
        measurePair(g_reps, ours,
                    [&] {
                      kept.startOver();
                      double t0 = nowMs();
                      return kept.frameAt(target(repKept++), true, 320, 180) ? nowMs() - t0 : -1;
                    }),
        0);
}

// A frame of option 3 (the closest frame, key frame or not), 320x180.
bool closestFrame(Retriever* r, int64_t us) {
  kvplayer::VideoFrame* f = r->getFrameAtTime(us, 3, 320, 180, kFormatBGRA);
  bool ok = f && decoded(*f);
  if (f) delete[] f->mData;
  delete f;
  return ok;
}

// Another source used and closed, as an app moves from one video to the next:
// an exact request deep in one of its GOPs, then the retriever destroyed. A
// source opened next finds the process's frame memory warm.
bool useAndClose(const Clip& other) {
  Retriever* r = openRetriever(other, true);
  if (!r) return false;
  bool ok = seekBar(r, 20 * kSecond, 320, 180) && seekBar(r, 20 * kSecond + 1900000, 320, 180);
  destroy_retriever(r);
  return ok;
}

// The measured exact request on a new retriever: a jump to the key frame at
// `key` (untimed), then a seek-bar step that must decode forward to `target`;
// with `closest` the same two requests as frames of option 3.
double exactRequest(const Clip& c, int64_t key, int64_t target, bool closest) {
  Retriever* r = openRetriever(c, true);
  if (!r) return -1;
  bool ok = closest ? closestFrame(r, key) : seekBar(r, key, 320, 180);
  double t0 = nowMs();
  ok = (closest ? closestFrame(r, target) : seekBar(r, target, 320, 180)) && ok;
  double ms = nowMs() - t0;
  destroy_retriever(r);
  return ok ? ms : -1;
}

// The floor's side of the same request: the key frame (untimed), then the
// frame at the time.
double floorExact(FloorLoop& f, int64_t key, int64_t target) {
  if (!f.frameAt(key, true, 320, 180)) return -1;
  double t0 = nowMs();
  return f.frameAt(target, false, 320, 180) ? nowMs() - t0 : -1;
}

// A child run of this program: the number it prints, or -1.
double childValue(const std::vector<std::string>& args) {
  std::string out;
  if (runProcess(args, nullptr, &out) < 0) return -1;
  char* end = nullptr;
  double v = strtod(out.c_str(), &end);
  return end != out.c_str() ? v : -1;
}

// An exact frame: after a jump to a key frame, a seek-bar step of 0.95 GOP
// that must decode forward to the time. The source opens after `other` was
// used and closed in this process (pool warm), and as the first source of a
// fresh process (a child run each repetition, beside the floor in one). Then
// the same request as option 3 beside the seek bar's.
void exactFrame(bench::Table& t, const Clip& c, const Clip& other) {
  FloorLoop one(c.path.c_str(), 1), autoThreads(c.path.c_str(), 0), kept(c.path.c_str(), 0, true);
  int64_t key = 20 * kSecond;
  int64_t target = key + c.gopUs * 95 / 100;
  auto ours = [&] { return useAndClose(other) ? exactRequest(c, key, target, false) : -1; };
  std::string name = std::string("3 exact frame ") + c.label + " t=" + secs(target);
  // Deep in a 10 s GOP the skipped pictures must bring us to the floor.
  t.add(name + " pool warm", "floor exact auto threads", "ms",
        measurePair(g_reps, ours,
                    [&] {
                      double t0 = nowMs();
                      return autoThreads.frameAt(target, false, 320, 180) ? nowMs() - t0 : -1;
                    }),
        c.gopUs >= 10 * kSecond ? 1.0 : 1.2);
  t.add(name + " pool warm", "floor exact 1 thread", "ms",
        measurePair(g_reps, ours,
                    [&] {
                      double t0 = nowMs();
                      return one.frameAt(target, false, 320, 180) ? nowMs() - t0 : -1;
                    }),
        0);
  t.add(name + " pool warm", "floor exact auto thr. kept", "ms",
        measurePair(g_reps, ours,
                    [&] {
                      kept.startOver();
                      double t0 = nowMs();
                      return kept.frameAt(target, false, 320, 180) ? nowMs() - t0 : -1;
                    }),
        0);
  auto fresh = [&](const char* kind) {
    return [&, kind] {
      return childValue({g_self, "--child", kind, c.path, std::to_string(key), std::to_string(target)});
    };
  };
  t.add(name + " first source", "floor exact auto, fresh", "ms",
        measurePair(g_reps, fresh("exact"), fresh("floor-exact")), 1.2);
  t.add(std::string("3 closest frame (option 3) ") + c.label + " t=" + secs(target), "seek-bar exact request",
        "ms",
        measurePair(
            g_reps, [&] { return useAndClose(other) ? exactRequest(c, key, target, true) : -1; }, ours),
        0);
}

// Strips of 20 frames of 160x90; then the repeat strip on the same retriever.
void strips(bench::Table& t, const Clip& c, bool withCli) {
  FloorLoop autoThreads(c.path.c_str(), 0), one(c.path.c_str(), 1);
  std::vector<double> firsts, repeats;
  auto ours = [&] {
    Retriever* r = openRetriever(c, true);
    if (!r) return -1.0;
    double first = ourStrip(r, c);
    double again = ourStrip(r, c);
    destroy_retriever(r);
    firsts.push_back(first);
    repeats.push_back(again);
    return first < 0 || again < 0 ? -1 : first;
  };
  std::string name = std::string("4 strip 20x160x90 ") + c.label;
  t.add(name, "floor strip auto threads", "ms",
        measurePair(g_reps, ours, [&] { return floorStrip(autoThreads, c); }), 1.2);
  t.add(name, "floor strip 1 thread", "ms", measurePair(g_reps, ours, [&] { return floorStrip(one, c); }), 0);
  bench::Pair repeat;
  repeat.ours = bench::median(repeats);
  repeat.theirs = bench::median(firsts);
  t.add(std::string("5 repeat strip ") + c.label, "first strip", "ms", repeat, 1.0 / 50);
  if (!withCli || !runCase('c')) return;
  std::string out = "/tmp/rp_bench_strip.png";
  auto cli = [&] {
    double total = 0;
    for (int i = 0; i < kStripFrames; i++) {
      double ms =
          runProcess({"ffmpeg", "-nostdin", "-y", "-loglevel", "error", "-ss", secs(stripTime(c, i)), "-i",
                      c.path, "-frames:v", "1", "-vf", "scale=160:90", kPngLevel[0], kPngLevel[1], out});
      if (ms < 0) return -1.0;
      total += ms;
    }
    return total;
  };
  t.add(name, "20 ffmpeg CLI runs", "ms", measurePair(3, ours, cli), 0.25);
}

void metadata(bench::Table& t, const Clip& c) {
  auto inProcess = [&] {
    double t0 = nowMs();
    auto* r = static_cast<Retriever*>(create_retriever());
    if (!r || r->setDataSource(c.path.c_str(), nullptr) != 0) return -1.0;
    int answers = 0;
    for (int key = 0; key < 100; key++) {
      char* v = r->extractMetadata(key);
      answers += v != nullptr;
      free(v);
    }
    int tracks = r->getTrackCount();
    for (int tr = 0; tr < tracks; tr++) {
      for (int key = 0; key < 100; key++) free(r->extractMetadata(tr, key));
    }
    double ms = nowMs() - t0;
    destroy_retriever(r);
    return answers > 0 ? ms : -1;
  };
  std::vector<std::string> probe = {"ffprobe",       "-v",  "quiet", "-show_format",
                                    "-show_streams", "-of", "json",  c.path};
  auto ffprobe = [&] { return runProcess(probe); };
  std::string name = std::string("6 metadata ") + c.label;
  t.add(name + " in process", "ffprobe process", "ms", measurePair(g_reps, inProcess, ffprobe), 1.0 / 3);
  t.add(name + " retriever info --json", "ffprobe process", "ms",
        measurePair(
            g_reps,
            [&] {
              return runProcess({g_tool, "info", "--json", c.path});
            },
            ffprobe),
        1.0);
}

bool oneSource(const Clip& c, int i) {
  auto* r = static_cast<Retriever*>(create_retriever());
  if (!r) return false;
  bool ok = r->setDataSource(c.path.c_str(), nullptr) == 0 &&
            thumbnail(r, (3 + 7 * i) * kSecond + 500000, 320, 180);
  destroy_retriever(r);
  return ok;
}

void manySources(bench::Table& t, const Clip& c) {
  const int n = 8;
  auto parallel = [&] {
    double t0 = nowMs();
    std::vector<std::thread> threads;
    std::vector<char> ok(n, 0);
    for (int i = 0; i < n; i++) threads.emplace_back([&, i] { ok[i] = oneSource(c, i); });
    for (auto& th : threads) th.join();
    for (char k : ok)
      if (!k) return -1.0;
    return nowMs() - t0;
  };
  auto serial = [&] {
    double t0 = nowMs();
    for (int i = 0; i < n; i++)
      if (!oneSource(c, i)) return -1.0;
    return nowMs() - t0;
  };
  t.add(std::string("7 eight sources on 8 threads ") + c.label, "one at a time", "ms",
        measurePair(g_reps, parallel, serial), 0);
}

// The process-wide frame budget (bytes) and the peak allowed above it.
constexpr double kBudgetMiB = 314572800.0 / (1 << 20);
constexpr double kPeakAboveBudgetMiB = 150;
constexpr double kIdleSlackMiB = 64;
constexpr int64_t kEndOfGop10 = 9900000;  // the last frames of the clips' first 10 s GOP

// Eight retrievers on eight clips, all open, each asked one exact frame at the
// end of a 10 s GOP in turn; in a child so its peak resident size is its own.
void eightSources(bench::Table& t, const std::string& media) {
  std::vector<std::string> args = {g_self, "--child", "memory"};
  for (int i = 0; i < 8; i++) args.push_back(media + "/m10_" + std::to_string(i) + ".mp4");
  std::string out;
  long before = 0, peak = 0, after = 0;
  int answered = 0;
  bool ok = runProcess(args, nullptr, &out) >= 0 &&
            sscanf(out.c_str(), "%ld %ld %ld %d", &before, &peak, &after, &answered) == 4 && answered == 8;
  auto mib = [](long kib) { return kib / 1024.0; };
  bench::Pair p;
  p.failed = !ok;
  p.ours = mib(peak);
  p.theirs = kBudgetMiB + kPeakAboveBudgetMiB;
  t.add("9 peak RSS eight exact 10s-GOP sources", "budget + 150 MiB", "MiB", p, 1.0);
  char line[160];
  snprintf(line, sizeof line, "budget %.1f MiB; RSS before the opens %.1f MiB, %d of 8 frames answered",
           kBudgetMiB, mib(before), answered);
  t.note(line);
  p.ours = mib(after - before);
  p.theirs = kIdleSlackMiB;
  t.add("9 RSS 3 s after the eight closed, over before", "64 MiB", "MiB", p, 1.0);
  snprintf(line, sizeof line, "RSS before %.1f MiB, after %.1f MiB", mib(before), mib(after));
  t.note(line);
}

int childMemory(const std::vector<std::string>& paths) {
  long before = bench::statusKiB("VmRSS");
  std::vector<Retriever*> rs;
  for (const std::string& path : paths) {
    auto* r = static_cast<Retriever*>(create_retriever());
    if (!r) continue;
    r->setFrameParam(kSeekModeExact, kFormatBGRA);
    if (r->setDataSource(path.c_str(), nullptr) == 0)
      rs.push_back(r);
    else
      destroy_retriever(r);
  }
  int answered = 0;
  for (Retriever* r : rs) answered += closestFrame(r, kEndOfGop10);
  long peak = bench::statusKiB("VmHWM");
  for (Retriever* r : rs) destroy_retriever(r);
  std::this_thread::sleep_for(std::chrono::seconds(3));
  long after = bench::statusKiB("VmRSS");
  printf("%ld %ld %ld %d\n", before, peak, after, answered);
  return 0;
}

// A gallery: 20 files, one key-frame thumbnail each, asked on 4 threads as a
// list of thumbnails asks them (a retriever per item, destroyed once drawn),
// against 20 ffmpeg runs on 4 parallel lanes. The time is a key frame, so both
// sides decode one picture.
void gallery(bench::Table& t, const std::string& media) {
  const int files = 20, lanes = 4;
  const int64_t at = 4 * kSecond;
  std::vector<std::string> paths;
  for (int i = 0; i < files; i++) {
    char name[32];
    snprintf(name, sizeof name, "/gal_%02d.mp4", i);
    paths.push_back(media + name);
  }
  auto onLanes = [&](const std::function<bool(int item, int lane)>& one) {
    std::atomic<int> next{0};
    std::atomic<bool> ok{true};
    double t0 = nowMs();
    std::vector<std::thread> threads;
    for (int lane = 0; lane < lanes; lane++)
      threads.emplace_back([&, lane] {
        for (int i; (i = next++) < files;)
          if (!one(i, lane)) ok = false;
      });
    for (auto& th : threads) th.join();
    return ok ? nowMs() - t0 : -1.0;
  };
  auto ours = [&] {
    return onLanes([&](int i, int) {
      auto* r = static_cast<Retriever*>(create_retriever());
      if (!r) return false;
      bool ok = r->setDataSource(paths[i].c_str(), nullptr) == 0 && thumbnail(r, at, 320, 180);
      destroy_retriever(r);
      return ok;
    });
  };
  auto cli = [&] {
    return onLanes([&](int i, int lane) {
      return runProcess({"ffmpeg", "-nostdin", "-y", "-loglevel", "error", "-ss", secs(at), "-i", paths[i],
                         "-frames:v", "1", "-vf", "scale=320:180", kPngLevel[0], kPngLevel[1],
                         "/tmp/rp_bench_gallery_" + std::to_string(lane) + ".png"}) >= 0;
    });
  };
  t.add("g gallery 20 files 320x180 on 4 threads", "20 ffmpeg runs, 4 lanes", "ms",
        measurePair(g_reps, ours, cli), 0);
}

// A preview scrub: 60 successive preview frames 1/30 s apart, exact mode, drawn
// onto a 1280x720 window, one every 33 ms; a new retriever each repetition.
// Runs in a child, under its own Xvfb when no display is set.
void previewScrub(bench::Table& t, const Clip& c, int64_t fromUs) {
  std::vector<std::string> args;
  const char* display = getenv("DISPLAY");
  if (!display || !*display) args = {"xvfb-run", "-a", "-s", "-screen 0 1280x720x24 -nolisten tcp -noreset"};
  for (const std::string& a : {g_self, std::string("--child"), std::string("preview"), c.path,
                               std::to_string(fromUs), std::to_string(g_reps)})
    args.push_back(a);
  std::string out;
  bool ok = runProcess(args, nullptr, &out) >= 0;
  std::vector<double> ms;
  std::istringstream in(out);
  for (double v; in >> v;) ms.push_back(v);
  ok = ok && ms.size() == static_cast<size_t>(60 * g_reps);
  std::string name = std::string("p scrub 60 exact ") + c.label + " from " + secs(fromUs);
  bench::Pair p;
  p.failed = !ok;
  p.theirs = 33;
  p.ours = bench::median(ms);
  t.add(name + " median", "33 ms frame budget", "ms", p, 1.0);
  p.ours = bench::percentile(ms, 95);
  t.add(name + " p95", "33 ms frame budget", "ms", p, 1.0);
}

int childPreview(const std::string& path, int64_t fromUs, int reps) {
  const int frames = 60, w = 1280, h = 720;
  const double periodMs = 1000.0 / 30;
  Display* dpy = XOpenDisplay(nullptr);
  if (!dpy) return 1;
  Window win = XCreateSimpleWindow(dpy, DefaultRootWindow(dpy), 0, 0, w, h, 0, 0, 0);
  XSelectInput(dpy, win, StructureNotifyMask);
  XMapWindow(dpy, win);
  for (XEvent ev;;) {
    XNextEvent(dpy, &ev);
    if (ev.type == MapNotify) break;
  }
  ANativeWindow* nw = ANativeWindow_fromX11(dpy, win);
  int code = nw ? 0 : 1;
  const Clip c = {path, "", 0, 0};
  for (int rep = 0; rep < reps && code == 0; rep++) {
    Retriever* r = openRetriever(c, true);
    if (!r || r->setSurface(nw) != 0) {
      if (r) destroy_retriever(r);
      code = 1;
      break;
    }
    double start = nowMs();
    for (int i = 0; i < frames; i++) {
      double t0 = nowMs();
      if (r->showPreviewFrameAtTime(fromUs + i * kSecond / 30) < 0) code = 1;
      double t1 = nowMs();
      printf("%.3f\n", t1 - t0);
      double wait = start + (i + 1) * periodMs - t1;
      if (wait > 0) std::this_thread::sleep_for(std::chrono::duration<double, std::milli>(wait));
    }
    r->setSurface(nullptr);
    destroy_retriever(r);
  }
  if (nw) ANativeWindow_release(nw);
  XDestroyWindow(dpy, win);
  XCloseDisplay(dpy);
  return code;
}

// The child runs: "--child exact|floor-exact FILE KEY_US TARGET_US" (one exact
// request, the first source of the process), "--child memory FILE...",
// "--child preview FILE FROM_US REPS".
int childMain(int argc, char** argv) {
  std::string kind = argv[2];
  if ((kind == "exact" || kind == "floor-exact") && argc == 6) {
    const Clip c = {argv[3], "", 0, 0};
    int64_t key = atoll(argv[4]), target = atoll(argv[5]);
    double ms = -1;
    if (kind == "exact") {
      ms = exactRequest(c, key, target, false);
    } else {
      FloorLoop f(argv[3], 0);
      ms = floorExact(f, key, target);
    }
    printf("%.3f\n", ms);
    return ms >= 0 ? 0 : 1;
  }
  if (kind == "memory" && argc > 3) return childMemory(std::vector<std::string>(argv + 3, argv + argc));
  if (kind == "preview" && argc == 6) return childPreview(argv[3], atoll(argv[4]), atoi(argv[5]));
  fprintf(stderr, "unknown child run\n");
  return 2;
}

void quietLogs() {
  __android_log_set_logger(dropLogLine);
  __android_log_set_minimum_priority(ANDROID_LOG_SILENT);
  log_level = 7;  // the engine's trace lines off
  av_log_set_level(AV_LOG_QUIET);
}

}  // namespace

int main(int argc, char** argv) {
  quietLogs();
  {
    char self[4096];
    ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
    g_self = n > 0 ? std::string(self, static_cast<size_t>(n)) : std::string(argv[0]);
  }
  if (argc >= 3 && std::string(argv[1]) == "--child") return childMain(argc, argv);
  const char* media = getenv("RP_BENCH_MEDIA");
  const char* build = getenv("RP_BUILD_DIR");
  if (!media || !build) {
    fprintf(stderr, "run through bench/run.sh (RP_BENCH_MEDIA and RP_BUILD_DIR unset)\n");
    return 1;
  }
  if (const char* r = getenv("BENCH_REPS")) g_reps = std::max(1, atoi(r));
  g_tool = std::string(build) + "/tools/retriever";
  if (access((std::string(build) + "/bench/gst_seek").c_str(), X_OK) == 0)
    g_gst = std::string(build) + "/bench/gst_seek";
  std::string m(media);
  if (const char* o = getenv("BENCH_ONLY")) g_only = o;

  const Clip g2 = {m + "/b1080_g2.mp4", "1080p gop2s", 60 * kSecond, 2 * kSecond};
  const Clip g10 = {m + "/b1080_g10.mp4", "1080p gop10s", 60 * kSecond, 10 * kSecond};
  const Clip hd = {m + "/b720.mp4", "720p gop2s", 60 * kSecond, 2 * kSecond};
  const Clip uhd = {m + "/b2160.mp4", "2160p gop2s", 4 * kSecond, 2 * kSecond};
  const Clip noisy = {m + "/n1080_g10.mp4", "1080p gop10s noisy B-frames", 32 * kSecond, 10 * kSecond};

  const Clip noisy2 = {m + "/n1080_g2.mp4", "1080p gop2s noisy B-frames", 30 * kSecond, 2 * kSecond};
  const Clip hevc = {m + "/h1080_g2.mp4", "1080p HEVC gop2s noisy", 10 * kSecond, 2 * kSecond};
  const Clip vp9 = {m + "/v9_1080_g2.webm", "1080p VP9 WebM gop2s noisy", 10 * kSecond, 2 * kSecond};
  const Clip vp8 = {m + "/v8_1080_g2.webm", "1080p VP8 WebM gop2s noisy", 10 * kSecond, 2 * kSecond};

  bench::Table t;
  cpu_set_t cpus;
  int cpuCount = sched_getaffinity(0, sizeof cpus, &cpus) == 0 ? CPU_COUNT(&cpus) : -1;
  printf(
      "medians of %d alternating repetitions (%d for the one-pass strips); ratio = ours / theirs; %d CPUs in "
      "this process's affinity\n",
      g_reps, std::min(g_reps, 3), cpuCount);
  if (g_gst.empty()) printf("bench/gst_seek not built: the GStreamer rows are skipped\n");
  t.header();
  // Exact frames 8.5 s and 7 s into a 10 s GOP: the deep rows, held to a tighter target.
  const double kDeep = 0.7, kLike = 0.8;
  if (runCase('1')) {
    for (const Clip* c : {&g2, &g10}) {
      for (int64_t us : {1500000, 31500000, 58500000}) {
        bool deep = c == &g10 && us == 58500000;
        coldThumbnail(t, *c, us, false, kLike, c == &g2 && us == 31500000);
        coldThumbnail(t, *c, us, true, deep ? kDeep : kLike, us == 31500000 || deep);
      }
    }
    for (bool exact : {false, true}) coldThumbnail(t, hd, 31500000, exact, kLike, false);
    for (bool exact : {false, true}) coldThumbnail(t, uhd, 2500000, exact, kLike, exact);
    for (bool exact : {false, true}) coldThumbnail(t, noisy2, 15500000, exact, kLike, exact);
    coldThumbnail(t, noisy, 27000000, false, kLike, false);
    coldThumbnail(t, noisy, 27000000, true, kDeep, true);
  }
  // Other codecs and containers, key-frame and exact, against GStreamer above all.
  if (runCase('h'))
    for (const Clip* c : {&hevc, &vp9, &vp8})
      for (bool exact : {false, true}) coldThumbnail(t, *c, 5500000, exact, kLike, false);
  if (runCase('2'))
    for (const Clip* c : {&g2, &g10, &hd}) warmThumbnail(t, *c);
  if (runCase('3')) {
    exactFrame(t, g2, g10);
    exactFrame(t, g10, g2);
    exactFrame(t, noisy, g2);
  }
  if (runCase('4')) {
    strips(t, g2, true);
    strips(t, g10, true);
  }
  if (runCase('6')) metadata(t, g2);
  if (runCase('7')) manySources(t, g2);
  // Strips in one pass against ffmpeg's select: 20 tiles a GOP or more apart
  // (key frames) and 80 closer ones (exact frames).
  if (runCase('s')) {
    stripOnePass(t, g2, 20, true);
    stripOnePass(t, g2, 80, true);
    stripOnePass(t, g10, 20, true);
    stripOnePass(t, noisy2, 20, false);
    stripOnePass(t, noisy2, 80, true);
  }
  if (runCase('9')) eightSources(t, m);
  if (runCase('g')) gallery(t, m);
  if (runCase('p')) {
    previewScrub(t, g2, 20500000);
    previewScrub(t, g10, 25500000);
  }
  return 0;
}

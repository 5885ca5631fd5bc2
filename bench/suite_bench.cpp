// The benchmark suite behind `make bench`: one table, each row a case with our
// median, the comparison's median (measured in the same run, repetitions
// alternating) and their ratio against a target. Comparisons are the ffmpeg and
// ffprobe command-line tools and a decode floor (bench/floor_loop.h).
// Clips come from $RP_BENCH_MEDIA (made by bench/run.sh), the tool from
// $RP_BUILD_DIR/tools/retriever. BENCH_REPS sets the repetitions (default 5),
// BENCH_ONLY the case numbers to run (e.g. "23"; peak memory needs 1 and 8).
#include <android/log.h>
#include <pthread.h>

#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "bench/bench_support.h"
#include "bench/floor_loop.h"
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

bool thumbnail(Retriever* r, int64_t us, int w, int h) {
  kvplayer::VideoFrame* f = r->getFrameAtTime(us, 0, w, h, kFormatBGRA);
  bool ok = f && f->mData && f->mSize > 0;
  if (f) delete[] f->mData;
  delete f;
  return ok;
}

bool seekBar(Retriever* r, int64_t us, int w, int h) {
  kvplayer::VideoFrame frame = {0, 0, 0, 0, 0, nullptr, 0};
  int64_t got = r->getSeekBarFrameAtTime(&frame, us, w, h, kStripFrames);
  delete[] frame.mData;
  return got >= 0 && frame.mSize > 0;
}

std::string secs(int64_t us) {
  char b[32];
  snprintf(b, sizeof b, "%.3f", us / 1e6);
  return b;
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

void coldThumbnail(bench::Table& t, const Clip& c, int64_t us, bool withKeyMode, long* ourRss, long* cliRss) {
  std::string out = "/tmp/rp_bench_cold.png";
  std::string T = secs(us);
  std::vector<std::string> ours = {g_tool, "frame", c.path, "-t", T, "-s", "320x180", "-o", out};
  std::vector<std::string> accurate = {
      "ffmpeg", "-nostdin", "-y",        "-loglevel", "error", "-ss",           T,
      "-i",     c.path,     "-frames:v", "1",         "-vf",   "scale=320:180", out};
  std::vector<long> rssOurs, rssCli;
  auto runOurs = [&] {
    long k = 0;
    double ms = runProcess(ours, &k);
    rssOurs.push_back(k);
    return ms;
  };
  auto runCli = [&](const std::vector<std::string>& a) {
    long k = 0;
    double ms = runProcess(a, &k);
    rssCli.push_back(k);
    return ms;
  };
  std::string name = std::string("1 cold thumbnail ") + c.label + " t=" + T;
  t.add(name, "ffmpeg accurate", "ms", measurePair(g_reps, runOurs, [&] { return runCli(accurate); }), 0.8);
  if (withKeyMode) {
    std::vector<std::string> key = {"ffmpeg",           "-nostdin", "-y",        "-loglevel",   "error",
                                    "-noaccurate_seek", "-ss",      T,           "-i",          c.path,
                                    "-frames:v",        "1",        "-fps_mode", "passthrough", "-vf",
                                    "scale=320:180",    out};
    t.add(name, "ffmpeg key-frame mode", "ms", measurePair(g_reps, runOurs, [&] { return runCli(key); }),
          1.0);
  }
  auto med = [](std::vector<long> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? 0L : v[v.size() / 2];
  };
  if (ourRss) *ourRss = med(rssOurs);
  if (cliRss) *cliRss = med(rssCli);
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

// An exact frame: after a jump to a key frame, a seek-bar step of 0.95 GOP
// that must decode forward to the time.
void exactFrame(bench::Table& t, const Clip& c) {
  FloorLoop one(c.path.c_str(), 1), autoThreads(c.path.c_str(), 0), kept(c.path.c_str(), 0, true);
  int64_t key = 20 * kSecond;
  int64_t target = key + c.gopUs * 95 / 100;
  auto ours = [&] {
    Retriever* r = openRetriever(c, true);
    if (!r) return -1.0;
    seekBar(r, key, 320, 180);
    double t0 = nowMs();
    bool ok = seekBar(r, target, 320, 180);
    double ms = nowMs() - t0;
    destroy_retriever(r);
    return ok ? ms : -1;
  };
  std::string name = std::string("3 exact frame ") + c.label + " t=" + secs(target);
  t.add(name, "floor exact auto threads", "ms",
        measurePair(g_reps, ours,
                    [&] {
                      double t0 = nowMs();
                      return autoThreads.frameAt(target, false, 320, 180) ? nowMs() - t0 : -1;
                    }),
        1.2);
  t.add(name, "floor exact 1 thread", "ms",
        measurePair(g_reps, ours,
                    [&] {
                      double t0 = nowMs();
                      return one.frameAt(target, false, 320, 180) ? nowMs() - t0 : -1;
                    }),
        0);
  t.add(name, "floor exact auto thr. kept", "ms",
        measurePair(g_reps, ours,
                    [&] {
                      kept.startOver();
                      double t0 = nowMs();
                      return kept.frameAt(target, false, 320, 180) ? nowMs() - t0 : -1;
                    }),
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
      double ms = runProcess({"ffmpeg", "-nostdin", "-y", "-loglevel", "error", "-ss", secs(stripTime(c, i)),
                              "-i", c.path, "-frames:v", "1", "-vf", "scale=160:90", out});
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

}  // namespace

int main() {
  const char* media = getenv("RP_BENCH_MEDIA");
  const char* build = getenv("RP_BUILD_DIR");
  if (!media || !build) {
    fprintf(stderr, "run through bench/run.sh (RP_BENCH_MEDIA and RP_BUILD_DIR unset)\n");
    return 1;
  }
  if (const char* r = getenv("BENCH_REPS")) g_reps = std::max(1, atoi(r));
  g_tool = std::string(build) + "/tools/retriever";
  std::string m(media);
  if (const char* o = getenv("BENCH_ONLY")) g_only = o;
  __android_log_set_logger(dropLogLine);
  __android_log_set_minimum_priority(ANDROID_LOG_SILENT);
  log_level = 7;  // the engine's trace lines off
  av_log_set_level(AV_LOG_QUIET);

  const Clip g2 = {m + "/b1080_g2.mp4", "1080p gop2s", 60 * kSecond, 2 * kSecond};
  const Clip g10 = {m + "/b1080_g10.mp4", "1080p gop10s", 60 * kSecond, 10 * kSecond};
  const Clip hd = {m + "/b720.mp4", "720p gop2s", 60 * kSecond, 2 * kSecond};
  const Clip uhd = {m + "/b2160.mp4", "2160p gop2s", 4 * kSecond, 2 * kSecond};

  bench::Table t;
  printf("medians of %d alternating repetitions; ratio = ours / theirs\n", g_reps);
  t.header();
  long rssFrame = 0, rssCliFrame = 0, rssFrame4k = 0, rssCli4k = 0;
  if (runCase('1')) {
    for (const Clip* c : {&g2, &g10}) {
      coldThumbnail(t, *c, 1500000, true, nullptr, nullptr);
      coldThumbnail(t, *c, 31500000, true, c == &g2 ? &rssFrame : nullptr, c == &g2 ? &rssCliFrame : nullptr);
      coldThumbnail(t, *c, 58500000, true, nullptr, nullptr);
    }
    coldThumbnail(t, hd, 31500000, false, nullptr, nullptr);
    coldThumbnail(t, uhd, 2500000, false, &rssFrame4k, &rssCli4k);
  }
  if (runCase('2'))
    for (const Clip* c : {&g2, &g10, &hd}) warmThumbnail(t, *c);
  if (runCase('3'))
    for (const Clip* c : {&g2, &g10}) exactFrame(t, *c);
  if (runCase('4')) {
    strips(t, g2, true);
    strips(t, g10, true);
  }
  if (runCase('6')) metadata(t, g2);
  if (runCase('7')) manySources(t, g2);
  if (!runCase('8') || !runCase('1')) return 0;

  // Peak memory of whole processes: one thumbnail, and a 20-frame strip.
  auto mib = [](long kib) { return kib / 1024.0; };
  bench::Pair p;
  p.ours = mib(rssFrame);
  p.theirs = mib(rssCliFrame);
  t.add("8 peak RSS thumbnail 1080p gop2s", "ffmpeg accurate", "MiB", p, 1.0);
  p.ours = mib(rssFrame4k);
  p.theirs = mib(rssCli4k);
  t.add("8 peak RSS thumbnail 2160p", "ffmpeg accurate", "MiB", p, 1.0);
  long stripRss = 0, cliRss = 0;
  runProcess({g_tool, "strip", g2.path, "-n", "20", "-s", "160x90", "-o", "/tmp/rp_bench_strip.png"},
             &stripRss);
  runProcess({"ffmpeg", "-nostdin", "-y", "-loglevel", "error", "-ss", "31.5", "-i", g2.path, "-frames:v",
              "1", "-vf", "scale=160:90", "/tmp/rp_bench_strip.png"},
             &cliRss);
  p.ours = mib(stripRss);
  p.theirs = mib(cliRss);
  t.add("8 peak RSS strip 20 (retriever strip)", "one ffmpeg CLI run", "MiB", p, 1.0);
  return 0;
}

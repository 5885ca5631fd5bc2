// Pieces of the benchmark suite: a clock, medians and percentiles, child
// processes measured with wait4 (wall time and peak RSS, their output read
// when asked) or through /usr/bin/time (peak RSS of the program alone),
// groups of processes measured side by side, the process's own resident
// sizes, paired measurements with alternating order, and the result table.
#pragma once

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

namespace bench {

inline double nowMs() {
  using namespace std::chrono;
  return duration<double, std::milli>(steady_clock::now().time_since_epoch()).count();
}

inline double median(std::vector<double> v) {
  if (v.empty()) return -1;
  std::sort(v.begin(), v.end());
  size_t n = v.size();
  return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

// Runs `args` with output discarded (standard output into `out` when given);
// wall milliseconds, or -1 when it failed. `maxRssKiB` receives the child's
// peak resident size.
inline double runProcess(const std::vector<std::string>& args, long* maxRssKiB = nullptr,
                         std::string* out = nullptr) {
  std::vector<char*> argv;
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  int pipeFds[2] = {-1, -1};
  if (out && pipe2(pipeFds, O_CLOEXEC) != 0) return -1;
  double t0 = nowMs();
  pid_t pid = fork();
  if (pid < 0) return -1;
  if (pid == 0) {
    int null = open("/dev/null", O_RDWR);
    dup2(null, 0);
    dup2(out ? pipeFds[1] : null, 1);
    dup2(null, 2);
    execvp(argv[0], argv.data());
    _exit(127);
  }
  if (out) {
    close(pipeFds[1]);
    out->clear();
    char buf[4096];
    ssize_t n;
    while ((n = read(pipeFds[0], buf, sizeof buf)) > 0 || (n < 0 && errno == EINTR))
      if (n > 0) out->append(buf, static_cast<size_t>(n));
    close(pipeFds[0]);
  }
  int status = 0;
  struct rusage ru = {};
  if (wait4(pid, &status, 0, &ru) != pid) return -1;
  double ms = nowMs() - t0;
  if (maxRssKiB) *maxRssKiB = ru.ru_maxrss;
  return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? ms : -1;
}

// The p-th percentile (0..100) of `v`, nearest rank; -1 when empty.
inline double percentile(std::vector<double> v, double p) {
  if (v.empty()) return -1;
  std::sort(v.begin(), v.end());
  size_t rank = static_cast<size_t>(std::ceil(p / 100.0 * static_cast<double>(v.size())));
  return v[rank == 0 ? 0 : std::min(rank, v.size()) - 1];
}

// A field of /proc/self/status in KiB ("VmRSS", "VmHWM"); -1 when unreadable.
inline long statusKiB(const char* field) {
  FILE* f = fopen("/proc/self/status", "r");
  if (!f) return -1;
  char line[256];
  long kib = -1;
  size_t n = strlen(field);
  while (fgets(line, sizeof line, f))
    if (strncmp(line, field, n) == 0 && line[n] == ':') kib = atol(line + n + 1);
  fclose(f);
  return kib;
}

// A fresh process: wall milliseconds (-1 when it failed) and peak resident
// size in KiB (-1 when unknown).
struct ProcessRun {
  double ms = -1;
  long rssKiB = -1;
};

// Runs `args` under /usr/bin/time, which reports the program's own peak
// resident size: wait4's figure for a child of this process also counts what
// this process had resident at the fork. Without /usr/bin/time only the wall
// time is known.
inline ProcessRun runMeasured(const std::vector<std::string>& args) {
  static const bool timeTool = access("/usr/bin/time", X_OK) == 0;
  ProcessRun run;
  char path[] = "/tmp/rp_bench_rss_XXXXXX";
  int fd = timeTool ? mkstemp(path) : -1;
  if (fd < 0) {
    run.ms = runProcess(args);
    return run;
  }
  close(fd);
  std::vector<std::string> timed = {"/usr/bin/time", "-f", "%M", "-o", path};
  timed.insert(timed.end(), args.begin(), args.end());
  run.ms = runProcess(timed);
  if (FILE* f = fopen(path, "r")) {
    long kib = 0;
    if (fscanf(f, "%ld", &kib) == 1) run.rssKiB = kib;
    fclose(f);
  }
  unlink(path);
  return run;
}

// The runs of one command in a group.
struct Samples {
  std::vector<double> ms;
  std::vector<double> rssKiB;
  bool failed = false;
};

// Commands side by side: `reps` rounds, each running every command once as a
// fresh process, the order rotated every round.
inline std::vector<Samples> measureProcesses(int reps, const std::vector<std::vector<std::string>>& cmds) {
  std::vector<Samples> s(cmds.size());
  for (int r = 0; r < reps; r++) {
    for (size_t i = 0; i < cmds.size(); i++) {
      size_t k = (i + static_cast<size_t>(r)) % cmds.size();
      ProcessRun run = runMeasured(cmds[k]);
      if (run.ms < 0 || run.rssKiB < 0) s[k].failed = true;
      s[k].ms.push_back(run.ms);
      s[k].rssKiB.push_back(static_cast<double>(run.rssKiB));
    }
  }
  return s;
}

using Measure = std::function<double()>;  // one repetition: a value, negative on failure

struct Pair {
  double ours = -1;
  double theirs = -1;
  bool failed = false;
};

// `reps` repetitions of both sides, the order swapped every repetition.
inline Pair measurePair(int reps, const Measure& ours, const Measure& theirs) {
  std::vector<double> a, b;
  Pair p;
  for (int r = 0; r < reps; r++) {
    for (int side = 0; side < 2; side++) {
      bool oursNow = (side == 0) == (r % 2 == 0);
      double v = oursNow ? ours() : theirs();
      if (v < 0) p.failed = true;
      (oursNow ? a : b).push_back(v);
    }
  }
  p.ours = median(a);
  p.theirs = median(b);
  return p;
}

// Two commands of a group as a row's pair: median wall times, or with `rss`
// median peak sizes in MiB.
inline Pair pairOf(const Samples& ours, const Samples& theirs, bool rss = false) {
  Pair p;
  p.failed = ours.failed || theirs.failed;
  p.ours = rss ? median(ours.rssKiB) / 1024 : median(ours.ms);
  p.theirs = rss ? median(theirs.rssKiB) / 1024 : median(theirs.ms);
  return p;
}

// The table: each row a case with our median, the comparison's, their ratio
// (ours / theirs) and the target on that ratio (0: none, for information).
class Table {
 public:
  void add(const std::string& name, const std::string& against, const std::string& unit, const Pair& p,
           double maxRatio) {
    double ratio = p.theirs > 0 ? p.ours / p.theirs : -1;
    const char* verdict =
        maxRatio <= 0 ? "-" : (!p.failed && ratio >= 0 && ratio <= maxRatio ? "met" : "MISSED");
    char target[32] = "-";
    if (maxRatio > 0) snprintf(target, sizeof target, "<= %.2f", maxRatio);
    char line[512];
    snprintf(line, sizeof line, "%-72s %-30s %10.2f %10.2f %4s %7.3f  %-8s %s%s", name.c_str(),
             against.c_str(), p.ours, p.theirs, unit.c_str(), ratio, target, verdict,
             p.failed ? " (a run failed)" : "");
    mRows.push_back(line);
    printf("%s\n", line);
    fflush(stdout);
  }
  void header() const {
    printf("%-72s %-30s %10s %10s %4s %7s  %-8s %s\n", "case (ours)", "against", "ours", "theirs", "unit",
           "ratio", "target", "");
  }
  // A row not measured, and why.
  void skip(const std::string& name, const std::string& against, const std::string& why) {
    printf("%-72s %-30s skipped: %s\n", name.c_str(), against.c_str(), why.c_str());
    fflush(stdout);
  }
  // An indented line of detail under the row before.
  void note(const std::string& text) {
    printf("    %s\n", text.c_str());
    fflush(stdout);
  }
  void section(const std::string& title) {
    printf("-- %s\n", title.c_str());
    fflush(stdout);
  }

 private:
  std::vector<std::string> mRows;
};

}  // namespace bench

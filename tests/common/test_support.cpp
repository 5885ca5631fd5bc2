/*
 * Collects log lines in memory, runs shell commands, builds reference pictures and compares pixels
 * for the tests. Log lines reach the live LogCapture through a global pointer, because the logger
 * callback is a static function with no instance. ffmpegFrame() goes through run(), and the psnr
 * functions score two buffers of equal size. The emulator helpers all derive from emulatorArgs(),
 * which reads its environment variable afresh on each call.
 */
#include "tests/common/test_support.h"

#include <android/log.h>
#include <dirent.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>

namespace test {
namespace {
LogCapture* g_capture = nullptr;
std::mutex g_captureMutex;
}  // namespace

// liblog calls the sink under its own lock, and the sink takes g_captureMutex:
// never call into liblog while holding g_captureMutex (lock-order inversion).
LogCapture::LogCapture() {
  {
    // Registered before the logger is installed, so the sink finds this object from its first
    // call.
    std::lock_guard<std::mutex> l(g_captureMutex);
    g_capture = this;
  }
  __android_log_set_minimum_priority(ANDROID_LOG_VERBOSE);
  __android_log_set_logger(&LogCapture::sink);
}

LogCapture::~LogCapture() {
  {
    // Waits for a sink call in progress, then unhooks the object, so no thread can write into
    // lines_ while it is destroyed. Lines arriving before the logger is replaced are dropped.
    std::lock_guard<std::mutex> l(g_captureMutex);
    g_capture = nullptr;
  }
  __android_log_set_logger(__android_log_stderr_logger);
}

void LogCapture::sink(const struct __android_logger_data* d, const char* msg) {
  std::lock_guard<std::mutex> l(g_captureMutex);
  if (g_capture == nullptr) return;
  // Taken after g_captureMutex; the reading methods take mutex_ alone, so the two locks cannot
  // deadlock.
  std::lock_guard<std::mutex> l2(g_capture->mutex_);
  g_capture->lines_.push_back({d->priority, d->tag ? d->tag : "", msg ? msg : ""});
}

std::vector<LogLine> LogCapture::lines() const {
  std::lock_guard<std::mutex> l(mutex_);
  return lines_;
}

int LogCapture::count(const std::string& tag, const std::string& needle) const {
  std::lock_guard<std::mutex> l(mutex_);
  int n = 0;
  // A line counts once however often the needle occurs in it, and an empty needle matches every
  // line.
  for (const LogLine& ln : lines_)
    if ((tag.empty() || ln.tag == tag) && ln.text.find(needle) != std::string::npos) n++;
  return n;
}

int LogCapture::countExact(const std::string& tag, const std::string& text) const {
  std::lock_guard<std::mutex> l(mutex_);
  int n = 0;
  for (const LogLine& ln : lines_) {
    std::string t = ln.text;
    while (!t.empty() && t.back() == '\n') t.pop_back();
    std::string want = text;
    while (!want.empty() && want.back() == '\n') want.pop_back();
    if ((tag.empty() || ln.tag == tag) && t == want) n++;
  }
  return n;
}

void LogCapture::clear() {
  std::lock_guard<std::mutex> l(mutex_);
  lines_.clear();
}

std::string LogCapture::dump() const {
  std::lock_guard<std::mutex> l(mutex_);
  std::string s;
  for (const LogLine& ln : lines_) s += std::to_string(ln.priority) + " " + ln.tag + ": " + ln.text + "\n";
  return s;
}

std::string media(const std::string& name) {
  const char* dir = getenv("RP_MEDIA_DIR");
  return std::string(dir ? dir : RP_MEDIA_DIR) + "/" + name;
}

int threadCount() {
  DIR* d = opendir("/proc/self/task");
  if (d == nullptr) return -1;
  int n = 0;
  // Skips "." and ".."; the remaining entries are thread ids, the caller's included.
  while (dirent* e = readdir(d))
    if (e->d_name[0] != '.') n++;
  closedir(d);
  return n;
}

int settledThreadCount() {
  int last = threadCount(), still = 0;
  // Needs 200 equal samples in a row, about 0.2 s of quiet; a change resets the run.
  for (int i = 0; i < 5000 && still < 200; i++) {
    usleep(1000);
    int now = threadCount();
    still = now == last ? still + 1 : 0;
    last = now;
  }
  return last;
}

int run(const std::string& cmd, std::string* out) {
  FILE* p = popen(cmd.c_str(), "r");
  if (p == nullptr) return -1;
  std::string s;
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, p)) > 0) s.append(buf, n);
  // The pipe is read to its end first, so a command with much output cannot block on a full pipe.
  // A command killed by a signal gives -1.
  int st = pclose(p);
  if (out) *out = s;
  return WIFEXITED(st) ? WEXITSTATUS(st) : -1;
}

std::vector<uint8_t> ffmpegFrame(const std::string& path, double seconds, const std::string& filters,
                                 const std::string& pixFmt) {
  char ss[64];
  snprintf(ss, sizeof ss, "%.6f", seconds);
  std::string vf = filters.empty() ? "" : " -vf '" + filters + "'";
  // With -ss after -i, ffmpeg decodes from the start and discards earlier frames instead of
  // jumping to a keyframe.
  std::string cmd = "ffmpeg -hide_banner -loglevel error -nostdin -i '" + path + "' -ss " + ss + vf +
                    " -frames:v 1 -pix_fmt " + pixFmt + " -f rawvideo -";
  std::string out;
  if (run(cmd, &out) != 0) return {};
  return std::vector<uint8_t>(out.begin(), out.end());
}

double psnr(const uint8_t* a, const uint8_t* b, size_t n) {
  if (n == 0) return 0;
  double se = 0;
  for (size_t i = 0; i < n; i++) {
    double d = double(a[i]) - double(b[i]);
    se += d * d;
  }
  if (se == 0) return std::numeric_limits<double>::infinity();
  // A difference of 1 in every byte gives a mean squared error of 1, about 48.1 dB.
  return 10.0 * std::log10(255.0 * 255.0 / (se / double(n)));
}

double psnrBGRA(const uint8_t* a, const uint8_t* b, size_t pixels) {
  if (pixels == 0) return 0;
  double se = 0;
  for (size_t i = 0; i < pixels; i++)
    for (int c = 0; c < 3; c++) {
      double d = double(a[4 * i + c]) - double(b[4 * i + c]);
      se += d * d;
    }
  if (se == 0) return std::numeric_limits<double>::infinity();
  // Three channels a pixel: an error of 3 in one channel of each pixel averages 9 / 3 = 3, about
  // 43.4 dB.
  return 10.0 * std::log10(255.0 * 255.0 / (se / double(pixels * 3)));
}

std::string tempPath(const std::string& suffix) {
  // Atomic, so concurrent callers get different names; no file is created here.
  static std::atomic<int> counter{0};
  const char* tmp = getenv("TMPDIR");
  return std::string(tmp ? tmp : "/tmp") + "/rp_test_" + std::to_string(getpid()) + "_" +
         std::to_string(counter++) + suffix;
}

std::vector<std::string> emulatorArgs() {
  std::vector<std::string> words;
  const char* e = getenv("RP_EMULATOR");
  std::string w;
  for (const char* c = e ? e : ""; *c; c++) {
    if (*c != ' ') {
      w += *c;
    } else if (!w.empty()) {
      // Repeated spaces yield no empty words, and quotes have no special meaning.
      words.push_back(w);
      w.clear();
    }
  }
  if (!w.empty()) words.push_back(w);
  return words;
}

bool emulated() { return !emulatorArgs().empty(); }

bool slowGl() {
  const char* s = getenv("RP_SLOW_GL");
  // Unset, empty and "0" mean false; any other value means true.
  return s != nullptr && *s != '\0' && strcmp(s, "0") != 0;
}

std::string emulatorPrefix() {
  std::string s;
  for (const std::string& w : emulatorArgs()) s += w + " ";
  return s;
}

}  // namespace test

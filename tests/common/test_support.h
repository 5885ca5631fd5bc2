// Helpers shared by the C++ tests.
//
// LogCapture records every Android log line (priority, tag, text) written while
// it is alive; media() names a generated clip; ffmpegFrame() asks the ffmpeg CLI
// for a reference picture; psnr() compares two pictures of equal size.
#pragma once

#include <android/log.h>

#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

namespace test {

struct LogLine {
  int priority;
  std::string tag;
  std::string text;
};

// Installs an in-process logger for its lifetime (one at a time) and lowers the
// minimum priority to verbose. Thread-safe: lines may come from any thread.
class LogCapture {
 public:
  LogCapture();
  ~LogCapture();
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;

  std::vector<LogLine> lines() const;
  // Number of lines with this tag (empty: any) whose text contains `needle`.
  int count(const std::string& tag, const std::string& needle) const;
  bool contains(const std::string& tag, const std::string& needle) const { return count(tag, needle) > 0; }
  // Same, but the text must equal `text` exactly (a trailing newline is ignored).
  int countExact(const std::string& tag, const std::string& text) const;
  void clear();
  std::string dump() const;  // every line, for failure messages

 private:
  static void sink(const struct __android_logger_data* d, const char* msg);
  mutable std::mutex mutex_;
  std::vector<LogLine> lines_;
};

// Path of a generated clip in the media folder.
std::string media(const std::string& name);
// Threads of this process now (/proc/self/task); -1 when unreadable.
int threadCount();
// The thread count once it has held still for a moment (a joined thread may linger in
// /proc for a while after its join returns, long under qemu-user on a loaded machine);
// gives up after a few seconds and returns the last count.
int settledThreadCount();
// Runs a shell command; returns its exit status and, when `out` is set, its standard output.
int run(const std::string& cmd, std::string* out = nullptr);
// Reference picture from the ffmpeg CLI: the first frame at or after `seconds`
// (accurate seek) through `filters` (e.g. "scale=320:180"), as packed pixels of
// `pixFmt` (default bgra). Empty on failure.
std::vector<uint8_t> ffmpegFrame(const std::string& path, double seconds, const std::string& filters,
                                 const std::string& pixFmt = "bgra");
// PSNR in dB over `n` bytes; `stride` > 0 compares only the first `compare` bytes of
// each stride-long row (for example to skip alpha, use channelsMask). Infinity when equal.
double psnr(const uint8_t* a, const uint8_t* b, size_t n);
// PSNR over the colour channels of two BGRA pictures (alpha ignored).
double psnrBGRA(const uint8_t* a, const uint8_t* b, size_t pixels);
// Temporary file path unique to this process.
std::string tempPath(const std::string& suffix);
// The emulator a cross build's tests run under (RP_EMULATOR, e.g. "qemu-arm-static -L /"),
// split into words; empty when the tests run natively. Programs of the build that a test
// starts itself go through it too: without binfmt registration the kernel cannot run them.
std::vector<std::string> emulatorArgs();
bool emulated();
// The emulator's words followed by a space, to put before a program in a shell command.
std::string emulatorPrefix();
// Whether GL is Mesa's softpipe interpreter (RP_SLOW_GL, set where llvmpipe cannot be
// used: armhf under qemu), which takes minutes for one 8K picture.
bool slowGl();

}  // namespace test

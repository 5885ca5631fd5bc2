// Helpers of the probe tests: ffprobe answers for the same files, and an
// opened probe.
#pragma once

#include <stdint.h>

#include <cmath>
#include <cstdlib>
#include <memory>
#include <string>

#include "probe/kv_thumbnail_int.h"
#include "tests/common/test_support.h"

namespace probetest {

// One value from ffprobe: `entry` like "stream=width" or "format=duration";
// `stream` selects a stream index (negative: none). Empty when ffprobe fails.
inline std::string ffprobe(const std::string& path, const std::string& entry, int stream = -1) {
  std::string cmd = "ffprobe -v error";
  if (stream >= 0) cmd += " -select_streams " + std::to_string(stream);
  cmd += " -show_entries " + entry + " -of default=nw=1:nk=1 '" + path + "'";
  std::string out;
  if (test::run(cmd, &out) != 0) return "";
  while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
  return out;
}

// Seconds from ffprobe as microseconds (rounded); -1 when ffprobe has none.
inline int64_t ffprobeUs(const std::string& path, const std::string& entry, int stream = -1) {
  std::string s = ffprobe(path, entry, stream);
  if (s.empty() || s == "N/A") return -1;
  return static_cast<int64_t>(std::llround(std::strtod(s.c_str(), nullptr) * 1e6));
}

// A probe with `clip` opened (decoder's choice of video track).
inline std::unique_ptr<kvplayer::KvThumbnailInt> openProbe(const std::string& clip, int* result = nullptr) {
  auto p = std::make_unique<kvplayer::KvThumbnailInt>();
  int r = p->amthumbnail_decoder_open(test::media(clip).c_str(), false, -1);
  if (result) *result = r;
  return p;
}

}  // namespace probetest

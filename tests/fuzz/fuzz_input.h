// What the fuzz targets share: quiet logs, and for the file-input targets the
// input as an in-memory file handed to the retriever by descriptor.
#pragma once

#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>

extern "C" {
#include <libavutil/cpu.h>
#include <libavutil/log.h>
#include <libavutil/mem.h>
}

#include <android/log.h>

#include "platform/thumbnail_log.h"

namespace fuzz {

// Quiet: a log line per call costs more than the call. The engine's own lines are gated by
// log_level; the retriever's and the probe's go to the Android log, silenced at its source.
inline void quietLogs() {
  log_level = 7;
  av_log_set_level(AV_LOG_QUIET);
  __android_log_set_minimum_priority(ANDROID_LOG_SILENT);
}

// Fast decoding for the targets that ask for frames: decoders and scalers on
// one thread each (no per-input thread start-up), opens and frame requests
// that give up after a second instead of fifteen, so that an input that makes
// decoding spin costs little, and no single FFmpeg allocation above 128 MiB
// (an 8192x8192 plane fits; a demuxer zeroing gigabytes for a size field a
// mutation wrote fails at once instead). Call once, before the first input.
inline void fastDecoding() {
  av_cpu_force_count(1);
  av_max_alloc(128 << 20);
  setenv("thumbnailer.open.timeout_ms", "1000", 1);
  setenv("thumbnailer.frame.timeout_ms", "1000", 1);
}

// A memory file holding the `size` bytes at `data`, or -1; the caller closes it.
inline int memoryFile(const uint8_t* data, size_t size, unsigned flags) {
  int fd = memfd_create("fuzz", flags);
  if (fd < 0) return -1;
  if (write(fd, data, size) != static_cast<ssize_t>(size)) {
    close(fd);
    return -1;
  }
  return fd;
}

}  // namespace fuzz

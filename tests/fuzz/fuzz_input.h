// What the fuzz targets share: quiet logs, and for the file-input targets the
// input as an in-memory file handed to the retriever by descriptor.
#pragma once

#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>

extern "C" {
#include <libavutil/log.h>
}

#include "platform/thumbnail_log.h"

namespace fuzz {

// Quiet: a log line per call costs more than the call.
inline void quietLogs() {
  log_level = 7;
  av_log_set_level(AV_LOG_QUIET);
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

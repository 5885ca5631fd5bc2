// Descriptor source: parsing of the descriptor text and a pread-backed AVIOContext.
#include "decoder/fd_source.h"

#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <new>

extern "C" {
#include <libavformat/avio.h>
#include <libavutil/error.h>
#include <libavutil/mem.h>
}

namespace kvplayer {

namespace {
constexpr int kIoBufferSize = 32768;
}  // namespace

// Offsets and sizes reach pread and fstat as off_t: 64 bits on every target
// (_FILE_OFFSET_BITS=64 on 32-bit ones), or files past 2 GB fail or read wrong bytes.
static_assert(sizeof(off_t) == 8, "off_t must be 64 bits: build with _FILE_OFFSET_BITS=64");

struct FdSource {
  int fd;
  int64_t begin;  // first byte of the window in the file
  int64_t size;   // bytes in the window
  int64_t pos;    // read position inside the window
  AVIOContext* io;
};

namespace {

int readPacket(void* opaque, uint8_t* buf, int bufSize) {
  FdSource* s = static_cast<FdSource*>(opaque);
  int64_t left = s->size - s->pos;
  if (left <= 0) return AVERROR_EOF;
  size_t want = static_cast<size_t>(left < bufSize ? left : bufSize);
  ssize_t n;
  do {
    n = pread(s->fd, buf, want, s->begin + s->pos);
  } while (n < 0 && errno == EINTR);
  if (n < 0) return AVERROR(errno);
  if (n == 0) return AVERROR_EOF;
  s->pos += n;
  return static_cast<int>(n);
}

int64_t seekTo(void* opaque, int64_t offset, int whence) {
  FdSource* s = static_cast<FdSource*>(opaque);
  whence &= ~AVSEEK_FORCE;
  if (whence == AVSEEK_SIZE) return s->size;
  int64_t base;
  switch (whence) {
    case SEEK_SET:
      base = 0;
      break;
    case SEEK_CUR:
      base = s->pos;
      break;
    case SEEK_END:
      base = s->size;
      break;
    default:
      return AVERROR(EINVAL);
  }
  if ((offset > 0 && base > INT64_MAX - offset)) return AVERROR(EINVAL);
  int64_t target = base + offset;
  if (target < 0 || target > s->size) return AVERROR(EINVAL);
  s->pos = target;
  return target;
}

}  // namespace

bool isFdSourceText(const char* url) { return url != nullptr && strncmp(url, "fd:", 3) == 0; }

FdSource* fdSourceOpen(const char* text) {
  if (!isFdSourceText(text)) return nullptr;
  int fd = 0, fdCheck = 0;
  long long offset = 0, offsetCheck = 0, length = 0, lengthCheck = 0;
  int used = 0;
  if (sscanf(text, "fd:[%d:%d]:[%lld:%lld]:[%lld:%lld]%n", &fd, &fdCheck, &offset, &offsetCheck, &length,
             &lengthCheck, &used) != 6 ||
      text[used] != '\0')
    return nullptr;
  if (fdCheck != ~fd || offsetCheck != ~offset || lengthCheck != ~length) return nullptr;
  if (fd < 0 || offset < 0) return nullptr;
  if (fcntl(fd, F_GETFD) < 0) return nullptr;
  struct stat st;
  if (fstat(fd, &st) != 0) return nullptr;
  int64_t fileSize = st.st_size;
  int64_t size = 0;
  // A negative length (the caller does not know it) reads to the end of the file.
  if (length < 0) length = fileSize;
  if (offset < fileSize) size = length < fileSize - offset ? length : fileSize - offset;

  FdSource* s = new (std::nothrow) FdSource{fd, offset, size, 0, nullptr};
  if (s == nullptr) return nullptr;
  uint8_t* buf = static_cast<uint8_t*>(av_malloc(kIoBufferSize));
  if (buf == nullptr) {
    delete s;
    return nullptr;
  }
  s->io = avio_alloc_context(buf, kIoBufferSize, 0, s, readPacket, nullptr, seekTo);
  if (s->io == nullptr) {
    av_free(buf);
    delete s;
    return nullptr;
  }
  return s;
}

AVIOContext* fdSourceIo(FdSource* src) { return src ? src->io : nullptr; }

void fdSourceClose(FdSource* src) {
  if (src == nullptr) return;
  if (src->io) {
    av_freep(&src->io->buffer);
    avio_context_free(&src->io);
  }
  delete src;
}

}  // namespace kvplayer

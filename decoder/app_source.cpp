// App source: the registry of readers and the AVIOContext over one.
#include "decoder/app_source.h"

#include <stdio.h>
#include <string.h>

#include <atomic>
#include <chrono>
#include <map>
#include <mutex>
#include <new>
#include <thread>

extern "C" {
#include <libavutil/error.h>
#include <libavutil/mem.h>
}

#include "platform/thumbnail_log.h"

namespace kvplayer {

namespace {

constexpr char kTag[] = "AppSource";
constexpr int kIoBufferSize = 32768;

// One registered reader; `release` runs when the last holder lets go.
struct Reader {
  explicit Reader(const AppReader& r) : reader(r) {}
  ~Reader() {
    if (reader.release != nullptr) reader.release(reader.opaque);
  }
  AppReader reader;
  std::timed_mutex calls;    // one call into the reader at a time
  std::atomic<int> refs{1};  // the registry's, and one per reading
};

void unref(Reader* r) {
  if (r != nullptr && r->refs.fetch_sub(1) == 1) delete r;
}

std::mutex g_registryLock;
std::map<uint64_t, Reader*> g_registry;
uint64_t g_nextId = 1;

bool parseText(const char* text, uint64_t* id) {
  unsigned long long value = 0;
  long long check = 0;
  int used = 0;
  if (text == nullptr || sscanf(text, "app:[%llu:%lld]%n", &value, &check, &used) != 2 || text[used] != '\0')
    return false;
  if (static_cast<long long>(~value) != check) return false;
  *id = value;
  return true;
}

}  // namespace

struct AppSource {
  ~AppSource() { unref(reader); }
  Reader* reader = nullptr;
  AVIOInterruptCB interrupt;
  int64_t size = -1;  // -1 unknown
  int64_t pos = 0;
  AVIOContext* io = nullptr;
};

namespace {

bool interrupted(const AppSource* s) {
  return s->interrupt.callback != nullptr && s->interrupt.callback(s->interrupt.opaque) != 0;
}

// Takes the reader's call lock, giving up when the reads are interrupted (a
// slow call of another reading holds it; waited for in short sleeps).
bool lockReader(AppSource* s) {
  while (!s->reader->calls.try_lock()) {
    if (interrupted(s)) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return true;
}

int readPacket(void* opaque, uint8_t* buf, int bufSize) {
  AppSource* s = static_cast<AppSource*>(opaque);
  if (interrupted(s)) return AVERROR_EXIT;
  if (s->size >= 0 && s->pos >= s->size) return AVERROR_EOF;
  int want = bufSize;
  if (s->size >= 0 && s->size - s->pos < want) want = static_cast<int>(s->size - s->pos);
  if (!lockReader(s)) return AVERROR_EXIT;
  int n = s->reader->reader.readAt(s->reader->reader.opaque, s->pos, buf, want);
  s->reader->calls.unlock();
  if (n == 0 || n == -1) return AVERROR_EOF;
  if (n < -1 || n > want) {
    TLOG(ANDROID_LOG_ERROR, kTag, "readAt answered %d for %d bytes at %lld: read failed", n, want,
         static_cast<long long>(s->pos));
    return AVERROR(EIO);
  }
  s->pos += n;
  return n;
}

int64_t seekTo(void* opaque, int64_t offset, int whence) {
  AppSource* s = static_cast<AppSource*>(opaque);
  whence &= ~AVSEEK_FORCE;
  if (whence == AVSEEK_SIZE) return s->size >= 0 ? s->size : AVERROR(ENOSYS);
  int64_t base = 0;
  if (whence == SEEK_CUR) {
    base = s->pos;
  } else if (whence == SEEK_END) {
    if (s->size < 0) return AVERROR(ENOSYS);
    base = s->size;
  } else if (whence != SEEK_SET) {
    return AVERROR(EINVAL);
  }
  if (offset > 0 && base > INT64_MAX - offset) return AVERROR(EINVAL);
  int64_t target = base + offset;
  if (target < 0 || (s->size >= 0 && target > s->size)) return AVERROR(EINVAL);
  s->pos = target;
  return target;
}

}  // namespace

bool isAppSourceText(const char* text) { return text != nullptr && strncmp(text, "app:", 4) == 0; }

std::string appSourceRegister(const AppReader& reader) {
  if (reader.readAt == nullptr || reader.getSize == nullptr) return "";
  Reader* r = new (std::nothrow) Reader(reader);
  if (r == nullptr) return "";
  std::lock_guard<std::mutex> lock(g_registryLock);
  uint64_t id = g_nextId++;
  g_registry[id] = r;
  char text[64];
  snprintf(text, sizeof text, "app:[%llu:%lld]", static_cast<unsigned long long>(id),
           static_cast<long long>(~id));
  return text;
}

void appSourceUnregister(const char* text) {
  uint64_t id = 0;
  if (!parseText(text, &id)) return;
  Reader* last = nullptr;
  {
    std::lock_guard<std::mutex> lock(g_registryLock);
    auto it = g_registry.find(id);
    if (it == g_registry.end()) return;
    last = it->second;
    g_registry.erase(it);
  }
  // Released here, outside the registry's lock, unless a reading still holds it.
  unref(last);
}

AppSource* appSourceOpen(const char* text, AVIOInterruptCB interrupt) {
  uint64_t id = 0;
  if (!parseText(text, &id)) return nullptr;
  AppSource* s = new (std::nothrow) AppSource;
  if (s == nullptr) return nullptr;
  Reader* r = nullptr;
  {
    std::lock_guard<std::mutex> lock(g_registryLock);
    auto it = g_registry.find(id);
    if (it != g_registry.end()) {
      r = it->second;
      r->refs.fetch_add(1);
    }
  }
  if (r == nullptr) {
    delete s;
    return nullptr;
  }
  s->reader = r;
  s->interrupt = interrupt;
  if (!lockReader(s)) {
    delete s;
    return nullptr;
  }
  int64_t size = r->reader.getSize(r->reader.opaque);
  r->calls.unlock();
  if (size < -1) {
    TLOG(ANDROID_LOG_ERROR, kTag, "getSize answered %lld: the source is refused",
         static_cast<long long>(size));
    delete s;
    return nullptr;
  }
  s->size = size;
  uint8_t* buf = static_cast<uint8_t*>(av_malloc(kIoBufferSize));
  if (buf != nullptr) s->io = avio_alloc_context(buf, kIoBufferSize, 0, s, readPacket, nullptr, seekTo);
  if (s->io == nullptr) {
    av_free(buf);
    delete s;
    return nullptr;
  }
  // Without a known size the data is read front to back only.
  if (size < 0) s->io->seekable = 0;
  return s;
}

AVIOContext* appSourceIo(AppSource* src) { return src ? src->io : nullptr; }

void appSourceClose(AppSource* src) {
  if (src == nullptr) return;
  if (src->io != nullptr) {
    av_freep(&src->io->buffer);
    avio_context_free(&src->io);
  }
  delete src;
}

}  // namespace kvplayer

// App source: the registry of readers and the AVIOContext over one.
#include "decoder/app_source.h"

#include <stdio.h>
#include <string.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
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

// One registered reader and the thread that calls it. Every call into the
// reader runs on that thread, one at a time, into the reader's own buffer; the
// caller waits for it while its interrupt callback allows, so a call that
// never returns holds only this thread, never the caller. `release` runs on the
// thread once the last holder has let go and no call is running.
struct Reader {
  explicit Reader(const AppReader& r) : reader(r) {}
  ~Reader() { delete[] buffer; }
  Reader(const Reader&) = delete;
  Reader& operator=(const Reader&) = delete;
  AppReader reader;
  std::atomic<int> refs{1};  // the registry's, and one per reading

  std::mutex lock;
  std::condition_variable changed;
  bool busy = false;       // a call is posted or running (guarded by lock)
  bool posted = false;     // the call below waits for the thread
  bool done = false;       // the call below has its answer
  bool abandoned = false;  // its caller gave up: the thread clears busy itself
  bool quit = false;       // no holder is left
  bool detached = false;   // the thread releases and frees the reader itself
  bool sizeCall = false;   // getSize, else readAt
  int64_t position = 0;
  int size = 0;
  uint8_t* buffer = nullptr;  // what the thread reads into, `capacity` bytes
  int capacity = 0;
  int64_t answer = 0;
  std::thread thread;
};

void serve(Reader* r) {
  std::unique_lock<std::mutex> lock(r->lock);
  for (;;) {
    r->changed.wait(lock, [r] { return r->posted || r->quit; });
    if (!r->posted) break;
    r->posted = false;
    const bool sizeCall = r->sizeCall;
    const int64_t position = r->position;
    const int size = r->size;
    if (!sizeCall && r->capacity < size) {
      delete[] r->buffer;
      r->buffer = new (std::nothrow) uint8_t[static_cast<size_t>(size)];
      r->capacity = r->buffer != nullptr ? size : 0;
    }
    uint8_t* buf = r->buffer;
    lock.unlock();
    int64_t answer = sizeCall         ? r->reader.getSize(r->reader.opaque)
                     : buf == nullptr ? -2
                                      : r->reader.readAt(r->reader.opaque, position, buf, size);
    lock.lock();
    r->answer = answer;
    r->done = true;
    if (r->abandoned) {
      r->abandoned = false;
      r->busy = false;
    }
    r->changed.notify_all();
  }
  // Last holder gone (this thread may have been left running a call that took too long).
  const bool detached = r->detached;
  lock.unlock();
  if (detached) {
    if (r->reader.release != nullptr) r->reader.release(r->reader.opaque);
    delete r;
  }
}

void unref(Reader* r) {
  if (r == nullptr || r->refs.fetch_sub(1) != 1) return;
  std::unique_lock<std::mutex> lock(r->lock);
  r->quit = true;
  r->changed.notify_all();
  if (r->busy) {
    // A call is still running: the thread finishes it, then releases and frees.
    r->detached = true;
    r->thread.detach();
    return;
  }
  lock.unlock();
  r->thread.join();
  if (r->reader.release != nullptr) r->reader.release(r->reader.opaque);
  delete r;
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

// One call into the reader on its thread: getSize, or readAt into `buf`.
// False when the reads were interrupted first (the call may still be running).
bool callReader(AppSource* s, bool sizeCall, int64_t position, uint8_t* buf, int size, int64_t* answer) {
  Reader* r = s->reader;
  std::unique_lock<std::mutex> lock(r->lock);
  constexpr auto kPoll = std::chrono::milliseconds(20);
  while (r->busy) {
    if (interrupted(s)) return false;
    r->changed.wait_for(lock, kPoll);
  }
  r->busy = true;
  r->posted = true;
  r->done = false;
  r->sizeCall = sizeCall;
  r->position = position;
  r->size = size;
  r->changed.notify_all();
  while (!r->done) {
    r->changed.wait_for(lock, kPoll);
    if (!r->done && interrupted(s)) {
      r->abandoned = true;
      return false;
    }
  }
  *answer = r->answer;
  if (!sizeCall && *answer > 0 && *answer <= size) memcpy(buf, r->buffer, static_cast<size_t>(*answer));
  r->busy = false;
  r->changed.notify_all();
  return true;
}

int readPacket(void* opaque, uint8_t* buf, int bufSize) {
  AppSource* s = static_cast<AppSource*>(opaque);
  if (interrupted(s)) return AVERROR_EXIT;
  if (s->size >= 0 && s->pos >= s->size) return AVERROR_EOF;
  int want = bufSize;
  if (s->size >= 0 && s->size - s->pos < want) want = static_cast<int>(s->size - s->pos);
  int64_t answer = 0;
  if (!callReader(s, false, s->pos, buf, want, &answer)) {
    TLOG(ANDROID_LOG_ERROR, kTag, "readAt at %lld given up: the reads are interrupted",
         static_cast<long long>(s->pos));
    return AVERROR_EXIT;
  }
  const int n = answer < INT32_MIN ? INT32_MIN : answer > INT32_MAX ? INT32_MAX : static_cast<int>(answer);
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
  r->thread = std::thread(serve, r);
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
  int64_t size = 0;
  if (!callReader(s, true, 0, nullptr, 0, &size)) {
    TLOG(ANDROID_LOG_ERROR, kTag, "getSize given up: the reads are interrupted");
    delete s;
    return nullptr;
  }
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

// Concurrency stress: eight retrievers on eight threads ask metadata, frames,
// seek-bar and tag frames, snapshots and pre-decoding on different clips at
// random times and pause and resume each other's sources (their own included),
// while one more thread pauses and resumes a source of its own and another
// opens stream decoders and destroys them while their work decodes.
// Retrievers are destroyed right after their last request, often while the
// decoder thread still works on items they queued.
//
// Every request must come back (answered or refused); a watchdog aborts the
// program with a message when a request or the whole run exceeds its bound.
// Meant to run under ThreadSanitizer too (label tsan); the run time is
// RP_STRESS_SECONDS, 20 s by default and 6 s in a sanitizer build.
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "decoder/streamdecoder.h"
#include "platform/native_window.h"
#include "probe/video_frame.h"
#include "retriever/media_metadata_retriever.h"
#include "tests/common/test_support.h"

// Last: Xlib's macros clash with GoogleTest's names.
#include <X11/Xlib.h>
#undef None
#undef Bool
#undef Status

#if defined(__SANITIZE_THREAD__) || defined(__SANITIZE_ADDRESS__)
#define RP_STRESS_SANITIZED 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer) || __has_feature(address_sanitizer)
#define RP_STRESS_SANITIZED 1
#endif
#endif
#ifndef RP_STRESS_SANITIZED
#define RP_STRESS_SANITIZED 0
#endif

namespace {

using kvplayer::AlbumArt;
using kvplayer::MediaMetadataRetrieverInterface;
using kvplayer::StreamDecoder;
using kvplayer::VideoFrame;
using Clock = std::chrono::steady_clock;

int64_t nowMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now().time_since_epoch()).count();
}

double stressSeconds() {
  const char* s = getenv("RP_STRESS_SECONDS");
  if (s != nullptr && atof(s) > 0) return atof(s);
  return RP_STRESS_SANITIZED ? 6.0 : 20.0;
}

// Longest a single request may take before the watchdog calls it a hang.
int64_t requestBoundMs() { return RP_STRESS_SANITIZED ? 120000 : 30000; }

const char* kClips[] = {"small_h264.mp4",        "video8s.mp4",    "rel_mpeg4.avi",     "rel_rot90.mp4",
                        "bad_src_faststart.mp4", "audio_only.m4a", "bad_one_packet.mp4"};
constexpr int kClipCount = sizeof(kClips) / sizeof(kClips[0]);

// What a thread is doing, for the watchdog.
struct Slot {
  std::atomic<int64_t> since{0};  // start of the request in flight, 0 when idle
  std::atomic<const char*> what{""};
  std::atomic<long> requests{0};
  std::atomic<long> answered{0};
  std::atomic<long> refused{0};
};

constexpr int kWorkers = 8;
constexpr int kSlots = kWorkers + 2;  // + pauser + decoder churn
Slot g_slots[kSlots];

// Marks a request in flight for the watchdog and counts its outcome.
class Request {
 public:
  Request(Slot& s, const char* what) : s_(s) {
    s_.what.store(what);
    s_.since.store(nowMs());
  }
  ~Request() { s_.since.store(0); }
  void answered(bool ok) {
    s_.requests++;
    (ok ? s_.answered : s_.refused)++;
  }

 private:
  Slot& s_;
};

std::atomic<bool> g_stop{false};

// The workers' current retrievers, so that any worker may pause another's
// source. A retriever leaves before it is destroyed; pause and start on
// another's happen under the lock, so it cannot be destroyed meanwhile.
std::mutex g_liveMutex;
MediaMetadataRetrieverInterface* g_live[kWorkers] = {};

void setLive(int index, MediaMetadataRetrieverInterface* r) {
  std::lock_guard<std::mutex> lock(g_liveMutex);
  g_live[index] = r;
}

// Calls pauseDecoder (or startDecoder) on worker `index`'s retriever if it is
// still `r`; false when it has gone.
bool onLive(int index, MediaMetadataRetrieverInterface* r, bool pause, bool* ok) {
  std::lock_guard<std::mutex> lock(g_liveMutex);
  if (g_live[index] != r || r == nullptr) return false;
  *ok = (pause ? r->pauseDecoder() : r->startDecoder()) == 0;
  return true;
}

void watchdog(int64_t deadlineMs, std::atomic<bool>* finished) {
  const int64_t bound = requestBoundMs();
  while (!finished->load()) {
    int64_t now = nowMs();
    for (int i = 0; i < kSlots; i++) {
      int64_t since = g_slots[i].since.load();
      if (since != 0 && now - since > bound) {
        fprintf(stderr, "watchdog: thread %d stuck in %s for %lld ms\n", i, g_slots[i].what.load(),
                (long long)(now - since));
        abort();
      }
    }
    if (now > deadlineMs) {
      fprintf(stderr, "watchdog: stress run did not finish by its bound\n");
      for (int i = 0; i < kSlots; i++)
        fprintf(stderr, "  thread %d: %s (in flight since %lld)\n", i, g_slots[i].what.load(),
                (long long)g_slots[i].since.load());
      abort();
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
}

void freeFrame(VideoFrame* f) {
  if (f == nullptr) return;
  delete[] f->mData;
  delete f;
}

// One worker: retrievers one after another on its clips, random requests each.
void worker(int index, ANativeWindow* window) {
  Slot& slot = g_slots[index];
  std::mt19937 rng(1234u + index);
  auto pick = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); };
  std::string snapshot = test::tempPath("_stress_" + std::to_string(index) + ".jpg");
  int round = 0;
  while (!g_stop.load()) {
    const char* clip = kClips[(index + round++) % kClipCount];
    std::string path = test::media(clip);
    MediaMetadataRetrieverInterface* r = nullptr;
    {
      Request q(slot, "create+setDataSource");
      r = static_cast<MediaMetadataRetrieverInterface*>(create_retriever());
      if (r == nullptr) {
        q.answered(false);
        continue;
      }
      q.answered(r->setDataSource(path.c_str(), nullptr) == 0);
    }
    setLive(index, r);
    bool exact = false;
    int ops = pick(1, 10);
    for (int op = 0; op < ops && !g_stop.load(); op++) {
      int64_t t = static_cast<int64_t>(pick(0, 8500)) * 1000;
      int w = pick(1, 4) * 80, h = pick(1, 4) * 60;
      switch (pick(0, 8)) {
        case 0: {
          Request q(slot, "extractMetadata");
          char* v = r->extractMetadata(pick(0, 40));
          q.answered(v != nullptr);
          free(v);
          break;
        }
        case 1: {
          Request q(slot, "track values");
          int n = r->getTrackCount();
          bool any = false;
          for (int k = 0; k < n && k < 4; k++) {
            r->getTrackType(k);
            char* v = r->extractMetadata(k, pick(0, 40));
            any = any || v != nullptr;
            free(v);
          }
          AlbumArt* art = r->extractAlbumArt();
          if (art) {
            delete[] art->mData;
            delete art;
          }
          q.answered(any);
          break;
        }
        case 2:
        case 3: {
          Request q(slot, "getFrameAtTime");
          VideoFrame* f = r->getFrameAtTime(pick(0, 3) == 0 ? -1 : t, 0, w, h, pick(0, 1) ? 30 : 4);
          q.answered(f != nullptr);
          freeFrame(f);
          break;
        }
        case 4: {
          if (!exact) r->setFrameParam(0, 30);
          exact = true;
          Request q(slot, "getSeekBarFrameAtTime");
          VideoFrame* f = new VideoFrame{};
          int64_t rc = r->getSeekBarFrameAtTime(f, t, 160, 90, pick(1, 10));
          q.answered(rc >= 0);
          freeFrame(f);
          break;
        }
        case 5: {
          if (!exact) r->setFrameParam(0, 30);
          exact = true;
          Request q(slot, "getVideoTagFrameAtTime");
          VideoFrame* f = new VideoFrame{};
          int64_t rc = r->getVideoTagFrameAtTime(f, t, 96, 96);
          q.answered(rc >= 0);
          freeFrame(f);
          break;
        }
        case 6: {
          if (!exact) r->setFrameParam(0, 30);
          exact = true;
          Request q(slot, "saveSnapshotFrameAtTime");
          q.answered(r->saveSnapshotFrameAtTime(snapshot.c_str(), t, 0, 0, w, h) >= 0);
          break;
        }
        case 7: {
          // Pre-decoding: queued for the decoder thread without waiting, so the
          // retriever may be destroyed while its item decodes.
          if (window == nullptr) break;
          if (!exact) r->setFrameParam(0, 30);
          exact = true;
          Request q(slot, "setDecoderWork");
          r->setSurface(window);
          q.answered(r->setDecoderWork(t) == 0);
          break;
        }
        case 8: {
          // Pauses a worker's source (often another's) for a moment: its work
          // waits, the others' goes on.
          int other = pick(0, kWorkers - 1);
          MediaMetadataRetrieverInterface* target = nullptr;
          {
            std::lock_guard<std::mutex> lock(g_liveMutex);
            target = g_live[other];
          }
          bool ok = false;
          {
            Request q(slot, "pauseDecoder");
            if (!onLive(other, target, true, &ok)) break;
            q.answered(ok);
          }
          std::this_thread::sleep_for(std::chrono::milliseconds(pick(0, 20)));
          Request q(slot, "startDecoder");
          if (onLive(other, target, false, &ok)) q.answered(ok);
          break;
        }
      }
      if (pick(0, 2) == 0) std::this_thread::sleep_for(std::chrono::milliseconds(pick(0, 15)));
    }
    setLive(index, nullptr);
    Request q(slot, "destroy_retriever");
    destroy_retriever(r);
    q.answered(true);
  }
  unlink(snapshot.c_str());
}

// Pauses and resumes the shared decoder thread through a retriever of its own.
void pauser() {
  Slot& slot = g_slots[kWorkers];
  std::mt19937 rng(99);
  auto pick = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); };
  auto* r = static_cast<MediaMetadataRetrieverInterface*>(create_retriever());
  std::string path = test::media("small_h264.mp4");
  r->setDataSource(path.c_str(), nullptr);
  r->setFrameParam(0, 30);
  VideoFrame* f = new VideoFrame{};
  r->getSeekBarFrameAtTime(f, 0, 160, 90, 1);  // opens the probe
  freeFrame(f);
  while (!g_stop.load()) {
    {
      Request q(slot, "pauseDecoder");
      q.answered(r->pauseDecoder() == 0);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(pick(1, 30)));
    {
      Request q(slot, "startDecoder");
      q.answered(r->startDecoder() == 0);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(pick(20, 200)));
  }
  destroy_retriever(r);
}

// Opens stream decoders, queues work without waiting and destroys each
// decoder after a random short delay, mostly while the work decodes.
void decoderChurn() {
  Slot& slot = g_slots[kWorkers + 1];
  std::mt19937 rng(7);
  auto pick = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); };
  int round = 0;
  while (!g_stop.load()) {
    std::string path = test::media(kClips[round++ % 5]);
    Request q(slot, "StreamDecoder open/work/destroy");
    auto* d = new StreamDecoder();
    bool ok = d->open(path.c_str(), -1) == 0;
    if (ok) {
      int n = pick(1, 4);
      for (int i = 0; i < n; i++) {
        kvplayer::FrameRequest rq;
        rq.timeUs = pick(0, 3900) * 1000;
        rq.exact = pick(0, 1) == 0;
        d->setFrameWork(rq, static_cast<uint64_t>(pick(1, 3)), nullptr);
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(pick(0, 20)));
    }
    delete d;
    q.answered(ok);
  }
}

TEST(Stress, RetrieversOnEightThreadsAnswerOrRefuseEveryRequest) {
  const double seconds = stressSeconds();
  const int64_t start = nowMs();
  std::atomic<bool> finished{false};
  std::thread dog(watchdog, start + static_cast<int64_t>(seconds * 1000) + 2 * requestBoundMs(), &finished);

  // A window lets the workers queue pre-decoding; without a display they skip it.
  Display* display = nullptr;
  unsigned long xwin = 0;
  ANativeWindow* window = nullptr;
  if (getenv("DISPLAY") != nullptr && XInitThreads() != 0 && (display = XOpenDisplay(nullptr)) != nullptr) {
    xwin = XCreateSimpleWindow(display, DefaultRootWindow(display), 0, 0, 64, 64, 0, 0, 0);
    window = ANativeWindow_fromX11(display, xwin);
  }

  std::vector<std::thread> threads;
  for (int i = 0; i < kWorkers; i++) threads.emplace_back(worker, i, window);
  threads.emplace_back(pauser);
  threads.emplace_back(decoderChurn);
  std::this_thread::sleep_for(std::chrono::milliseconds(static_cast<int64_t>(seconds * 1000)));
  g_stop.store(true);
  for (auto& t : threads) t.join();
  finished.store(true);
  dog.join();

  if (window) ANativeWindow_release(window);
  if (display) {
    XDestroyWindow(display, xwin);
    XCloseDisplay(display);
  }

  long answered = 0;
  for (int i = 0; i < kSlots; i++) {
    printf("thread %d: %ld requests, %ld answered, %ld refused\n", i, g_slots[i].requests.load(),
           g_slots[i].answered.load(), g_slots[i].refused.load());
    EXPECT_GT(g_slots[i].requests.load(), 0) << "thread " << i << " made no request";
    if (i < kWorkers) answered += g_slots[i].answered.load();
  }
  EXPECT_GT(answered, 0) << "every request was refused";
  EXPECT_GT(g_slots[kWorkers].answered.load(), 0) << "the decoder was never paused";
}

}  // namespace

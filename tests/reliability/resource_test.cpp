// Resource bounds: the frame cache of a decoder stays under its byte limit on
// 4K frames, and open / extract / destroy cycles keep the process's memory
// (RSS) and open descriptors flat against the first cycles.
#include <dirent.h>
#include <gtest/gtest.h>
#include <malloc.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "decoder/fifo.h"
#include "decoder/streamdecoder.h"
#include "decoder/streamdecoder_internal.h"
#include "probe/video_frame.h"
#include "retriever/media_metadata_retriever.h"
#include "tests/common/frame_requests.h"
#include "tests/common/test_support.h"
#include "thumbnailer/video_thumbnailer.h"

#if defined(__SANITIZE_THREAD__) || defined(__SANITIZE_ADDRESS__)
#define RP_RES_SANITIZED 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer) || __has_feature(address_sanitizer)
#define RP_RES_SANITIZED 1
#endif
#endif
#ifndef RP_RES_SANITIZED
#define RP_RES_SANITIZED 0
#endif

namespace {

#ifdef __GLIBC__
// glibc raises its mmap threshold to the largest block freed (a 4K frame's:
// later large blocks then come from the heaps) and its trim threshold to twice
// that, so each thread's heap keeps that much free memory: with a codec's
// frame threads started and ended every cycle, the resident size then wanders
// by tens of MB on many cores. Fixed thresholds, set before any test, leave
// the resident size to the memory still in use.
struct FixedThresholds {
  FixedThresholds() {
    mallopt(M_MMAP_THRESHOLD, 128 * 1024);
    mallopt(M_TRIM_THRESHOLD, 128 * 1024);
  }
} g_fixedThresholds;
#endif

using kvplayer::image_data_struct;
using kvplayer::MediaMetadataRetrieverInterface;
using kvplayer::VideoFrame;
using kvplayer::VideoThumbnailer;

// 3840x2160 yuv420p.
constexpr int64_t k4kFrameBytes = 3840LL * 2160 * 3 / 2;

class FrameCacheLimit {
 public:
  explicit FrameCacheLimit(int64_t bytes) : saved_(kvplayer::frameCacheLimit()) {
    kvplayer::setFrameCacheLimit(bytes);
  }
  ~FrameCacheLimit() { kvplayer::setFrameCacheLimit(saved_); }

 private:
  int64_t saved_;
};

TEST(ResourceBounds, FrameCacheOf4kClipStaysUnderItsByteLimit) {
  struct Case {
    const char* name;
    int64_t limit;
  } cases[] = {
      {"three frames", 3 * k4kFrameBytes + 1024},
      {"one and a half frames", k4kFrameBytes * 3 / 2},
      {"default", kvplayer::frameCacheLimit()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FrameCacheLimit limit(c.limit);
    VideoThumbnailer t;
    ASSERT_EQ(t.OpenDecoder(test::media("rel_4k.mp4").c_str(), -1), 0);
    ASSERT_NE(t.decoder(), nullptr);
    Fifo* cache = t.decoder()->frameFifo();
    ASSERT_NE(cache, nullptr);
    image_data_struct* image = VideoThumbnailer::CreateImageData();
    // The last frames first (decoding forward through the whole GOP), then the start again.
    for (int64_t us : {360000, 280000, 0, 120000, 400000}) {
      int64_t r = t.getOneFrameAtTime(image, test::frameAt(us, 320, 180, true));
      EXPECT_EQ(r, 0) << "at " << us;
      int64_t size = GetFifoSize(cache);
      EXPECT_GT(size, 0);
      EXPECT_LE(size, c.limit) << "at " << us << " with " << GetFifoLength(cache) << " frames";
    }
    EXPECT_EQ(image->width, 320);
    VideoThumbnailer::DestroyImageData(image);
  }
}

long rssPages() {
  FILE* f = fopen("/proc/self/statm", "r");
  long size = 0, rss = 0;
  if (f) {
    if (fscanf(f, "%ld %ld", &size, &rss) != 2) rss = 0;
    fclose(f);
  }
  return rss;
}

int openDescriptors() {
  int n = 0;
  DIR* d = opendir("/proc/self/fd");
  if (!d) return -1;
  while (readdir(d) != nullptr) n++;
  closedir(d);
  return n - 3;  // ".", ".." and the directory's own descriptor
}

void cycle(const std::string& path, int i) {
  auto* r = static_cast<MediaMetadataRetrieverInterface*>(create_retriever());
  ASSERT_NE(r, nullptr);
  ASSERT_EQ(r->setDataSource(path.c_str(), nullptr), 0);
  char* d = r->extractMetadata(9);
  EXPECT_NE(d, nullptr);
  free(d);
  VideoFrame* f = r->getFrameAtTime((i % 4) * 1000000, 0, 160, 120, 30);
  ASSERT_NE(f, nullptr);
  delete[] f->mData;
  delete f;
  if (i % 3 == 0) {
    r->setFrameParam(0, 30);
    VideoFrame* s = new VideoFrame{};
    r->getSeekBarFrameAtTime(s, (i % 8) * 500000, 160, 90, 8);
    delete[] s->mData;
    delete s;
  }
  destroy_retriever(r);
}

TEST(ResourceBounds, OpenExtractDestroyCyclesKeepMemoryAndDescriptorsFlat) {
  const char* env = getenv("RP_CYCLES");
  const int cycles = env && atoi(env) > 0 ? atoi(env) : (RP_RES_SANITIZED ? 150 : 1000);
  const int warmup = cycles / 10;
  const std::string path = test::media("small_h264.mp4");
  const long pageKb = sysconf(_SC_PAGESIZE) / 1024;

  for (int i = 0; i < warmup; i++) cycle(path, i);
  const long baseRss = rssPages();
  const int baseFds = openDescriptors();
  long peakRss = baseRss;
  int peakFds = baseFds;
  for (int i = warmup; i < cycles; i++) {
    cycle(path, i);
    if (HasFatalFailure()) return;
    if (i % 25 == 0) {
      peakRss = std::max(peakRss, rssPages());
      peakFds = std::max(peakFds, openDescriptors());
    }
  }
  const long endRss = rssPages();
  const int endFds = openDescriptors();
  printf("%d cycles: rss %ld kB after warm-up, %ld kB peak, %ld kB at the end; fds %d / %d / %d\n", cycles,
         baseRss * pageKb, peakRss * pageKb, endRss * pageKb, baseFds, peakFds, endFds);
  // A leak of one frame per cycle (~77 kB of 160x120 BGRA, far more for a decoded
  // picture) would pass 16 MB well before the end.
  // Sanitizer builds keep freed memory in a quarantine, so their RSS moves on its
  // own; there the leak checker watches memory instead.
  // Under qemu-user the RSS is the emulator's, which grows with every thread started
  // and ended (the x86_64 build does the same under qemu-x86_64): descriptors only.
  const long marginKb = 16 * 1024;
  if (test::emulated()) printf("emulated: RSS not compared, the emulator's own memory grows\n");
  if (!RP_RES_SANITIZED && !test::emulated()) {
    EXPECT_LE(endRss * pageKb, baseRss * pageKb + marginKb);
    EXPECT_LE(peakRss * pageKb, baseRss * pageKb + marginKb);
  }
  EXPECT_LE(endFds, baseFds);
  EXPECT_LE(peakFds, baseFds + 2);
}

}  // namespace

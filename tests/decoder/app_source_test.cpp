// App sources (an owner's reader read as FFmpeg input) and the frame index, and
// through the retriever: frames under the platform's contract from an app's
// reader, read by the decoder threads and the caller. Also run under TSan.
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

extern "C" {
#include <libavformat/avformat.h>
}

#include "decoder/app_source.h"
#include "decoder/frame_index.h"
#include "platform/deadline.h"
#include "retriever/kv_player_metadata_retriever.h"
#include "tests/common/test_support.h"

using namespace kvplayer;

namespace {

// A reader over bytes in memory, with knobs for misbehaviour.
struct Memory {
  std::vector<uint8_t> bytes;
  std::atomic<int> reads{0};
  std::atomic<int> released{0};
  int extra = 0;            // added to every count answered
  int64_t sizeAnswer = -2;  // -2: the real size
  int failWith = 0;         // non-zero: every read answers this
};

int memRead(void* o, int64_t pos, uint8_t* buf, int size) {
  Memory* m = static_cast<Memory*>(o);
  m->reads++;
  if (m->failWith != 0) return m->failWith;
  if (pos >= static_cast<int64_t>(m->bytes.size())) return -1;
  int n = static_cast<int>(std::min<int64_t>(size, static_cast<int64_t>(m->bytes.size()) - pos));
  memcpy(buf, m->bytes.data() + pos, n);
  return n + m->extra;
}
int64_t memSize(void* o) {
  Memory* m = static_cast<Memory*>(o);
  return m->sizeAnswer == -2 ? static_cast<int64_t>(m->bytes.size()) : m->sizeAnswer;
}
void memRelease(void* o) { static_cast<Memory*>(o)->released++; }

AppReader readerOf(Memory* m) {
  AppReader r;
  r.opaque = m;
  r.readAt = memRead;
  r.getSize = memSize;
  r.release = memRelease;
  return r;
}

std::vector<uint8_t> fileBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

int noInterrupt(void*) { return 0; }
int alwaysInterrupt(void*) { return 1; }

// Opens the reading as a demuxer: the number of streams, or -1.
int streamsThrough(AppSource* s) {
  AVFormatContext* ctx = avformat_alloc_context();
  ctx->pb = appSourceIo(s);
  ctx->flags |= AVFMT_FLAG_CUSTOM_IO;
  if (avformat_open_input(&ctx, "", nullptr, nullptr) < 0) return -1;
  int n = static_cast<int>(ctx->nb_streams);
  avformat_close_input(&ctx);
  return n;
}

TEST(AppSource, ReferencesAndRelease) {
  Memory m;
  m.bytes = fileBytes(test::media("plat_gop2s.mp4"));
  std::string text = appSourceRegister(readerOf(&m));
  ASSERT_TRUE(isAppSourceText(text.c_str()));
  AppSource* a = appSourceOpen(text.c_str(), AVIOInterruptCB{noInterrupt, nullptr});
  AppSource* b = appSourceOpen(text.c_str(), AVIOInterruptCB{noInterrupt, nullptr});
  ASSERT_NE(nullptr, a);
  ASSERT_NE(nullptr, b);
  EXPECT_EQ(1, streamsThrough(a));
  appSourceUnregister(text.c_str());
  EXPECT_EQ(nullptr, appSourceOpen(text.c_str(), AVIOInterruptCB{noInterrupt, nullptr}));
  EXPECT_EQ(0, m.released.load());
  EXPECT_EQ(1, streamsThrough(b));  // still readable while held
  appSourceClose(a);
  EXPECT_EQ(0, m.released.load());
  appSourceClose(b);
  EXPECT_EQ(1, m.released.load());
  appSourceUnregister(text.c_str());  // twice: nothing
  EXPECT_EQ(1, m.released.load());
}

TEST(AppSource, TextsThatNameNothing) {
  for (const char* text : {"app:", "app:[1]", "app:[5:-5]", "app:[18446744073709551615:0]x", "fd:[1:-2]", ""})
    EXPECT_EQ(nullptr, appSourceOpen(text, AVIOInterruptCB{noInterrupt, nullptr})) << text;
  AppReader none;
  EXPECT_EQ("", appSourceRegister(none));
}

TEST(AppSource, NonsenseAndInterruptEndTheRead) {
  struct Case {
    const char* what;
    int extra;
    int64_t size;
    int failWith;
    bool opens;
  } cases[] = {{"count past the ask", 100, -2, 0, true},
               {"failure", 0, -2, -7, true},
               {"negative size", 0, -5, 0, false},
               {"unknown size", 0, -1, 0, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Memory m;
    m.bytes = fileBytes(test::media("plat_gop2s.mp4"));
    m.extra = c.extra;
    m.sizeAnswer = c.size;
    m.failWith = c.failWith;
    std::string text = appSourceRegister(readerOf(&m));
    AppSource* s = appSourceOpen(text.c_str(), AVIOInterruptCB{noInterrupt, nullptr});
    EXPECT_EQ(c.opens, s != nullptr);
    if (s != nullptr) {
      uint8_t buf[64];
      int r = avio_read(appSourceIo(s), buf, sizeof buf);
      if (c.extra != 0 || c.failWith != 0) {
        EXPECT_LT(r, 0);
      }
      if (c.size == -1) {
        EXPECT_EQ(64, r);
        EXPECT_LT(avio_seek(appSourceIo(s), 0, SEEK_END), 0);
      }
      appSourceClose(s);
    }
    appSourceUnregister(text.c_str());
    EXPECT_EQ(1, m.released.load());
  }
  // An interrupted reading does not call the reader.
  Memory m;
  m.bytes = fileBytes(test::media("plat_gop2s.mp4"));
  std::string text = appSourceRegister(readerOf(&m));
  AppSource* s = appSourceOpen(text.c_str(), AVIOInterruptCB{alwaysInterrupt, nullptr});
  ASSERT_NE(nullptr, s);
  uint8_t buf[16];
  EXPECT_EQ(AVERROR_EXIT, avio_read(appSourceIo(s), buf, sizeof buf));
  EXPECT_EQ(0, m.reads.load());
  appSourceClose(s);
  appSourceUnregister(text.c_str());
}

// A call that does not return until let go: the reading gives up at its
// deadline, the last holder lets go meanwhile, and the reader is released by
// its own thread once the call returns.
std::atomic<bool> g_letGo{false};
int stuckRead(void*, int64_t, uint8_t*, int size) {
  while (!g_letGo.load()) usleep(1000);
  return size;
}
int pastDeadline(void* opaque) { return monotonicUs() >= *static_cast<int64_t*>(opaque) ? 1 : 0; }

TEST(AppSource, ACallThatNeverReturnsHoldsOnlyItsThread) {
  Memory m;
  AppReader reader = readerOf(&m);
  reader.readAt = stuckRead;
  m.sizeAnswer = 1 << 20;
  std::string text = appSourceRegister(reader);
  int64_t deadline = monotonicUs() + 200000;
  AppSource* s = appSourceOpen(text.c_str(), AVIOInterruptCB{pastDeadline, &deadline});
  ASSERT_NE(nullptr, s);
  uint8_t buf[64];
  EXPECT_EQ(AVERROR_EXIT, avio_read(appSourceIo(s), buf, sizeof buf));
  appSourceClose(s);
  appSourceUnregister(text.c_str());
  EXPECT_EQ(0, m.released.load());
  g_letGo.store(true);
  while (m.released.load() == 0) usleep(1000);
  EXPECT_EQ(1, m.released.load());
}

TEST(FrameIndex, PacketTimesOfEachSourceKind) {
  std::vector<PacketTime> times;
  EXPECT_EQ(0, scanPacketTimes(test::media("plat_vfr.mkv").c_str(), "", 0, deadlineFor(kFrameTimeoutProperty),
                               nullptr, 1000, &times));
  EXPECT_EQ(100u, times.size());
  // Bounded: at most so many packets.
  times.clear();
  EXPECT_EQ(0, scanPacketTimes(test::media("plat_vfr.mkv").c_str(), "", 0, 0, nullptr, 10, &times));
  EXPECT_EQ(10u, times.size());
  // Standard input, a missing file, an unknown app text, a past deadline and an abort give up.
  std::atomic<bool> abort{true};
  for (const char* source : {"-", "/nonexistent/clip.mp4", "app:[999999:-1000000]"}) {
    times.clear();
    EXPECT_EQ(-1, scanPacketTimes(source, "", 0, 0, nullptr, 1000, &times)) << source;
  }
  EXPECT_EQ(-1, scanPacketTimes(test::media("plat_vfr.mkv").c_str(), "", 0, 1, nullptr, 1000, &times));
  EXPECT_EQ(-1, scanPacketTimes(test::media("plat_vfr.mkv").c_str(), "", 0, 0, &abort, 1000, &times));
  // An app source is scanned through its own reading.
  Memory m;
  m.bytes = fileBytes(test::media("plat_gop2s.mp4"));
  std::string text = appSourceRegister(readerOf(&m));
  times.clear();
  EXPECT_EQ(0, scanPacketTimes(text.c_str(), "", 0, 0, nullptr, 1000, &times));
  EXPECT_EQ(250u, times.size());
  appSourceUnregister(text.c_str());
  EXPECT_EQ(1, m.released.load());
}

// The retriever over an app's reader: metadata, platform frames, frames by
// index, the reader released once with the retriever.
TEST(AppSourceRetriever, FramesFromAnAppReader) {
  Memory m;
  m.bytes = fileBytes(test::media("plat_gop2s.mp4"));
  {
    KvPlayerMetadataRetriever r;
    ASSERT_EQ(0, r.setDataSource(readerOf(&m)));
    char* d = r.extractMetadata(9);
    ASSERT_NE(nullptr, d);
    EXPECT_STREQ("10000", d);
    free(d);
    EXPECT_EQ(250, r.frameCount());
    for (int index : {0, 100, 249}) {
      VideoFrame* f = r.getFrameAtIndex(index);
      ASSERT_NE(nullptr, f) << index;
      EXPECT_EQ(160u, f->mWidth);
      std::vector<uint8_t> ref = test::ffmpegFrame(test::media("plat_gop2s.mp4"), index * 0.04, "null");
      ASSERT_EQ(ref.size(), f->mSize);
      EXPECT_GE(test::psnrBGRA(f->mData, ref.data(), 160 * 90), 35.0) << index;
      delete[] f->mData;
      delete f;
    }
    EXPECT_EQ(nullptr, r.getFrameAtIndex(250));
    EXPECT_EQ(nullptr, r.getFrameAtIndex(-1));
    VideoFrame* first = r.getPlatformFrame(0, 1, 0, 0);
    ASSERT_NE(nullptr, first);
    delete[] first->mData;
    delete first;
    EXPECT_EQ(nullptr, r.getPlatformFrame(0, 4, 0, 0));
    EXPECT_EQ(0, m.released.load());
  }
  EXPECT_EQ(1, m.released.load());
  // A refused reader is released at once.
  Memory bad;
  AppReader noSize = readerOf(&bad);
  noSize.getSize = nullptr;
  KvPlayerMetadataRetriever r;
  EXPECT_EQ(-1, r.setDataSource(noSize));
  EXPECT_EQ(1, bad.released.load());
}

}  // namespace

// Size bombs: sources whose frames are far larger than their files, and a box far
// larger than its source, through the exported interface. Each row runs in a
// child process; its peak resident memory (VmHWM) must stay under the row's bound.
// Sanitizer builds do not run this program (label no-asan): their allocator's
// quarantine and shadow memory make the figures meaningless.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "probe/video_frame.h"
#include "retriever/media_metadata_retriever.h"
#include "tests/common/test_support.h"
#include "tests/reliability/child_process.h"

extern char** environ;

namespace {

using kvplayer::MediaMetadataRetrieverInterface;
using kvplayer::VideoFrame;

enum class Call { kFrame, kSeekBar };

struct Row {
  const char* file;
  Call call;
  int64_t timeUs;
  int boxW, boxH;
  bool picture;      // a picture comes back (else null / -1)
  int outW, outH;    // its size, when one comes back
  long peakLimitMb;  // bound on the child's peak resident memory
  int tracks;        // the tracks listed, when not 0
};

// Peaks measured (x86-64, 15 processors: 8 decoding threads where the frames allow),
// without the size bounds and with them; the bounds leave room for other machines:
//  size_8192.mp4, frame 160x120 at 1.8 s:     242 MB without,  211 MB with (bound 400 MB)
//  size_8192.mp4, seek-bar 160x90 at 1.8 s:  1577 MB without,  534 MB with (bound 800 MB):
//                 one decoding thread instead of 8; the frame cache holds up to 3 frames
//  size_16000.mp4, frame 160x120:             758 MB without,  145 MB with (bound 300 MB): refused
//  size_16000.mp4, seek-bar 160x90:          1450 MB without,  145 MB with (bound 300 MB): refused
//  size_160x90.mp4, box 16000x9000:          1156 MB without,  186 MB with (bound 400 MB):
//                 a 5461x3071 picture (4096 x 4096 pixels at most) instead of 16000x9000
const Row kRows[] = {
    {"size_8192.mp4", Call::kFrame, 1800000, 160, 120, true, 160, 160, 400, 0},
    {"size_8192.mp4", Call::kSeekBar, 1800000, 160, 90, true, 160, 160, 800, 0},
    {"size_16000.mp4", Call::kFrame, 200000, 160, 120, false, 0, 0, 300, 0},
    {"size_16000.mp4", Call::kSeekBar, 200000, 160, 90, false, 0, 0, 300, 0},
    {"size_160x90.mp4", Call::kFrame, 1000000, 16000, 9000, true, 5461, 3071, 400, 0},
    // 8192x8192 declaring 16 references: refused before decoding, within the
    // budget (300 MiB) and 150 MiB. Without the bound: 614 MB for this clip's
    // last frame, 2322 MB for the 20th of such frames.
    {"ref_bomb.mp4", Call::kSeekBar, 600000, 160, 90, false, 0, 0, 450, 0},
    // 1000 tiny video streams: stream information for 32 of them, every track
    // still listed. Reading it for all of them peaked at 1556 MB.
    {"streams_1000.mkv", Call::kSeekBar, 100000, 160, 90, true, 160, 120, 450, 1000},
};

// --- the child side: one row, results on stdout ---

void runRow(const Row& row) {
  auto* r = static_cast<MediaMetadataRetrieverInterface*>(create_retriever());
  printf("status=%d\n", r->setDataSource(test::media(row.file).c_str(), nullptr));
  char* w = r->extractMetadata(18);
  printf("width=%s\n", w ? w : "null");
  free(w);
  printf("tracks=%d\n", r->getTrackCount());
  if (row.call == Call::kFrame) {
    VideoFrame* f = r->getFrameAtTime(row.timeUs, 0, row.boxW, row.boxH, 30);
    if (f == nullptr) {
      printf("result=-1\n");
    } else {
      printf("result=0\nsize=%ux%u\n", f->mWidth, f->mHeight);
      delete[] f->mData;
      delete f;
    }
  } else {
    r->setFrameParam(0, 30);
    VideoFrame* s = new VideoFrame{};
    long long got = static_cast<long long>(r->getSeekBarFrameAtTime(s, row.timeUs, row.boxW, row.boxH, 1));
    printf("result=%d\nsize=%ux%u\n", got < 0 ? -1 : 0, s->mWidth, s->mHeight);
    delete[] s->mData;
    delete s;
  }
  destroy_retriever(r);
  printf("peakkb=%ld\ndone=1\n", reltest::peakKb());
  fflush(stdout);
}

// Runs before main in the child: RP_SIZE_ROW is the row's index.
struct ChildEntry {
  ChildEntry() {
    const char* row = getenv("RP_SIZE_ROW");
    if (row == nullptr) return;
    runRow(kRows[atoi(row)]);
    exit(0);
  }
} g_childEntry;

// --- the parent side ---

// Runs this program for row `index` with a 120 s bound (a hang detector); stdout parsed as key=value lines.
std::map<std::string, std::string> runChild(int index, int* exitCode) {
  reltest::ChildOutcome o =
      reltest::runBoundedChild({reltest::selfExe()}, {"RP_SIZE_ROW=" + std::to_string(index)}, 120, true);
  *exitCode = o.exitCode;
  return o.values;
}

TEST(SizeBombs, StayUnderTheirPeakAndKeepMetadata) {
  for (int i = 0; i < static_cast<int>(sizeof kRows / sizeof kRows[0]); i++) {
    const Row& row = kRows[i];
    SCOPED_TRACE(std::string(row.file) + (row.call == Call::kFrame ? " frame " : " seek-bar ") +
                 std::to_string(row.boxW) + "x" + std::to_string(row.boxH));
    int exitCode = -1;
    std::map<std::string, std::string> v = runChild(i, &exitCode);
    ASSERT_EQ(exitCode, 0);
    ASSERT_EQ(v["done"], "1");
    EXPECT_EQ(v["status"], "0");
    EXPECT_NE(v["width"], "null");  // metadata works whatever the frame size
    if (row.tracks != 0) {
      EXPECT_EQ(v["tracks"], std::to_string(row.tracks));
    }
    EXPECT_EQ(v["result"], row.picture ? "0" : "-1");
    if (row.picture) {
      EXPECT_EQ(v["size"], std::to_string(row.outW) + "x" + std::to_string(row.outH));
    }
    long peakMb = atol(v["peakkb"].c_str()) / 1024;
    printf("%s: %s %s, peak %ld MB\n", row.file, v["result"].c_str(), v["size"].c_str(), peakMb);
    EXPECT_GT(peakMb, 0);
    EXPECT_LE(peakMb, row.peakLimitMb);
  }
}

}  // namespace

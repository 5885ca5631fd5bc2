// The bad-input table: damaged and hostile files through the exported interface
// and through the command-line tool. Each row runs in a child process bounded to
// 10 s, so a crash or a hang fails that row instead of the whole program.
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
#include <sstream>
#include <string>
#include <thread>

#include "probe/video_frame.h"
#include "retriever/media_metadata_retriever.h"
#include "tests/common/test_support.h"
#include "tests/reliability/child_process.h"

extern char** environ;

namespace {

using kvplayer::MediaMetadataRetrieverInterface;
using kvplayer::VideoFrame;

// --- the child side: one row through the exported interface, results on stdout ---

void runRow(const char* path, int64_t frameUs, int64_t seekUs) {
  auto* r = static_cast<MediaMetadataRetrieverInterface*>(create_retriever());
  printf("status=%d\n", r->setDataSource(path, nullptr));
  char* d = r->extractMetadata(9);
  printf("duration=%s\n", d ? d : "null");
  free(d);
  char* v = r->extractMetadata(17);
  printf("hasvideo=%s\n", v ? v : "null");
  free(v);
  printf("tracks=%d\n", r->getTrackCount());
  VideoFrame* f = r->getFrameAtTime(frameUs, 0, 160, 120, 30);
  if (f == nullptr) {
    printf("frame=null\n");
  } else {
    bool zero = true;
    for (uint32_t i = 0; i < f->mSize && zero; i++) zero = f->mData[i] == 0;
    printf("frame=%ux%u\nframezero=%d\n", f->mWidth, f->mHeight, zero ? 1 : 0);
    delete[] f->mData;
    delete f;
  }
  r->setFrameParam(0, 30);
  VideoFrame* s = new VideoFrame{};
  printf("seekbar=%lld\n", static_cast<long long>(r->getSeekBarFrameAtTime(s, seekUs, 160, 90, 1)));
  delete[] s->mData;
  delete s;
  printf("preview=%lld\n", static_cast<long long>(r->showPreviewFrameAtTime(0)));
  destroy_retriever(r);
  printf("done=1\n");
  fflush(stdout);
}

// Runs before main in the child: RP_BAD_ROW names the file of the row, RP_BAD_TIMES
// the frame and seek-bar times ("frameUs,seekUs").
struct ChildEntry {
  ChildEntry() {
    const char* row = getenv("RP_BAD_ROW");
    if (row == nullptr) return;
    long long frameUs = 1000000, seekUs = 500000;
    const char* times = getenv("RP_BAD_TIMES");
    if (times != nullptr) sscanf(times, "%lld,%lld", &frameUs, &seekUs);
    runRow(row, frameUs, seekUs);
    exit(0);
  }
} g_childEntry;

// --- the parent side ---

using Outcome = reltest::ChildOutcome;

// Runs argv with `extraEnv` (and `moreEnv`) and a 10 s bound; stdout parsed as key=value lines.
Outcome spawnBounded(const std::vector<std::string>& args, const std::string& extraEnv,
                     const std::string& moreEnv = "") {
  return reltest::runBoundedChild(args, {extraEnv, moreEnv}, 10, false);
}

// Unknown: opened, but the source knows no duration, so the key is left out.
enum class Meta { None, Present, Unknown, Either };
// Null: the source does not open, so no picture at all; Default: opened, nothing decoded.
enum class Pic { Null, Default, Real, Either };

struct Row {
  const char* file;
  Meta duration;
  Pic frame;
  int64_t frameUs = 1000000;  // the time of the frame request
  int64_t seekUs = 500000;    // the time of the seek-bar request
};

// What each file must give. "Either" marks damage whose outcome depends on where it hit.
const Row kRows[] = {
    {"bad_cut1.mp4", Meta::None, Pic::Null},
    {"bad_cut10.mp4", Meta::Either, Pic::Either},
    {"bad_cut50.mp4", Meta::Present, Pic::Real},
    {"bad_cut_before_index.mp4", Meta::None, Pic::Null},
    {"bad_flip_header.mp4", Meta::Either, Pic::Either},
    {"bad_flip_packets.mp4", Meta::Present, Pic::Either},
    {"bad_zero.mp4", Meta::None, Pic::Null},
    {"bad_random.mp4", Meta::None, Pic::Null},
    {"bad_directory.mp4", Meta::None, Pic::Null},
    {"bad_fifo.mp4", Meta::None, Pic::Null},
    {"bad_huge.y4m", Meta::Either, Pic::Either},
    {"bad_one_packet.mp4", Meta::Present, Pic::Real},
    {"bad_index_past_end.mp4", Meta::Present, Pic::Real},
    {"bad_subtitle_only.srt", Meta::None, Pic::Null},
    {"bad_fps_overflow.avi", Meta::Unknown, Pic::Real},
    {"bad_unopenable_codec.mp4", Meta::Present, Pic::Default},
    {"missing_file.mp4", Meta::None, Pic::Null},
    // The latest times there are, on a source with a start time (and a duration).
    {"dec_start.ts", Meta::Present, Pic::Real, INT64_MAX, INT64_MAX},
    // A source with a start time and no duration: every time is in its range.
    {"bad_live_start.mkv", Meta::Unknown, Pic::Real},
    {"bad_live_start.mkv", Meta::Unknown, Pic::Real, INT64_MAX, INT64_MAX},
    // Time bases finer than a microsecond (1/1200000, 1/2147483647) and no duration:
    // the latest time in stream time does not fit 64 bits.
    {"thumb_raw.h264", Meta::Unknown, Pic::Either, INT64_MAX, INT64_MAX},
    {"bad_fps_overflow.avi", Meta::Unknown, Pic::Either, INT64_MAX, INT64_MAX},
};

using reltest::selfExe;

TEST(BadInput, ExportedInterfaceNeverCrashesHangsOrLeaks) {
  for (const Row& row : kRows) {
    SCOPED_TRACE(row.file);
    std::string path = test::media(row.file);
    Outcome o =
        spawnBounded({selfExe()}, "RP_BAD_ROW=" + path,
                     "RP_BAD_TIMES=" + std::to_string(row.frameUs) + "," + std::to_string(row.seekUs));
    ASSERT_TRUE(o.finished) << "crashed or hung, exit " << o.exitCode;
    EXPECT_EQ(o.exitCode, 0) << "sanitizer report or failure in the child";
    EXPECT_EQ(o.values["done"], "1");
    EXPECT_EQ(o.values["status"], "0");  // setting a source never opens it
    const std::string& dur = o.values["duration"];
    // An opened source counts its tracks; one that does not open answers -1.
    bool opened = o.values["tracks"] != "-1";
    if (row.duration == Meta::None) {
      EXPECT_EQ(dur, "null");
      EXPECT_FALSE(opened);
    }
    if (row.duration == Meta::Present) {
      EXPECT_NE(dur, "null");
    }
    if (row.duration == Meta::Unknown) {
      EXPECT_EQ(dur, "null");
      EXPECT_TRUE(opened);
    }
    if (dur != "null") {
      EXPECT_TRUE(opened);
    }
    // An opened source always yields a picture: a decoded one or the default.
    const std::string& fr = o.values["frame"];
    bool isDefault = fr == "640x480" && o.values["framezero"] == "1";
    if (row.frame == Pic::Null) {
      EXPECT_EQ(fr, "null");
    }
    if (row.frame == Pic::Default) {
      EXPECT_TRUE(isDefault) << fr;
    }
    if (row.frame == Pic::Real) {
      EXPECT_TRUE(fr != "null" && !isDefault) << fr;
    }
    if (opened) {
      EXPECT_NE(fr, "null");
    } else {
      EXPECT_EQ(o.values["seekbar"], "-1");
    }
    EXPECT_EQ(o.values["preview"], "-1");  // no window
  }
}

TEST(BadInput, CommandLineToolNeverCrashesOrHangs) {
  const char* build = getenv("RP_BUILD_DIR");
  ASSERT_NE(build, nullptr);
  std::string tool = std::string(build) + "/tools/retriever";
  if (access(tool.c_str(), X_OK) != 0) GTEST_SKIP() << "tool not built";
  for (const Row& row : kRows) {
    SCOPED_TRACE(row.file);
    std::string path = test::media(row.file);
    Outcome info = spawnBounded({tool, "info", path}, "");
    EXPECT_TRUE(info.finished) << "info crashed or hung, exit " << info.exitCode;
    std::string png = test::tempPath(".png");
    Outcome frame = spawnBounded({tool, "frame", path, "-t", "1", "-s", "160x120", "-o", png}, "");
    EXPECT_TRUE(frame.finished) << "frame crashed or hung, exit " << frame.exitCode;
    if (frame.exitCode != 0) {
      EXPECT_NE(access(png.c_str(), F_OK), 0) << "output written on failure";
    }
    unlink(png.c_str());
  }
}

}  // namespace

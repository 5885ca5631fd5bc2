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

extern char** environ;

namespace {

using kvplayer::MediaMetadataRetrieverInterface;
using kvplayer::VideoFrame;

// --- the child side: one row through the exported interface, results on stdout ---

void runRow(const char* path) {
  auto* r = static_cast<MediaMetadataRetrieverInterface*>(create_retriever());
  printf("status=%d\n", r->setDataSource(path, nullptr));
  char* d = r->extractMetadata(9);
  printf("duration=%s\n", d ? d : "null");
  free(d);
  char* v = r->extractMetadata(17);
  printf("hasvideo=%s\n", v ? v : "null");
  free(v);
  printf("tracks=%d\n", r->getTrackCount());
  VideoFrame* f = r->getFrameAtTime(1000000, 0, 160, 120, 30);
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
  printf("seekbar=%lld\n", static_cast<long long>(r->getSeekBarFrameAtTime(s, 500000, 160, 90, 1)));
  delete[] s->mData;
  delete s;
  printf("preview=%lld\n", static_cast<long long>(r->showPreviewFrameAtTime(0)));
  destroy_retriever(r);
  printf("done=1\n");
  fflush(stdout);
}

// Runs before main in the child: RP_BAD_ROW names the file of the row.
struct ChildEntry {
  ChildEntry() {
    const char* row = getenv("RP_BAD_ROW");
    if (row == nullptr) return;
    runRow(row);
    exit(0);
  }
} g_childEntry;

// --- the parent side ---

struct Outcome {
  bool finished = false;  // exited on its own within the bound
  int exitCode = -1;
  std::map<std::string, std::string> values;
};

// Runs argv with `extraEnv` and a 10 s bound; stdout parsed as key=value lines.
Outcome spawnBounded(const std::vector<std::string>& programArgs, const std::string& extraEnv) {
  std::string outPath = test::tempPath(".out");
  std::vector<std::string> args = test::emulatorArgs();
  args.insert(args.end(), programArgs.begin(), programArgs.end());
  std::vector<char*> argv;
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  std::vector<std::string> envStore;
  for (char** e = environ; *e; e++) envStore.push_back(*e);
  if (!extraEnv.empty()) envStore.push_back(extraEnv);
  std::vector<char*> envp;
  for (auto& e : envStore) envp.push_back(const_cast<char*>(e.c_str()));
  envp.push_back(nullptr);
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 1, outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
  pid_t pid;
  Outcome o;
  if (posix_spawnp(&pid, argv[0], &fa, nullptr, argv.data(), envp.data()) != 0) return o;
  posix_spawn_file_actions_destroy(&fa);
  int st = 0;
  auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (true) {
    pid_t w = waitpid(pid, &st, WNOHANG);
    if (w == pid) {
      o.finished = WIFEXITED(st);
      o.exitCode = WIFEXITED(st) ? WEXITSTATUS(st) : -WTERMSIG(st);
      break;
    }
    if (std::chrono::steady_clock::now() > until) {
      kill(pid, SIGKILL);
      waitpid(pid, &st, 0);
      o.exitCode = -SIGKILL;
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  FILE* f = fopen(outPath.c_str(), "r");
  char line[512];
  while (f && fgets(line, sizeof line, f)) {
    std::string s(line);
    while (!s.empty() && (s.back() == '\n' || s.back() == '\r')) s.pop_back();
    size_t eq = s.find('=');
    if (eq != std::string::npos) o.values[s.substr(0, eq)] = s.substr(eq + 1);
  }
  if (f) fclose(f);
  unlink(outPath.c_str());
  return o;
}

enum class Meta { None, Present, Either };
// Null: the source does not open, so no picture at all; Default: opened, nothing decoded.
enum class Pic { Null, Default, Real, Either };

struct Row {
  const char* file;
  Meta duration;
  Pic frame;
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
    {"bad_fps_overflow.avi", Meta::Present, Pic::Real},
    {"bad_unopenable_codec.mp4", Meta::Present, Pic::Default},
    {"missing_file.mp4", Meta::None, Pic::Null},
};

std::string selfExe() {
  char buf[4096];
  ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
  buf[n > 0 ? n : 0] = '\0';
  return buf;
}

TEST(BadInput, ExportedInterfaceNeverCrashesHangsOrLeaks) {
  for (const Row& row : kRows) {
    SCOPED_TRACE(row.file);
    std::string path = test::media(row.file);
    Outcome o = spawnBounded({selfExe()}, "RP_BAD_ROW=" + path);
    ASSERT_TRUE(o.finished) << "crashed or hung, exit " << o.exitCode;
    EXPECT_EQ(o.exitCode, 0) << "sanitizer report or failure in the child";
    EXPECT_EQ(o.values["done"], "1");
    EXPECT_EQ(o.values["status"], "0");  // setting a source never opens it
    const std::string& dur = o.values["duration"];
    if (row.duration == Meta::None) {
      EXPECT_EQ(dur, "null");
    }
    if (row.duration == Meta::Present) {
      EXPECT_NE(dur, "null");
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
    if (dur != "null") {
      EXPECT_NE(fr, "null");
    }
    if (dur == "null") {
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

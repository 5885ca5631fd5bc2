// Time from setDataSource to the first extractMetadata answer, beside ffprobe
// -show_format -show_streams on the same file, whole process against whole
// process: this program runs itself as the driver ("--driver FILE": create a
// retriever, set the source, ask for the duration, exit). Also the same span
// inside one warm process, where the decoder thread already exists.
// Usage: retriever_bench [clip...] [-n repeats]; clips default to generated ones in $RP_MEDIA_DIR.
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "bench_support.h"
#include "retriever/media_metadata_retriever.h"

extern char** environ;

namespace {

using bench::median;
using bench::nowMs;

// One metadata answer for `path`; returns 0 when it came.
int firstAnswer(const char* path) {
  auto* r = static_cast<kvplayer::MediaMetadataRetrieverInterface*>(create_retriever());
  int rc = -1;
  if (r->setDataSource(path, nullptr) == 0) {
    char* d = r->extractMetadata(9);
    if (d != nullptr) rc = 0;
    free(d);
  }
  destroy_retriever(r);
  return rc;
}

// Runs argv with standard output and error discarded; wall time in ms, or -1.
double runMs(const std::vector<std::string>& args) {
  std::vector<char*> argv;
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
  double t0 = nowMs();
  pid_t pid = 0;
  int err = posix_spawnp(&pid, argv[0], &fa, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&fa);
  if (err != 0) return -1;
  int st = 0;
  waitpid(pid, &st, 0);
  double t = nowMs() - t0;
  return WIFEXITED(st) && WEXITSTATUS(st) == 0 ? t : -1;
}

std::string selfPath() {
  char buf[4096];
  ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
  if (n <= 0) return "retriever_bench";
  buf[n] = '\0';
  return buf;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 3 && strcmp(argv[1], "--driver") == 0) return firstAnswer(argv[2]) == 0 ? 0 : 1;

  int repeats = 15;
  std::vector<std::string> clips;
  for (int i = 1; i < argc; i++) {
    if (strcmp(argv[i], "-n") == 0 && i + 1 < argc)
      repeats = std::max(1, atoi(argv[++i]));
    else
      clips.push_back(argv[i]);
  }
  if (clips.empty()) {
    const char* dir = getenv("RP_MEDIA_DIR");
    std::string d = dir ? dir : "build/media";
    for (const char* n : {"small_h264.mp4", "video8s.mp4", "retr_60s.mp4", "audio_only.m4a"})
      clips.push_back(d + "/" + n);
  }
  std::string self = selfPath();

  printf("%-22s %14s %14s %10s %16s\n", "clip", "ours ms", "ffprobe ms", "ratio", "in-process ms");
  for (const std::string& clip : clips) {
    if (firstAnswer(clip.c_str()) != 0) {  // also warms the file cache and the decoder thread
      printf("%-22s cannot be read\n", clip.c_str());
      continue;
    }
    std::vector<double> ours, probe, warm;
    for (int i = 0; i < repeats; i++) {
      ours.push_back(runMs({self, "--driver", clip}));
      probe.push_back(runMs({"ffprobe", "-v", "error", "-show_format", "-show_streams", clip}));
      double t0 = nowMs();
      firstAnswer(clip.c_str());
      warm.push_back(nowMs() - t0);
    }
    if (*std::min_element(ours.begin(), ours.end()) < 0 ||
        *std::min_element(probe.begin(), probe.end()) < 0) {
      printf("%-22s a run failed\n", clip.c_str());
      continue;
    }
    double o = median(ours), p = median(probe);
    std::string name = clip.substr(clip.rfind('/') + 1);
    printf("%-22s %14.2f %14.2f %9.2fx %16.2f\n", name.c_str(), o, p, p / o, median(warm));
  }
  printf("ratio: ffprobe's time over ours (above 1 means faster than ffprobe); medians of %d runs\n",
         repeats);
  return 0;
}

// Running this test program again as a child, for rows that may crash, hang
// or grow: the child's answers come back as "key=value" lines on its standard
// output, and a child that outlives its bound is killed.
#pragma once

#include <fcntl.h>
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

#include "tests/common/test_support.h"

extern char** environ;

namespace reltest {

struct ChildOutcome {
  bool finished = false;  // exited on its own within the bound
  int exitCode = -1;      // exit status, or minus the signal that ended it
  std::map<std::string, std::string> values;
};

// This process's peak resident memory (VmHWM) in KiB, -1 when unknown.
inline long peakKb() {
  FILE* f = fopen("/proc/self/status", "r");
  char line[256];
  long kb = -1;
  while (f && fgets(line, sizeof line, f))
    if (strncmp(line, "VmHWM:", 6) == 0) kb = atol(line + 6);
  if (f) fclose(f);
  return kb;
}

inline std::string selfExe() {
  char buf[4096];
  ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
  buf[n > 0 ? n : 0] = '\0';
  return buf;
}

// Runs `args` with this process's environment plus `extraEnv` (empty entries
// skipped), standard input from /dev/null and, when `quiet`, standard error
// dropped; kills it after `boundSeconds`.
inline ChildOutcome runBoundedChild(const std::vector<std::string>& args,
                                    const std::vector<std::string>& extraEnv, int boundSeconds, bool quiet) {
  std::string outPath = test::tempPath(".out");
  // A cross-built program runs under the build's emulator.
  std::vector<std::string> full = test::emulatorArgs();
  full.insert(full.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (const auto& a : full) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  std::vector<std::string> envStore;
  for (char** e = environ; *e; e++) envStore.push_back(*e);
  for (const auto& e : extraEnv)
    if (!e.empty()) envStore.push_back(e);
  std::vector<char*> envp;
  for (auto& e : envStore) envp.push_back(const_cast<char*>(e.c_str()));
  envp.push_back(nullptr);
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 1, outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  if (quiet) posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
  ChildOutcome o;
  pid_t pid;
  int spawned = posix_spawnp(&pid, argv[0], &fa, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&fa);
  if (spawned != 0) return o;
  int st = 0;
  auto until = std::chrono::steady_clock::now() + std::chrono::seconds(boundSeconds);
  for (;;) {
    if (waitpid(pid, &st, WNOHANG) == pid) {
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

}  // namespace reltest

// The local HTTP fault server (http_fault_server.py) for the reliability tests:
// started as a child serving the files of one folder on 127.0.0.1; it exits
// when our end of its standard input closes, so it never outlives the test.
#pragma once

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>

#include "tests/common/test_support.h"

extern char** environ;

namespace test {

class FaultServer {
 public:
  // The server of the test media, started once for the program.
  static FaultServer& get() {
    static FaultServer s(test::media(""));
    return s;
  }
  explicit FaultServer(const std::string& root) {
    const char* src = getenv("RP_SOURCE_DIR");
    std::string script = std::string(src ? src : ".") + "/tests/reliability/http_fault_server.py";
    portFile_ = test::tempPath("_port");
    int fds[2];
    if (pipe(fds) != 0) return;
    fcntl(fds[1], F_SETFD, FD_CLOEXEC);
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_adddup2(&fa, fds[0], 0);
    std::string dir = root;
    std::string py = "python3";
    char* argv[] = {&py[0], &script[0], &portFile_[0], &dir[0], nullptr};
    int rc = posix_spawnp(&pid_, "python3", &fa, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&fa);
    close(fds[0]);
    stdinFd_ = fds[1];
    if (rc != 0) {
      pid_ = -1;
      return;
    }
    for (int i = 0; i < 200 && port_ <= 0; i++) {
      std::ifstream f(portFile_);
      if (!(f >> port_)) port_ = 0;
      if (port_ <= 0) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
  }
  ~FaultServer() {
    if (stdinFd_ >= 0) close(stdinFd_);
    if (pid_ > 0) {
      kill(pid_, SIGTERM);
      waitpid(pid_, nullptr, 0);
    }
    unlink(portFile_.c_str());
  }
  FaultServer(const FaultServer&) = delete;
  FaultServer& operator=(const FaultServer&) = delete;

  bool ok() const { return port_ > 0; }
  int port() const { return port_; }
  std::string url(const std::string& mode, const std::string& clip) const {
    return "http://127.0.0.1:" + std::to_string(port_) + "/" + mode + "/" + clip;
  }
  // Connections the server accepted so far (its /count answer); -1 when it does not answer.
  int connections() const {
    int s = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (s < 0) return -1;
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(port_));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    std::string reply;
    const char req[] = "GET /count HTTP/1.0\r\n\r\n";
    if (connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 && write(s, req, sizeof req - 1) > 0) {
      char buf[512];
      ssize_t n;
      while ((n = read(s, buf, sizeof buf)) > 0) reply.append(buf, static_cast<size_t>(n));
    }
    close(s);
    size_t body = reply.find("\r\n\r\n");
    return body == std::string::npos ? -1 : atoi(reply.c_str() + body + 4);
  }

 private:
  pid_t pid_ = -1;
  int stdinFd_ = -1;
  int port_ = 0;
  std::string portFile_;
};

}  // namespace test

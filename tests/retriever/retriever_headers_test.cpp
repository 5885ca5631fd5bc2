// Request headers of URL sources reach FFmpeg's HTTP protocol: a local server
// that serves only requests carrying a given header answers the retriever
// when, and only when, the retriever was given that header.
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>
#include <utils/KeyedVector.h>
#include <utils/String8.h>

#include <cstdio>
#include <string>

#include "retriever/media_metadata_retriever.h"
#include "tests/common/test_support.h"
#include "tests/retriever/retriever_fixtures.h"

using kvplayer::VideoFrame;
using rtest::meta;
using rtest::Retriever;

namespace {

using Headers = android::KeyedVector<android::String8, android::String8>;

// tests/retriever/header_server.py on a free port of 127.0.0.1, for the life of the object.
class HeaderServer {
 public:
  // Runs the script in a child process whose standard output is a pipe, then blocks until the
  // child prints its "PORT n" line, so url() is usable as soon as the constructor returns. Each
  // failure on the way leaves port() at 0, which SetUp turns into a skip.
  HeaderServer(const std::string& folder, const std::string& header, const std::string& value) {
    const char* src = getenv("RP_SOURCE_DIR");
    std::string script = std::string(src ? src : ".") + "/tests/retriever/header_server.py";
    int out[2];
    if (pipe(out) != 0) return;
    pid_ = fork();
    if (pid_ == 0) {
      dup2(out[1], 1);
      close(out[0]);
      close(out[1]);
      execlp("python3", "python3", script.c_str(), folder.c_str(), header.c_str(), value.c_str(),
             (char*)nullptr);
      // Reached when python3 cannot be run. _exit skips the exit handlers and stdio buffers copied
      // from the test process, and the parent then reads end of file instead of a port.
      _exit(127);
    }
    // The parent has to drop its own write end: while that is open, a child that dies without
    // printing gives no end of file and fscanf would wait for ever.
    close(out[1]);
    FILE* f = fdopen(out[0], "r");
    if (f == nullptr) {
      close(out[0]);
      return;
    }
    if (fscanf(f, "PORT %d", &port_) != 1) port_ = 0;
    fclose(f);
  }
  ~HeaderServer() {
    // kill with -1, which is both the initial value and fork's error result, would signal every
    // process the user may signal. waitpid reaps the child.
    if (pid_ > 0) {
      kill(pid_, SIGTERM);
      waitpid(pid_, nullptr, 0);
    }
  }
  int port() const { return port_; }
  std::string url(const std::string& name) const {
    return "http://127.0.0.1:" + std::to_string(port_) + "/" + name;
  }

 private:
  pid_t pid_ = -1;
  int port_ = 0;
};

const char* kClip = "retr_http.mp4";

class RetrieverHeaders : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string media = test::media(kClip);
    // The server gets the clip's folder: "/m/retr_http.mp4" cut at its last slash gives "/m".
    server_ = new HeaderServer(media.substr(0, media.rfind('/')), "X-Token", "open-sesame");
    if (server_->port() == 0) GTEST_SKIP() << "could not start the local HTTP server";
  }
  void TearDown() override { delete server_; }
  HeaderServer* server_ = nullptr;
};

TEST_F(RetrieverHeaders, RightHeaderOpensTheServedClip) {
  std::string local = test::media(kClip);
  auto f = rtest::ffprobe(local);
  Headers h;
  h.add(android::String8("X-Token"), android::String8("open-sesame"));
  h.add(android::String8("X-Other"), android::String8("1"));
  test::LogCapture log;
  Retriever r;
  ASSERT_EQ(r->setDataSource(server_->url(kClip).c_str(), &h), 0);
  EXPECT_EQ(meta(r.get(), 7), "Served Clip") << log.dump();
  // Microseconds are rounded to the nearest millisecond: 2000499 gives 2000, 2000500 gives 2001.
  EXPECT_EQ(meta(r.get(), 9), std::to_string((rtest::secondsToUs(f["format.duration"]) + 500) / 1000));
  EXPECT_EQ(meta(r.get(), 18), "320");
  EXPECT_EQ(meta(r.get(), 16), "yes");

  auto ref = test::ffmpegFrame(local, 1.0, "scale=160:120");
  VideoFrame* frame = r->getFrameAtTime(1000000, 0, 160, 120, 30);
  ASSERT_NE(frame, nullptr);
  ASSERT_EQ(frame->mSize, ref.size());
  EXPECT_GT(test::psnrBGRA(frame->mData, ref.data(), 160 * 120), 30.0);
  rtest::freeFrame(frame);
}

TEST_F(RetrieverHeaders, MissingOrWrongHeaderFailsTheOpen) {
  Headers wrong;
  wrong.add(android::String8("X-Token"), android::String8("guess"));
  const Headers* cases[] = {nullptr, &wrong};
  for (const Headers* h : cases) {
    test::LogCapture log;
    Retriever r;
    // Setting the source succeeds even with a header the server rejects; the failed open shows in
    // the queries that follow.
    ASSERT_EQ(r->setDataSource(server_->url(kClip).c_str(), h), 0);
    EXPECT_EQ(meta(r.get(), 9), "<null>");
    EXPECT_EQ(log.countExact("KvPlayerMetadataRetriever", "Thumbnail decode init failed!"), 1);
    EXPECT_EQ(r->getFrameAtTime(1000000, 0, 160, 120, 30), nullptr);
    EXPECT_EQ(r->isSupportGetFrame(), 0);
  }
}

TEST_F(RetrieverHeaders, InjectedLineIsRefused) {
  Headers h;
  // The CR LF inside the value would end the X-Other line and start a second one carrying the
  // accepted token, so setDataSource itself has to answer -1.
  h.add(android::String8("X-Other"), android::String8("1\r\nX-Token: open-sesame"));
  Retriever r;
  EXPECT_EQ(r->setDataSource(server_->url(kClip).c_str(), &h), -1);
}

}  // namespace

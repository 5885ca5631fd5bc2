// Hostile sources: URL strings naming other protocols, descriptor text given as
// a URL, playlists (given by path, by descriptor, over HTTP) that point at a
// local file or another host, and a redirect off the network. Each is refused
// by setDataSource or confined to what the app opened: a private file the row
// aims at is never read (no metadata comes back), and rows that must stay off
// the network make no connection, counted by the local server.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <string>

#include "retriever/media_metadata_retriever.h"
#include "tests/common/test_support.h"
#include "tests/reliability/fault_server.h"

namespace {

using kvplayer::MediaMetadataRetrieverInterface;

void copyFile(const std::string& from, const std::string& to) {
  std::ifstream in(from, std::ios::binary);
  std::ofstream out(to, std::ios::binary);
  out << in.rdbuf();
}

void writeFile(const std::string& path, const std::string& text) { std::ofstream(path) << text; }

// A one-segment playlist naming `uri`.
std::string playlist(const std::string& uri) {
  return "#EXTM3U\n#EXT-X-VERSION:3\n#EXT-X-TARGETDURATION:10\n#EXTINF:3.0,\n" + uri + "\n#EXT-X-ENDLIST\n";
}

std::string fdText(int fd) {
  char t[128];
  snprintf(t, sizeof t, "fd:[%d:%d]:[0:-1]:[-1:0]", fd, ~fd);
  return t;
}

enum class Net { None, Some, Any };

struct Row {
  std::string what;
  std::function<int(MediaMetadataRetrieverInterface*)> set;
  int status;   // of the setter
  bool opens;   // metadata answered: the source was read
  Net network;  // connections the row makes to the local server
};

TEST(HostileSources, RefusedOrConfined) {
  // The app's own files and the private ones a hostile source aims at, in a folder
  // the local server serves.
  std::string dir = test::tempPath("_hostile");
  ASSERT_EQ(mkdir(dir.c_str(), 0700), 0);
  const std::string mp4 = dir + "/secret.mp4", ts = dir + "/secret.ts";
  copyFile(test::media("small_h264.mp4"), mp4);
  copyFile(test::media("dec_start.ts"), ts);
  test::FaultServer server(dir);
  ASSERT_TRUE(server.ok()) << "fault server did not start";
  const std::string host = "http://127.0.0.1:" + std::to_string(server.port());
  writeFile(dir + "/to_file.m3u8", playlist("file:" + ts));
  writeFile(dir + "/to_host.m3u8", playlist(host + "/ok/secret.ts"));
  writeFile(dir + "/local.m3u8", playlist("secret.ts"));
  // A file whose name is descriptor text opens as that file, not as descriptor 0.
  const std::string fdNamed = "fd:[0:-1]:[0:-1]:[-1:0]";
  copyFile(mp4, dir + "/" + fdNamed);
  int mp4Fd = open(mp4.c_str(), O_RDONLY | O_CLOEXEC);
  int tsFd = open(ts.c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(mp4Fd, 0);
  ASSERT_GE(tsFd, 0);

  auto url = [](const std::string& u) {
    return [u](MediaMetadataRetrieverInterface* r) { return r->setDataSource(u.c_str(), nullptr); };
  };
  auto byFd = [](const std::string& path) {
    return [path](MediaMetadataRetrieverInterface* r) {
      int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
      int st = r->setDataSource(fd, 0, lseek(fd, 0, SEEK_END));
      close(fd);
      return st;
    };
  };
  const Row rows[] = {
      // URL strings naming what the app never opened: refused.
      {"descriptor text as a URL", url(fdText(mp4Fd)), -1, false, Net::None},
      {"pipe:", url("pipe:" + std::to_string(tsFd)), -1, false, Net::None},
      {"subfile", url("subfile,,start,0,end,0,,:" + mp4), -1, false, Net::None},
      {"concat", url("concat:" + mp4), -1, false, Net::None},
      {"cache", url("cache:" + mp4), -1, false, Net::None},
      {"async", url("async:" + mp4), -1, false, Net::None},
      {"tcp", url("tcp://127.0.0.1:" + std::to_string(server.port())), -1, false, Net::None},
      // Playlists aiming elsewhere: opened, confined, nothing read.
      {"descriptor playlist to a local file", byFd(dir + "/to_file.m3u8"), 0, false, Net::None},
      {"descriptor playlist to another host", byFd(dir + "/to_host.m3u8"), 0, false, Net::None},
      {"local playlist to a host", url(dir + "/to_host.m3u8"), 0, false, Net::None},
      {"http playlist to a local file", url(host + "/ok/to_file.m3u8"), 0, false, Net::Some},
      {"http redirect to file:", url(host + "/redirect/secret.mp4"), 0, false, Net::Any},
      // What the app opened still opens.
      {"path", url(mp4), 0, true, Net::None},
      {"descriptor", byFd(mp4), 0, true, Net::None},
      {"local playlist to its segment", url(dir + "/local.m3u8"), 0, true, Net::None},
      {"http playlist to its segment", url(host + "/ok/local.m3u8"), 0, true, Net::Some},
      {"file named as descriptor text", url(fdNamed), 0, true, Net::None},
  };
  char cwd[4096];
  ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
  ASSERT_EQ(chdir(dir.c_str()), 0);
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    int before = server.connections();
    ASSERT_GE(before, 0);
    auto* r = static_cast<MediaMetadataRetrieverInterface*>(create_retriever());
    EXPECT_EQ(row.set(r), row.status);
    char* d = r->extractMetadata(9);
    EXPECT_EQ(d != nullptr, row.opens) << (d ? d : "null");
    free(d);
    destroy_retriever(r);
    int made = server.connections() - before;
    printf("%-38s connections %d\n", row.what.c_str(), made);
    if (row.network == Net::None) {
      EXPECT_EQ(made, 0);
    }
    if (row.network == Net::Some) {
      EXPECT_GT(made, 0);
    }
  }
  ASSERT_EQ(chdir(cwd), 0);
  close(mp4Fd);
  close(tsFd);
  for (const char* n : {"secret.mp4", "secret.ts", "to_file.m3u8", "to_host.m3u8", "local.m3u8"})
    unlink((dir + "/" + n).c_str());
  unlink((dir + "/" + fdNamed).c_str());
  rmdir(dir.c_str());
}

}  // namespace

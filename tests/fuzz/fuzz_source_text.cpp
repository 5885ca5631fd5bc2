// libFuzzer target of source names: the bytes as a URL for setDataSource(url, headers)
// and as descriptor text for the descriptor source's parser, plus the URL scheme tests.
//
// Input: URL, optionally followed by NUL, a header key, NUL and its value. The URL is set
// with no headers, with that header and with a fixed benign one. Checked on every input:
// any scheme other than http(s) and file (descriptor text included) is refused with -1;
// a header holding a line break refuses an http(s) URL; the scheme tests agree with each
// other. Only sources that stay inside the sandbox are then opened: the process works in
// an empty temporary folder (TMPDIR) holding a few copied clips, and a source is opened
// only when it is a relative path (optionally "file:") with no ".." part. Absolute paths,
// "-", and http(s) URLs are set but never opened: no file outside the folder is read and
// no connection is made. Descriptor text is parsed, and read through only when it names
// the target's own memory file, whose bytes the reads must match.
#include <dirent.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

extern "C" {
#include <libavformat/avio.h>
#include <libavutil/error.h>
}

#include <utils/KeyedVector.h>
#include <utils/String8.h>

#include "decoder/fd_source.h"
#include "platform/thumbnail_log.h"
#include "platform/url_scheme.h"
#include "retriever/media_metadata_retriever.h"
#include "tests/fuzz/fuzz_input.h"

namespace {

using Headers = android::KeyedVector<android::String8, android::String8>;

constexpr size_t kMaxInput = 4096;
constexpr size_t kWindowFile = 4096;  // bytes of the memory file read through descriptor text

int gMemFd = -1;
uint8_t gMemBytes[kWindowFile];

#define CHECK(cond)                                                     \
  do {                                                                  \
    if (!(cond)) {                                                      \
      fprintf(stderr, "check failed: %s (line %d)\n", #cond, __LINE__); \
      abort();                                                          \
    }                                                                   \
  } while (0)

// Copies the regular files of `from` into the working folder (names without ':').
void copyFiles(const char* from) {
  DIR* d = opendir(from);
  if (d == nullptr) return;
  while (dirent* e = readdir(d)) {
    if (e->d_name[0] == '.' || strchr(e->d_name, ':') != nullptr) continue;
    std::string src = std::string(from) + "/" + e->d_name;
    FILE* in = fopen(src.c_str(), "rb");
    if (in == nullptr) continue;
    FILE* out = fopen(e->d_name, "wb");
    char buf[65536];
    size_t n;
    while (out != nullptr && (n = fread(buf, 1, sizeof buf, in)) > 0) fwrite(buf, 1, n, out);
    if (out != nullptr) fclose(out);
    fclose(in);
  }
  closedir(d);
}

std::string gSandbox;

// Removes the working folder and its files at exit.
void removeSandbox() {
  DIR* d = opendir(gSandbox.c_str());
  if (d == nullptr) return;
  while (dirent* e = readdir(d))
    if (e->d_name[0] != '.') unlink((gSandbox + "/" + e->d_name).c_str());
  closedir(d);
  rmdir(gSandbox.c_str());
}

// True when opening `url` can only reach files of the working folder.
bool confined(const char* url) {
  if (kvplayer::isHttpUrl(url)) return false;
  const char* p = kvplayer::isFileUrl(url) ? url + 5 : url;
  if (*p == '\0' || *p == '/' || strcmp(p, "-") == 0) return false;
  for (const char* c = p; *c != '\0';) {
    const char* end = strchr(c, '/');
    size_t n = end ? static_cast<size_t>(end - c) : strlen(c);
    if (n == 2 && c[0] == '.' && c[1] == '.') return false;
    if (end == nullptr) break;
    c = end + 1;
  }
  return true;
}

bool hasLineBreak(const std::string& s) { return s.find_first_of("\r\n") != std::string::npos; }

void checkSchemeTests(const char* text) {
  bool scheme = kvplayer::hasUrlScheme(text);
  if (kvplayer::isHttpUrl(text) || kvplayer::isFileUrl(text) || kvplayer::isFdSourceText(text)) CHECK(scheme);
  if (text[0] == '/' || text[0] == ':' || text[0] == '\0') CHECK(!scheme);
}

// The descriptor parser: malformed text is refused; text naming the memory file reads
// exactly the window it describes.
void checkDescriptorText(const char* text) {
  kvplayer::FdSource* src = kvplayer::fdSourceOpen(text);
  if (src == nullptr) return;
  CHECK(kvplayer::isFdSourceText(text));
  int fd = -1, fdCheck = 0;
  long long offset = 0, offsetCheck = 0, length = 0, lengthCheck = 0;
  int used = 0;
  CHECK(sscanf(text, "fd:[%d:%d]:[%lld:%lld]:[%lld:%lld]%n", &fd, &fdCheck, &offset, &offsetCheck, &length,
               &lengthCheck, &used) == 6);
  CHECK(text[used] == '\0' && fdCheck == ~fd && offsetCheck == ~offset && lengthCheck == ~length);
  CHECK(fd >= 0 && offset >= 0);
  if (fd == gMemFd) {
    AVIOContext* io = kvplayer::fdSourceIo(src);
    long long end = length < 0 || length > static_cast<long long>(kWindowFile) - offset
                        ? static_cast<long long>(kWindowFile)
                        : offset + length;
    long long want = offset < static_cast<long long>(kWindowFile) ? end - offset : 0;
    CHECK(avio_size(io) == want);
    uint8_t buf[kWindowFile + 1];
    int n = avio_read(io, buf, sizeof buf);
    CHECK(n == (want > 0 ? want : AVERROR_EOF));
    if (n > 0) CHECK(memcmp(buf, gMemBytes + offset, static_cast<size_t>(n)) == 0);
    // Seeks stay inside the window.
    CHECK(avio_seek(io, want + 1, SEEK_SET) < 0);
    CHECK(avio_seek(io, 0, SEEK_SET) == 0);
  }
  kvplayer::fdSourceClose(src);
}

void setAndMaybeOpen(kvplayer::MediaMetadataRetrieverInterface* r, const char* url, const Headers* headers,
                     bool headerBreak) {
  int ret = r->setDataSource(url, headers);
  // Every scheme but http(s) and file is refused: no such name exists in the working folder.
  if (kvplayer::hasUrlScheme(url) && !kvplayer::isHttpUrl(url) && !kvplayer::isFileUrl(url)) CHECK(ret == -1);
  if (kvplayer::isHttpUrl(url) && headerBreak) CHECK(ret == -1);
  if (ret != 0 || !confined(url)) return;
  int tracks = r->getTrackCount();
  free(r->extractMetadata(9));
  for (int t = 0; t < tracks && t < 4; t++) free(r->extractMetadata(t, 103));
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzz::quietLogs();
  const char* tmp = getenv("TMPDIR");
  std::string dir = std::string(tmp != nullptr && tmp[0] == '/' ? tmp : "/tmp") + "/rp-fuzz-text-XXXXXX";
  std::vector<char> name(dir.begin(), dir.end());
  name.push_back('\0');
  const char* files = getenv("RP_FUZZ_FILES");  // absolute: read before leaving the start folder
  std::string from = files != nullptr ? files : "";
  if (mkdtemp(name.data()) == nullptr || chdir(name.data()) != 0) abort();
  gSandbox = name.data();
  atexit(removeSandbox);
  if (!from.empty()) copyFiles(from.c_str());
  gMemFd = memfd_create("fuzz-text", MFD_CLOEXEC);
  for (size_t i = 0; i < kWindowFile; i++) gMemBytes[i] = static_cast<uint8_t>(i * 7 + 3);
  if (gMemFd < 0 || write(gMemFd, gMemBytes, kWindowFile) != static_cast<ssize_t>(kWindowFile)) abort();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > kMaxInput) return 0;
  std::string input(reinterpret_cast<const char*>(data), size);
  size_t k = input.find('\0');
  std::string url = input.substr(0, k);
  std::string key, value;
  if (k != std::string::npos) {
    size_t v = input.find('\0', k + 1);
    key = input.substr(k + 1, v == std::string::npos ? std::string::npos : v - k - 1);
    if (v != std::string::npos) value = input.substr(v + 1);
    if (value.find('\0') != std::string::npos) value.resize(value.find('\0'));
  }

  checkSchemeTests(url.c_str());
  checkDescriptorText(url.c_str());

  auto* r = static_cast<kvplayer::MediaMetadataRetrieverInterface*>(create_retriever());
  setAndMaybeOpen(r, url.c_str(), nullptr, false);
  Headers mine;
  mine.add(android::String8(key.c_str()), android::String8(value.c_str()));
  setAndMaybeOpen(r, url.c_str(), &mine, hasLineBreak(key) || hasLineBreak(value));
  Headers benign;
  benign.add(android::String8("User-Agent"), android::String8("fuzz"));
  setAndMaybeOpen(r, url.c_str(), &benign, false);
  destroy_retriever(r);
  return 0;
}

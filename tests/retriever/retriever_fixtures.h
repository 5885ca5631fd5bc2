// Helpers of the retriever tests: a retriever from the exported factory held
// through its interface, ffprobe's answers as flat "path=value" facts, frame
// references from the ffmpeg CLI for one stream, and descriptor counts.
#pragma once

#include <dirent.h>
#include <stdlib.h>
#include <string.h>

#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "retriever/media_metadata_retriever.h"
#include "tests/common/test_support.h"

namespace rtest {

// Owns one retriever made by create_retriever().
class Retriever {
 public:
  Retriever() : r_(static_cast<kvplayer::MediaMetadataRetrieverInterface*>(create_retriever())) {}
  ~Retriever() { reset(); }
  Retriever(const Retriever&) = delete;
  Retriever& operator=(const Retriever&) = delete;
  kvplayer::MediaMetadataRetrieverInterface* operator->() const { return r_; }
  kvplayer::MediaMetadataRetrieverInterface* get() const { return r_; }
  void reset() {
    if (r_ != nullptr) destroy_retriever(r_);
    r_ = nullptr;
  }

 private:
  kvplayer::MediaMetadataRetrieverInterface* r_;
};

// extractMetadata(key) as a string; "<null>" for no value.
inline std::string meta(kvplayer::MediaMetadataRetrieverInterface* r, int key) {
  char* s = r->extractMetadata(key);
  if (s == nullptr) return "<null>";
  std::string v(s);
  free(s);
  return v;
}

inline std::string trackMeta(kvplayer::MediaMetadataRetrieverInterface* r, int track, int key) {
  char* s = r->extractMetadata(track, key);
  if (s == nullptr) return "<null>";
  std::string v(s);
  free(s);
  return v;
}

inline void freeFrame(kvplayer::VideoFrame* f) {
  if (f == nullptr) return;
  delete[] f->mData;
  delete f;
}

// ffprobe's format and stream facts flattened to "format.duration", "streams.0.width",
// "format.tags.title" and so on.
inline std::map<std::string, std::string> ffprobe(const std::string& path, const std::string& extra = "") {
  std::string out;
  std::string cmd = "ffprobe -v error -of json -show_format -show_streams " + extra + " '" + path +
                    "' | python3 -c 'import json,sys\n"
                    "def walk(p,v):\n"
                    "  if isinstance(v,dict):\n"
                    "    [walk(p+[k],x) for k,x in v.items()]\n"
                    "  elif isinstance(v,list):\n"
                    "    [walk(p+[str(i)],x) for i,x in enumerate(v)]\n"
                    "  else: print(\".\".join(p)+\"=\"+str(v))\n"
                    "walk([],json.load(sys.stdin))'";
  std::map<std::string, std::string> facts;
  if (test::run(cmd, &out) != 0) return facts;
  std::istringstream in(out);
  std::string line;
  while (std::getline(in, line)) {
    size_t eq = line.find('=');
    if (eq != std::string::npos) facts[line.substr(0, eq)] = line.substr(eq + 1);
  }
  return facts;
}

// "4.010000" seconds as whole microseconds, without floating-point rounding.
inline long long secondsToUs(const std::string& s) {
  size_t dot = s.find('.');
  long long whole = atoll(s.substr(0, dot).c_str());
  std::string frac = dot == std::string::npos ? "" : s.substr(dot + 1);
  frac = (frac + "000000").substr(0, 6);
  return whole * 1000000 + atoll(frac.c_str());
}

// Index of the first stream of `type` ("video", "audio") in ffprobe's facts, or -1.
inline int firstStream(const std::map<std::string, std::string>& f, const std::string& type) {
  for (int i = 0; i < 32; i++) {
    auto it = f.find("streams." + std::to_string(i) + ".codec_type");
    if (it == f.end()) break;
    if (it->second == type) return i;
  }
  return -1;
}

// BGRA picture of stream `stream` at `seconds` through `filters`, from the ffmpeg CLI.
inline std::vector<uint8_t> streamFrame(const std::string& path, int stream, double seconds,
                                        const std::string& filters) {
  std::string out;
  std::string cmd = "ffmpeg -v error -nostdin -accurate_seek -ss " + std::to_string(seconds) + " -i '" +
                    path + "' -map 0:" + std::to_string(stream) + " -frames:v 1 -vf '" + filters +
                    "' -f rawvideo -pix_fmt bgra -";
  if (test::run(cmd, &out) != 0) return {};
  return std::vector<uint8_t>(out.begin(), out.end());
}

// Open descriptors of this process.
inline int openFdCount() {
  int n = 0;
  DIR* d = opendir("/proc/self/fd");
  if (d == nullptr) return -1;
  while (struct dirent* e = readdir(d))
    if (e->d_name[0] != '.') n++;
  closedir(d);
  return n - 1;  // the directory's own descriptor
}

}  // namespace rtest

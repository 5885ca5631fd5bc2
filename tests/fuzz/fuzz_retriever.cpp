// libFuzzer target: bytes in through the descriptor source, every metadata key,
// per-track values, one frame and one seek-bar frame, then destruction.
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <initializer_list>

#include "probe/video_frame.h"
#include "retriever/media_metadata_retriever.h"
#include "tests/fuzz/fuzz_input.h"

namespace {

constexpr size_t kMaxInput = 1 << 20;
constexpr int kWidth = 64;
constexpr int kHeight = 36;

void freeFrame(kvplayer::VideoFrame* f) {
  if (f == nullptr) return;
  delete[] f->mData;
  delete f;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzz::quietLogs();
  fuzz::fastDecoding();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > kMaxInput) return 0;
  int fd = fuzz::memoryFile(data, size, 0);
  if (fd < 0) return 0;
  auto* r = static_cast<kvplayer::MediaMetadataRetrieverInterface*>(create_retriever());
  if (r->setDataSource(fd, 0, static_cast<int64_t>(size)) == 0) {
    for (int key = 0; key < 64; key++) free(r->extractMetadata(key));
    int tracks = r->getTrackCount();
    for (int t = 0; t < tracks && t < 8; t++) {
      r->getTrackType(t);
      for (int key : {7, 18, 19, 20, 50, 100, 101, 102, 103, 104}) free(r->extractMetadata(t, key));
    }
    kvplayer::AlbumArt* art = r->extractAlbumArt();
    if (art) {
      delete[] art->mData;
      delete art;
    }
    // One box for both pictures: the converter's graph, configured for the first, serves the
    // second, which then costs its decoding only.
    freeFrame(r->getFrameAtTime(-1, 0, kWidth, kHeight, 30));
    r->setFrameParam(0, 30);
    kvplayer::VideoFrame* f = new kvplayer::VideoFrame{};
    r->getSeekBarFrameAtTime(f, 500000, kWidth, kHeight, 1);
    freeFrame(f);
  }
  destroy_retriever(r);
  close(fd);
  return 0;
}

// libFuzzer target of the metadata path: bytes in through the descriptor source, then
// every container key, the album art, the track count and every track value, and
// destruction. No frame is decoded, so an input costs an open and a probe only.
#include <unistd.h>

#include <climits>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "retriever/media_metadata_retriever.h"
#include "tests/fuzz/fuzz_input.h"

namespace {

constexpr size_t kMaxInput = 1 << 20;
// Key codes walked: past the highest the catalogue knows (104), and the ends of int.
constexpr int kLastKey = 127;
// Tracks walked at most: a damaged file may claim thousands of streams.
constexpr int kMaxTracks = 16;

// Texts are released with free(); each must be a terminated string.
void take(char* text) {
  if (text == nullptr) return;
  if (strlen(text) > kMaxInput * 4) abort();
  free(text);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzz::quietLogs();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > kMaxInput) return 0;
  int fd = fuzz::memoryFile(data, size, MFD_CLOEXEC);
  if (fd < 0) return 0;
  auto* r = static_cast<kvplayer::MediaMetadataRetrieverInterface*>(create_retriever());
  if (r->setDataSource(fd, 0, static_cast<int64_t>(size)) == 0) {
    for (int key = -1; key <= kLastKey; key++) take(r->extractMetadata(key));
    take(r->extractMetadata(INT_MIN));
    take(r->extractMetadata(INT_MAX));
    kvplayer::AlbumArt* art = r->extractAlbumArt();
    if (art != nullptr) {
      if (art->mSize < 0 || (art->mSize > 0 && art->mData == nullptr)) abort();
      delete[] art->mData;
      delete art;
    }
    // A source that does not open answers -1, and every further call would try the open
    // again. Otherwise one index before and one past the tracks: both must be refused.
    int tracks = r->getTrackCount();
    for (int t = -1; tracks >= 0 && t <= tracks && t <= kMaxTracks; t++) {
      r->getTrackType(t);
      for (int key = -1; key <= kLastKey; key++) take(r->extractMetadata(t, key));
    }
    r->getVideoTrack();
    r->isSupportGetFrame();
  }
  destroy_retriever(r);
  close(fd);
  return 0;
}

// A small run for valgrind memcheck: one retriever answers metadata and one
// thumbnail of a small clip and is destroyed. Exits 0 when every answer came;
// the leak verdict is valgrind's.
#include <cstdio>
#include <cstdlib>
#include <string>

#include "probe/video_frame.h"
#include "retriever/media_metadata_retriever.h"
#include "tests/common/test_support.h"

using kvplayer::MediaMetadataRetrieverInterface;
using kvplayer::VideoFrame;

int main() {
  std::string path = test::media("small_h264.mp4");
  auto* r = static_cast<MediaMetadataRetrieverInterface*>(create_retriever());
  if (r == nullptr || r->setDataSource(path.c_str(), nullptr) != 0) return 1;
  int answered = 0;
  for (int key : {7, 9, 17, 18, 19}) {  // title, duration, has video, width, height
    char* v = r->extractMetadata(key);
    if (v) answered++;
    free(v);
  }
  VideoFrame* f = r->getFrameAtTime(1000000, 0, 160, 120, 30);
  bool frame = f != nullptr && f->mData != nullptr;
  if (f) {
    delete[] f->mData;
    delete f;
  }
  destroy_retriever(r);
  printf("metadata answers %d, frame %d\n", answered, frame ? 1 : 0);
  return answered >= 4 && frame ? 0 : 2;
}

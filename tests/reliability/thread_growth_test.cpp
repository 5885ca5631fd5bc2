// Threads do not grow with retrievers: 200 live retrievers that each returned a
// 1080p frame (large enough for the scaler's own threads) run as many threads,
// within four, as one does.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <vector>

#include "probe/video_frame.h"
#include "retriever/media_metadata_retriever.h"
#include "tests/common/test_support.h"

namespace {

using kvplayer::MediaMetadataRetrieverInterface;

// A retriever that returned a 320x180 frame of the clip; null on failure.
MediaMetadataRetrieverInterface* retrieverWithFrame(const std::string& path) {
  auto* r = static_cast<MediaMetadataRetrieverInterface*>(create_retriever());
  kvplayer::VideoFrame* f =
      r->setDataSource(path.c_str(), nullptr) == 0 ? r->getFrameAtTime(0, 0, 320, 180, 30) : nullptr;
  if (f == nullptr) {
    destroy_retriever(r);
    return nullptr;
  }
  delete[] f->mData;
  delete f;
  return r;
}

TEST(ThreadGrowth, FlatFromOneToTwoHundredRetrievers) {
  const std::string clip = test::media("flt_1080.mp4");
  std::vector<MediaMetadataRetrieverInterface*> live;
  live.push_back(retrieverWithFrame(clip));
  ASSERT_NE(live.back(), nullptr);
  const int one = test::threadCount();
  while (live.size() < 200) {
    live.push_back(retrieverWithFrame(clip));
    ASSERT_NE(live.back(), nullptr) << live.size();
  }
  const int many = test::threadCount();
  printf("threads: %d with one retriever, %d with 200\n", one, many);
  EXPECT_GT(one, 0);
  EXPECT_LE(abs(many - one), 4);
  for (MediaMetadataRetrieverInterface* r : live) destroy_retriever(r);
}

}  // namespace

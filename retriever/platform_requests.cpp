// KvPlayerMetadataRetriever: frames under the platform's contract (time 0 is
// the first frame, null for no picture) and frames by their place in display
// order, from an index of the video track's packet times.

#include <algorithm>
#include <new>

extern "C" {
#include <libavutil/avutil.h>
}

#include "convert/rgb_writer.h"
#include "decoder/frame_index.h"
#include "decoder/streamdecoder.h"
#include "platform/deadline.h"
#include "probe/kv_thumbnail_int.h"
#include "retriever/kv_player_metadata_retriever.h"
#include "retriever/retriever_log.h"
#include "thumbnailer/video_thumbnailer.h"

namespace kvplayer {

namespace {

constexpr int kOptionClosestSync = 2;
constexpr int kOptionClosest = 3;
// Frames an index holds at most (a day at 60 frames a second is 5.2 million).
constexpr size_t kMaxIndexedFrames = 8u << 20;

// The image's picture handed over to a new VideoFrame (no copy: the image
// no longer refers to it); null when there is none.
VideoFrame* frameOf(image_data_struct* image) {
  if (image == nullptr || image->data == nullptr || image->size < 1 || image->width < 1 || image->height < 1)
    return nullptr;
  VideoFrame* f = new (std::nothrow) VideoFrame{};
  if (f == nullptr) return nullptr;
  f->mWidth = f->mDisplayWidth = static_cast<uint32_t>(image->width);
  f->mHeight = f->mDisplayHeight = static_cast<uint32_t>(image->height);
  f->mSize = static_cast<uint32_t>(image->size);
  f->mData = image->data;
  image->data = image->buffer = nullptr;
  image->size = image->buffer_size = 0;
  return f;
}

}  // namespace

VideoFrame* KvPlayerMetadataRetriever::platformFrame(const FrameRequest& request) {
  KVR_RETURN_IF(mThumbnail->amthumbnail_frames_too_large(), nullptr,
                "getFrameAtTime: the source's frames are above the frame size cap, refused");
  int index = -1;
  mThumbnail->amthumbnail_get_video_index(&index);
  VideoThumbnailer* service = mThumbnail->thumbnailer();
  KVR_RETURN_IF(index < 0 || service == nullptr, nullptr,
                "getFrameAtTime: the source has no video, no picture");
  image_data_struct* image = VideoThumbnailer::CreateImageData();
  KVR_RETURN_IF(image == nullptr, nullptr, "getFrameAtTime: no memory for the picture");
  // The frame service's own entry would give time 0 its default: the request goes to its core.
  int64_t r = service->getOneFrameAtTime(image, request);
  VideoFrame* frame = r == 0 ? frameOf(image) : nullptr;
  VideoThumbnailer::DestroyImageData(image);
  if (frame == nullptr)
    KVR_LOGE("getFrameAtTime: no frame at %lld us (option %d), no picture", (long long)request.timeUs,
             request.option);
  return frame;
}

VideoFrame* KvPlayerMetadataRetriever::getPlatformFrame(int64_t timeUs, int option, int width, int height) {
  const CallScope call(mCalls);
  KVR_LOGV("getPlatformFrame:%lld us option: %d, %d*%d", (long long)timeUs, option, width, height);
  KVR_RETURN_IF(mThumbnail == nullptr, nullptr, "Client is not crated !\n");
  KVR_RETURN_IF(option < 0 || option > kOptionClosest, nullptr, "getFrameAtTime: option %d refused", option);
  KVR_RETURN_IF(width < 0 || height < 0, nullptr, "getFrameAtTime: size %d*%d refused", width, height);
  if (!OpenVideo(true)) return nullptr;
  int64_t d = 0;
  mThumbnail->amthumbnail_get_duration(&d);
  if (d >= 1 && timeUs > d) timeUs = d;
  // Only a negative time asks for a representative frame (its option ignored: the
  // key frame nearest the engine's choice); 0 is the first frame.
  if (timeUs < 0) {
    timeUs = defaultFrameTime(timeUs, d);
    option = kOptionClosestSync;
  }
  FrameRequest request;
  request.timeUs = timeUs < 0 ? 0 : timeUs;
  request.option = option;
  request.width = width;
  request.height = height;
  request.exact = option == kOptionClosest;
  return platformFrame(request);
}

bool KvPlayerMetadataRetriever::loadFrameTimes() {
  int index = -1;
  mThumbnail->amthumbnail_get_video_index(&index);
  VideoThumbnailer* service = mThumbnail->thumbnailer();
  StreamDecoder* decoder = service != nullptr ? service->decoder() : nullptr;
  if (index < 0 || decoder == nullptr) return false;
  if (mFrameTimesTrack == index) return !mFrameTimes.empty();
  mFrameTimes.clear();
  mFrameTimesTrack = index;
  std::vector<PacketTime> ticks;
  if (scanPacketTimes(mDataSource, mHeaders, index, deadlineFor(kFrameTimeoutProperty), &mAbort,
                      kMaxIndexedFrames, &ticks) != 0) {
    KVR_LOGE("frame index: the video track's packets could not be read to the end");
    return false;
  }
  // Packets come in decoding order; display order is the order of their times.
  std::sort(ticks.begin(), ticks.end(), [](PacketTime a, PacketTime b) { return a.ts < b.ts; });
  ticks.erase(
      std::unique(ticks.begin(), ticks.end(), [](PacketTime a, PacketTime b) { return a.ts == b.ts; }),
      ticks.end());
  mFrameTimes.reserve(ticks.size());
  for (PacketTime t : ticks) {
    int64_t us = decoder->getTime(t.ts);
    if (us != AV_NOPTS_VALUE) mFrameTimes.push_back(PacketTime{us});
  }
  return !mFrameTimes.empty();
}

int KvPlayerMetadataRetriever::frameCount() {
  const CallScope call(mCalls);
  KVR_RETURN_IF(mThumbnail == nullptr, -1, "Client is not crated !\n");
  if (!OpenVideo(true)) return -1;
  if (!loadFrameTimes()) return -1;
  return mFrameTimes.size() > 0x7fffffff ? 0x7fffffff : static_cast<int>(mFrameTimes.size());
}

VideoFrame* KvPlayerMetadataRetriever::getFrameAtIndex(int index) {
  const CallScope call(mCalls);
  KVR_LOGV("getFrameAtIndex:%d", index);
  KVR_RETURN_IF(mThumbnail == nullptr, nullptr, "Client is not crated !\n");
  if (!OpenVideo(true)) return nullptr;
  KVR_RETURN_IF(!loadFrameTimes(), nullptr, "getFrameAtIndex: the source has no indexed video frames");
  KVR_RETURN_IF(index < 0 || static_cast<size_t>(index) >= mFrameTimes.size(), nullptr,
                "getFrameAtIndex: frame %d refused, the video has %zu", index, mFrameTimes.size());
  FrameRequest request;
  request.timeUs = mFrameTimes[static_cast<size_t>(index)].ts;
  request.option = kOptionClosest;
  request.exact = true;
  return platformFrame(request);
}

}  // namespace kvplayer

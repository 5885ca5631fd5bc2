// KvPlayerMetadataRetriever: frame, seek-bar, tag-frame, snapshot and preview
// requests. Each checks the retriever's state in a fixed order, opens the probe
// when it gets that far, checks the time against the duration and hands the
// request to the probe as the one record that travels the rest of the way
// (platform/frame_request.h).
#include <stdlib.h>

#include "platform/deadline.h"
#include "probe/kv_thumbnail_int.h"
#include "retriever/kv_player_metadata_retriever.h"
#include "retriever/retriever_log.h"

namespace kvplayer {

namespace {

// Turns a caller's picture request into probe calls and returns the picture, a status or the
// probe's number. Apart from getFrameAtTime and isSupportGetFrame, the calls need the exact seek
// mode, so setFrameParam has to come first; preview and predecode also need a window from
// setSurface. OpenVideo takes mLock and releases it before the decoding starts, which lets
// pauseDecoder and startDecoder reach the probe while a request is waiting. The CallScope at the
// top of every method makes the destructor wait for it.
constexpr int kFormatBGRA = 30;
constexpr int kFormatRGB565 = 44;

// Non-negative and not past a known duration (a duration below 1 is unknown).
bool timeInRange(KvThumbnailInt* probe, int64_t timeUs) {
  // With a duration of 5000000, time 5000000 passes and 5000001 is refused; with the duration left
  // at 0, every non-negative time passes. The probe must be open by now, since the duration comes
  // from its source.
  if (timeUs < 0) return false;
  int64_t d = 0;
  probe->amthumbnail_get_duration(&d);
  return d < 1 || timeUs <= d;
}

// The record of a request of `kind` for the frame at `timeUs`, in a width x height box.
FrameRequest requestOf(FrameKind kind, int64_t timeUs, int width = 0, int height = 0) {
  // Only the fields common to all kinds are set here. getFrameAtTime adds the option,
  // saveSnapshotFrameAtTime the path and position; preview and predecode leave the box at 0 x 0.
  FrameRequest request;
  request.kind = kind;
  request.timeUs = timeUs;
  request.width = width;
  request.height = height;
  return request;
}

}  // namespace

// Works in any seek mode and corrects a time instead of refusing it. The caller owns the returned
// frame and its pixels; null means that the open, the size check or the final read failed.
VideoFrame* KvPlayerMetadataRetriever::getFrameAtTime(int64_t timeUs, int option, int width, int height,
                                                      int format) {
  const CallScope call(mCalls);
  const CallDeadline deadline(kFrameTimeoutProperty);
  KVR_LOGV("getFrameAtTime:%lld us option: %d, %d*%d, format:%d", (long long)timeUs, option, width, height,
           format);
  // Anything but 30 becomes 44, so a format of 1 is stored as 44. It is stored before OpenVideo
  // because a fresh open passes mFormat to the probe.
  format = format == kFormatBGRA ? kFormatBGRA : kFormatRGB565;
  mFormat = format;
  KVR_RETURN_IF(mThumbnail == nullptr, nullptr, "Client is not crated !\n");
  KVR_LOGV("thumbnail_decoder isOpened: %d, format : %d", mOpened, format);
  if (!OpenVideo(true)) return nullptr;
  // Can only be asked once the probe is open, and comes before extraction so that an oversized
  // source costs no decoding.
  KVR_RETURN_IF(mThumbnail->amthumbnail_frames_too_large(), nullptr,
                "getFrameAtTime: the source's frames are above the frame size cap, refused");

  // The time gets its default here, once, for every layer below. A time past
  // a known duration is the duration's.
  int64_t d = 0;
  // The clamp runs before the default is chosen: with a duration of 8000000, a request for 9000000
  // goes on as 8000000. With an unknown duration the time is passed on as given. A negative time
  // is not refused here, it reaches defaultFrameTime.
  mThumbnail->amthumbnail_get_duration(&d);
  if (d >= 1 && timeUs > d) timeUs = d;
  timeUs = defaultFrameTime(timeUs, d);
  FrameRequest request = requestOf(FrameKind::kSingle, timeUs, width, height);
  request.option = option;
  KVR_LOGV("start  extract video frame, time:%lld \n", (long long)timeUs);
  // An extraction error is only logged. Whether the caller gets a frame is decided by
  // amthumbnail_read_frame below, so a picture can be returned even when err is not 0.
  int err = mThumbnail->amthumbnail_extract_video_frame(request);
  KVR_LOGV("extract video frame  return err %d \n", err);
  if (err != 0) KVR_LOGV("Thumbnail decode frame failed, give a default pic!\n");

  // Starts with a null mData so that the failure path can use delete[] whether or not the read
  // allocated pixels.
  VideoFrame* frame = new VideoFrame{0, 0, 0, 0, 0, nullptr, 0};
  if (mThumbnail->amthumbnail_read_frame(frame) == 0) return frame;
  KVR_LOGE("Thumbnail read frame failed!\n");
  delete[] frame->mData;
  delete frame;
  return nullptr;
}

// Does not open the probe: without an open one there is no decoder to start, and the result is -1.
// It may run on another thread than the request that is waiting.
int KvPlayerMetadataRetriever::startDecoder() {
  const CallScope call(mCalls);
  KVR_LOGV("startDecoder");
  KVR_RETURN_IF(mThumbnail == nullptr, -1, "Client is not crated !\n");
  KVR_RETURN_IF(mSeekMode != METADATA_SEEK_TYPE_EXACT, -1,
                "startDecoder: seekMode isn't METADATA_SEEK_TYPE_EXACT");
  // The open flag is tested and the probe called under one lock, so the probe cannot be closed in
  // between. The flag is copied because KVR_RETURN_IF leaves the function and must not do so with
  // mLock held.
  pthread_mutex_lock(&mLock);
  const bool opened = mOpened;
  if (opened) mThumbnail->amthumbnail_start_decoder();
  pthread_mutex_unlock(&mLock);
  KVR_RETURN_IF(!opened, -1, "startDecoder: mOpened:%d", opened);
  return 0;
}

// Counterpart of startDecoder with the same locking and the same results; it too fails with -1
// rather than opening a closed probe.
int KvPlayerMetadataRetriever::pauseDecoder() {
  const CallScope call(mCalls);
  KVR_LOGV("pauseDecoder");
  KVR_RETURN_IF(mThumbnail == nullptr, -1, "Client is not crated !\n");
  KVR_RETURN_IF(mSeekMode != METADATA_SEEK_TYPE_EXACT, -1,
                "pauseDecoder: seekMode isn't METADATA_SEEK_TYPE_EXACT");
  pthread_mutex_lock(&mLock);
  const bool opened = mOpened;
  if (opened) mThumbnail->amthumbnail_pause_decoder();
  pthread_mutex_unlock(&mLock);
  KVR_RETURN_IF(!opened, -1, "pauseDecoder: mOpened:%d", opened);
  return 0;
}

// Only records the window; the probe receives it in the next showPreviewFrameAtTime. Null is the
// exception and acts at once, closing the probe, which a later request opens again through
// OpenVideo.
int KvPlayerMetadataRetriever::setSurface(void* window) {
  const CallScope call(mCalls);
  KVR_LOGV("setSurface: %p", window);
  KVR_RETURN_IF(mThumbnail == nullptr, -1, "setSurface: Client is not crated !\n");
  KVR_RETURN_IF_V(mSeekMode != METADATA_SEEK_TYPE_EXACT, -1,
                  "setSurface: seekMode isn't METADATA_SEEK_TYPE_EXACT");
  if (window == nullptr) {
    KVR_LOGV("setSurface: surface is null, close thumbnail!");
    pthread_mutex_lock(&mLock);
    if (mOpened) {
      mThumbnail->amthumbnail_decoder_close();
      mOpened = false;
    }
    pthread_mutex_unlock(&mLock);
    mNativeWindow = nullptr;
    return 0;
  }
  // Passing the same window twice leaves mSurfaceChanged as it is, so a change still waiting for
  // its preview is not lost. After a null window, the same pointer counts as new because
  // mNativeWindow was cleared.
  if (window == mNativeWindow) {
    KVR_LOGV("setSurface: surface is already in use!");
    return 0;
  }
  KVR_LOGV("setSurface: surface changed!");
  mNativeWindow = window;
  mSurfaceChanged = true;
  return 0;
}

// The picture goes into the caller's record. Sizes and frameNum are checked before OpenVideo, so a
// malformed request never causes an open; the time has to wait until the duration can be read.
int64_t KvPlayerMetadataRetriever::getSeekBarFrameAtTime(VideoFrame* frame, int64_t timeUs, int width,
                                                         int height, int frameNum) {
  const CallScope call(mCalls);
  const CallDeadline deadline(kFrameTimeoutProperty);
  KVR_LOGV("getSeekBarFrameAtTime:%lld us, width*height:%d*%d, frameNum:%d", (long long)timeUs, width, height,
           frameNum);
  KVR_RETURN_IF(mThumbnail == nullptr, -1, "Client is not crated !\n");
  KVR_RETURN_IF(mSeekMode != METADATA_SEEK_TYPE_EXACT, -1,
                "getSeekBarFrameAtTime: seekMode isn't METADATA_SEEK_TYPE_EXACT");
  KVR_RETURN_IF(width < 1 || height < 1, -1, "getSeekBarFrameAtTime: error size:%d*%d.", width, height);
  KVR_RETURN_IF(frameNum < 1, -1, "getSeekBarFrameAtTime: frameNum:%d error.", frameNum);
  if (!OpenVideo(true)) return -1;
  KVR_RETURN_IF(!timeInRange(mThumbnail, timeUs), -1, "getSeekBarFrameAtTime: timeUs:%lld error.",
                (long long)timeUs);
  int64_t r =
      mThumbnail->amthumbnail_get_seekbar_frame(frame, requestOf(FrameKind::kSeekBar, timeUs, width, height));
  // Folds every negative probe result into -1; zero and above go back unchanged.
  if (r < 0) {
    KVR_LOGE("Thumbnail get frame failed!\n");
    return -1;
  }
  return r;
}

// Draws to the window instead of filling a record, and returns the probe's result as it is,
// negative values included.
int64_t KvPlayerMetadataRetriever::showPreviewFrameAtTime(int64_t timeUs) {
  const CallScope call(mCalls);
  const CallDeadline deadline(kFrameTimeoutProperty);
  KVR_LOGV("showPreviewFrameAtTime:%lld us", (long long)timeUs);
  KVR_RETURN_IF(mThumbnail == nullptr, -1, "showPreviewFrameAtTime: Client is not crated !");
  KVR_RETURN_IF_V(mSeekMode != METADATA_SEEK_TYPE_EXACT, -1,
                  "showPreviewFrameAtTime: seekMode isn't METADATA_SEEK_TYPE_EXACT");
  KVR_RETURN_IF(mNativeWindow == nullptr, -1, "showPreviewFrameAtTime: mNativeWindow is null");
  if (!OpenVideo(true)) return -1;
  // Negative times are refused but late ones are pulled back: with a duration of 10000000, a
  // request for 12000000 shows the frame for 10000000. The other exact-mode requests refuse such a
  // time through timeInRange.
  KVR_RETURN_IF(timeUs < 0, -1, "showPreviewFrameAtTime: timeUs:%lld error.", (long long)timeUs);
  int64_t d = 0;
  mThumbnail->amthumbnail_get_duration(&d);
  if (d >= 1 && timeUs > d) {
    KVR_LOGE("showPreviewFrameAtTime: timeUs:%lld   nTotalTime %lld.", (long long)timeUs, (long long)d);
    timeUs = d;
  }
  // The window is handed over here, after OpenVideo, because the probe must be open by then.
  // Clearing the flag keeps later previews from setting the same window again.
  if (mSurfaceChanged && mNativeWindow != nullptr) {
    mThumbnail->amthumbnail_set_surface(mNativeWindow);
    mSurfaceChanged = false;
  }
  return mThumbnail->amthumbnail_show_preview_frame(requestOf(FrameKind::kPreview, timeUs));
}

// Asks the probe to work ahead for a time without returning a picture. A time past a known
// duration is an error here, not clamped as in the preview.
int KvPlayerMetadataRetriever::setDecoderWork(int64_t timeUs) {
  const CallScope call(mCalls);
  KVR_LOGV("setDecoderWork:%lld us", (long long)timeUs);
  KVR_RETURN_IF(mThumbnail == nullptr, -1, "setDecoderWork: Client is not crated !");
  KVR_RETURN_IF_V(mSeekMode != METADATA_SEEK_TYPE_EXACT, -1,
                  "setDecoderWork: seekMode isn't METADATA_SEEK_TYPE_EXACT");
  KVR_RETURN_IF(mNativeWindow == nullptr, -1, "setDecoderWork: mNativeWindow is null");
  if (!OpenVideo(true)) return -1;
  KVR_RETURN_IF(!timeInRange(mThumbnail, timeUs), -1, "setDecoderWork: timeUs:%lld error.",
                (long long)timeUs);
  return mThumbnail->amthumbnail_set_decoder_work(requestOf(FrameKind::kPredecode, timeUs));
}

int64_t KvPlayerMetadataRetriever::getVideoTagFrameAtTime(VideoFrame* frame, int64_t timeUs, int width,
                                                          int height) {
  const CallScope call(mCalls);
  const CallDeadline deadline(kFrameTimeoutProperty);
  KVR_LOGV("getVideoTagFrameAtTime:%lld us, width*height:%d*%d", (long long)timeUs, width, height);
  KVR_RETURN_IF(mThumbnail == nullptr, -1, "Client is not crated !\n");
  KVR_RETURN_IF(mSeekMode != METADATA_SEEK_TYPE_EXACT, -1,
                "getVideoTagFrameAtTime: seekMode isn't METADATA_SEEK_TYPE_EXACT");
  KVR_RETURN_IF(width < 1 || height < 1, -1, "getVideoTagFrameAtTime: error size:%d*%d.", width, height);
  // With false, an open probe stays on its current track even if setVideoTrack has since chosen
  // another; a closed one still opens with mVideoTrack.
  if (!OpenVideo(false)) return -1;
  KVR_RETURN_IF(!timeInRange(mThumbnail, timeUs), -1, "getVideoTagFrameAtTime: timeUs:%lld error.",
                (long long)timeUs);
  int64_t r =
      mThumbnail->amthumbnail_get_videotag_frame(frame, requestOf(FrameKind::kTag, timeUs, width, height));
  if (r < 0) {
    KVR_LOGE("Thumbnail get frame failed!\n");
    return -1;
  }
  return r;
}

// Writes no record for the caller: the destination path and the position travel inside the
// request. All arguments are checked before the source is opened.
int64_t KvPlayerMetadataRetriever::saveSnapshotFrameAtTime(const char* path, int64_t timeUs, int x, int y,
                                                           int width, int height) {
  const CallScope call(mCalls);
  const CallDeadline deadline(kFrameTimeoutProperty);
  KVR_LOGV("saveSnapshotFrameAtTime: path:%s, %lldus, x*y:%d*%d, width*height:%d*%d", path ? path : "(null)",
           (long long)timeUs, x, y, width, height);
  KVR_RETURN_IF(mThumbnail == nullptr, -1, "Client is not crated !\n");
  KVR_RETURN_IF(mSeekMode != METADATA_SEEK_TYPE_EXACT, -1,
                "saveSnapshotFrameAtTime: seekMode isn't METADATA_SEEK_TYPE_EXACT");
  KVR_RETURN_IF(path == nullptr, -1, "saveSnapshotFrameAtTime: file path is null.");
  // Position 0, 0 is valid, while a width or height of 0 is not.
  KVR_RETURN_IF(x < 0 || y < 0, -1, "saveSnapshotFrameAtTime: error position:%d*%d.", x, y);
  KVR_RETURN_IF(width < 1 || height < 1, -1, "saveSnapshotFrameAtTime: error size:%d*%d.", width, height);
  if (!OpenVideo(false)) return -1;
  KVR_RETURN_IF(!timeInRange(mThumbnail, timeUs), -1, "saveSnapshotFrameAtTime: timeUs:%lld error.",
                (long long)timeUs);
  // Here width and height belong with x and y, which requestOf does not take and which are
  // therefore added afterwards.
  FrameRequest request = requestOf(FrameKind::kSnapshot, timeUs, width, height);
  request.path = path;
  request.x = x;
  request.y = y;
  int64_t r = mThumbnail->amthumbnail_save_snapshot_frame(request);
  if (r < 0) {
    KVR_LOGE("Thumbnail get frame failed!\n");
    return -1;
  }
  return r;
}

// Answers 0 for every failure, not -1, so a caller testing for non-zero does not take a failed
// open for support. It can open the source, and so may take as long as an open does.
int KvPlayerMetadataRetriever::isSupportGetFrame() {
  const CallScope call(mCalls);
  KVR_LOGV("isSupportGetFrame");
  KVR_RETURN_IF(mThumbnail == nullptr, 0, "isSupportGetFrame: Client is not crated !");
  if (!OpenVideo(true)) return 0;
  return mThumbnail->amthumbnail_issupport_get_frame();
}

}  // namespace kvplayer

// KvThumbnailInt: the media probe behind a retriever.
//
// Opens a source through its VideoThumbnailer (which owns the StreamDecoder)
// and answers stream facts, tags and per-track values straight from FFmpeg's
// structures, extracts frames into its kept image and hands that picture over
// as a VideoFrame, and passes seek-bar, tag, preview, pre-decoding, snapshot,
// surface and decoder-control requests on to the thumbnailer.
//
// Threads: no locks; the retriever serialises open and close. Queries are
// meant between a successful amthumbnail_decoder_open and the next close.
//
// Ownership: owns the thumbnailer (from the first open, even a failed one, to
// close), the kept image and the path copy; borrows the decoder's demuxer and
// codec contexts. Tag values and cover bytes are borrowed from FFmpeg and stay
// valid until close; track-value texts are new and released by the caller with free.
#pragma once

#include <stdint.h>

#include <atomic>
#include <string>

extern "C" {
#include <libavcodec/codec_id.h>
}

#include "platform/frame_request.h"
#include "probe/video_frame.h"

struct AVCodecContext;
struct AVFormatContext;

namespace kvplayer {

class VideoThumbnailer;
struct image_data_struct;

// Name of `profile` for codec `id` from the profile tables, or null.
const char* get_profile_name(AVCodecID id, int profile);

// Facts the platform's retriever reports under its own keys, in its own terms;
// -1 or empty where the source does not tell.
struct PlatformFacts {
  std::string mimeType;          // the container's MIME type ("video/mp4", "audio/mpeg"...)
  std::string videoCodecMime;    // the video codec's ("video/avc", "video/hevc"...)
  int64_t videoFrameCount = -1;  // frames the container counts for the video stream
  int colorStandard = -1;        // 1 BT.709, 2 BT.601 PAL, 4 BT.601 NTSC, 6 BT.2020
  int colorTransfer = -1;        // 1 linear, 3 SDR video, 6 ST 2084, 7 HLG
  int colorRange = -1;           // 1 full, 2 limited
  int sampleRate = -1;           // of the first audio stream
  int bitsPerSample = -1;        // of the first audio stream, where its codec has a sample depth
};

class KvThumbnailInt {
 public:
  KvThumbnailInt();
  ~KvThumbnailInt();
  KvThumbnailInt(const KvThumbnailInt&) = delete;
  KvThumbnailInt& operator=(const KvThumbnailInt&) = delete;

  // --- open, close, stream facts ---
  int amthumbnail_decoder_open(const char* path, bool flag, int videoTrack);
  int amthumbnail_decoder_close();
  // Request headers for http(s) sources, used by the next open.
  void amthumbnail_set_headers(const std::string& headers) { mHeaders = headers; }
  // Once *flag is set, blocked reads of the source give up; handed to every thumbnailer made.
  void amthumbnail_set_abort_flag(const std::atomic<bool>* flag) { mAbort = flag; }
  void amthumbnail_get_video_size(int* width, int* height);
  // Size of the picture as shown: the coded width stretched by the sample aspect
  // ratio, then turned for a display matrix turning it a quarter; -1 x -1
  // without video. An implausible aspect ratio (beyond 10:1 either way) or a
  // matrix that is no rotation (a flip) is logged once per call and ignored.
  void amthumbnail_get_display_size(int* width, int* height);
  // The platform's facts of the source (see PlatformFacts).
  void amthumbnail_get_platform_facts(PlatformFacts* facts);
  void amthumbnail_get_duration(int64_t* duration);
  void amthumbnail_get_video_duration(int64_t* duration);
  void amthumbnail_get_bitrate(int64_t* bitrate);
  // The video's frame rate, 0 when the source states none (see probeVideoFps).
  void amthumbnail_get_fps(float* fps);
  void amthumbnail_get_video_rotation(int* rotation);
  int amthumbnail_read_video_hdr_info();
  // Stream counts by type; cover pictures are counted apart from video, in `pictures`.
  int amthumbnail_get_tracks_info(int* video, int* audio, int* subtitle, int* pictures = nullptr);
  int amthumbnail_get_track_type(int track);
  int amthumbnail_get_video_index(int* index);
  void amthumbnail_set_format(int format);

  // --- tags and track values ---
  // Container tag by name (whole key, any case). "location" falls back on the
  // QuickTime key com.apple.quicktime.location.ISO6709; both lose a trailing '/'.
  // Song information (title, artist, album...) an Ogg container lacks is its
  // main stream's comment: the video's, else the first audio stream's.
  int amthumbnail_get_key_metadata(const char* name, const char** value);
  // "cover_pic": the cover, an attached picture (the first naming itself the
  // front cover, else the first), passing over, with a log line each, pictures
  // without data or whose bytes are no picture. Other names: 1 when a tag begins so.
  int amthumbnail_get_key_data(const char* name, const void** data, int* size);
  // One value of stream `track` by key (7 title, 18/19 size, 20 bit rate, 50
  // the video's rate, known and asked of no cover picture, 100 sample rate,
  // 101 channels, 102 language, 103 codec, 104 profile: its name, else its
  // number when known); *out stays null when there is none.
  int amthumbnail_get_track_metadata(int track, int key, char** out);

  // --- frames ---
  // Frame requests come as the retriever's record (platform/frame_request.h),
  // the time already given its default.
  // A single frame into the kept image, which amthumbnail_read_frame copies out.
  int amthumbnail_extract_video_frame(const FrameRequest& request);
  // The kept picture handed over to `frame` (no copy: the probe keeps it no
  // longer), or a black 640x480 default when there is none.
  int amthumbnail_read_frame(VideoFrame* frame);
  // A seek-bar or tag picture straight into `frame`.
  int64_t amthumbnail_get_seekbar_frame(VideoFrame* frame, const FrameRequest& request);
  int64_t amthumbnail_get_videotag_frame(VideoFrame* frame, const FrameRequest& request);
  int64_t amthumbnail_show_preview_frame(const FrameRequest& request);
  int amthumbnail_set_decoder_work(const FrameRequest& request);
  // The rectangle's size is clamped to the video's before it is passed on.
  int64_t amthumbnail_save_snapshot_frame(const FrameRequest& request);
  void amthumbnail_start_decoder();
  int amthumbnail_pause_decoder();
  int amthumbnail_set_surface(void* window);
  int amthumbnail_issupport_get_frame();
  // True when the source's frames are above the decoded frame cap (frames refused, metadata kept).
  bool amthumbnail_frames_too_large();

  // Test access.
  bool isNetwork() const { return mIsNetwork; }
  int pixFormat() const { return mPixFormat; }
  VideoThumbnailer* thumbnailer() { return mThumbnailer; }
  // Box the last snapshot request passed on to the thumbnailer, after clamping.
  void lastSnapshotBox(int* width, int* height) const {
    *width = mLastSnapshotWidth;
    *height = mLastSnapshotHeight;
  }

 private:
  int32_t mPixFormat = 30;
  AVFormatContext* mFormatCtx = nullptr;
  AVCodecContext* mCodecCtx = nullptr;
  int32_t mVideoIndex = -1;
  VideoThumbnailer* mThumbnailer = nullptr;
  image_data_struct* mImageData = nullptr;
  char* mPath = nullptr;
  bool mIsNetwork = false;
  std::string mHeaders;
  const std::atomic<bool>* mAbort = nullptr;
  int32_t mLastSnapshotWidth = 0;
  int32_t mLastSnapshotHeight = 0;
};

}  // namespace kvplayer

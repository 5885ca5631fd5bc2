// KvPlayerMetadataRetriever: the metadata catalogue. Container-level values come
// from a cache built once per source from the tag table and the probe's stream
// facts; per-track values, the track count and track types come from the probe.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "platform/deadline.h"
#include "probe/kv_thumbnail_int.h"
#include "retriever/kv_player_metadata_retriever.h"
#include "retriever/retriever_log.h"

namespace kvplayer {

namespace {

struct MetadataKey {
  const char* tag;
  int32_t code;
};

// Walked in this order; a later entry with the same code replaces an earlier one.
const MetadataKey kMetadataKeys[] = {
    {"title", 7},
    {"artist", 2},
    {"author", 3},
    {"album", 1},
    {"genre", 6},
    {"album_artist", 13},
    {"track", 0},
    {"disc", 14},
    {"composer", 4},
    {"creation_time", 5},
    {"location", 23},
    {"rotate", 24},
    {"tracknumber", 0},
    {"discnumber", 14},
    {"year", 8},
    {"duration", 9},
    {"video_duration", 60},
    {"writer", 11},
    {"compilation", 15},
    {"isdrm", 22},
    {"width", 18},
    {"height", 19},
    {"com.kelvra.capture_framerate", 25},
    {"com.kelvra.capture_origin_track", 26},
    {"video.real.fps", 50},
    {"video_track", 51},
    {"video_hdr", 52},
    {"com.kelvra.support_subtitle", 53},
    {"com.kelvra.support_tags", 54},
    {"com.android.version", 55},
    {"com.android.manufacturer", 56},
    {"com.android.model", 57},
    {"com.kelvra.record_log", 58},
    {"com.kelvra.record_kvmovie", 59},
    {"sample_rate", 100},
    {"channels", 101},
    {"language", 102},
    {"codec_name", 103},
    {"profile", 104},
};
static_assert(sizeof(kMetadataKeys) / sizeof(kMetadataKeys[0]) == 39, "the tag table has 39 entries");

constexpr int kCodeHasAudio = 16;
constexpr int kCodeHasVideo = 17;
constexpr int kCodeVideoWidth = 18;
constexpr int kCodeVideoHeight = 19;
constexpr int kCodeDuration = 9;
constexpr int kCodeBitrate = 20;
constexpr int kCodeFrameRate = 50;
constexpr int kCodeVideoTrackCount = 51;
constexpr int kCodeVideoDuration = 60;
// The picture's size as shown (sample aspect ratio and rotation applied).
constexpr int kCodeDisplayWidth = 61;
constexpr int kCodeDisplayHeight = 62;
// Keys of the platform's retriever, in its terms.
constexpr int kCodeNumTracks = 10;
constexpr int kCodeMimeType = 12;
constexpr int kCodeVideoFrameCount = 32;
constexpr int kCodeColorStandard = 35;
constexpr int kCodeColorTransfer = 36;
constexpr int kCodeColorRange = 37;
constexpr int kCodeSampleRate = 38;
constexpr int kCodeBitsPerSample = 39;
constexpr int kCodeVideoCodecMime = 40;

// Microseconds to milliseconds, rounded half up for non-negative values.
// Rounded to the nearest millisecond; saturated at the top (no addition overflows).
long long toMs(int64_t us) {
  return (long long)(us > INT64_MAX - 500 ? INT64_MAX / 1000 : (us + 500) / 1000);
}

}  // namespace

void KvPlayerMetadataRetriever::parseMetaData() {
  if (!OpenVideo(false)) return;
  KvThumbnailInt* probe = mThumbnail;
  int video = 0, audio = 0, subtitle = 0;
  probe->amthumbnail_get_tracks_info(&video, &audio, &subtitle);

  for (const MetadataKey& k : kMetadataKeys) {
    // Rotation and HDR are facts of a video stream: a source without one (a
    // cover picture is none) has neither.
    const bool videoFact = strncmp(k.tag, "rotate", 6) == 0 || strncmp(k.tag, "video_hdr", 9) == 0;
    if (videoFact && video == 0) continue;
    if (strncmp(k.tag, "rotate", 6) == 0) {
      int rotation = 0;
      probe->amthumbnail_get_video_rotation(&rotation);
      mMetadata.add(k.code, android::String8::format("%d", rotation));
    } else if (strncmp(k.tag, "video_hdr", 9) == 0) {
      mMetadata.add(k.code, android::String8(probe->amthumbnail_read_video_hdr_info() == 1 ? "1" : "0"));
    } else {
      const char* value = nullptr;
      if (probe->amthumbnail_get_key_metadata(k.tag, &value) != 0 && value != nullptr) {
        mMetadata.add(k.code, android::String8(value));
      }
    }
  }

  if (video > 0) {
    mMetadata.add(kCodeHasVideo, android::String8("yes"));
    mMetadata.add(kCodeVideoTrackCount, android::String8::format("%d", video));
  }
  if (audio >= 1) mMetadata.add(kCodeHasAudio, android::String8("yes"));
  // Cover pictures are no tracks for the platform.
  mMetadata.add(kCodeNumTracks, android::String8::format("%d", video + audio + subtitle));

  PlatformFacts facts;
  probe->amthumbnail_get_platform_facts(&facts);
  if (!facts.mimeType.empty()) mMetadata.add(kCodeMimeType, android::String8(facts.mimeType.c_str()));
  if (!facts.videoCodecMime.empty())
    mMetadata.add(kCodeVideoCodecMime, android::String8(facts.videoCodecMime.c_str()));
  const struct {
    int code;
    int64_t value;
  } counts[] = {{kCodeVideoFrameCount, facts.videoFrameCount}, {kCodeColorStandard, facts.colorStandard},
                {kCodeColorTransfer, facts.colorTransfer},     {kCodeColorRange, facts.colorRange},
                {kCodeSampleRate, facts.sampleRate},           {kCodeBitsPerSample, facts.bitsPerSample}};
  for (const auto& c : counts)
    if (c.value >= 0) mMetadata.add(c.code, android::String8::format("%lld", (long long)c.value));

  const void* data = nullptr;
  int size = 0;
  if (probe->amthumbnail_get_key_data("cover_pic", &data, &size) != 0 && size >= 0 &&
      (data != nullptr || size == 0)) {
    AlbumArt* art = new AlbumArt{size, nullptr};
    if (size > 0) {
      art->mData = new uint8_t[size];
      memcpy(art->mData, data, size);
    }
    if (mAlbumArt != nullptr) {
      delete[] mAlbumArt->mData;
      delete mAlbumArt;
    }
    mAlbumArt = art;
  }

  int width = 0, height = 0;
  probe->amthumbnail_get_video_size(&width, &height);
  if (width >= 1 && height >= 1) {
    mMetadata.add(kCodeVideoWidth, android::String8::format("%d", width));
    mMetadata.add(kCodeVideoHeight, android::String8::format("%d", height));
  }
  int shownWidth = 0, shownHeight = 0;
  probe->amthumbnail_get_display_size(&shownWidth, &shownHeight);
  if (shownWidth >= 1 && shownHeight >= 1) {
    mMetadata.add(kCodeDisplayWidth, android::String8::format("%d", shownWidth));
    mMetadata.add(kCodeDisplayHeight, android::String8::format("%d", shownHeight));
  }

  // A duration the source does not know (live streams, raw elementary streams,
  // standard input) is left out, as the platform does; the probe reads it as 0.
  int64_t us = 0;
  probe->amthumbnail_get_duration(&us);
  if (us > 0) mMetadata.add(kCodeDuration, android::String8::format("%lld", toMs(us)));
  us = 0;
  probe->amthumbnail_get_video_duration(&us);
  if (us > 0 && video > 0) mMetadata.add(kCodeVideoDuration, android::String8::format("%lld", toMs(us)));
  int64_t bps = 0;
  probe->amthumbnail_get_bitrate(&bps);
  mMetadata.add(kCodeBitrate, android::String8::format("%lld", (long long)bps));
  // A rate the source does not state is left out rather than made up.
  float fps = 0.0f;
  probe->amthumbnail_get_fps(&fps);
  if (fps > 0.0f && video > 0) mMetadata.add(kCodeFrameRate, android::String8::format("%f", (double)fps));
}

char* KvPlayerMetadataRetriever::extractMetadata(int key) {
  const CallScope call(mCalls);
  const CallDeadline deadline(kOpenTimeoutProperty);
  KVR_LOGV("extractMetadata(%d)", key);
  if (mThumbnail == nullptr) {
    KVR_LOGV("Client is not crated !\n");
    return nullptr;
  }
  if (!mMetadataParsed) {
    parseMetaData();
    mMetadataParsed = true;
  }
  ssize_t i = mMetadata.indexOfKey(key);
  if (i < 0) return nullptr;
  return strdup(mMetadata.valueAt(i).c_str());
}

char* KvPlayerMetadataRetriever::extractMetadata(int track, int key) {
  const CallScope call(mCalls);
  const CallDeadline deadline(kOpenTimeoutProperty);
  KVR_LOGV("extractAllMetadata(%d)", key);
  if (mThumbnail == nullptr) {
    KVR_LOGV("Client is not crated !\n");
    return nullptr;
  }
  if (!OpenVideo(false)) return nullptr;
  char* text = nullptr;
  mThumbnail->amthumbnail_get_track_metadata(track, key, &text);
  return text;
}

AlbumArt* KvPlayerMetadataRetriever::extractAlbumArt() {
  const CallScope call(mCalls);
  const CallDeadline deadline(kOpenTimeoutProperty);
  KVR_LOGV("extractAlbumArt()");
  if (mThumbnail == nullptr) {
    KVR_LOGV("Client is not crated !\n");
    return nullptr;
  }
  if (!mMetadataParsed) {
    parseMetaData();
    mMetadataParsed = true;
  }
  if (mAlbumArt == nullptr) return nullptr;
  AlbumArt* copy = new AlbumArt{mAlbumArt->mSize, nullptr};
  if (mAlbumArt->mSize != 0 && mAlbumArt->mData != nullptr) {
    copy->mData = new uint8_t[mAlbumArt->mSize];
    memcpy(copy->mData, mAlbumArt->mData, mAlbumArt->mSize);
  }
  return copy;
}

int KvPlayerMetadataRetriever::getTrackCount() {
  const CallScope call(mCalls);
  const CallDeadline deadline(kOpenTimeoutProperty);
  if (mThumbnail == nullptr) {
    KVR_LOGE("Client is not crated !\n");
    return -1;
  }
  if (!OpenVideo(false)) return -1;
  // Cover pictures are tracks too (their indices stay walkable), though not video.
  int video = 0, audio = 0, subtitle = 0, pictures = 0;
  mThumbnail->amthumbnail_get_tracks_info(&video, &audio, &subtitle, &pictures);
  return video + audio + subtitle + pictures;
}

int KvPlayerMetadataRetriever::getTrackType(int track) {
  const CallScope call(mCalls);
  const CallDeadline deadline(kOpenTimeoutProperty);
  if (!OpenVideo(false)) return -1;
  return mThumbnail->amthumbnail_get_track_type(track);
}

}  // namespace kvplayer

// Helpers shared by the probe's source files: logging with the probe's tag and
// stream look-ups on a borrowed demuxer context. Internal to probe/.
#pragma once

#include <android/log.h>

extern "C" {
#include <libavformat/avformat.h>
}

#define KV_TAG "KvThumbnail"
#define LOGV(...) __android_log_print(ANDROID_LOG_VERBOSE, KV_TAG, __VA_ARGS__)
#define LOGE(...) __android_log_print(ANDROID_LOG_ERROR, KV_TAG, __VA_ARGS__)

namespace kvplayer {

// Stream `index` of `ctx`, or null when the context is null or the index lies outside its streams.
inline AVStream* probeStream(AVFormatContext* ctx, int index) {
  if (ctx == nullptr || index < 0 || static_cast<unsigned>(index) >= ctx->nb_streams) return nullptr;
  return ctx->streams[index];
}

// True when stream `index` is a video stream and not a cover picture.
bool probeIsVideo(AVFormatContext* ctx, int index);
// Frame rate of the video stream `index`: its average rate, else its base rate
// (Ogg Theora's header rate); 0.0 when it has none (0/0, zero, negative, 1000
// and above) and without video or for a cover picture. With its log line.
float probeVideoFps(AVFormatContext* ctx, int index);

}  // namespace kvplayer

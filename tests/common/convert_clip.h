// A clip's demuxer, video stream and a codec context made from the stream's
// parameters, as a decoder holds them: the source a test hands to the
// converter (convert/), with no decoder in between. `box` is the request
// record for a picture fitted into width x height by `mode`.
// Header-only; one Clip per thread, freed with it.
#pragma once

#include <string>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}

#include "convert/convert_types.h"
#include "platform/frame_request.h"

namespace test {

struct Clip {
  AVFormatContext* fmt = nullptr;
  AVStream* stream = nullptr;
  AVCodecContext* codec = nullptr;
  Clip() = default;
  Clip(const Clip&) = delete;
  Clip& operator=(const Clip&) = delete;
  // `format`, when set, is written into the stream's parameters first (a
  // device's H.264 stream says yuv420p while its frames are NV12).
  bool open(const std::string& path, AVPixelFormat format = AV_PIX_FMT_NONE) {
    if (avformat_open_input(&fmt, path.c_str(), nullptr, nullptr) < 0) return false;
    if (avformat_find_stream_info(fmt, nullptr) < 0) return false;
    int idx = av_find_best_stream(fmt, AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
    if (idx < 0) return false;
    stream = fmt->streams[idx];
    if (format != AV_PIX_FMT_NONE) stream->codecpar->format = format;
    codec = avcodec_alloc_context3(nullptr);
    return codec && avcodec_parameters_to_context(codec, stream->codecpar) >= 0;
  }
  kvplayer::ConvertSource source() const { return kvplayer::ConvertSource{fmt, stream, codec}; }
  ~Clip() {
    avcodec_free_context(&codec);
    avformat_close_input(&fmt);
  }
};

inline kvplayer::FrameRequest box(int width, int height, int mode = 0) {
  kvplayer::FrameRequest r;
  r.width = width;
  r.height = height;
  r.scaleMode = mode;
  return r;
}

}  // namespace test

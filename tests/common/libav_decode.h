// Reference decoding with plain libav, for tests and benchmarks: a clip's video
// stream opened for decoding, and its first frames decoded on one thread
// outside the library.
// Header-only, so the benchmarks can use it without the test support library.
#pragma once

#include <string>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/frame.h>
}

namespace test {

// A clip's best video stream opened for decoding: the demuxer, the stream's
// index and its decoder on `threads` threads; `prepare`, when given, sets the
// context up before it opens. ok() is false when the clip cannot be read or
// decoded. close() (or the destructor) frees both.
class VideoInput {
 public:
  explicit VideoInput(const std::string& path, int threads = 1, void (*prepare)(AVCodecContext*) = nullptr) {
    if (avformat_open_input(&fmt, path.c_str(), nullptr, nullptr) < 0) return;
    if (avformat_find_stream_info(fmt, nullptr) < 0 ||
        (index = av_find_best_stream(fmt, AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0)) < 0)
      return;
    const AVCodec* codec = avcodec_find_decoder(fmt->streams[index]->codecpar->codec_id);
    ctx = avcodec_alloc_context3(codec);
    if (ctx == nullptr) return;
    avcodec_parameters_to_context(ctx, fmt->streams[index]->codecpar);
    ctx->thread_count = threads;
    if (prepare != nullptr) prepare(ctx);
    if (avcodec_open2(ctx, codec, nullptr) < 0) avcodec_free_context(&ctx);
  }
  ~VideoInput() { close(); }
  VideoInput(const VideoInput&) = delete;
  VideoInput& operator=(const VideoInput&) = delete;

  bool ok() const { return ctx != nullptr; }
  void close() {
    avcodec_free_context(&ctx);
    avformat_close_input(&fmt);
  }

  AVFormatContext* fmt = nullptr;
  AVCodecContext* ctx = nullptr;
  int index = -1;
};

// Up to `n` decoded frames in presentation order (the decoder is drained at
// the end of the input); the caller frees them. Empty when the clip cannot be read.
inline std::vector<AVFrame*> decodeFrames(const std::string& path, int n) {
  std::vector<AVFrame*> frames;
  VideoInput in(path);
  if (!in.ok()) return frames;
  AVPacket* pkt = av_packet_alloc();
  AVFrame* frame = av_frame_alloc();
  auto take = [&] {
    while ((int)frames.size() < n && avcodec_receive_frame(in.ctx, frame) >= 0) {
      frames.push_back(frame);
      frame = av_frame_alloc();
    }
  };
  while ((int)frames.size() < n && av_read_frame(in.fmt, pkt) >= 0) {
    if (pkt->stream_index == in.index && avcodec_send_packet(in.ctx, pkt) >= 0) take();
    av_packet_unref(pkt);
  }
  if ((int)frames.size() < n && avcodec_send_packet(in.ctx, nullptr) >= 0) take();
  av_frame_free(&frame);
  av_packet_free(&pkt);
  return frames;
}

// The first decoded frame, or null.
inline AVFrame* decodeFirstFrame(const std::string& path) {
  std::vector<AVFrame*> frames = decodeFrames(path, 1);
  return frames.empty() ? nullptr : frames[0];
}

}  // namespace test

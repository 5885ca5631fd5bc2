// Reference decoding with plain libav, for tests and benchmarks: the first
// frames of a clip's video stream, decoded on one thread outside the library.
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

// Up to `n` decoded frames in presentation order (the decoder is drained at
// the end of the input); the caller frees them. Empty when the clip cannot be read.
inline std::vector<AVFrame*> decodeFrames(const std::string& path, int n) {
  std::vector<AVFrame*> frames;
  AVFormatContext* fmt = nullptr;
  if (avformat_open_input(&fmt, path.c_str(), nullptr, nullptr) < 0) return frames;
  int idx = -1;
  AVCodecContext* cc = nullptr;
  AVPacket* pkt = av_packet_alloc();
  AVFrame* frame = av_frame_alloc();
  if (avformat_find_stream_info(fmt, nullptr) >= 0 &&
      (idx = av_find_best_stream(fmt, AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0)) >= 0) {
    const AVCodec* codec = avcodec_find_decoder(fmt->streams[idx]->codecpar->codec_id);
    cc = avcodec_alloc_context3(codec);
    avcodec_parameters_to_context(cc, fmt->streams[idx]->codecpar);
    cc->thread_count = 1;
    if (avcodec_open2(cc, codec, nullptr) >= 0) {
      auto take = [&] {
        while ((int)frames.size() < n && avcodec_receive_frame(cc, frame) >= 0) {
          frames.push_back(frame);
          frame = av_frame_alloc();
        }
      };
      while ((int)frames.size() < n && av_read_frame(fmt, pkt) >= 0) {
        if (pkt->stream_index == idx && avcodec_send_packet(cc, pkt) >= 0) take();
        av_packet_unref(pkt);
      }
      if ((int)frames.size() < n && avcodec_send_packet(cc, nullptr) >= 0) take();
    }
  }
  av_frame_free(&frame);
  av_packet_free(&pkt);
  avcodec_free_context(&cc);
  avformat_close_input(&fmt);
  return frames;
}

// The first decoded frame, or null.
inline AVFrame* decodeFirstFrame(const std::string& path) {
  std::vector<AVFrame*> frames = decodeFrames(path, 1);
  return frames.empty() ? nullptr : frames[0];
}

}  // namespace test

// PNG output through FFmpeg's own PNG encoder: BGRA in, RGB24 out (opaque), at
// zlib's fastest level. Video pictures deflate slowly at the default level: an
// 80-tile sheet of a noisy clip took 185 ms to encode there and 37 ms here, its
// file 28 % larger; a 320x180 frame 4.7 ms against 1.2 ms.
#include "tools/cli.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/frame.h>
}

namespace cli {

bool encodePng(Picture* picture, std::vector<uint8_t>* png) {
  const Picture& p = *picture;
  if (p.width < 1 || p.height < 1 || p.bgra.size() < static_cast<size_t>(p.width) * p.height * 4)
    return false;
  const AVCodec* codec = avcodec_find_encoder(AV_CODEC_ID_PNG);
  if (!codec) return false;
  AVCodecContext* ctx = avcodec_alloc_context3(codec);
  AVFrame* frame = av_frame_alloc();
  AVPacket* pkt = av_packet_alloc();
  bool ok = false;
  if (ctx && frame && pkt) {
    ctx->width = p.width;
    ctx->height = p.height;
    ctx->pix_fmt = AV_PIX_FMT_RGB24;
    ctx->time_base = AVRational{1, 25};
    ctx->compression_level = 1;  // Z_BEST_SPEED
    frame->format = AV_PIX_FMT_RGB24;
    frame->width = p.width;
    frame->height = p.height;
    if (avcodec_open2(ctx, codec, nullptr) >= 0 && av_frame_get_buffer(frame, 0) >= 0) {
      for (int y = 0; y < p.height; y++) {
        const uint8_t* s = p.bgra.data() + static_cast<size_t>(y) * p.width * 4;
        uint8_t* d = frame->data[0] + static_cast<size_t>(y) * frame->linesize[0];
        for (int x = 0; x < p.width; x++, s += 4, d += 3) {
          d[0] = s[2];
          d[1] = s[1];
          d[2] = s[0];
        }
      }
      std::vector<uint8_t>().swap(picture->bgra);
      ok = avcodec_send_frame(ctx, frame) >= 0 && avcodec_send_frame(ctx, nullptr) >= 0 &&
           avcodec_receive_packet(ctx, pkt) >= 0;
    }
  }
  av_frame_free(&frame);
  avcodec_free_context(&ctx);
  if (ok) png->assign(pkt->data, pkt->data + pkt->size);
  av_packet_free(&pkt);
  return ok;
}

}  // namespace cli

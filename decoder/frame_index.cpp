// Frame index: a private demuxer context per scan, read packet by packet.
#include "decoder/frame_index.h"

#include <string.h>
#include <sys/stat.h>

extern "C" {
#include <libavformat/avformat.h>
}

#include "decoder/app_source.h"
#include "decoder/fd_source.h"
#include "platform/deadline.h"
#include "platform/thumbnail_log.h"
#include "platform/url_scheme.h"

namespace kvplayer {

namespace {

constexpr char kTag[] = "FrameIndex";

// Handed to libavformat as an opaque pointer. It lives on the stack of scanPacketTimes, so the
// context and the source using it must be closed before that returns.
struct ScanStop {
  int64_t deadlineUs;
  const std::atomic<bool>* abort;
};

// libavformat polls this during blocking I/O, and 1 makes the operation give up. A deadline of 0
// or less means no time limit.
int stopScan(void* opaque) {
  const ScanStop* s = static_cast<const ScanStop*>(opaque);
  if (s->abort != nullptr && s->abort->load()) return 1;
  return s->deadlineUs > 0 && monotonicUs() >= s->deadlineUs ? 1 : 0;
}

}  // namespace

int scanPacketTimes(const char* source, const std::string& headers, int streamIndex, int64_t deadlineUs,
                    const std::atomic<bool>* abort, size_t maxPackets, std::vector<PacketTime>* out) {
  if (source == nullptr || streamIndex < 0 || strcmp(source, "-") == 0) return -1;
  ScanStop stop{deadlineUs, abort};
  FdSource* fd = nullptr;
  AppSource* app = nullptr;
  std::string url = source;
  const char* protocols = "file,crypto,data";
  AVIOInterruptCB interrupt{&stopScan, &stop};
  if (isFdSourceText(source)) {
    fd = fdSourceOpen(source);
    if (fd == nullptr) return -1;
  } else if (isAppSourceText(source)) {
    app = appSourceOpen(source, interrupt);
    if (app == nullptr) return -1;
  } else if (isHttpUrl(source)) {
    protocols = "http,https,tls,tcp,crypto,data";
  } else {
    // The prefix stops a path such as "a:b.mp4" from being read as protocol "a". It is 5
    // characters long, which the stat below skips to get the plain path back.
    if (!isFileUrl(source)) url = std::string("file:") + source;
    struct stat st;
    if (stat(url.c_str() + 5, &st) == 0 && S_ISFIFO(st.st_mode)) return -1;
  }

  AVFormatContext* ctx = avformat_alloc_context();
  if (ctx == nullptr) {
    fdSourceClose(fd);
    appSourceClose(app);
    return -1;
  }
  // Set before the open, so that a stalled open can be interrupted as well as the reads.
  ctx->interrupt_callback = interrupt;
  AVDictionary* opts = nullptr;
  if (fd != nullptr || app != nullptr) {
    ctx->pb = fd != nullptr ? fdSourceIo(fd) : appSourceIo(app);
    // Marks the I/O context as the caller's: avformat_close_input leaves it alone, and the
    // source's own close call releases it.
    ctx->flags |= AVFMT_FLAG_CUSTOM_IO;
    protocols = "";
  }
  av_dict_set(&opts, "protocol_whitelist", protocols, 0);
  if (isHttpUrl(source)) {
    if (!headers.empty()) av_dict_set(&opts, "headers", headers.c_str(), 0);
    // Counted in microseconds, so a single network operation may stall for 10 seconds.
    av_dict_set(&opts, "rw_timeout", "10000000", 0);
  }
  int r = avformat_open_input(&ctx, url.c_str(), nullptr, &opts);
  av_dict_free(&opts);
  int result = -1;
  if (r >= 0) {
    AVPacket* pkt = av_packet_alloc();
    int read = 0;
    // The cap is tested before reading and counts entries already in the vector: with 5 present
    // and a cap of 5, nothing is read and the result is 0.
    while (pkt != nullptr && out->size() < maxPackets && (read = av_read_frame(ctx, pkt)) >= 0) {
      if (pkt->stream_index == streamIndex && !(pkt->flags & AV_PKT_FLAG_DISCARD)) {
        int64_t t = pkt->pts != AV_NOPTS_VALUE ? pkt->pts : pkt->dts;
        if (t != AV_NOPTS_VALUE) out->push_back(PacketTime{t});
      }
      av_packet_unref(pkt);
    }
    // Reaching the cap counts as success, like the end of the stream. On any other read error the
    // result is -1, but the times gathered so far stay in the vector.
    result = pkt != nullptr && (read == AVERROR_EOF || out->size() >= maxPackets) ? 0 : -1;
    if (result != 0) TLOG(ANDROID_LOG_ERROR, kTag, "frame index: reading stopped before the end (%d)", read);
    av_packet_free(&pkt);
  } else {
    TLOG(ANDROID_LOG_ERROR, kTag, "frame index: the source does not open");
  }
  // The context is closed before the sources because it reads through their I/O. After a failed
  // open it is already freed and null, which this call accepts.
  avformat_close_input(&ctx);
  if (ctx != nullptr) avformat_free_context(ctx);
  fdSourceClose(fd);
  appSourceClose(app);
  return result;
}

}  // namespace kvplayer

// Helpers of the decoder-thread tests: a waiting request and a look at the frame queue.
#pragma once

#include <pthread.h>
#include <unistd.h>

#include <functional>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/frame.h>
}

#include "decoder/fifo.h"
#include "decoder/streamdecoder.h"
#include "platform/completion.h"
#include "tests/common/libav_decode.h"

namespace dectest {

// A request for the frame at `timeUs`: exact unless `fast` (a jump). Of a kind
// that reads the cache afterwards (a preview's), so that it keeps every slot it
// decodes; a picture request (kSingle) keeps only its answer.
inline kvplayer::FrameRequest at(uint64_t timeUs, bool fast = false,
                                 kvplayer::FrameKind kind = kvplayer::FrameKind::kPreview) {
  kvplayer::FrameRequest r;
  r.kind = kind;
  r.timeUs = static_cast<int64_t>(timeUs);
  r.exact = !fast;
  return r;
}

// Posts a request and waits for its completion as the frame service does.
// Returns setFrameWork's result.
inline int request(kvplayer::StreamDecoder& d, uint64_t timeUs, uint64_t priority = 2, bool fast = false) {
  kvplayer::Completion done;
  int r = d.setFrameWork(at(timeUs, fast), priority, &done);
  if (r == 0) done.wait();
  return r;
}

// Posts `rq` and waits: its answer (the caller frees it), or null when none
// came or the request was not posted.
inline AVFrame* answerOf(kvplayer::StreamDecoder& d, const kvplayer::FrameRequest& rq) {
  kvplayer::Completion done;
  if (d.setFrameWork(rq, 2, &done) != 0) return nullptr;
  done.wait();
  return done.takeFrame();
}

// A posted request whose completion is awaited later.
struct Pending {
  kvplayer::Completion done;
  int post(kvplayer::StreamDecoder& d, uint64_t timeUs, uint64_t priority) {
    return d.setFrameWork(at(timeUs), priority, &done);
  }
  void wait() { done.wait(); }
  bool isDone() { return done.done(); }
};

// (key, frame pts) of every node of a frame queue, in queue order.
inline std::vector<std::pair<uint64_t, int64_t>> frameKeys(kvplayer::Fifo* fifo) {
  std::vector<std::pair<uint64_t, int64_t>> out;
  pthread_mutex_lock(&fifo->mutex);
  for (kvplayer::FifoNode* n = fifo->head; n; n = n->next)
    out.emplace_back(n->flag, static_cast<kvplayer::FrameFifoData*>(n->data)->frame->pts);
  pthread_mutex_unlock(&fifo->mutex);
  return out;
}

// Polls `cond` every millisecond until it holds; a minute without it fails
// the test (rather than its timeout, which tells nothing of where it waited).
inline void waitUntil(const std::function<bool()>& cond) {
  for (int ms = 0; !cond(); ms++) {
    if (ms == 60000) {
      ADD_FAILURE() << "a condition waited for did not come in a minute";
      return;
    }
    usleep(1000);
  }
}

// Every frame of the clip's first video stream as FFmpeg decodes it (its own
// buffers, one thread), by pts; the first frame of a pts when it repeats.
class Reference {
 public:
  explicit Reference(const std::string& path) {
    test::VideoInput in(path);
    if (!in.ok()) return;
    AVPacket* pkt = av_packet_alloc();
    AVFrame* f = av_frame_alloc();
    auto drain = [&]() {
      while (avcodec_receive_frame(in.ctx, f) >= 0) {
        AVFrame*& slot = frames_[f->pts];
        if (slot == nullptr) slot = av_frame_clone(f);
        av_frame_unref(f);
      }
    };
    while (av_read_frame(in.fmt, pkt) >= 0) {
      if (pkt->stream_index == in.index) {
        avcodec_send_packet(in.ctx, pkt);
        drain();
      }
      av_packet_unref(pkt);
    }
    avcodec_send_packet(in.ctx, nullptr);
    drain();
    av_frame_free(&f);
    av_packet_free(&pkt);
  }
  ~Reference() {
    for (auto& kv : frames_) av_frame_free(&kv.second);
  }
  const AVFrame* at(int64_t pts) const {
    auto it = frames_.find(pts);
    return it == frames_.end() ? nullptr : it->second;
  }
  size_t size() const { return frames_.size(); }

 private:
  std::map<int64_t, AVFrame*> frames_;
};

}  // namespace dectest

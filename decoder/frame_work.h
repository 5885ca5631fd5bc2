// Records shared between stream decoders and the decoder thread.
//
// DecoderState: a decoder's decoding codec context, created and freed only
// under its mutex (by the decoder thread, and by the decoder's destructor).
// FrameWork: one request to the decoder thread (the caller's FrameRequest and
// the decoder's contexts), the payload of a work-queue node
// whose key is the priority (0 destroy, 1 preview / snapshot / pre-decoding,
// 2 single frame). The waiter owns `cond`, `mutex` and `done`; the thread sets
// *done and signals `cond` while holding `mutex`, exactly once per item.
#pragma once

#include <pthread.h>
#include <stdint.h>

#include "platform/frame_request.h"

struct AVCodecContext;
struct AVFormatContext;
struct AVStream;

namespace kvplayer {

struct Fifo;

struct DecoderState {
  AVCodecContext* m_pVideoCodecContext;
  int32_t status;  // 0 while the decoder lives, 2 once its destructor started
  pthread_mutex_t mutex;
};

// request.timeUs of a destroy request.
constexpr int64_t kDestroyTimeUs = -1;

struct FrameWork {
  int32_t videoStreamIndex;
  AVStream* pVideoStream;
  AVFormatContext* pFormatContext;
  AVFormatContext* pFormatContext_Iframe;
  Fifo* pFrameFifo;
  // What is asked: the time (compared unsigned on the thread) and whether it must be exact.
  FrameRequest request;
  uint64_t decoderSerial;
  DecoderState* pDecoderState;
  pthread_cond_t* cond;
  pthread_mutex_t* mutex;
  // Completion flag set under `mutex` before `cond` is signalled; null for fire-and-forget work.
  bool* done;
};

}  // namespace kvplayer

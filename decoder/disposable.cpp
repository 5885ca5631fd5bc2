#include "decoder/disposable.h"

#include "decoder/vp9_header.h"

extern "C" {
#include <libavcodec/avcodec.h>
}

namespace kvplayer {

namespace {

enum NalVerdict { kOther, kReferenceOrSet, kNonReferenceSlice };

// One NAL unit's header byte: a slice of a reference picture or a parameter
// set forbid dropping; a slice of a non-reference picture allows it.
NalVerdict judge(uint8_t header) {
  if (header & 0x80) return kReferenceOrSet;  // forbidden_zero_bit: not a sound unit
  const int type = header & 0x1f;
  const int refIdc = (header >> 5) & 3;
  if (type == 7 || type == 8 || type == 15 || type == 13)
    return kReferenceOrSet;  // SPS, PPS, subset SPS, SPS ext
  if (type >= 1 && type <= 5) return refIdc != 0 || type == 5 ? kReferenceOrSet : kNonReferenceSlice;
  if (type == 20 || type == 21) return kReferenceOrSet;  // slice extensions: not judged here
  return kOther;
}

// Calls `unit` with each NAL unit's first header byte, length-prefixed by
// `lengthSize` bytes or Annex B when 0; false when the framing is unsound or
// `unit` stops the walk (returns false).
template <typename Unit>
bool eachNal(const uint8_t* data, size_t size, int lengthSize, Unit unit) {
  if (data == nullptr || lengthSize < 0 || lengthSize > 4) return false;
  size_t i = 0;
  if (lengthSize > 0) {
    while (i < size) {
      if (size - i < static_cast<size_t>(lengthSize)) return false;
      size_t n = 0;
      for (int k = 0; k < lengthSize; k++) n = (n << 8) | data[i + k];
      i += lengthSize;
      if (n == 0 || n > size - i) return false;
      if (!unit(data[i])) return false;
      i += n;
    }
    return true;
  }
  while (i + 3 <= size) {
    if (data[i] == 0 && data[i + 1] == 0 && data[i + 2] == 1) {
      i += 3;
      if (i >= size) return false;
      if (!unit(data[i])) return false;
    } else {
      i++;
    }
  }
  return true;
}

// The length prefix of an MP4-style configuration record (avcC: byte 4,
// hvcC: byte 21), 0 for Annex B extradata or none.
int lengthSizeOf(const AVCodecContext* ctx) {
  const uint8_t* x = ctx->extradata;
  if (x == nullptr || ctx->extradata_size < 7 || x[0] != 1) return 0;
  if (ctx->codec_id == AV_CODEC_ID_H264) return (x[4] & 3) + 1;
  return ctx->extradata_size >= 23 ? (x[21] & 3) + 1 : 0;
}

}  // namespace

bool disposableH264(const uint8_t* data, size_t size, int lengthSize) {
  bool slices = false;
  const bool sound = eachNal(data, size, lengthSize, [&](uint8_t header) {
    NalVerdict v = judge(header);
    slices |= v == kNonReferenceSlice;
    return v != kReferenceOrSet;
  });
  return sound && slices;
}

bool disposablePacket(const AVCodecContext* ctx, const AVPacket* pkt) {
  if (ctx == nullptr || pkt == nullptr || ctx->codec_id != AV_CODEC_ID_H264 || pkt->size <= 0) return false;
  // avcC extradata (version 1) gives the length prefix; without it the stream is Annex B.
  return disposableH264(pkt->data, static_cast<size_t>(pkt->size), lengthSizeOf(ctx));
}

bool startsAfresh(const AVCodecContext* ctx, const AVPacket* pkt) {
  if (ctx == nullptr || pkt == nullptr || pkt->data == nullptr || pkt->size <= 0) return false;
  const uint8_t* d = pkt->data;
  const size_t size = static_cast<size_t>(pkt->size);
  switch (ctx->codec_id) {
    case AV_CODEC_ID_H264:
    case AV_CODEC_ID_HEVC: {
      // Every slice an IDR one (H.264 type 5; HEVC IDR_W_RADL, IDR_N_LP), and one at least.
      const bool hevc = ctx->codec_id == AV_CODEC_ID_HEVC;
      bool idr = false;
      bool sound = eachNal(d, size, lengthSizeOf(ctx), [&](uint8_t header) {
        if (header & 0x80) return false;
        const int type = hevc ? (header >> 1) & 0x3f : header & 0x1f;
        const bool slice = hevc ? type <= 21 : type >= 1 && type <= 5;
        const bool fresh = hevc ? type == 19 || type == 20 : type == 5;
        if (slice && !fresh) return false;
        idr |= fresh;
        return true;
      });
      return sound && idr;
    }
    case AV_CODEC_ID_VP8:
      return (d[0] & 1) == 0;  // frame tag: 0 for a key frame, which resets every reference
    case AV_CODEC_ID_VP9: {
      Vp9Parameters p;
      return readVp9KeyFrameHeader(d, pkt->size, &p);
    }
    default:
      return false;
  }
}

}  // namespace kvplayer

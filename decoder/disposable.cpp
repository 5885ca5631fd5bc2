#include "decoder/disposable.h"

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

}  // namespace

bool disposableH264(const uint8_t* data, size_t size, int lengthSize) {
  if (data == nullptr || lengthSize < 0 || lengthSize > 4) return false;
  bool slices = false;
  size_t i = 0;
  if (lengthSize > 0) {
    while (i < size) {
      if (size - i < static_cast<size_t>(lengthSize)) return false;
      size_t n = 0;
      for (int k = 0; k < lengthSize; k++) n = (n << 8) | data[i + k];
      i += lengthSize;
      if (n == 0 || n > size - i) return false;
      NalVerdict v = judge(data[i]);
      if (v == kReferenceOrSet) return false;
      slices |= v == kNonReferenceSlice;
      i += n;
    }
    return slices;
  }
  // Annex B: each unit follows a 00 00 01 start code.
  bool found = false;
  while (i + 3 <= size) {
    if (data[i] == 0 && data[i + 1] == 0 && data[i + 2] == 1) {
      i += 3;
      if (i >= size) return false;
      found = true;
      NalVerdict v = judge(data[i]);
      if (v == kReferenceOrSet) return false;
      slices |= v == kNonReferenceSlice;
    } else {
      i++;
    }
  }
  return found && slices;
}

bool disposablePacket(const AVCodecContext* ctx, const AVPacket* pkt) {
  if (ctx == nullptr || pkt == nullptr || ctx->codec_id != AV_CODEC_ID_H264 || pkt->size <= 0) return false;
  // avcC extradata (version 1) gives the length prefix; without it the stream is Annex B.
  int lengthSize = 0;
  if (ctx->extradata != nullptr && ctx->extradata_size >= 7 && ctx->extradata[0] == 1)
    lengthSize = (ctx->extradata[4] & 3) + 1;
  return disposableH264(pkt->data, static_cast<size_t>(pkt->size), lengthSize);
}

}  // namespace kvplayer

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

// HEVC: one NAL unit's two header bytes (`n` bytes of it at hand) in a stream
// whose highest temporal sub-layer is `top`. A sub-layer non-reference
// picture (TRAIL_N, TSA_N, STSA_N, RADL_N, RASL_N) is referred to by no
// picture of its own sub-layer but may be by a higher one: only one of the
// highest sub-layer allows dropping. Parameter sets, the end of a sequence or
// of the stream (which change how the next picture decodes), reference
// pictures, reserved picture types and units of another layer forbid it.
NalVerdict judgeHevc(const uint8_t* nal, size_t n, int top) {
  if (n < 2 || (nal[0] & 0x80)) return kReferenceOrSet;
  const int type = (nal[0] >> 1) & 0x3f;
  const int layer = ((nal[0] & 1) << 5) | (nal[1] >> 3);
  const int temporalIdPlus1 = nal[1] & 7;
  if (layer != 0 || temporalIdPlus1 == 0) return kReferenceOrSet;
  if (type < 32)
    return type <= 8 && type % 2 == 0 && temporalIdPlus1 - 1 == top ? kNonReferenceSlice : kReferenceOrSet;
  if (type <= 34 || type == 36 || type == 37) return kReferenceOrSet;
  return kOther;  // access unit delimiter, SEI, filler data, reserved
}

// Calls `unit` with each NAL unit (its start, and the bytes at hand from it:
// the unit's own length, or to the end of the data in Annex B),
// length-prefixed by `lengthSize` bytes or Annex B when 0; false when the
// framing is unsound or `unit` stops the walk (returns false).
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
      if (!unit(data + i, n)) return false;
      i += n;
    }
    return true;
  }
  while (i + 3 <= size) {
    if (data[i] == 0 && data[i + 1] == 0 && data[i + 2] == 1) {
      i += 3;
      if (i >= size) return false;
      if (!unit(data + i, size - i)) return false;
    } else {
      i++;
    }
  }
  return true;
}

// Whether HEVC extradata is an hvcC record, as FFmpeg's decoder tells: anything
// but a start code, whatever its version byte (early muxers wrote 0).
bool isHvcc(const uint8_t* x, int size) { return x != nullptr && size > 3 && (x[0] || x[1] || x[2] > 1); }

// The length prefix of an MP4-style configuration record (avcC: byte 4,
// hvcC: byte 21), 0 for Annex B extradata or none.
int lengthSizeOf(const AVCodecContext* ctx) {
  const uint8_t* x = ctx->extradata;
  if (ctx->codec_id == AV_CODEC_ID_HEVC)
    return isHvcc(x, ctx->extradata_size) && ctx->extradata_size >= 23 ? (x[21] & 3) + 1 : 0;
  if (x == nullptr || ctx->extradata_size < 7 || x[0] != 1) return 0;
  return (x[4] & 3) + 1;
}

// An HEVC stream's highest temporal sub-layer, from the sequence parameter
// set in its extradata (hvcC arrays, or Annex B units), else from hvcC's
// count of temporal layers; -1 when neither says.
int topSubLayerOf(const AVCodecContext* ctx) {
  const uint8_t* x = ctx->extradata;
  const size_t size = ctx->extradata_size > 0 ? static_cast<size_t>(ctx->extradata_size) : 0;
  if (x == nullptr || size < 3) return -1;
  // The SPS's third byte: sps_video_parameter_set_id (4 bits), sps_max_sub_layers_minus1 (3).
  auto fromSps = [](const uint8_t* nal, size_t n) {
    return n >= 3 && ((nal[0] >> 1) & 0x3f) == 33 ? (nal[2] >> 1) & 7 : -1;
  };
  if (!isHvcc(x, ctx->extradata_size)) {
    int top = -1;
    eachNal(x, size, 0, [&](const uint8_t* nal, size_t n) {
      top = fromSps(nal, n);
      return top < 0;
    });
    return top;
  }
  if (size < 23) return -1;
  size_t i = 23;
  for (int a = 0, arrays = x[22]; a < arrays; a++) {
    if (size - i < 3) return -1;
    const int type = x[i] & 0x3f, count = (x[i + 1] << 8) | x[i + 2];
    i += 3;
    for (int k = 0; k < count; k++) {
      if (size - i < 2) return -1;
      const size_t n = static_cast<size_t>((x[i] << 8) | x[i + 1]);
      i += 2;
      if (n > size - i) return -1;
      const int top = type == 33 ? fromSps(x + i, n) : -1;
      if (top >= 0) return top;
      i += n;
    }
  }
  const int layers = (x[21] >> 3) & 7;
  return layers > 0 ? layers - 1 : -1;
}

}  // namespace

bool disposableMpeg4(const uint8_t* data, size_t size) {
  if (data == nullptr) return false;
  bool bVop = false;
  for (size_t i = 0; i + 4 <= size; i++) {
    if (data[i] != 0 || data[i + 1] != 0 || data[i + 2] != 1) continue;
    const uint8_t code = data[i + 3];
    if (code != 0xb6) return false;                             // a header or anything else besides the VOPs
    if (i + 5 > size || (data[i + 4] >> 6) != 2) return false;  // vop_coding_type: only B (2)
    bVop = true;
    i += 3;
  }
  return bVop;
}

bool disposableH264(const uint8_t* data, size_t size, int lengthSize) {
  bool slices = false;
  const bool sound = eachNal(data, size, lengthSize, [&](const uint8_t* nal, size_t) {
    NalVerdict v = judge(nal[0]);
    slices |= v == kNonReferenceSlice;
    return v != kReferenceOrSet;
  });
  return sound && slices;
}

bool disposableHevc(const uint8_t* data, size_t size, int lengthSize, int topSubLayer) {
  if (topSubLayer < 0 || topSubLayer > 6) return false;
  bool slices = false;
  const bool sound = eachNal(data, size, lengthSize, [&](const uint8_t* nal, size_t n) {
    NalVerdict v = judgeHevc(nal, n, topSubLayer);
    slices |= v == kNonReferenceSlice;
    return v != kReferenceOrSet;
  });
  return sound && slices;
}

bool disposablePacket(const AVCodecContext* ctx, const AVPacket* pkt) {
  if (ctx == nullptr || pkt == nullptr || pkt->size <= 0) return false;
  // avcC or hvcC extradata gives the length prefix; without it the stream is Annex B.
  const size_t size = static_cast<size_t>(pkt->size);
  if (ctx->codec_id == AV_CODEC_ID_H264) return disposableH264(pkt->data, size, lengthSizeOf(ctx));
  if (ctx->codec_id == AV_CODEC_ID_HEVC)
    return disposableHevc(pkt->data, size, lengthSizeOf(ctx), topSubLayerOf(ctx));
  if (ctx->codec_id == AV_CODEC_ID_MPEG4) return disposableMpeg4(pkt->data, size);
  return false;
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
      bool sound = eachNal(d, size, lengthSizeOf(ctx), [&](const uint8_t* nal, size_t) {
        const uint8_t header = nal[0];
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

// The VP9 uncompressed header's first fields, as far as the colour config.
#include "decoder/vp9_header.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/pixfmt.h>
}

namespace kvplayer {

namespace {

class Bits {
 public:
  Bits(const uint8_t* data, int size) : m_data(data), m_bits(size > 0 ? static_cast<int64_t>(size) * 8 : 0) {}
  // The next `n` bits, most significant first; false once past the end.
  bool read(int n, int* v) {
    if (m_at + n > m_bits) return false;
    int r = 0;
    for (int i = 0; i < n; i++, m_at++) r = (r << 1) | ((m_data[m_at >> 3] >> (7 - (m_at & 7))) & 1);
    *v = r;
    return true;
  }

 private:
  const uint8_t* m_data;
  int64_t m_bits;
  int64_t m_at = 0;
};

// The decoder's formats by bit depth (8, 10, 12), vertical and horizontal subsampling.
const AVPixelFormat kYuv[3][2][2] = {
    {{AV_PIX_FMT_YUV444P, AV_PIX_FMT_YUV422P}, {AV_PIX_FMT_YUV440P, AV_PIX_FMT_YUV420P}},
    {{AV_PIX_FMT_YUV444P10, AV_PIX_FMT_YUV422P10}, {AV_PIX_FMT_YUV440P10, AV_PIX_FMT_YUV420P10}},
    {{AV_PIX_FMT_YUV444P12, AV_PIX_FMT_YUV422P12}, {AV_PIX_FMT_YUV440P12, AV_PIX_FMT_YUV420P12}}};
const AVPixelFormat kRgb[3] = {AV_PIX_FMT_GBRP, AV_PIX_FMT_GBRP10, AV_PIX_FMT_GBRP12};
// The header's colour space codes.
const AVColorSpace kSpaces[8] = {AVCOL_SPC_UNSPECIFIED, AVCOL_SPC_BT470BG,   AVCOL_SPC_BT709,
                                 AVCOL_SPC_SMPTE170M,   AVCOL_SPC_SMPTE240M, AVCOL_SPC_BT2020_NCL,
                                 AVCOL_SPC_RESERVED,    AVCOL_SPC_RGB};
constexpr int kSpaceRgb = 7;

// Reads a signed field of `n` bits (its magnitude and a sign bit).
bool skipSigned(Bits& b, int n) {
  int v = 0;
  return b.read(n, &v) && b.read(1, &v);
}

// Reads a field whose presence a flag bit tells.
bool skipOptional(Bits& b, int n, bool isSigned) {
  int coded = 0, v = 0;
  if (!b.read(1, &coded)) return false;
  if (!coded) return true;
  return isSigned ? skipSigned(b, n) : b.read(n, &v);
}

// The tile columns of a key frame, with `b` just past its colour config: the
// frame size, the loop filter, quantiser and segmentation fields, then the
// tile info. 0 when the header is cut short.
int tileColumns(Bits& b, bool errorResilient) {
  int w = 0, v = 0;
  if (!b.read(16, &w) || !b.read(16, &v) || !b.read(1, &v)) return 0;  // frame size; render size differs
  if (v && (!b.read(16, &v) || !b.read(16, &v))) return 0;             // render size
  if (!errorResilient && !b.read(2, &v)) return 0;  // refresh_frame_context, frame_parallel_decoding_mode
  if (!b.read(2, &v) || !b.read(6, &v) || !b.read(3, &v))
    return 0;  // frame_context_idx; filter level, sharpness
  int deltas = 0;
  if (!b.read(1, &deltas)) return 0;
  if (deltas) {
    int update = 0;
    if (!b.read(1, &update)) return 0;
    for (int i = 0; update && i < 6; i++)  // 4 reference and 2 mode deltas
      if (!skipOptional(b, 6, true)) return 0;
  }
  if (!b.read(8, &v)) return 0;  // base_q_idx
  for (int i = 0; i < 3; i++)
    if (!skipOptional(b, 4, true)) return 0;
  int segmentation = 0;
  if (!b.read(1, &segmentation)) return 0;
  if (segmentation) {
    int updateMap = 0, updateData = 0;
    if (!b.read(1, &updateMap)) return 0;
    if (updateMap) {
      for (int i = 0; i < 7; i++)
        if (!skipOptional(b, 8, false)) return 0;
      int temporal = 0;
      if (!b.read(1, &temporal)) return 0;
      for (int i = 0; temporal && i < 3; i++)
        if (!skipOptional(b, 8, false)) return 0;
    }
    if (!b.read(1, &updateData)) return 0;
    if (updateData) {
      const int bits[4] = {8, 6, 2, 0};
      const bool isSigned[4] = {true, true, false, false};
      if (!b.read(1, &v)) return 0;  // abs_or_delta
      for (int i = 0; i < 8; i++)
        for (int j = 0; j < 4; j++) {
          int enabled = 0;
          if (!b.read(1, &enabled)) return 0;
          if (enabled && (!b.read(bits[j], &v) || (isSigned[j] && !b.read(1, &v)))) return 0;
        }
    }
  }
  const int sb64Cols = ((w + 1 + 7) / 8 + 7) / 8;  // 64-pixel superblocks across the frame
  int minLog2 = 0, maxLog2 = 1;
  while ((64 << minLog2) < sb64Cols) minLog2++;
  while ((sb64Cols >> maxLog2) >= 4) maxLog2++;
  maxLog2--;
  int log2 = minLog2;
  while (log2 < maxLog2) {
    if (!b.read(1, &v)) return 0;
    if (!v) break;
    log2++;
  }
  return 1 << log2;
}

}  // namespace

bool readVp9KeyFrameHeader(const uint8_t* data, int size, Vp9Parameters* out) {
  if (data == nullptr || out == nullptr) return false;
  Bits b(data, size);
  int marker = 0, low = 0, high = 0, v = 0;
  if (!b.read(2, &marker) || marker != 2 || !b.read(1, &low) || !b.read(1, &high)) return false;
  const int profile = (high << 1) | low;
  if (profile == 3 && (!b.read(1, &v) || v != 0)) return false;
  int showExisting = 0, frameType = 0;
  if (!b.read(1, &showExisting) || showExisting) return false;
  if (!b.read(1, &frameType) || frameType != 0) return false;  // 0: a key frame
  int errorResilient = 0;
  if (!b.read(1, &v) || !b.read(1, &errorResilient)) return false;  // show_frame, error_resilient_mode
  int sync = 0;
  if (!b.read(24, &sync) || sync != 0x498342) return false;
  int depth = 0;  // 8, 10, 12 bits as 0, 1, 2
  if (profile >= 2) {
    if (!b.read(1, &v)) return false;
    depth = v ? 2 : 1;
  }
  int space = 0;
  if (!b.read(3, &space)) return false;
  const bool extended = profile == 1 || profile == 3;  // the profiles of other layouts than 4:2:0
  if (space == kSpaceRgb) {
    if (!extended || !b.read(1, &v) || v != 0) return false;  // RGB only there; a reserved zero bit
    out->format = kRgb[depth];
    out->colorRange = AVCOL_RANGE_JPEG;
  } else {
    int range = 0, ssx = 1, ssy = 1;
    if (!b.read(1, &range)) return false;
    if (extended) {
      if (!b.read(1, &ssx) || !b.read(1, &ssy) || !b.read(1, &v) || v != 0) return false;
      if (ssx && ssy && depth == 0) return false;  // 8-bit 4:2:0 belongs to profile 0
    }
    out->format = kYuv[depth][ssy][ssx];
    out->colorRange = range ? AVCOL_RANGE_JPEG : AVCOL_RANGE_MPEG;
  }
  out->profile = profile;
  out->colorSpace = kSpaces[space];
  out->tileColumns = tileColumns(b, errorResilient != 0);
  return true;
}

bool applyVp9KeyFrameHeader(const uint8_t* data, int size, AVCodecParameters* par) {
  Vp9Parameters p;
  if (par == nullptr || !readVp9KeyFrameHeader(data, size, &p)) return false;
  par->format = p.format;
  par->profile = p.profile;
  par->color_space = static_cast<AVColorSpace>(p.colorSpace);
  par->color_range = static_cast<AVColorRange>(p.colorRange);
  return true;
}

}  // namespace kvplayer

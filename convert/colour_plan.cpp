// The colour tags of a frame and the conversion they call for.
#include "convert/colour_plan.h"

#include "platform/codes.h"

extern "C" {
#include <libavformat/avformat.h>
#include <libavutil/frame.h>
#include <libavutil/mastering_display_metadata.h>
#include <libavutil/pixfmt.h>
}

namespace kvplayer {

namespace {

// A stored tag inside [0, count), else `unset`.
int known(int v, int count, int unset) { return v >= 0 && v < count ? v : unset; }

// The frame's tag where it has one, else the stream's.
int pick(int frameValue, int streamValue, int unset) {
  // Chosen tag by tag, so a frame that states only its matrix still takes its transfer and
  // primaries from the stream.
  return frameValue != unset ? frameValue : streamValue;
}

// Transfers zscale linearizes that are SDR curves; unspecified reads as BT.709.
int sdrTransfer(int t) {
  switch (t) {
    case AVCOL_TRC_UNSPECIFIED:
    case AVCOL_TRC_BT709:
    case AVCOL_TRC_SMPTE170M:
    case AVCOL_TRC_BT2020_10:
    case AVCOL_TRC_BT2020_12:
    case AVCOL_TRC_IEC61966_2_1:
      // The one renumbering here: the listed curves keep their own numbers, and only an untagged
      // transfer becomes BT.709.
      return t == AVCOL_TRC_UNSPECIFIED ? AVCOL_TRC_BT709 : t;
    default:
      // No curve: colourPlan turns this into an unmapped plain conversion.
      return -1;
  }
}

// Primaries zscale maps; unspecified reads as `fallback`.
int zPrimaries(int p, int fallback) {
  switch (p) {
    case AVCOL_PRI_BT709:
    case AVCOL_PRI_BT470BG:
    case AVCOL_PRI_SMPTE170M:
    case AVCOL_PRI_SMPTE240M:
    case AVCOL_PRI_BT2020:
    case AVCOL_PRI_SMPTE431:
    case AVCOL_PRI_SMPTE432:
      return p;
    default:
      // Also reached by tagged primaries outside the list, not only by untagged ones.
      return fallback;
  }
}

// Matrices zscale reads; unspecified (and the ones it has no table for) read as `fallback`.
int zMatrix(int m, int fallback) {
  switch (m) {
    case AVCOL_SPC_BT709:
    case AVCOL_SPC_BT470BG:
    case AVCOL_SPC_SMPTE170M:
    case AVCOL_SPC_BT2020_NCL:
    case AVCOL_SPC_BT2020_CL:
      return m;
    default:
      return fallback;
  }
}

bool widePrimaries(int p) {
  return p == AVCOL_PRI_BT2020 || p == AVCOL_PRI_SMPTE431 || p == AVCOL_PRI_SMPTE432;
}

// The brightest level relative to reference white: the content light level,
// else the mastering display's peak, else 1000 nits; never below white.
double signalPeak(const AVFrame* frame) {
  // Zero stands for "no level found yet" and survives a null frame or absent metadata down to the
  // default below.
  double nits = 0;
  if (frame != nullptr) {
    const AVFrameSideData* sd = av_frame_get_side_data(frame, AV_FRAME_DATA_CONTENT_LIGHT_LEVEL);
    // The size is checked before the cast, so a short payload is never read past its end.
    if (sd != nullptr && sd->size >= sizeof(AVContentLightMetadata))
      nits = reinterpret_cast<const AVContentLightMetadata*>(sd->data)->MaxCLL;
    sd = av_frame_get_side_data(frame, AV_FRAME_DATA_MASTERING_DISPLAY_METADATA);
    // Consulted only when the content light level gave nothing, which includes a stored MaxCLL of
    // 0.
    if (nits <= 0 && sd != nullptr && sd->size >= sizeof(AVMasteringDisplayMetadata)) {
      const auto* md = reinterpret_cast<const AVMasteringDisplayMetadata*>(sd->data);
      // The denominator test keeps av_q2d from dividing by zero.
      if (md->has_luminance && md->max_luminance.den > 0) nits = av_q2d(md->max_luminance);
    }
  }
  // Written as a negation so that a NaN also falls to the default; 10000 nits is the top of the PQ
  // scale.
  if (!(nits > 0) || nits > 10000) nits = 1000;
  double peak = nits / kReferenceWhiteNits;
  // MaxCLL 1000 gives 1000 / 203, about 4.93; MaxCLL 100 gives about 0.49 and is raised to 1.0.
  return peak < 1.0 ? 1.0 : peak;
}

}  // namespace

bool fullRangeFormat(int format) {
  switch (format) {
    case AV_PIX_FMT_YUVJ411P:
    case AV_PIX_FMT_YUVJ420P:
    case AV_PIX_FMT_YUVJ422P:
    case AV_PIX_FMT_YUVJ440P:
    case AV_PIX_FMT_YUVJ444P:
      return true;
    default:
      return false;
  }
}

ColourTags colourTags(const AVStream* stream, const AVFrame* frame) {
  // Both start out unspecified, so a missing stream simply contributes nothing to the merge.
  ColourTags s, f;
  if (stream != nullptr && stream->codecpar != nullptr) {
    const AVCodecParameters* par = stream->codecpar;
    s.space = known(storedEnum(par->color_space), AVCOL_SPC_NB, AVCOL_SPC_UNSPECIFIED);
    s.range = known(storedEnum(par->color_range), AVCOL_RANGE_NB, AVCOL_RANGE_UNSPECIFIED);
    s.primaries = known(storedEnum(par->color_primaries), AVCOL_PRI_NB, AVCOL_PRI_UNSPECIFIED);
    s.transfer = known(storedEnum(par->color_trc), AVCOL_TRC_NB, AVCOL_TRC_UNSPECIFIED);
  }
  if (frame == nullptr) return s;
  f.space = known(storedEnum(frame->colorspace), AVCOL_SPC_NB, AVCOL_SPC_UNSPECIFIED);
  f.range = known(storedEnum(frame->color_range), AVCOL_RANGE_NB, AVCOL_RANGE_UNSPECIFIED);
  f.primaries = known(storedEnum(frame->color_primaries), AVCOL_PRI_NB, AVCOL_PRI_UNSPECIFIED);
  f.transfer = known(storedEnum(frame->color_trc), AVCOL_TRC_NB, AVCOL_TRC_UNSPECIFIED);
  ColourTags t;
  t.space = pick(f.space, s.space, AVCOL_SPC_UNSPECIFIED);
  t.range = pick(f.range, s.range, AVCOL_RANGE_UNSPECIFIED);
  t.primaries = pick(f.primaries, s.primaries, AVCOL_PRI_UNSPECIFIED);
  t.transfer = pick(f.transfer, s.transfer, AVCOL_TRC_UNSPECIFIED);
  // Comes after the merge, so an explicit range from either side wins: a YUVJ420P frame whose
  // stream is tagged limited stays limited.
  if (t.range == AVCOL_RANGE_UNSPECIFIED && fullRangeFormat(frame->format)) t.range = AVCOL_RANGE_JPEG;
  return t;
}

bool fullRangeTags(const ColourTags& tags) { return tags.range == AVCOL_RANGE_JPEG; }

int gpuColourMatrix(const ColourTags& tags, int codedHeight) {
  switch (tags.space) {
    case AVCOL_SPC_BT709:
      return 0;
    case AVCOL_SPC_BT2020_NCL:
    case AVCOL_SPC_BT2020_CL:
      return 2;
    case AVCOL_SPC_UNSPECIFIED:
      // Untagged 720x576 gives 1, untagged 1280x720 gives 0.
      return codedHeight <= 576 ? 1 : 0;
    default:
      return 1;
  }
}

ColourPlan colourPlan(const AVStream* stream, const AVFrame* frame) {
  ColourPlan plan;
  plan.tags = colourTags(stream, frame);
  const ColourTags& t = plan.tags;
  // The transfer alone decides: PQ with BT.709 primaries is still tone-mapped, while BT.2020
  // primaries with a BT.709 transfer take the gamut path.
  const bool hdr = t.transfer == AVCOL_TRC_SMPTE2084 || t.transfer == AVCOL_TRC_ARIB_STD_B67;
  if (!hdr && !widePrimaries(t.primaries)) {
    // The path stays kPlain here; the flag only reports that the curve is ignored.
    plan.unmapped = t.transfer == AVCOL_TRC_LINEAR || t.transfer == AVCOL_TRC_LOG ||
                    t.transfer == AVCOL_TRC_LOG_SQRT || t.transfer == AVCOL_TRC_SMPTE428;
    return plan;
  }
  // PQ and HLG must bypass sdrTransfer, which would answer -1 for them.
  int transfer = hdr ? t.transfer : sdrTransfer(t.transfer);
  if (transfer < 0) {
    plan.unmapped = true;
    return plan;
  }
  plan.path = hdr ? ColourPath::kToneMap : ColourPath::kPrimaries;
  plan.zTransfer = transfer;
  // The fallback matters only for HDR frames: the gamut path is entered with primaries that
  // zPrimaries returns unchanged.
  plan.zPrimaries = zPrimaries(t.primaries, AVCOL_PRI_BT2020);
  plan.zMatrix = zMatrix(t.space, AVCOL_SPC_BT2020_NCL);
  // An unspecified range counts as limited.
  plan.zRange = fullRangeTags(t) ? 1 : 0;
  if (hdr) plan.peak = signalPeak(frame);
  return plan;
}

}  // namespace kvplayer

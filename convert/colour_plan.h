// ColourPlan: how a decoded frame's colours are turned into the BGRA picture's
// (SDR BT.709), read from its colour tags.
//
// The frame's own tags count, the stream's stand in for those the frame leaves
// unspecified. Tags are read as stored: a value outside FFmpeg's enums counts
// as unspecified (the untagged rule). PQ (SMPTE ST 2084) and HLG (ARIB STD-B67)
// are tone-mapped, wide primaries (BT.2020, P3) mapped to BT.709; every other
// frame takes the plain matrix conversion, where each branch keeps its own
// rule for untagged frames. Pure functions of their arguments; no state.
#pragma once

#include "convert/convert_types.h"

namespace kvplayer {

// Stored values of FFmpeg's colour enums (AVColorSpace, AVColorRange,
// AVColorPrimaries, AVColorTransferCharacteristic); 2 (0 for the range) when
// unspecified or out of range.
struct ColourTags {
  int space = 2;
  int range = 0;
  int primaries = 2;
  int transfer = 2;
};

enum class ColourPath : int {
  kPlain = 0,  // the matrix conversion alone
  kPrimaries,  // SDR with wide primaries: mapped to BT.709 through linear light
  kToneMap,    // PQ or HLG: linearized, mapped to BT.709, tone-mapped to SDR
};

struct ColourPlan {
  ColourPath path = ColourPath::kPlain;
  ColourTags tags;
  // For kPrimaries and kToneMap: the source's tags as the zscale filter reads
  // them (its matrix, primaries and transfer numbers are FFmpeg's; its range
  // is 0 limited, 1 full), unspecified ones filled with the HDR defaults
  // (BT.2020 primaries and matrix, limited range).
  int zMatrix = 0, zPrimaries = 0, zTransfer = 0, zRange = 0;
  // For kToneMap: the brightest signal relative to the reference white
  // (kReferenceWhiteNits), from the frame's light-level or mastering
  // metadata, else a 1000-nit display.
  double peak = 1.0;
  // A transfer no path maps (linear, a log curve, SMPTE 428, or a non-SDR one
  // with wide primaries): converted plainly, and worth one log line.
  bool unmapped = false;
};

// SDR reference white in nits (ITU-R BT.2408): the PQ or HLG level that
// becomes the picture's white before highlights are compressed.
constexpr double kReferenceWhiteNits = 203.0;
// Linear level (reference white 1.0) up to which the tone curve leaves the
// signal as it is; brighter levels up to the peak are compressed into the rest.
constexpr double kToneKnee = 0.8;

// The frame's tags with the stream's standing in. Either may be null.
ColourTags colourTags(const AVStream* stream, const AVFrame* frame);
// The path for the frame and its parameters.
ColourPlan colourPlan(const AVStream* stream, const AVFrame* frame);
// GPU branch: 0 BT.709, 1 BT.601, 2 BT.2020; an untagged matrix follows the
// picture size (BT.601 up to 576 lines), other spaces take BT.601.
int gpuColourMatrix(const ColourTags& tags, int codedHeight);
// Whether the samples use the full 0-255 range.
bool fullRangeTags(const ColourTags& tags);

// Whether the pixel format is one of the full-range (JPEG) YUV formats.
bool fullRangeFormat(int format);

}  // namespace kvplayer

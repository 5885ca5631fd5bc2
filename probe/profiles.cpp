// The profile tables, their index and get_profile_name.
#include "probe/profiles.h"

#include "platform/codes.h"
#include "probe/kv_thumbnail_int.h"
#include "probe/probe_internal.h"

namespace kvplayer {
namespace {

// Matching is by the whole number, so a variant flag needs its own row: 578 is 66 + 512 and 2158
// is 110 + 2048. A High stream with the 2048 bit, 2148, has no row and so no name. The closing
// kProfileUnknown row marks the end; the lookup knows no length, so every table must keep it last.
const ProfileRow kH264[] = {
    {66, "Baseline"},
    {578, "Constrained Baseline"},
    {77, "Main"},
    {88, "Extended"},
    {100, "High"},
    {110, "High 10"},
    {2158, "High 10 Intra"},
    {122, "High 4:2:2"},
    {2170, "High 4:2:2 Intra"},
    {144, "High 4:4:4"},
    {244, "High 4:4:4 Predictive"},
    {2292, "High 4:4:4 Intra"},
    {44, "CAVLC 4:4:4"},
    {118, "Multiview High"},
    {128, "Stereo High"},
    {kProfileUnknown, nullptr},
};

// Profile 1 occurs twice; the first row wins.
const ProfileRow kAac[] = {
    {1, "LC"},   {4, "HE-AAC"}, {28, "HE-AACv2"}, {22, "LD"}, {38, "ELD"},
    {0, "Main"}, {1, "LC"},     {2, "SSR"},       {3, "LTP"}, {kProfileUnknown, nullptr},
};

// The numbers go in tens and nothing is rounded: 25 would find no name.
const ProfileRow kDts[] = {
    {20, "DTS"},       {30, "DTS-ES"},      {40, "DTS 96/24"},          {50, "DTS-HD HRA"},
    {60, "DTS-HD MA"}, {70, "DTS Express"}, {kProfileUnknown, nullptr},
};

const ProfileRow kDnxhd[] = {
    {0, "DNXHD"},
    {1, "DNXHR LB"},
    {2, "DNXHR SQ"},
    {3, "DNXHR HQ"},
    {4, "DNXHR HQX"},
    {5, "DNXHR 444"},
    {kProfileUnknown, nullptr},
};

// Numbering starts at 1. Profile 0 finds no row, so track value 104 shows "0" for it.
const ProfileRow kHevc[] = {
    {1, "Main"}, {2, "Main 10"}, {3, "Main Still Picture"}, {4, "Rext"}, {kProfileUnknown, nullptr},
};

// Rows need no numeric order, as 32768 ahead of 3 shows; the scan compares every row until one
// matches or the end row comes.
const ProfileRow kJpeg2000[] = {
    {1, "JPEG 2000 codestream restriction 0"},
    {2, "JPEG 2000 codestream restriction 1"},
    {32768, "JPEG 2000 no codestream restrictions"},
    {3, "JPEG 2000 digital cinema 2K"},
    {4, "JPEG 2000 digital cinema 4K"},
    {kProfileUnknown, nullptr},
};

// The negative -100 is an ordinary row, not an end mark: only kProfileUnknown stops the scan. Both
// -100 rows carry the same name, so it does not matter which is met first.
const ProfileRow kMpeg2[] = {
    {0, "4:2:2"},  {1, "High"},        {2, "Spatially Scalable"}, {3, "SNR Scalable"},        {4, "Main"},
    {5, "Simple"}, {-100, "Reserved"}, {-100, "Reserved"},        {kProfileUnknown, nullptr},
};

const ProfileRow kMpeg4[] = {
    {0, "Simple Profile"},
    {1, "Simple Scalable Profile"},
    {2, "Core Profile"},
    {3, "Main Profile"},
    {4, "N-bit Profile"},
    {5, "Scalable Texture Profile"},
    {6, "Simple Face Animation Profile"},
    {7, "Basic Animated Texture Profile"},
    {8, "Hybrid Profile"},
    {9, "Advanced Real Time Simple Profile"},
    {10, "Code Scalable Profile"},
    {11, "Advanced Coding Profile"},
    {12, "Advanced Core Profile"},
    {13, "Advanced Scalable Texture Profile"},
    {14, "Simple Studio Profile"},
    {15, "Advanced Simple Profile"},
    {kProfileUnknown, nullptr},
};

// Holds the same rows as kWmv3, but as a separate table; a change meant for both must be made
// twice.
const ProfileRow kVc1[] = {
    {0, "Simple"}, {1, "Main"}, {2, "Complex"}, {3, "Advanced"}, {kProfileUnknown, nullptr},
};

const ProfileRow kVp9[] = {
    {0, "Profile 0"}, {1, "Profile 1"}, {2, "Profile 2"}, {3, "Profile 3"}, {kProfileUnknown, nullptr},
};

// The codecs below came with later libavcodec releases' profile names (those of FFmpeg 5.1).
const ProfileRow kAv1[] = {
    {0, "Main"},
    {1, "High"},
    {2, "Professional"},
    {kProfileUnknown, nullptr},
};

// "4444" is a name like the others, not a number; profile 4 yields it.
const ProfileRow kProres[] = {
    {0, "Proxy"}, {1, "LT"}, {2, "Standard"}, {3, "HQ"}, {4, "4444"}, {5, "XQ"}, {kProfileUnknown, nullptr},
};

const ProfileRow kMjpeg[] = {
    {192, "Baseline"}, {193, "Sequential"}, {194, "Progressive"},
    {195, "Lossless"}, {247, "JPEG LS"},    {kProfileUnknown, nullptr},
};

const ProfileRow kWmv3[] = {
    {0, "Simple"}, {1, "Main"}, {2, "Complex"}, {3, "Advanced"}, {kProfileUnknown, nullptr},
};

const ProfileRow kVvc[] = {
    {1, "Main 10"},
    {33, "Main 10 4:4:4"},
    {kProfileUnknown, nullptr},
};

// The same number and name pairs as kAac without its repeated LC row, so a profile reads alike for
// either codec id.
const ProfileRow kAacLatm[] = {
    {1, "LC"},  {4, "HE-AAC"}, {28, "HE-AACv2"},           {22, "LD"}, {38, "ELD"}, {0, "Main"},
    {2, "SSR"}, {3, "LTP"},    {kProfileUnknown, nullptr},
};

const ProfileRow kAribCaption[] = {
    {0, "Profile A"},
    {1, "Profile C"},
    {kProfileUnknown, nullptr},
};

}  // namespace

// Interface codec identifiers (FFmpeg's ids mapped through the code tables) of
// H.264, AAC, DTS, DNxHD, HEVC, JPEG 2000, MPEG-2 video, MPEG-4 part 2, VC-1, VP9,
// then AV1, ProRes, Motion JPEG, WMV3, VVC, AAC LATM and ARIB captions.
const ProfileIndexRow kProfileIndex[kProfileIndexRows] = {
    {codecToLegacy(AV_CODEC_ID_H264), kH264},
    {codecToLegacy(AV_CODEC_ID_AAC), kAac},
    {codecToLegacy(AV_CODEC_ID_DTS), kDts},
    {codecToLegacy(AV_CODEC_ID_DNXHD), kDnxhd},
    {codecToLegacy(AV_CODEC_ID_HEVC), kHevc},
    {codecToLegacy(AV_CODEC_ID_JPEG2000), kJpeg2000},
    {codecToLegacy(AV_CODEC_ID_MPEG2VIDEO), kMpeg2},
    {codecToLegacy(AV_CODEC_ID_MPEG4), kMpeg4},
    {codecToLegacy(AV_CODEC_ID_VC1), kVc1},
    {codecToLegacy(AV_CODEC_ID_VP9), kVp9},
    {codecToLegacy(AV_CODEC_ID_AV1), kAv1},
    {codecToLegacy(AV_CODEC_ID_PRORES), kProres},
    {codecToLegacy(AV_CODEC_ID_MJPEG), kMjpeg},
    {codecToLegacy(AV_CODEC_ID_WMV3), kWmv3},
    {codecToLegacy(AV_CODEC_ID_VVC), kVvc},
    {codecToLegacy(AV_CODEC_ID_AAC_LATM), kAacLatm},
    {codecToLegacy(AV_CODEC_ID_ARIB_CAPTION), kAribCaption},
};

// Picks the codec's table from the index, then scans it for the number. The result points at a
// string literal: callers must not free it, and it outlives the source. Track value 104 prints it
// into a new string of its own.
const char* get_profile_name(AVCodecID id, int profile) {
  // The end rows carry this same value, so it can never name a profile; leaving here also spares
  // the scan and the log line.
  if (profile == kProfileUnknown) return nullptr;
  const ProfileRow* table = nullptr;
  for (const ProfileIndexRow& row : kProfileIndex) {
    // The index holds interface codec identifiers while `id` is FFmpeg's, so each row is mapped
    // back before the comparison.
    if (codecFromLegacy(row.codec) == id) {
      table = row.table;
      break;
    }
  }
  // A codec without a table, VP8 for one, ends here; track value 104 then falls back on the
  // profile's number.
  if (table == nullptr) return nullptr;
  LOGV("codec_id: %d", codecToLegacy(id));
  for (const ProfileRow* r = table; r->profile != kProfileUnknown; r++) {
    // The first match wins: AAC profile 1 returns at the first row and never reaches its second LC
    // row.
    if (r->profile == profile) return r->name;
  }
  return nullptr;
}

}  // namespace kvplayer

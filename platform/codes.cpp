/*
 * Translates pixel-format and codec numbers between the library's interface and FFmpeg by scanning
 * two constant tables, each read in both directions. Pixel formats outside their table are
 * unknown, while codecs outside theirs are converted by a numeric rule.
 */
#include "platform/codes.h"

namespace kvplayer {
namespace {

// One row serves both directions. The first match wins, so a number or format listed twice would
// no longer convert back to itself.
struct PixRow {
  int legacy;
  AVPixelFormat fmt;
};

const PixRow kPixTable[] = {
    {kLegacyYUV420P, AV_PIX_FMT_YUV420P},
    {kLegacyYUYV422, AV_PIX_FMT_YUYV422},
    {kLegacyYUV422P, AV_PIX_FMT_YUV422P},
    {kLegacyYUV444P, AV_PIX_FMT_YUV444P},
    {kLegacyYUVJ420P, AV_PIX_FMT_YUVJ420P},
    {kLegacyNV12, AV_PIX_FMT_NV12},
    {kLegacyBGRA, AV_PIX_FMT_BGRA},
    {kLegacyRGB565LE, AV_PIX_FMT_RGB565LE},
    {kLegacyYUV420P10LE, AV_PIX_FMT_YUV420P10LE},
};

struct CodecRow {
  int legacy;
  AVCodecID id;
};

// The older release still carried the XvMC entry after MPEG-2 video, so the
// video codecs behind it are one higher there; audio codecs start at fixed
// numbers and did not move.
const CodecRow kCodecTable[] = {
    {2, AV_CODEC_ID_MPEG2VIDEO}, {13, AV_CODEC_ID_MPEG4},    {28, AV_CODEC_ID_H264},
    {71, AV_CODEC_ID_VC1},       {89, AV_CODEC_ID_JPEG2000}, {100, AV_CODEC_ID_DNXHD},
    {140, AV_CODEC_ID_VP8},      {168, AV_CODEC_ID_VP9},     {174, AV_CODEC_ID_HEVC},
    {0x15002, AV_CODEC_ID_AAC},  {0x15004, AV_CODEC_ID_DTS},
};

}  // namespace

// Code 25 gives NV12; code 2 has no row and gives AV_PIX_FMT_NONE.
AVPixelFormat pixFmtFromLegacy(int code) {
  for (const PixRow& r : kPixTable)
    if (r.legacy == code) return r.fmt;
  return AV_PIX_FMT_NONE;
}

int pixFmtToLegacy(AVPixelFormat fmt) {
  for (const PixRow& r : kPixTable)
    if (r.fmt == fmt) return r.legacy;
  return -1;
}

// The table is tried first, then the shift: video code 5 has no row and becomes id 4.
AVCodecID codecFromLegacy(int code) {
  for (const CodecRow& r : kCodecTable)
    if (r.legacy == code) return r.id;
  if (code > 3 && code <= AV_CODEC_ID_FIRST_AUDIO) return static_cast<AVCodecID>(code - 1);
  if (code >= AV_CODEC_ID_FIRST_AUDIO) return static_cast<AVCodecID>(code);
  // Codes 0 to 2 lie before the extra entry and are equal on both sides. Code 3, that entry
  // itself, and negative codes have no counterpart.
  return code >= 0 && code < 3 ? static_cast<AVCodecID>(code) : AV_CODEC_ID_NONE;
}

int codecToLegacy(AVCodecID id) {
  for (const CodecRow& r : kCodecTable)
    if (r.id == id) return r.legacy;
  if (id >= AV_CODEC_ID_FIRST_AUDIO) return id;
  // The reverse shift: id 2 stays 2, while id 3 becomes 4, leaving code 3 unused.
  return id < 3 ? id : id + 1;
}

}  // namespace kvplayer

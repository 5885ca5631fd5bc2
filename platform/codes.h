// Code tables between the library's interface numbers and FFmpeg 5.1's enums.
//
// The library's interfaces (frame formats, profile index, per-track values)
// use the pixel-format and codec numbers of the older FFmpeg release that fixed
// them (0 YUV420P, 1 YUYV422, 4 YUV422P, 5 YUV444P, 12 YUVJ420P, 25 NV12,
// 30 BGRA, 44 RGB565LE, 72 YUV420P10LE; codec 28 H.264, ...). Everything inside
// works with FFmpeg's own enums; convert only at those interfaces. Pure
// functions, thread-safe.
#pragma once

#include <string.h>

extern "C" {
#include <libavcodec/codec_id.h>
#include <libavutil/pixfmt.h>
}

namespace kvplayer {

// Interface pixel-format codes.
enum LegacyPixFmt {
  kLegacyPixFmtNone = -1,
  kLegacyYUV420P = 0,
  kLegacyYUYV422 = 1,
  kLegacyYUV422P = 4,
  kLegacyYUV444P = 5,
  kLegacyYUVJ420P = 12,
  kLegacyNV12 = 25,
  kLegacyBGRA = 30,
  kLegacyRGB565LE = 44,
  kLegacyYUV420P10LE = 72,
};

// Interface codec identifiers used by the library.
enum LegacyCodecId {
  kLegacyCodecH264 = 28,
};

// Interface code -> FFmpeg pixel format; AV_PIX_FMT_NONE for codes outside the table.
AVPixelFormat pixFmtFromLegacy(int code);
// FFmpeg pixel format -> interface code; -1 for formats outside the table.
int pixFmtToLegacy(AVPixelFormat fmt);

// Interface codec identifier -> FFmpeg codec id; AV_CODEC_ID_NONE when unknown.
AVCodecID codecFromLegacy(int code);
// FFmpeg codec id -> interface codec identifier.
int codecToLegacy(AVCodecID id);

// An enum field of FFmpeg's as stored: damaged streams carry numbers outside
// the enum (colour tags, say), and loading those through the enum type is
// undefined. Compare the result with the enumerators.
template <typename E>
inline int storedEnum(const E& field) {
  static_assert(sizeof(E) == sizeof(int), "an int-sized enum");
  int v;
  memcpy(&v, &field, sizeof v);
  return v;
}
// Copies an enum field as stored, out-of-enum numbers included (see storedEnum).
template <typename E>
inline void copyStoredEnum(E& to, const E& from) {
  static_assert(sizeof(E) == sizeof(int), "an int-sized enum");
  memcpy(&to, &from, sizeof to);
}

}  // namespace kvplayer

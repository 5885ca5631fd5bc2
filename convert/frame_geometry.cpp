// Rotation code from the stream's display matrix, and the output sizes of a
// conversion under the filter graph's or the GPU's rules.
#include "convert/frame_geometry.h"

#include <assert.h>
#include <math.h>
#include <stdint.h>

#include <algorithm>
#include <climits>

#include "platform/size_limits.h"

extern "C" {
#include <libavformat/avformat.h>
#include <libavutil/display.h>
}

namespace kvplayer {

namespace {

// Rotation code from a display-matrix angle in degrees (counter-clockwise positive).
int rotationFromAngle(long angle) {
  if (angle < -135) return 3;
  if (angle >= 46 && angle <= 134) return 2;
  if (angle >= -134 && angle <= -46) return 1;
  return -1;
}

// The stream's display matrix, or null when it has none.
const int32_t* displayMatrix(AVStream* stream) {
  if (stream == nullptr) return nullptr;
  size_t size = 0;
  const uint8_t* matrix = av_stream_get_side_data(stream, AV_PKT_DATA_DISPLAYMATRIX, &size);
  if (matrix == nullptr || size < 9 * sizeof(int32_t)) return nullptr;
  return reinterpret_cast<const int32_t*>(matrix);
}

// A mirrored picture (a flip, alone or with a turn) has a negative determinant:
// no rotation describes it, and reading an angle from it would turn the picture
// (a horizontal flip reads as 180 degrees).
bool mirrors(const int32_t* m) { return double(m[0]) * double(m[4]) - double(m[1]) * double(m[3]) < 0; }

// Display-matrix angle of the stream, rounded to whole degrees; false when it
// has none or the matrix is not a rotation.
bool streamAngle(AVStream* stream, long* angle) {
  const int32_t* matrix = displayMatrix(stream);
  if (matrix == nullptr || mirrors(matrix)) return false;
  double deg = av_display_rotation_get(matrix);
  if (isnan(deg)) return false;
  *angle = lround(deg);
  return true;
}

struct Size {
  int w = 0, h = 0;
};

// a * b / c in 64 bits, rounded to the nearest integer (halves up): the one
// place a fitted side is rounded, for both branches. At least 1 when a and b
// are. Checked: false when c is 0 or the result does not fit an int.
bool mulDiv(int a, int b, int c, int* out) {
  if (c == 0) return false;
  int64_t num = int64_t(a) * int64_t(b), den = int64_t(c);
  if (den < 0) {
    num = -num;
    den = -den;
  }
  int64_t v = num >= 0 ? (2 * num + den) / (2 * den) : -((-2 * num + den) / (2 * den));
  if (v == 0 && num > 0) v = 1;
  if (v > INT_MAX || v < INT_MIN) return false;
  *out = int(v);
  return true;
}

// The shape scaled to the box's width, or to its height.
bool atWidth(Size shape, int boxW, Size* out) {
  out->w = boxW;
  return mulDiv(shape.h, boxW, shape.w, &out->h);
}
bool atHeight(Size shape, int boxH, Size* out) {
  out->h = boxH;
  return mulDiv(shape.w, boxH, shape.h, &out->w);
}

// The filter rules' shape: the size widened by the sample aspect. False with the status set on failure.
bool filterShape(const GeometryInput& in, FrameGeometry& g) {
  int num = in.sarNum, den = in.sarDen;
  // No camera or encoder stretches pixels more than 10:1 either way: a ratio
  // beyond is damage, and the coded size is used (as the display-size keys do).
  if (num > 0 && den > 0 && (int64_t(num) > 10LL * den || int64_t(den) > 10LL * num)) {
    g.aspectDropped = true;
    num = 0;
    den = 1;
  }
  g.shapeW = in.srcW;
  g.shapeH = in.srcH;
  // The stretched width is truncated, as the display-size keys give it.
  if (num != 0 && num != den) {
    const int64_t w = den != 0 ? int64_t(in.srcW) * num / den : INT64_MAX;
    if (w > INT_MAX || w < INT_MIN) {
      g.status = kGeometryBadAspect;
      return false;
    }
    g.shapeW = int(w);
  }
  if (g.shapeW <= 0 || g.shapeH <= 0) {
    g.status = kGeometryBadSource;
    return false;
  }
  return true;
}

// Mode 2: the picture covers the box (by the ratios, compared as floats) and is
// cropped to it unless the factor lies within 0.9..1.0.
GeometryStatus coverAndCrop(const GeometryInput& in, Size shape, FrameGeometry& g) {
  if (in.boxW <= 0 || in.boxH <= 0) return kGeometryBadBox;
  float boxRatio = float(double(in.boxW) / double(in.boxH));
  float srcRatio = float(double(shape.w) / double(shape.h));
  double factor;
  Size s;
  bool ok;
  if (boxRatio < srcRatio) {
    factor = double(in.boxH) / double(shape.h);
    ok = atHeight(shape, in.boxH, &s);
  } else {
    factor = double(in.boxW) / double(shape.w);
    ok = atWidth(shape, in.boxW, &s);
  }
  if (!ok) return kGeometryOutOfRange;
  g.scaledW = s.w;
  g.scaledH = s.h;
  float f = float(factor);
  if (f > 1.0f || double(f) < 0.9) {
    g.crop = true;
    g.cropX = s.w - in.boxW;
    g.cropY = s.h - in.boxH;
    assert(g.cropX >= 0);
    assert(g.cropY >= 0);
  }
  return kGeometryOk;
}

// The filter rules' scaled size for the mode.
GeometryStatus filterSize(const GeometryInput& in, FrameGeometry& g) {
  Size shape{g.shapeW, g.shapeH};
  Size s;
  bool ok = true;
  switch (in.mode) {
    case 0:
      ok = atWidth(shape, in.boxW, &s);
      break;
    case 1:
      ok = atHeight(shape, in.boxH, &s);
      break;
    case 2:
      return coverAndCrop(in, shape, g);
    case 3:
      s = Size{in.boxW, in.boxH};
      break;
    case 4:
      ok = in.boxW >= 1 ? atWidth(shape, in.boxW, &s) : atHeight(shape, in.boxH, &s);
      break;
    default:
      return kGeometryNoMode;
  }
  if (!ok) return kGeometryOutOfRange;
  g.scaledW = s.w;
  g.scaledH = s.h;
  return kGeometryOk;
}

// Scales the picture, and the box cut out of it when cropped, down by one factor
// until the picture is within the size bounds, keeping the aspect: the long side
// is set first, the others follow it rounded down (at least 1). Integers only, so
// both branches get the same sizes. False when it was within them already.
bool fitPicture(FrameGeometry& g, Size* box) {
  if (pictureSizeAllowed(g.scaledW, g.scaledH)) return false;
  const int64_t w = g.scaledW, h = g.scaledH;
  const int64_t longSide = w > h ? w : h, shortSide = w > h ? h : w;
  int64_t fitted = longSide < kMaxPictureSide ? longSide : kMaxPictureSide;
  if (shortSide >= 1) {
    int64_t byPixels =
        int64_t(double(longSide) * sqrt(double(kMaxPicturePixels) / double(longSide * shortSide)));
    if (byPixels < fitted) fitted = byPixels;
    while (fitted > 1 && fitted * (shortSide * fitted / longSide) > kMaxPicturePixels) fitted--;
  }
  auto down = [&](int v) { return v >= 1 ? int(std::max<int64_t>(1, int64_t(v) * fitted / longSide)) : v; };
  g.scaledW = down(g.scaledW);
  g.scaledH = down(g.scaledH);
  if (g.crop) {
    box->w = down(box->w);
    box->h = down(box->h);
    g.cropX = g.scaledW - box->w;
    g.cropY = g.scaledH - box->h;
  }
  return true;
}

}  // namespace

int streamRotation(AVStream* stream) {
  long angle = 0;
  if (!streamAngle(stream, &angle)) return -1;
  return rotationFromAngle(angle);
}

bool streamMirrors(AVStream* stream) {
  const int32_t* matrix = displayMatrix(stream);
  return matrix != nullptr && mirrors(matrix);
}

FrameGeometry frameGeometry(const GeometryInput& in) {
  FrameGeometry g;
  Size box{in.boxW, in.boxH};
  GeometryInput sized = in;
  // The GPU draws the whole picture: it neither crops nor stretches, so it
  // takes the width-led size whatever the mode.
  if (in.rules == GeometryRules::kGpu) sized.mode = 0;
  if (!filterShape(sized, g)) return g;
  g.status = filterSize(sized, g);
  if (g.status != kGeometryOk) return g;
  g.clamped = fitPicture(g, &box);
  g.outW = g.crop ? box.w : g.scaledW;
  g.outH = g.crop ? box.h : g.scaledH;
  if (in.rotation == 1 || in.rotation == 2) {
    int t = g.outW;
    g.outW = g.outH;
    g.outH = t;
  }
  return g;
}

}  // namespace kvplayer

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

// a * b / c in 64 bits. Checked: false when c is 0 or the result does not fit
// an int. Unchecked (the GPU branch's arithmetic): truncated to int.
bool mulDiv(int a, int b, int c, bool checked, int* out) {
  if (!checked) {
    *out = int(int64_t(a) * int64_t(b) / int64_t(c));
    return true;
  }
  if (c == 0) return false;
  int64_t v = int64_t(a) * int64_t(b) / int64_t(c);
  if (v > INT_MAX || v < INT_MIN) return false;
  *out = int(v);
  return true;
}

// The shape scaled to the box's width, or to its height.
bool atWidth(Size shape, int boxW, bool checked, Size* out) {
  out->w = boxW;
  return mulDiv(shape.h, boxW, shape.w, checked, &out->h);
}
bool atHeight(Size shape, int boxH, bool checked, Size* out) {
  out->h = boxH;
  return mulDiv(shape.w, boxH, shape.h, checked, &out->w);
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
  if (num != 0 && num != den && !mulDiv(in.srcW, num, den, true, &g.shapeW)) {
    g.status = kGeometryBadAspect;
    return false;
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
    ok = atHeight(shape, in.boxH, true, &s);
  } else {
    factor = double(in.boxW) / double(shape.w);
    ok = atWidth(shape, in.boxW, true, &s);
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
      ok = atWidth(shape, in.boxW, true, &s);
      break;
    case 1:
      ok = atHeight(shape, in.boxH, true, &s);
      break;
    case 2:
      return coverAndCrop(in, shape, g);
    case 3:
      s = Size{in.boxW, in.boxH};
      break;
    case 4:
      ok = in.boxW >= 1 ? atWidth(shape, in.boxW, true, &s) : atHeight(shape, in.boxH, true, &s);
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

// The GPU rules: shape from the sample aspect, cover the box, even sizes.
void gpuSize(const GeometryInput& in, FrameGeometry& g) {
  Size shape{in.srcW, in.srcH};
  if (in.sarDen >= 2 && in.sarNum > 1) shape = Size{in.sarNum, in.sarDen};
  g.shapeW = shape.w;
  g.shapeH = shape.h;
  Size s;
  if (shape.w > 0 && shape.h > 0) {
    atWidth(shape, in.boxW, false, &s);
    if (s.h < in.boxH) atHeight(shape, in.boxH, false, &s);
  } else {
    g.status = kGeometryBadSource;
  }
  g.scaledW = s.w;
  g.scaledH = s.h;
  Size box{in.boxW, in.boxH};
  g.clamped = fitPicture(g, &box);
  g.scaledW &= ~1;
  g.scaledH &= ~1;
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
  if (in.rules == GeometryRules::kGpu) {
    gpuSize(in, g);
  } else {
    if (!filterShape(in, g)) return g;
    g.status = filterSize(in, g);
    if (g.status != kGeometryOk) return g;
    g.clamped = fitPicture(g, &box);
  }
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

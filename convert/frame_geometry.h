// Geometry of one conversion: the rotation the stream's display matrix asks
// for, and the output sizes (scaled size, crop, turned box) both branches use.
//
// frameGeometry is a pure function: thread-safe, no allocation, no logging
// (its callers log from the status). The stream functions only read the
// stream's side data, on the caller's thread; a null stream has no rotation.
#pragma once

struct AVStream;

namespace kvplayer {

// -1 none, 1 turn 90 clockwise, 2 turn 90 counter-clockwise, 3 turn 180.
int streamRotation(AVStream* stream);
// True when the stream's display matrix mirrors the picture: no rotation
// describes it, and streamRotation reads it as none.
bool streamMirrors(AVStream* stream);

// Both branches size a picture alike, so the same request gives the same size:
// the sample aspect widens the width (a ratio beyond 10:1 either way is
// dropped); the scale mode picks the size (0 the box's width, 1 its height,
// 2 cover the box and crop it, 3 the box itself, 4 cover it by the width
// given, else by the height); the side that follows is rounded to the nearest
// pixel (at least 1), here and nowhere else; a size that does not fit an int
// is refused. kGpu reads no mode: the GPU draws the whole picture, so it
// always takes mode 0's size.
// Under both, a picture beyond the size bounds (platform/size_limits.h) is
// scaled down to them, keeping its aspect; a cropped box shrinks with it.
enum class GeometryRules { kFilter, kGpu };

struct GeometryInput {
  int srcW = 0, srcH = 0;      // the picture's size
  int sarNum = 0, sarDen = 1;  // its sample aspect ratio (0/x: unknown)
  int boxW = 0, boxH = 0;      // the box asked for
  int mode = 0;                // scale mode (not read under kGpu)
  int rotation = -1;           // rotation code (streamRotation)
  GeometryRules rules = GeometryRules::kFilter;
};

enum GeometryStatus {
  kGeometryOk = 0,
  kGeometryBadAspect,   // the sample aspect takes the width out of int range
  kGeometryBadSource,   // the shape has no area
  kGeometryBadBox,      // mode 2 with an empty box
  kGeometryOutOfRange,  // a scaled size does not fit an int
  kGeometryNoMode,      // a scale mode without a size
};

struct FrameGeometry {
  GeometryStatus status = kGeometryOk;
  bool aspectDropped = false;    // a sample aspect beyond 10:1 was ignored
  bool clamped = false;          // the picture was scaled down to the size bounds
  int shapeW = 0, shapeH = 0;    // the source's shape the sizes follow
  int scaledW = 0, scaledH = 0;  // the size the picture is scaled to
  bool crop = false;             // the box is cut out of the scaled picture (mode 2)
  int cropX = 0, cropY = 0;      // where: the scaled size's excess over the box
  int outW = 0, outH = 0;        // the picture delivered (box when cropped), turned for 1 and 2
};

FrameGeometry frameGeometry(const GeometryInput& in);

}  // namespace kvplayer

// Output geometry under the filter graph's and the GPU's rules: scaled size,
// crop, turned box and the refusals, one table; both rules agree on mode 0.
#include "convert/frame_geometry.h"

#include <gtest/gtest.h>

#include <climits>

using kvplayer::frameGeometry;
using kvplayer::FrameGeometry;
using kvplayer::GeometryInput;
using kvplayer::GeometryRules;
using kvplayer::GeometryStatus;

namespace {

constexpr GeometryRules F = GeometryRules::kFilter;
constexpr GeometryRules G = GeometryRules::kGpu;

struct Case {
  GeometryRules rules;
  int srcW, srcH, sarNum, sarDen, boxW, boxH, mode, rotation;
  GeometryStatus status;
  int scaledW, scaledH;
  bool crop;
  int cropX, cropY, outW, outH;
  bool dropped;
};

}  // namespace

TEST(FrameGeometry, BothRulesTable) {
  using namespace kvplayer;
  const Case cases[] = {
      // filter rules, by mode
      {F, 1920, 1080, 0, 1, 320, 180, 0, -1, kGeometryOk, 320, 180, false, 0, 0, 320, 180, false},
      {F, 1920, 1080, 0, 1, 320, 360, 1, -1, kGeometryOk, 640, 360, false, 0, 0, 640, 360, false},
      {F, 1920, 1080, 0, 1, 200, 200, 2, -1, kGeometryOk, 356, 200, true, 156, 0, 200, 200, false},
      {F, 1920, 1080, 0, 1, 1000, 1000, 2, -1, kGeometryOk, 1778, 1000, false, 0, 0, 1778, 1000, false},
      {F, 1920, 1080, 0, 1, 100, 50, 3, -1, kGeometryOk, 100, 50, false, 0, 0, 100, 50, false},
      {F, 1920, 1080, 0, 1, 0, 360, 4, -1, kGeometryOk, 640, 360, false, 0, 0, 640, 360, false},
      {F, 1920, 1080, 0, 1, 160, 120, 0, 1, kGeometryOk, 160, 90, false, 0, 0, 90, 160, false},
      // the sample aspect widens the width; beyond 10:1 it is dropped
      {F, 1920, 1080, 4, 3, 320, 180, 0, -1, kGeometryOk, 320, 135, false, 0, 0, 320, 135, false},
      {F, 720, 576, 64, 45, 320, 180, 0, -1, kGeometryOk, 320, 180, false, 0, 0, 320, 180, false},
      {F, 720, 576, 1000, 1, 320, 180, 0, -1, kGeometryOk, 320, 256, false, 0, 0, 320, 256, true},
      // refusals
      {F, 2000000000, 1080, 2, 1, 320, 180, 0, -1, kGeometryBadAspect, 0, 0, false, 0, 0, 0, 0, false},
      {F, 0, 240, 0, 1, 160, 120, 0, -1, kGeometryBadSource, 0, 0, false, 0, 0, 0, 0, false},
      {F, 1920, 1080, 0, 1, 0, 200, 2, -1, kGeometryBadBox, 0, 0, false, 0, 0, 0, 0, false},
      {F, 1, 1000, 0, 1, INT_MAX, 10, 0, -1, kGeometryOutOfRange, 0, 0, false, 0, 0, 0, 0, false},
      {F, 1920, 1080, 0, 1, 160, 120, 7, -1, kGeometryNoMode, 0, 0, false, 0, 0, 0, 0, false},
      // the following side is rounded to the nearest pixel: a 4:3 picture at
      // 240 and 120 wide is 180 and 90 high (241 wide: 180.75, so 181); a 16:9
      // picture turned a quarter at 90 wide is 50.6, so 51 high, shown 51x90;
      // a sliver keeps one pixel
      {F, 640, 480, 0, 1, 240, 180, 0, -1, kGeometryOk, 240, 180, false, 0, 0, 240, 180, false},
      {F, 640, 480, 0, 1, 241, 180, 0, -1, kGeometryOk, 241, 181, false, 0, 0, 241, 181, false},
      {F, 640, 480, 0, 1, 120, 90, 0, -1, kGeometryOk, 120, 90, false, 0, 0, 120, 90, false},
      {F, 320, 180, 0, 1, 90, 51, 0, 2, kGeometryOk, 90, 51, false, 0, 0, 51, 90, false},
      {F, 320, 180, 0, 1, 90, 51, 0, 1, kGeometryOk, 90, 51, false, 0, 0, 51, 90, false},
      {F, 1920, 1080, 0, 1, 321, 181, 0, -1, kGeometryOk, 321, 181, false, 0, 0, 321, 181, false},
      {F, 1000, 1, 0, 1, 100, 1, 0, -1, kGeometryOk, 100, 1, false, 0, 0, 100, 1, false},
      // GPU rules: the filter's mode-0 sizes whatever the mode (it neither crops nor stretches)
      {G, 1920, 1080, 0, 1, 320, 320, 0, -1, kGeometryOk, 320, 180, false, 0, 0, 320, 180, false},
      {G, 1920, 1080, 0, 1, 200, 200, 2, -1, kGeometryOk, 200, 113, false, 0, 0, 200, 113, false},
      {G, 1920, 1080, 0, 1, 100, 50, 3, 2, kGeometryOk, 100, 56, false, 0, 0, 56, 100, false},
      {G, 720, 576, 1000, 1, 320, 180, 0, -1, kGeometryOk, 320, 256, false, 0, 0, 320, 256, true},
      {G, 0, 0, 0, 1, 320, 180, 0, 1, kGeometryBadSource, 0, 0, false, 0, 0, 0, 0, false},
      // size bounds (8192 on the long side, 4096 x 4096 pixels), both rules: scaled down
      // keeping the aspect, a cropped box with the picture
      {F, 160, 90, 0, 1, 16000, 9000, 0, -1, kGeometryOk, 5461, 3071, false, 0, 0, 5461, 3071, false},
      {F, 160, 90, 0, 1, 16000, 9000, 3, 1, kGeometryOk, 5461, 3071, false, 0, 0, 3071, 5461, false},
      {F, 1920, 1080, 0, 1, 10000, 100, 3, -1, kGeometryOk, 8192, 81, false, 0, 0, 8192, 81, false},
      {F, 1920, 1080, 0, 1, 20000, 8000, 2, -1, kGeometryOk, 5461, 3071, true, 0, 887, 5461, 2184, false},
      {F, 1920, 1080, 0, 1, 4096, 4096, 3, -1, kGeometryOk, 4096, 4096, false, 0, 0, 4096, 4096, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << (c.rules == F ? "filter " : "gpu ") << c.srcW << "x" << c.srcH
                                    << " sar " << c.sarNum << "/" << c.sarDen << " box " << c.boxW << "x"
                                    << c.boxH << " mode " << c.mode << " rotation " << c.rotation);
    GeometryInput in;
    in.srcW = c.srcW;
    in.srcH = c.srcH;
    in.sarNum = c.sarNum;
    in.sarDen = c.sarDen;
    in.boxW = c.boxW;
    in.boxH = c.boxH;
    in.mode = c.mode;
    in.rotation = c.rotation;
    in.rules = c.rules;
    const FrameGeometry g = frameGeometry(in);
    EXPECT_EQ(c.status, g.status);
    EXPECT_EQ(c.dropped, g.aspectDropped);
    if (c.status != kGeometryOk) continue;
    EXPECT_EQ(c.scaledW, g.scaledW);
    EXPECT_EQ(c.scaledH, g.scaledH);
    EXPECT_EQ(c.crop, g.crop);
    if (c.crop) {
      EXPECT_EQ(c.cropX, g.cropX);
      EXPECT_EQ(c.cropY, g.cropY);
    }
    EXPECT_EQ(c.outW, g.outW);
    EXPECT_EQ(c.outH, g.outH);
    // Both branches give a mode-0 request one size.
    if (c.rules == F && c.mode == 0) {
      in.rules = G;
      const FrameGeometry gpu = frameGeometry(in);
      EXPECT_EQ(g.outW, gpu.outW);
      EXPECT_EQ(g.outH, gpu.outH);
    }
  }
}

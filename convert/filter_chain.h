// FilterChain: the software branch of the conversion. One decoded frame is
// scaled, cropped, deinterlaced, turned and converted to BGRA by a graph (the
// converter keeps the last one configured for the next frame of the same shape): buffer, [yadif], scale,
// [format, scale | format, colour steps], [crop], format, [rotation], buffersink. The colour steps
// (colour_plan.h) run at the output size: zscale to linear BT.709, tonemap, zscale to BT.709 for PQ and HLG;
// one zscale for wide primaries.
// A frame that needs neither colour steps, a deinterlacer nor a half turn (most
// of them) takes the same steps without a graph: swscale contexts set as the
// graph's scale filters set theirs, the crop an offset, a quarter turn a
// transpose; the picture is the graph's, byte for byte, and libavfilter
// (filter_library.h) is not opened.
//
// A chain is made, run and destroyed on one thread at a time; for large
// pictures its scaler runs on worker threads of its own, started when the graph
// is configured and joined when it is freed (FrameConverter keeps few such
// chains for the whole process). It borrows the source's contexts
// and the frame for its lifetime; it owns its graph and the output frame until
// run hands the frame to the caller's record. The destructor frees whatever the
// chain still owns, on every path.
// The static helpers are pure apart from their log lines.
#pragma once

#include "convert/colour_plan.h"
#include "convert/convert_types.h"
#include "convert/frame_geometry.h"
#include "platform/frame_request.h"

struct AVFilterContext;
struct AVFilterGraph;
struct SwsContext;

namespace kvplayer {

struct FilterLibrary;

// What a configured chain was built for: two frames of the same shape go
// through one graph to the same picture a new graph would make.
struct FilterShape {
  int codecW = 0, codecH = 0, codecFormat = -1, codecSarNum = 0, codecSarDen = 0;
  int frameW = 0, frameH = 0, frameFormat = -1, frameSarNum = 0, frameSarDen = 0;
  int streamSarNum = 0, streamSarDen = 0, parSarNum = 0, parSarDen = 0;
  int rateNum = 0, rateDen = 0, timeBaseNum = 0, timeBaseDen = 0;
  int range = 0, space = 0, primaries = 0, transfer = 0, interlaced = 0;
  int boxW = 0, boxH = 0, scaleMode = 0, rotation = 0;
  bool operator==(const FilterShape& o) const;
};

class FilterChain {
 public:
  static FilterShape shapeOf(const ConvertSource& source, const FrameRequest& request, int rotation,
                             const AVFrame* frame);
  // `rotation` is the stream's rotation code (streamRotation). `plainColour`
  // skips the colour steps (the matrix conversion alone).
  // `graphOnly` builds a graph even where the scalers alone would do (tests compare the two).
  FilterChain(const ConvertSource& source, const FrameRequest& request, int rotation, AVFrame* frame,
              bool plainColour = false, bool graphOnly = false);
  // Whether the chain maps colours (tone or gamut) beyond the matrix conversion.
  bool mapsColour() const { return m_plan.path != ColourPath::kPlain; }
  ~FilterChain();
  FilterChain(const FilterChain&) = delete;
  FilterChain& operator=(const FilterChain&) = delete;

  // 0 and `out` filled (its frame now the caller's), or -1 with `out` untouched.
  int run(VideoFrameInternal& out);
  // Whether the configured graph may take further frames of the same shape:
  // a chain that ran, maps no colours and keeps no state between frames (no
  // deinterlacer).
  bool reusable() const;
  // Sets up the scalers for the frame the chain was made with, which need not
  // hold a picture (its size, format, sample aspect and colour tags are read)
  // and is not kept: the chain then takes frames of that shape with runAgain.
  // 0, or -1 when such a frame needs a graph, when its geometry is one a
  // conversion would log about, or on a failure (logged).
  int prepare();
  // The configured graph takes `frame`, of the shape the chain was built for; as run().
  int runAgain(AVFrame* frame, VideoFrameInternal& out);
  const FilterShape& shape() const { return m_shape; }
  // Whether the chain ran without a graph (false before run).
  bool scalersOnly() const { return m_scalersOnly; }
  // The scaler threads of the configured graph or scalers (0 before run).
  int threads() const { return m_threads; }
  // The scaler threads a graph for pictures of this size uses: 1 below
  // kTwoThreadPixels, 2 below kFourThreadPixels, else 4; at most the CPU count.
  static int scaleThreads(int width, int height);
  static constexpr int64_t kTwoThreadPixels = 500000;
  static constexpr int64_t kFourThreadPixels = 4000000;

  // The scale filter's arguments for the box and mode, written to `buf` (256
  // bytes); `crop` with the crop offsets when mode 2 must cut the box out, and
  // the box cut (`cropW`, `cropH`: the request's, or smaller when the picture
  // was scaled down to the size bounds). Null (logged) on a geometry that
  // cannot be scaled; `buf` untouched for an unknown mode.
  static char* createScaleString(const ConvertSource& source, char* buf, int width, int height, int mode,
                                 bool& crop, int& wcrop, int& hcrop, AVFrame* frame, int* cropW = nullptr,
                                 int* cropH = nullptr);
  // What frameGeometry is given for `frame` of the source fitted into the box by `mode`.
  static GeometryInput geometryInput(const ConvertSource& source, const AVFrame* frame, int width, int height,
                                     int mode);
  // "w:h:x:y" for the crop filter.
  static char* createCropString(char* buf, int w, int h, int x, int y);
  // 0 for rc >= 0; else logs `msg` with FFmpeg's error text and returns rc.
  static int checkRcEx(int rc, const char* msg);

 private:
  // The size and format the graph's source states: the codec context's, or the
  // frame's where a sound context says otherwise (a stream that changes mid-way).
  void describedPicture(int& width, int& height, int& format) const;
  // The steps, in the order they run; each 0 or negative, the failure logged.
  int addSource();
  int addSink();
  int addDeinterlace();
  int addScale();
  // The colour steps of the plan, after the 4:4:4 format.
  int addColour();
  int addCrop();
  int addFormat();
  int addRotation();
  int link();
  int configure();
  int filterFrame();
  int deliver(VideoFrameInternal& out);
  // The 4:4:4 format a downscale by `scaleArgs` is made in (more than twice
  // smaller), else AV_PIX_FMT_NONE: the graph's and the scalers' alike.
  int downscaleFormat(const char* scaleArgs) const;
  // The graph's steps without a graph (filter_scalers.cpp): whether this frame may take them (the
  // scale text has the last word), the scalers' set-up, and one frame through them.
  bool scalersMayDo() const;
  // The scale text, then the scalers: 0 set up, 1 when the text needs a graph, -1 on failure.
  int setUpScalers();
  int configureScalers();
  int scaleFrame();

  const ConvertSource m_source;
  const FrameRequest m_request;
  const int m_rotation;
  AVFrame* m_frame;
  ColourPlan m_plan;
  const FilterShape m_shape;

  const FilterLibrary* m_lib = nullptr;  // set with the graph
  AVFilterGraph* m_graph = nullptr;
  int m_threads = 0;
  AVFilterContext* m_bufferSrc = nullptr;
  AVFilterContext* m_bufferSink = nullptr;
  AVFilterContext* m_deint = nullptr;
  AVFilterContext* m_scale = nullptr;
  AVFilterContext* m_keep = nullptr;     // the 4:4:4 format of a large downscale
  AVFilterContext* m_convert = nullptr;  // its conversion to BGRA at the small size
  AVFilterContext* m_colour[5] = {nullptr, nullptr, nullptr, nullptr, nullptr};
  int m_colourSteps = 0;
  AVFilterContext* m_crop = nullptr;
  AVFilterContext* m_format = nullptr;
  AVFilterContext* m_rotate = nullptr;
  AVFrame* m_outFrame = nullptr;
  const bool m_graphOnly;
  // The scale filter's arguments, worked out once for either way.
  char m_scaleArgs[256] = {0};
  bool m_scaleArgsMade = false;
  // Without a graph: the scale to the output size (to 4:4:4 YUV or BGRA) and
  // the conversion of a 4:4:4 picture to BGRA.
  bool m_scalersOnly = false;
  SwsContext* m_swsScale = nullptr;
  SwsContext* m_swsConvert = nullptr;
  int m_scaledW = 0, m_scaledH = 0, m_betweenFormat = -1;
  bool m_cropBox = false;
  int m_cropX = 0, m_cropY = 0;
  int m_cropW = 0, m_cropH = 0;
  // One argument text shared by the steps in turn. An unknown scale mode
  // writes no scale text, so the scale filter is given the source's text,
  // which it refuses.
  char m_args[256] = {0};
};

}  // namespace kvplayer

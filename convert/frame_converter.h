// FrameConverter: turns a decoded frame into the caller's picture, and draws
// preview frames onto a window.
//
// convert() fits the frame into the request's box by its scale mode, turns it
// upright by the stream's display matrix and delivers BGRA: NV12 frames on the
// GPU (a read-back GL converter) while one can be made, every other frame and
// NV12 after that through a filter graph (FilterChain, whose last graph serves the next frame of the same
// shape; a frame needing no more than scale, crop and a quarter turn takes the graph's steps without one). A
// frame whose colours need mapping (PQ, HLG, wide primaries: colour_plan.h) takes the filter graph on either
// branch, which tone-maps and maps the gamut; should those steps fail, the frame is converted by the matrix
// alone, logged. An NV12 frame the GPU fails to convert (context, surface, shader, read-back) takes the
// filter graph too, with one log line; the next frame tries a new GL converter, unless none could be made,
// which is final. The GPU branch sizes the picture by its own rules (frame_geometry.h); both branches' sizes
// come from frameGeometry. The picture is BGRA whatever format the request names: a caller wanting another
// format changes the delivered one. Window drawing converts formats the GL converter cannot read with swscale
// first, and draws with a second GL converter bound to the window; a draw that fails is logged once and
// returns -1 (there is no software path onto the window), and the next draw starts with a new GL converter.
//
// Threads: one converter is used by one thread at a time, which may be any
// thread from one call to the next: the GL converters' contexts are current on
// the calling thread only during a call (OpenglProcess).
// Ownership: the converter owns its GL converters, its scaling context and its
// last filter graph, which it keeps between calls and remakes when the sizes or formats change;
// release() frees them, as does the destructor. A graph whose scaler runs on
// threads (large pictures) is kept for the whole process instead, which keeps
// at most four such threads waiting and frees the graph used longest ago for
// room: live converters hold no idle threads of their own. The window given to
// setSurface is borrowed and must outlive its use. The contexts of a
// ConvertSource are borrowed for the call and only read: the stream is shared
// with the decoder threads.
#pragma once

#include "convert/convert_types.h"
#include "platform/frame_request.h"

struct ANativeWindow;
struct SwsContext;

namespace kvplayer {

class FilterChain;
class OpenglProcess;
enum class GlFault : int;  // gl/opengl_process.h

class FrameConverter {
 public:
  FrameConverter() = default;
  ~FrameConverter();
  FrameConverter(const FrameConverter&) = delete;
  FrameConverter& operator=(const FrameConverter&) = delete;

  // `frame` fitted into request.width x request.height by request.scaleMode,
  // turned upright and converted to BGRA. 0 and `out` filled (its frame owned
  // by the caller), or -1 with `out` untouched.
  int convert(const ConvertSource& source, const FrameRequest& request, AVFrame* frame,
              VideoFrameInternal& out);

  // Sets up, ahead of the frame, what convert() would for a frame as the
  // source's stream describes its pictures (size, format, sample aspect,
  // colour tags): a caller waiting for its decoder calls it meanwhile, and the
  // frame, if it is as described, is then scaled at once. Only frames the
  // scalers alone take are prepared (no GPU branch, no graph); anything else,
  // or a chain of that shape already kept, leaves the converter as it is.
  void prepare(const ConvertSource& source, const FrameRequest& request);
  // The frame prepare() expects: `described` (zeroed by the caller) given the
  // size, format, sample aspect and colour tags of the source's codec context,
  // no picture. False when the context tells too little (no size; a field
  // order that may mean interlaced frames).
  static bool describeFrame(const ConvertSource& source, AVFrame* described);

  // --- GPU branch ---
  // GL input layout of the frame's format: 1 (planar) or 3 (NV12) drawn
  // directly, 2 or 4 otherwise; 0 for formats the GL converter cannot read.
  static int getOutFormat(AVFrame* frame, bool direct);
  // The GPU branch's output size for the box width x height, and the
  // stream's rotation code (the size turned for 1 and 2).
  static void getHardwareParam(AVStream* stream, int& width, int& height, int& rotation, AVFrame* frame);
  // A new GL converter with the frame's colour matrix and range, the stream's
  // standing in for tags the frame (or a null frame) leaves unspecified
  // (gpuColour); null, logged, on failure.
  // `fault`: the test seam's step for the new converter to fail.
  static OpenglProcess* initOpengl(AVStream* stream, int width, int height, int inFormat,
                                   ANativeWindow* window, GlFault fault = GlFault(),
                                   const AVFrame* frame = nullptr);
  // The GL matrix (0 BT.709, 1 BT.601, 2 BT.2020) and range of the tags: BT.709
  // and BT.2020 as tagged, other spaces BT.601, an untagged space BT.601 up to
  // 576 coded lines and BT.709 above; full range only where tagged.
  static void gpuColour(const AVStream* stream, const AVFrame* frame, int& matrix, bool& fullRange);
  // `frame` converted by the read-back converter to a width x height BGRA picture; 0 or -1.
  int hardwareScaleVideoFrame(int width, int height, VideoFrameInternal& out, int rotation, AVFrame* frame);

  // --- window drawing ---
  // The window preview frames are drawn onto; a new window drops the window converter. 0.
  int setSurface(ANativeWindow* window);
  // `src` converted by swscale into `dst`, whose size and format the caller
  // set; allocates dst's buffers. 0 or -1.
  int swscaleFrame(AVFrame* src, AVFrame* dst);
  // Draws `frame` onto the window, turned by the stream's rotation unless ignored. 0 or -1.
  int renderPicture(AVStream* stream, AVFrame* frame, bool ignoreRotation);

  // Frees the GL converters and the scaling context, and forgets the window.
  void release();

  // Test seam: the GL converter the next conversion or draw uses (or makes)
  // fails `step` once.
  void failNextGlStepForTest(GlFault step) { m_testFault = step; }

 private:
  // gpuScaleVideoFrame's result when the filter graph is to take the frame.
  static constexpr int kGpuFailed = -2;
  // 0, -1 (a size the GPU branch refuses, logged) or kGpuFailed.
  int gpuScaleVideoFrame(const ConvertSource& source, const FrameRequest& request, AVFrame* frame,
                         VideoFrameInternal& out);
  // The pending test fault, cleared.
  GlFault takeTestFault();

  OpenglProcess* m_readBack = nullptr;  // NV12 -> BGRA for convert()
  OpenglProcess* m_window = nullptr;    // draws onto m_nativeWindow
  ANativeWindow* m_nativeWindow = nullptr;
  SwsContext* m_sws = nullptr;
  // What m_sws was made for (source size and format, destination size and format).
  int m_swsSrcW = 0, m_swsSrcH = 0, m_swsSrcFormat = -1;
  int m_swsDstW = 0, m_swsDstH = 0, m_swsDstFormat = -1;
  // The last configured filter graph, kept while it may take the next frame
  // (FilterChain::reusable): a strip or a run of thumbnails of one source asks
  // the same shape again and again, and building a graph costs more than
  // scaling one small picture.
  // The last filter graph, when its scaler has no threads of its own; one
  // that has them is kept for the process (frame_converter.cpp).
  FilterChain* m_chain = nullptr;
  // The kept chain, taken out of where it is kept (null when none), and kept again.
  FilterChain* takeChain();
  void keepChain(FilterChain* chain);
  // NV12 frames take the filter graph once no GL converter can be made.
  bool m_gpuUnavailable = false;
  GlFault m_testFault = GlFault();
};

}  // namespace kvplayer

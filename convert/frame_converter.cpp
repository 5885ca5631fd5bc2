// FrameConverter's entry: the choice between the GPU and the filter-graph
// branch, and the release of what the converter keeps.
#include "convert/frame_converter.h"

#include "convert/colour_plan.h"
#include "convert/convert_log.h"
#include "convert/filter_chain.h"
#include "convert/frame_geometry.h"
#include "gl/opengl_process.h"
#include "platform/thumbnail_log.h"

extern "C" {
#include <libavutil/frame.h>
#include <libswscale/swscale.h>
}

namespace kvplayer {

FrameConverter::~FrameConverter() { release(); }

GlFault FrameConverter::takeTestFault() {
  GlFault fault = m_testFault;
  m_testFault = GlFault::kNone;
  return fault;
}

void FrameConverter::release() {
  delete m_chain;
  m_chain = nullptr;
  sws_freeContext(m_sws);
  m_sws = nullptr;
  m_swsDstFormat = -1;
  delete m_readBack;
  m_readBack = nullptr;
  delete m_window;
  m_window = nullptr;
  m_nativeWindow = nullptr;
}

int FrameConverter::convert(const ConvertSource& source, const FrameRequest& request, AVFrame* frame,
                            VideoFrameInternal& out) {
  if (frame == nullptr) return -1;
  // Both branches read a mirroring matrix as no rotation; said once per request.
  if (streamMirrors(source.stream))
    TLOG(ANDROID_LOG_WARN, kConvertTag, "display matrix is not a rotation, ignored");
  const ColourPlan plan = colourPlan(source.stream, frame);
  if (plan.unmapped)
    TLOG(ANDROID_LOG_WARN, kConvertTag, "colour transfer %d with primaries %d not mapped, converted as SDR",
         plan.tags.transfer, plan.tags.primaries);
  if (frame->format == AV_PIX_FMT_NV12 && !m_gpuUnavailable && plan.path == ColourPath::kPlain) {
    int r = gpuScaleVideoFrame(source, request, frame, out);
    if (r != kGpuFailed) return r;
  }
  const int rotation = streamRotation(source.stream);
  if (m_chain != nullptr) {
    if (m_chain->shape() == FilterChain::shapeOf(source, request, rotation, frame) &&
        m_chain->runAgain(frame, out) == 0)
      return 0;
    delete m_chain;  // another shape, or a graph that failed: a new one is built
    m_chain = nullptr;
  }
  FilterChain* chain = new FilterChain(source, request, rotation, frame);
  int r = chain->run(out);
  if (r == 0 && chain->reusable()) {
    m_chain = chain;
    return 0;
  }
  const bool mapped = chain->mapsColour();
  delete chain;
  if (r == 0 || !mapped) return r;
  // The colour steps failed (zscale refusing the tags, say): the matrix
  // conversion still gives a picture.
  TLOG(ANDROID_LOG_WARN, kConvertTag, "colour mapping failed, converted as SDR");
  FilterChain plain(source, request, rotation, frame, true);
  return plain.run(out);
}

}  // namespace kvplayer

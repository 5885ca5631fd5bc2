// GPU branch of the conversion: NV12 frames scaled, turned and converted to
// BGRA by a read-back GL converter.
#include "convert/colour_plan.h"
#include "convert/convert_log.h"
#include "convert/frame_converter.h"
#include "convert/frame_geometry.h"
#include "gl/opengl_process.h"
#include "platform/codes.h"
#include "platform/thumbnail_log.h"

extern "C" {
#include <libavformat/avformat.h>
#include <libavutil/frame.h>
}

namespace kvplayer {

namespace {

const char* const kTag = kConvertTag;

}  // namespace

int FrameConverter::getOutFormat(AVFrame* frame, bool direct) {
  if (!frame) return 0;
  switch (frame->format) {
    case AV_PIX_FMT_YUV420P:
    case AV_PIX_FMT_YUVJ420P:
      return direct ? 1 : 2;
    case AV_PIX_FMT_NV12:
      return direct ? 3 : 4;
    default:
      return 0;
  }
}

void FrameConverter::getHardwareParam(AVStream* stream, int& width, int& height, int& rotation,
                                      AVFrame* frame) {
  GeometryInput in;
  in.srcW = frame->width;
  in.srcH = frame->height;
  // The sample aspect the filter graph uses, so that both branches give one size.
  const AVRational sar =
      stream != nullptr ? av_guess_sample_aspect_ratio(nullptr, stream, frame) : frame->sample_aspect_ratio;
  in.sarNum = sar.num;
  in.sarDen = sar.den;
  in.boxW = width;
  in.boxH = height;
  in.rotation = streamRotation(stream);
  in.rules = GeometryRules::kGpu;
  const FrameGeometry g = frameGeometry(in);
  width = g.outW;
  height = g.outH;
  rotation = in.rotation;
}

void FrameConverter::gpuColour(const AVStream* stream, const AVFrame* frame, int& matrix, bool& fullRange) {
  const ColourTags tags = colourTags(stream, frame);
  const int height = stream && stream->codecpar ? stream->codecpar->height : 0;
  matrix = gpuColourMatrix(tags, height);
  fullRange = fullRangeTags(tags);
}

OpenglProcess* FrameConverter::initOpengl(AVStream* stream, int width, int height, int inFormat,
                                          ANativeWindow* window, GlFault fault, const AVFrame* frame) {
  int matrix = 0;
  bool fullRange = false;
  gpuColour(stream, frame, matrix, fullRange);
  if (width < 1 || height < 1 || inFormat == 0) {
    TLOG(ANDROID_LOG_ERROR, kTag, "initOpengl failed width:%d, height:%d, format:%d", width, height,
         inFormat);
    return nullptr;
  }
  OpenglProcess* process = new OpenglProcess();
  process->SetTestFault(fault);
  if (process->InitOpengl(width, height, inFormat, matrix, window, fullRange) != 1) {
    delete process;
    TLOG(ANDROID_LOG_WARN, kTag, "initOpengl failed.");
    return nullptr;
  }
  TLOG(ANDROID_LOG_INFO, kTag, "initOpengl: thumbnailer use hardware process video, fmt:%d", inFormat);
  return process;
}

// The read-back converter draws NV12 with its own layout (3) and returns BGRA:
// the chroma-exchanging layout would weight U as Cr and V as Cb. The scale
// mode is not read here (see GeometryRules::kGpu). The stream is only read:
// the layout the converter was made for is its own record (GetInFormat).
int FrameConverter::gpuScaleVideoFrame(const ConvertSource& source, const FrameRequest& request,
                                       AVFrame* frame, VideoFrameInternal& out) {
  const GlFault fault = takeTestFault();
  int layout = getOutFormat(frame, true);
  int w = request.width, h = request.height, rotation = -1;
  getHardwareParam(source.stream, w, h, rotation, frame);
  if (m_readBack) {
    int curW = 0, curH = 0;
    m_readBack->GetOutSize(curW, curH);
    int matrix = 0;
    bool fullRange = false;
    gpuColour(source.stream, frame, matrix, fullRange);
    if (curW != w || curH != h || m_readBack->GetInFormat() != layout ||
        m_readBack->GetColorMatrix() != matrix || m_readBack->GetFullRange() != fullRange) {
      delete m_readBack;
      m_readBack = nullptr;
      TLOG(ANDROID_LOG_WARN, kTag, "getScaledVideoFrame: restart hardware scale:%d, size:%dx%d",
           pixFmtToLegacy((AVPixelFormat)frame->format), w, h);
    }
  }
  if (!m_readBack) {
    if (w < 1 || h < 1) {
      initOpengl(source.stream, w, h, layout, nullptr, GlFault(), frame);  // logs the refusal
      return -1;
    }
    m_readBack = initOpengl(source.stream, w, h, layout, nullptr, fault, frame);
    if (!m_readBack) {
      // The sizes are sane, so EGL or GLES2 itself is missing: the filter graph takes NV12 from now on.
      m_gpuUnavailable = true;
      TLOG(ANDROID_LOG_WARN, kTag, "getScaledVideoFrame: no GL converter, NV12 frames use the filter graph");
      return kGpuFailed;
    }
  } else {
    m_readBack->SetTestFault(fault);
  }
  if (hardwareScaleVideoFrame(w, h, out, rotation, frame) == 0) return 0;
  // Nothing was read back for this frame: the filter graph takes it, and the
  // next frame starts with a new GL converter.
  delete m_readBack;
  m_readBack = nullptr;
  TLOG(ANDROID_LOG_WARN, kTag,
       "getScaledVideoFrame: GPU conversion failed, the filter graph takes this frame");
  return kGpuFailed;
}

int FrameConverter::hardwareScaleVideoFrame(int width, int height, VideoFrameInternal& out, int rotation,
                                            AVFrame* frame) {
  TLOG(ANDROID_LOG_DEBUG, kTag,
       "hardwareScaleVideoFrame: rotation:%d, out size:%dx%d, org:%dx%d, fmt:%d, linesize:%d,%d", rotation,
       width, height, frame->width, frame->height, pixFmtToLegacy((AVPixelFormat)frame->format),
       frame->linesize[0], frame->linesize[1]);
  if (!m_readBack) return -1;
  AVFrame* result = av_frame_alloc();
  if (!result) return -1;
  result->format = AV_PIX_FMT_BGRA;
  result->width = width;
  result->height = height;
  if (av_frame_get_buffer(result, 1) < 0) {
    av_frame_free(&result);
    return -1;
  }
  int ret = m_readBack->GlConvertFrame(frame->data, frame->width, frame->height, frame->linesize,
                                       result->data[0], width, height, rotation);
  if (ret < 0) {
    TLOG(ANDROID_LOG_DEBUG, kTag, "hardwareScaleVideoFrame: GlConvertFrame failed!");
    av_frame_free(&result);
    return -1;
  }
  out.width = width;
  out.height = height;
  out.lineSize = width;
  out.frame = result;
  out.reserved = 0;
  return 0;
}

}  // namespace kvplayer

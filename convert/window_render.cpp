// Window drawing of the conversion: preview frames drawn onto the window by a
// second GL converter, and the software conversion that feeds it formats the
// GL converter cannot read.
#include "convert/colour_plan.h"
#include "convert/convert_log.h"
#include "convert/filter_chain.h"
#include "convert/frame_converter.h"
#include "convert/frame_geometry.h"
#include "gl/opengl_process.h"
#include "platform/native_window.h"
#include "platform/thumbnail_log.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/frame.h>
#include <libavutil/pixdesc.h>
#include <libswscale/swscale.h>
}

namespace kvplayer {

namespace {

const char* const kTag = kConvertTag;

const char* formatName(int format) {
  const char* name = av_get_pix_fmt_name((AVPixelFormat)format);
  return name ? name : "none";
}

// A frame whose colours need mapping (PQ, HLG, wide primaries), tone- and
// gamut-mapped by the filter graph to BGRA at the frame's size, or the
// window's where that is smaller; the GL converter turns it. Null on failure.
AVFrame* mappedPicture(AVStream* stream, AVFrame* frame, int winW, int winH) {
  AVCodecContext* codec = avcodec_alloc_context3(nullptr);
  if (codec == nullptr) return nullptr;
  AVFrame* picture = nullptr;
  if (avcodec_parameters_to_context(codec, stream->codecpar) >= 0) {
    // The chain reads the coded size and format from the context: the frame's own.
    codec->width = frame->width;
    codec->height = frame->height;
    codec->pix_fmt = (AVPixelFormat)frame->format;
    ConvertSource source;
    source.stream = stream;
    source.codec = codec;
    FrameRequest request;
    request.width = frame->width < winW ? frame->width : winW;
    request.height = frame->height < winH ? frame->height : winH;
    request.scaleMode = 3;  // the box itself: the window stretches it anyway
    FilterChain chain(source, request, 0, frame);
    VideoFrameInternal out{};
    if (chain.run(out) == 0) picture = out.frame;
  }
  avcodec_free_context(&codec);
  return picture;
}

}  // namespace

int FrameConverter::setSurface(ANativeWindow* window) {
  if (m_nativeWindow && window != m_nativeWindow && m_window) {
    TLOG(ANDROID_LOG_WARN, kTag, "setSurface: surface changed, restart opengl.");
    delete m_window;
    m_window = nullptr;
  }
  m_nativeWindow = window;
  return 0;
}

int FrameConverter::swscaleFrame(AVFrame* src, AVFrame* dst) {
  if (!src || !dst || !src->data[0]) {
    TLOG(ANDROID_LOG_ERROR, kTag, "swscaleFrame: frame is null.");
    return -1;
  }
  if (m_sws && m_swsDstFormat >= 0 && dst->format != m_swsDstFormat) {
    sws_freeContext(m_sws);
    m_sws = nullptr;
    TLOG(ANDROID_LOG_WARN, kTag, "swscaleFrame: reset convertContext. old format:%s, new format:%s",
         formatName(m_swsDstFormat), formatName(dst->format));
    m_swsDstFormat = -1;
  }
  if (m_sws && (src->width != m_swsSrcW || src->height != m_swsSrcH || src->format != m_swsSrcFormat ||
                dst->width != m_swsDstW || dst->height != m_swsDstH)) {
    sws_freeContext(m_sws);
    m_sws = nullptr;
    m_swsDstFormat = -1;
  }
  if (!m_sws) {
    TLOG(ANDROID_LOG_WARN, kTag, "swscaleFrame: %s need to be convert to %s! create scale context",
         formatName(src->format), formatName(dst->format));
    m_sws = sws_getContext(src->width, src->height, (AVPixelFormat)src->format, dst->width, dst->height,
                           (AVPixelFormat)dst->format, SWS_BICUBIC, NULL, NULL, NULL);
    if (!m_sws) {
      TLOG(ANDROID_LOG_ERROR, kTag, "swscaleFrame: create scale context failed.");
      return -1;
    }
    m_swsDstFormat = dst->format;
    m_swsSrcW = src->width;
    m_swsSrcH = src->height;
    m_swsSrcFormat = src->format;
    m_swsDstW = dst->width;
    m_swsDstH = dst->height;
  }
  if (av_frame_get_buffer(dst, 32) < 0) {
    TLOG(ANDROID_LOG_ERROR, kTag, "swscaleFrame: Couldn't allocate image.");
    return -1;
  }
  sws_scale(m_sws, src->data, src->linesize, 0, src->height, dst->data, dst->linesize);
  return 0;
}

int FrameConverter::renderPicture(AVStream* stream, AVFrame* frame, bool ignoreRotation) {
  const GlFault fault = takeTestFault();
  if (!frame || !frame->data[0] || !m_nativeWindow) {
    TLOG(ANDROID_LOG_ERROR, kTag, "renderPicture: frame or window is null.");
    return -1;
  }
  int winW = ANativeWindow_getWidth(m_nativeWindow);
  int winH = ANativeWindow_getHeight(m_nativeWindow);
  if (winW <= 0) {
    TLOG(ANDROID_LOG_WARN, kTag, "renderPicture: ANativeWindow_getWidth failed.");
    winW = 1080;
  }
  if (winH <= 0) {
    TLOG(ANDROID_LOG_WARN, kTag, "renderPicture: ANativeWindow_getHeight failed.");
    winH = 1920;
  }
  int rotation = ignoreRotation ? -1 : streamRotation(stream);

  // Mapped colours come back as BGRA, which swscale turns into BT.601
  // video-range 4:2:0 for the GL converter, tagged so that it reads them so.
  AVFrame* mapped = nullptr;
  if (colourPlan(stream, frame).path != ColourPath::kPlain) {
    mapped = mappedPicture(stream, frame, winW, winH);
    if (mapped == nullptr) TLOG(ANDROID_LOG_WARN, kTag, "renderPicture: colour mapping failed, drawn as SDR");
  }
  AVFrame* source = mapped ? mapped : frame;
  AVFrame* picture = source;
  AVFrame* temporary = nullptr;
  if (source->format != AV_PIX_FMT_YUV420P && source->format != AV_PIX_FMT_YUVJ420P &&
      source->format != AV_PIX_FMT_NV12) {
    temporary = av_frame_alloc();
    if (!temporary) {
      TLOG(ANDROID_LOG_ERROR, kTag, "renderPicture: can't allocate frame");
      return -1;
    }
    temporary->width = source->width;
    temporary->height = source->height;
    temporary->format = AV_PIX_FMT_YUV420P;
    if (swscaleFrame(source, temporary) < 0) {
      TLOG(ANDROID_LOG_ERROR, kTag, "renderPicture: convertFrame failed.");
      av_frame_free(&temporary);
      av_frame_free(&mapped);
      return -1;
    }
    if (mapped) {
      temporary->colorspace = AVCOL_SPC_SMPTE170M;
      temporary->color_range = AVCOL_RANGE_MPEG;
    }
    av_frame_free(&mapped);
    picture = temporary;
  }

  if (!m_window) {
    TLOG(ANDROID_LOG_INFO, kTag, "renderPicture: frame size:%d*%d output size:%d*%d", picture->width,
         picture->height, winW, winH);
    m_window = initOpengl(stream, picture->width, picture->height, getOutFormat(picture, true),
                          m_nativeWindow, fault, picture);
    if (!m_window) {
      TLOG(ANDROID_LOG_ERROR, kTag, "renderPicture: OpenglProcess open failed.");
      av_frame_free(&temporary);
      return -1;
    }
  } else {
    m_window->SetTestFault(fault);
  }
  int ret = m_window->GlConvertFrame(picture->data, picture->width, picture->height, picture->linesize,
                                     nullptr, winW, winH, rotation);
  av_frame_free(&temporary);
  if (ret < 0) {
    // Nothing was drawn; there is no software path onto the window. The next
    // draw starts with a new GL converter.
    TLOG(ANDROID_LOG_DEBUG, kTag, "renderPicture: GlConvertFrame failed!");
    delete m_window;
    m_window = nullptr;
    return -1;
  }
  return 0;
}

}  // namespace kvplayer

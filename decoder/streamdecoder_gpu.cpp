// GPU and window output side of StreamDecoder: NV12 frames scaled and
// converted by a read-back GL converter, preview frames drawn onto the window
// by a second converter, and the software conversion that feeds it.
#include "decoder/streamdecoder.h"

extern "C" {
#include <libavformat/avformat.h>
#include <libavutil/display.h>
#include <libavutil/frame.h>
#include <libavutil/pixdesc.h>
#include <libswscale/swscale.h>
}

#include <math.h>

#include "gl/opengl_process.h"
#include "platform/codes.h"
#include "platform/native_window.h"
#include "platform/thumbnail_log.h"

namespace kvplayer {

namespace {

// Turns decoded frames into BGRA pictures or window output through two lazily created
// OpenglProcess converters that are kept between frames. For a read-back picture,
// gpuScaleVideoFrame works out size and rotation, rebuilds its converter when size or layout
// differs, and hands over to hardwareScaleVideoFrame. For a preview, setSurface must have stored a
// window first; renderPicture then passes YUV420P and NV12 straight on and sends other formats
// through swscaleFrame, which caches its scaling context. The converters and that context are
// members that survive from call to call, and releaseOutput frees them.
const char* kTag = "streamdecoder";

// av_get_pix_fmt_name returns null for an unknown format such as -1, and a null must not reach a
// %s in the log calls.
const char* formatName(int format) {
  const char* name = av_get_pix_fmt_name((AVPixelFormat)format);
  return name ? name : "none";
}

}  // namespace

// Layout code for the GL converter. 0 means the converter cannot take the frame, and initOpengl
// refuses it. Both callers here pass direct as true, so they get 1 for planar 4:2:0 and 3 for
// NV12.
int StreamDecoder::getOutFormat(AVFrame* frame, bool direct) {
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

// width and height come in as the requested box and go out as the output size. The picture keeps
// its proportions and covers the box, so one side may exceed the request; nothing is cropped here.
void StreamDecoder::getHardwareParam(int& width, int& height, int& rotation, AVFrame* frame) {
  int srcW = frame->width;
  int srcH = frame->height;
  if (frame->sample_aspect_ratio.den >= 2 && frame->sample_aspect_ratio.num > 1) {
    srcW = frame->sample_aspect_ratio.num;
    srcH = frame->sample_aspect_ratio.den;
  }
  if (srcW > 0 && srcH > 0) {
    // With a 320x180 box, a 1920x800 source gives 800 * 320 / 1920 = 133, less than 180, so the
    // height stays and the width becomes 180 * 1920 / 800 = 432. A 1080x1920 source gives 568, so
    // the result is 320x568. A box side of 0 is derived from the other one. The 64-bit product
    // avoids int overflow.
    int scaledH = (int)((int64_t)srcH * width / srcW);
    if (scaledH >= height) {
      height = scaledH;
    } else {
      width = (int)((int64_t)height * srcW / srcH);
    }
  } else {
    width = 0;
    height = 0;
  }
  // Rounds down to even, so 133 becomes 132 and 1 becomes 0, a size gpuScaleVideoFrame refuses.
  width &= ~1;
  height &= ~1;
  rotation = getStreamRotation();
  // Codes 1 and 2 are quarter turns, so the sides swap: 432x180 becomes 180x432. Code 3, a half
  // turn, keeps them.
  if (rotation == 1 || rotation == 2) {
    int t = width;
    width = height;
    height = t;
  }
}

// Returns a new converter that the caller owns and must delete, or null on refusal or failure. A
// null window is what the read-back path passes.
OpenglProcess* StreamDecoder::initOpengl(int width, int height, int inFormat, ANativeWindow* window) {
  int matrix = 1;
  if (m_pVideoStream && m_pVideoStream->codecpar) {
    AVCodecParameters* par = m_pVideoStream->codecpar;
    if (par->color_space == AVCOL_SPC_BT709) {
      matrix = 0;
    } else if (par->color_space == AVCOL_SPC_UNSPECIFIED) {
      // A stream that names no colour space is judged by height: 480 lines give 1, 720 lines give
      // 0. Any other named space except BT.709 keeps the default 1.
      matrix = par->height <= 576 ? 1 : 0;
    }
  }
  if (width < 1 || height < 1 || inFormat == 0) {
    TLOG(ANDROID_LOG_ERROR, kTag, "initOpengl failed width:%d, height:%d, format:%d", width, height,
         inFormat);
    return nullptr;
  }
  OpenglProcess* process = new OpenglProcess();
  // Success here is exactly 1, unlike GlConvertFrame, whose failures are negative.
  if (process->InitOpengl(width, height, inFormat, matrix, window) != 1) {
    delete process;
    TLOG(ANDROID_LOG_WARN, kTag, "initOpengl failed.");
    return nullptr;
  }
  TLOG(ANDROID_LOG_INFO, kTag, "initOpengl: thumbnailer use hardware process video, fmt:%d", inFormat);
  return process;
}

// The read-back converter draws NV12 with its own layout (3) and returns BGRA:
// the chroma-exchanging layout would weight U as Cr and V as Cb.
int StreamDecoder::gpuScaleVideoFrame(int width, int height, VideoFrameInternal& out, AVFrame* frame) {
  int layout = getOutFormat(frame, true);
  int w = width, h = height, rotation = -1;
  getHardwareParam(w, h, rotation, frame);
  if (m_pOpenglProcess) {
    int curW = 0, curH = 0;
    m_pOpenglProcess->GetOutSize(curW, curH);
    // Output size and input layout are fixed when the converter is created, so a change in either
    // needs a new one. Rotation is passed with each frame and is not compared.
    if (curW != w || curH != h || m_pOpenglProcess->GetInFormat() != layout) {
      delete m_pOpenglProcess;
      m_pOpenglProcess = nullptr;
      TLOG(ANDROID_LOG_WARN, kTag, "getScaledVideoFrame: restart hardware scale:%d, size:%dx%d",
           pixFmtToLegacy((AVPixelFormat)frame->format), w, h);
    }
  }
  if (!m_pOpenglProcess) {
    if (m_pVideoStream && m_pVideoStream->codecpar) m_pVideoStream->codecpar->format = AV_PIX_FMT_NV12;
    // A bad size must return before the creation below, or one bad request would set
    // m_gpuUnavailable and turn the GPU path off for later frames too.
    if (w < 1 || h < 1) {
      initOpengl(w, h, layout, nullptr);  // logs the refusal
      return -1;
    }
    m_pOpenglProcess = initOpengl(w, h, layout, nullptr);
    if (!m_pOpenglProcess) {
      // The sizes are sane, so EGL or GLES2 itself is missing: the filter graph takes NV12 from now on.
      m_gpuUnavailable = true;
      TLOG(ANDROID_LOG_WARN, kTag, "getScaledVideoFrame: no GL converter, NV12 frames use the filter graph");
      return -1;
    }
  }
  return hardwareScaleVideoFrame(w, h, layout, out, rotation, frame);
}

// Needs a converter already built for this size and layout; the unnamed layout argument is
// ignored. out is written only on success, and out.frame then carries the allocated frame to the
// caller.
int StreamDecoder::hardwareScaleVideoFrame(int width, int height, int, VideoFrameInternal& out, int rotation,
                                           AVFrame* frame) {
  TLOG(ANDROID_LOG_DEBUG, kTag,
       "hardwareScaleVideoFrame: rotation:%d, out size:%dx%d, org:%dx%d, fmt:%d, linesize:%d,%d", rotation,
       width, height, frame->width, frame->height, pixFmtToLegacy((AVPixelFormat)frame->format),
       frame->linesize[0], frame->linesize[1]);
  if (!m_pOpenglProcess) return -1;
  AVFrame* result = av_frame_alloc();
  if (!result) return -1;
  result->format = AV_PIX_FMT_BGRA;
  result->width = width;
  result->height = height;
  // Alignment 1 leaves no padding between rows, which matters because GlConvertFrame receives only
  // the destination pointer and size, not a stride.
  if (av_frame_get_buffer(result, 1) < 0) {
    av_frame_free(&result);
    return -1;
  }
  int ret = m_pOpenglProcess->GlConvertFrame(frame->data, frame->width, frame->height, frame->linesize,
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

// The window converter is bound to the window it was created with, so it is dropped when a
// different or null window arrives. Setting the same window again keeps it, and the next
// renderPicture creates a new one if needed.
int StreamDecoder::setSurface(void* window) {
  ANativeWindow* next = (ANativeWindow*)window;
  if (m_pNativeWindow && next != m_pNativeWindow && m_pWindowOpenglProcess) {
    TLOG(ANDROID_LOG_WARN, kTag, "setSurface: surface changed, restart opengl.");
    delete m_pWindowOpenglProcess;
    m_pWindowOpenglProcess = nullptr;
  }
  m_pNativeWindow = next;
  return 0;
}

// dst must arrive with width, height and format set but without buffers, which are allocated here.
// The caller frees dst, also after a failure.
int StreamDecoder::swscaleFrame(AVFrame* src, AVFrame* dst) {
  if (!src || !dst || !src->data[0]) {
    TLOG(ANDROID_LOG_ERROR, kTag, "swscaleFrame: frame is null.");
    return -1;
  }
  if (m_convertContext && m_convertFormat >= 0 && dst->format != m_convertFormat) {
    sws_freeContext(m_convertContext);
    m_convertContext = nullptr;
    TLOG(ANDROID_LOG_WARN, kTag, "swscaleFrame: reset convertContext. old format:%s, new format:%s",
         formatName(m_convertFormat), formatName(dst->format));
    m_convertFormat = -1;
  }
  // A context is valid only for the sizes and formats it was made with. If the stream went from
  // 1920x1080 to 1280x720, the old one would read past the smaller source planes.
  if (m_convertContext &&
      (src->width != m_convertSrcW || src->height != m_convertSrcH || src->format != m_convertSrcFormat ||
       dst->width != m_convertDstW || dst->height != m_convertDstH)) {
    sws_freeContext(m_convertContext);
    m_convertContext = nullptr;
    m_convertFormat = -1;
  }
  if (!m_convertContext) {
    TLOG(ANDROID_LOG_WARN, kTag, "swscaleFrame: %s need to be convert to %s! create scale context",
         formatName(src->format), formatName(dst->format));
    m_convertContext = sws_getContext(src->width, src->height, (AVPixelFormat)src->format, dst->width,
                                      dst->height, (AVPixelFormat)dst->format, SWS_BICUBIC, NULL, NULL, NULL);
    if (!m_convertContext) {
      TLOG(ANDROID_LOG_ERROR, kTag, "swscaleFrame: create scale context failed.");
      return -1;
    }
    m_convertFormat = dst->format;
    m_convertSrcW = src->width;
    m_convertSrcH = src->height;
    m_convertSrcFormat = src->format;
    m_convertDstW = dst->width;
    m_convertDstH = dst->height;
  }
  if (av_frame_get_buffer(dst, 32) < 0) {
    TLOG(ANDROID_LOG_ERROR, kTag, "swscaleFrame: Couldn't allocate image.");
    return -1;
  }
  sws_scale(m_convertContext, src->data, src->linesize, 0, src->height, dst->data, dst->linesize);
  return 0;
}

int StreamDecoder::renderPicture(AVFrame* frame, bool ignoreRotation) {
  if (!frame || !frame->data[0] || !m_pNativeWindow) {
    TLOG(ANDROID_LOG_ERROR, kTag, "renderPicture: frame or window is null.");
    return -1;
  }
  int winW = ANativeWindow_getWidth(m_pNativeWindow);
  int winH = ANativeWindow_getHeight(m_pNativeWindow);
  // Each side falls back separately, since the window query returns a negative value on error.
  if (winW <= 0) {
    TLOG(ANDROID_LOG_WARN, kTag, "renderPicture: ANativeWindow_getWidth failed.");
    winW = 1080;
  }
  if (winH <= 0) {
    TLOG(ANDROID_LOG_WARN, kTag, "renderPicture: ANativeWindow_getHeight failed.");
    winH = 1920;
  }
  int rotation = ignoreRotation ? -1 : getStreamRotation();

  AVFrame* picture = frame;
  AVFrame* temporary = nullptr;
  // These are the formats getOutFormat maps to a non-zero layout. Anything else would be refused
  // by initOpengl, so it is first converted to YUV420P at the same size, leaving the scaling to
  // GL.
  if (frame->format != AV_PIX_FMT_YUV420P && frame->format != AV_PIX_FMT_YUVJ420P &&
      frame->format != AV_PIX_FMT_NV12) {
    temporary = av_frame_alloc();
    if (!temporary) {
      TLOG(ANDROID_LOG_ERROR, kTag, "renderPicture: can't allocate frame");
      return -1;
    }
    temporary->width = frame->width;
    temporary->height = frame->height;
    temporary->format = AV_PIX_FMT_YUV420P;
    if (swscaleFrame(frame, temporary) < 0) {
      TLOG(ANDROID_LOG_ERROR, kTag, "renderPicture: convertFrame failed.");
      av_frame_free(&temporary);
      return -1;
    }
    picture = temporary;
  }

  if (!m_pWindowOpenglProcess) {
    TLOG(ANDROID_LOG_INFO, kTag, "renderPicture: frame size:%d*%d output size:%d*%d", picture->width,
         picture->height, winW, winH);
    m_pWindowOpenglProcess =
        initOpengl(picture->width, picture->height, getOutFormat(picture, true), m_pNativeWindow);
    if (!m_pWindowOpenglProcess) {
      TLOG(ANDROID_LOG_ERROR, kTag, "renderPicture: OpenglProcess open failed.");
      av_frame_free(&temporary);
      return -1;
    }
  }
  // A null destination means nothing is read back, as the picture goes to the window.
  int ret = m_pWindowOpenglProcess->GlConvertFrame(picture->data, picture->width, picture->height,
                                                   picture->linesize, nullptr, winW, winH, rotation);
  // picture may point to temporary, so this must follow the draw. When no conversion took place
  // temporary is null and the call does nothing; the caller's frame is never freed here.
  av_frame_free(&temporary);
  if (ret < 0) {
    TLOG(ANDROID_LOG_DEBUG, kTag, "renderPicture: GlConvertFrame failed!");
    return -1;
  }
  return 0;
}

// Every pointer is cleared after freeing, so a repeated call does nothing and later frames build
// their objects anew. The stored window and m_gpuUnavailable are left as they were.
void StreamDecoder::releaseOutput() {
  sws_freeContext(m_convertContext);
  m_convertContext = nullptr;
  m_convertFormat = -1;
  delete m_pOpenglProcess;
  m_pOpenglProcess = nullptr;
  delete m_pWindowOpenglProcess;
  m_pWindowOpenglProcess = nullptr;
}

}  // namespace kvplayer

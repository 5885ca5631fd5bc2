// Filter-graph output side of StreamDecoder: scale, crop, deinterlace, rotate
// and convert one decoded frame to BGRA through a one-shot filter graph.
#include <assert.h>
#include <math.h>
#include <stdio.h>
#include <string.h>

#include <climits>

#include "decoder/streamdecoder.h"
#include "platform/thumbnail_log.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavfilter/avfilter.h>
#include <libavfilter/buffersink.h>
#include <libavfilter/buffersrc.h>
#include <libavformat/avformat.h>
#include <libavutil/display.h>
#include <libavutil/error.h>
#include <libavutil/frame.h>
#include <libavutil/opt.h>
#include <libavutil/pixdesc.h>
#include <libswscale/swscale.h>
}

namespace kvplayer {

namespace {

const char* const kTag = "streamdecoder";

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

// Whether a scale to the size in `scaleArgs` ("w=W:h=H...") makes the coded
// picture more than twice smaller in either direction; 0 keeps the coded size.
bool shrinksMoreThanTwice(const char* scaleArgs, int codedW, int codedH) {
  int w = 0, h = 0;
  if (sscanf(scaleArgs, "w=%d:h=%d", &w, &h) != 2) return false;
  return (w > 0 && int64_t(w) * 2 < codedW) || (h > 0 && int64_t(h) * 2 < codedH);
}

// The 4:4:4 YUV format a downscale of `format` is made in: the source's depth
// (8 or 16 bits), range and alpha. NONE for RGB, palette and other formats that
// keep the one-step conversion.
AVPixelFormat fullChromaFormat(AVPixelFormat format) {
  const AVPixFmtDescriptor* d = av_pix_fmt_desc_get(format);
  const uint64_t notYuv = AV_PIX_FMT_FLAG_RGB | AV_PIX_FMT_FLAG_PAL | AV_PIX_FMT_FLAG_HWACCEL |
                          AV_PIX_FMT_FLAG_BAYER | AV_PIX_FMT_FLAG_FLOAT;
  if (d == nullptr || (d->flags & notYuv) != 0 || sws_isSupportedInput(format) <= 0) return AV_PIX_FMT_NONE;
  bool alpha = (d->flags & AV_PIX_FMT_FLAG_ALPHA) != 0;
  if (d->comp[0].depth > 8) return alpha ? AV_PIX_FMT_YUVA444P16 : AV_PIX_FMT_YUV444P16;
  if (alpha) return AV_PIX_FMT_YUVA444P;
  switch (format) {
    case AV_PIX_FMT_YUVJ411P:
    case AV_PIX_FMT_YUVJ420P:
    case AV_PIX_FMT_YUVJ422P:
    case AV_PIX_FMT_YUVJ440P:
    case AV_PIX_FMT_YUVJ444P:
      return AV_PIX_FMT_YUVJ444P;
    default:
      return AV_PIX_FMT_YUV444P;
  }
}

// a * b / c in 64 bits; false when c is 0 or the result does not fit an int.
bool mulDiv(int a, int b, int c, int* out) {
  if (c == 0) return false;
  int64_t v = int64_t(a) * int64_t(b) / int64_t(c);
  if (v > INT_MAX || v < INT_MIN) return false;
  *out = int(v);
  return true;
}

}  // namespace

int StreamDecoder::checkRcEx(int rc, const char* msg) {
  if (rc >= 0) return 0;
  char err[256];
  err[0] = ' ';
  av_strerror(rc, err + 1, sizeof(err) - 1);
  TLOG(ANDROID_LOG_ERROR, kTag, "%s%s", msg, err);
  return rc;
}

char* StreamDecoder::createCropString(char* buf, int w, int h, int x, int y) {
  sprintf(buf, "%d:%d:%d:%d", w, h, x, y);
  return buf;
}

int StreamDecoder::getStreamRotation() {
  long angle = 0;
  if (!streamAngle(m_pVideoStream, &angle)) return -1;
  return rotationFromAngle(angle);
}

char* StreamDecoder::createScaleString(char* buf, int width, int height, int mode, bool& crop, int& wcrop,
                                       int& hcrop, AVFrame* frame) {
  crop = false;
  if (m_pCodecContext == nullptr) {
    TLOG(ANDROID_LOG_ERROR, kTag, "createScaleString: no codec context");
    return nullptr;
  }
  int srcW = m_pCodecContext->width;
  int srcH = m_pCodecContext->height;
  AVRational sar = av_guess_sample_aspect_ratio(m_pFormatContext, m_pVideoStream, frame);
  // No camera or encoder stretches pixels more than 10:1 either way: a ratio
  // beyond is damage, and the coded size is used (as the display-size keys do).
  if (sar.num > 0 && sar.den > 0 &&
      (static_cast<int64_t>(sar.num) > 10LL * sar.den || static_cast<int64_t>(sar.den) > 10LL * sar.num)) {
    TLOG(ANDROID_LOG_ERROR, kTag, "createScaleString: sample aspect ratio %d/%d out of range, ignored",
         sar.num, sar.den);
    sar = AVRational{0, 1};
  }
  if (sar.num != 0 && sar.num != sar.den && !mulDiv(srcW, sar.num, sar.den, &srcW)) {
    TLOG(ANDROID_LOG_ERROR, kTag, "createScaleString: sample aspect ratio %d/%d out of range", sar.num,
         sar.den);
    return nullptr;
  }
  if (srcW <= 0 || srcH <= 0) {
    TLOG(ANDROID_LOG_ERROR, kTag, "createScaleString: invalid source size %dx%d", srcW, srcH);
    return nullptr;
  }

  int outW = 0, outH = 0;
  bool ok = true;
  switch (mode) {
    case 0:
      outW = width;
      ok = mulDiv(srcH, width, srcW, &outH);
      break;
    case 1:
      ok = mulDiv(srcW, height, srcH, &outW);
      outH = height;
      break;
    case 2: {
      if (width <= 0 || height <= 0) {
        TLOG(ANDROID_LOG_ERROR, kTag, "createScaleString: invalid box %dx%d for mode 2", width, height);
        return nullptr;
      }
      float boxRatio = float(double(width) / double(height));
      float srcRatio = float(double(srcW) / double(srcH));
      double factor;
      if (boxRatio < srcRatio) {
        factor = double(height) / double(srcH);
        ok = mulDiv(srcW, height, srcH, &outW);
        outH = height;
      } else {
        factor = double(width) / double(srcW);
        ok = mulDiv(srcH, width, srcW, &outH);
        outW = width;
      }
      if (!ok) break;
      float f = float(factor);
      if (f > 1.0f || double(f) < 0.9) {
        crop = true;
        wcrop = outW - width;
        hcrop = outH - height;
        assert(wcrop >= 0);
        assert(hcrop >= 0);
      }
      sprintf(buf, "w=%d:h=%d:force_original_aspect_ratio=decrease", outW, outH);
      return buf;
    }
    case 3:
      outW = width;
      outH = height;
      break;
    case 4:
      if (width >= 1) {
        outW = width;
        ok = mulDiv(srcH, width, srcW, &outH);
      } else {
        ok = mulDiv(srcW, height, srcH, &outW);
        outH = height;
      }
      if (!ok) break;
      sprintf(buf, "w=%d:h=%d:force_original_aspect_ratio=increase", outW, outH);
      return buf;
    default:
      return buf;
  }
  if (!ok) {
    TLOG(ANDROID_LOG_ERROR, kTag, "createScaleString: size for box %dx%d mode %d out of range", width, height,
         mode);
    return nullptr;
  }
  sprintf(buf, "w=%d:h=%d", outW, outH);
  return buf;
}

int StreamDecoder::getScaledVideoFrame(int width, int height, int mode, VideoFrameInternal& out,
                                       AVFrame* frame) {
  if (frame == nullptr) return -1;
  // Both branches read a mirroring matrix as no rotation; said once per request.
  const int32_t* matrix = displayMatrix(m_pVideoStream);
  if (matrix != nullptr && mirrors(matrix))
    TLOG(ANDROID_LOG_WARN, kTag, "display matrix is not a rotation, ignored");
  if (frame->format == AV_PIX_FMT_NV12 && !m_gpuUnavailable) {
    int r = gpuScaleVideoFrame(width, height, out, frame);
    if (r == 0 || !m_gpuUnavailable) return r;
  }
  return filterScaleVideoFrame(width, height, mode, out, frame);
}

int StreamDecoder::filterScaleVideoFrame(int width, int height, int mode, VideoFrameInternal& out,
                                         AVFrame* frame) {
  if (m_pCodecContext == nullptr || m_pVideoStream == nullptr) {
    TLOG(ANDROID_LOG_ERROR, kTag, "getScaledVideoFrame: decoder not open");
    return -1;
  }
  static const int kSinkFormats[] = {AV_PIX_FMT_BGRA, AV_PIX_FMT_NONE};
  char args[256];
  char transposeArg[8];
  int rc = 0;
  bool crop = false;
  int wcrop = 0, hcrop = 0;
  AVFilterContext* deint = nullptr;
  AVFilterContext* scale = nullptr;
  AVFilterContext* keep = nullptr;
  AVFilterContext* convert = nullptr;
  AVFilterContext* cropper = nullptr;
  AVFilterContext* format = nullptr;
  AVFilterContext* rotate = nullptr;
  AVFrame* outFrame = nullptr;
  int rotation = getStreamRotation();

  AVFilterGraph* graph = avfilter_graph_alloc();
  if (graph == nullptr) {
    TLOG(ANDROID_LOG_INFO, kTag, "avfilter_graph_alloc failed");
    return -1;
  }
  // One picture per graph: worker threads would be started for every frame and
  // cost more than the scaling they share.
  graph->nb_threads = 1;

  {
    // The frame rate fills the time-base slot; a stream without one (0/0) would be
    // rejected by the source, so its own time base stands in.
    AVRational tb = m_pVideoStream->avg_frame_rate;
    if (tb.num <= 0 || tb.den <= 0) tb = m_pVideoStream->time_base;
    if (tb.num <= 0 || tb.den <= 0) tb = AVRational{1, 25};
    int den = m_pCodecContext->sample_aspect_ratio.den;
    snprintf(args, sizeof(args), "video_size=%dx%d:pix_fmt=%d:time_base=%d/%d:pixel_aspect=%d/%d",
             m_pCodecContext->width, m_pCodecContext->height, m_pCodecContext->pix_fmt, tb.num, tb.den,
             m_pCodecContext->sample_aspect_ratio.num, den <= 1 ? 1 : den);
  }
  rc = avfilter_graph_create_filter(&m_pBufferSrcCtx, avfilter_get_by_name("buffer"), "thumb_buffer", args,
                                    nullptr, graph);
  if (checkRcEx(rc, "Failed to create filter source") < 0) goto fail;

  // The sink's accepted formats are an option that must be set before it is initialised.
  m_pBufferSinkCtx =
      avfilter_graph_alloc_filter(graph, avfilter_get_by_name("buffersink"), "thumb_buffersink");
  rc = m_pBufferSinkCtx == nullptr ? AVERROR(ENOMEM) : 0;
  if (rc >= 0)
    rc = av_opt_set_int_list(m_pBufferSinkCtx, "pix_fmts", kSinkFormats, AV_PIX_FMT_NONE,
                             AV_OPT_SEARCH_CHILDREN);
  if (rc >= 0) rc = avfilter_init_str(m_pBufferSinkCtx, nullptr);
  if (checkRcEx(rc, "Failed to create filter sink") < 0) goto fail;

  if (frame->interlaced_frame) {
    rc = avfilter_graph_create_filter(&deint, avfilter_get_by_name("yadif"), "thumb_deint", "deint=1",
                                      nullptr, graph);
    if (checkRcEx(rc, "Failed to create deinterlace filter") < 0) goto fail;
  }

  {
    const char* scaleArgs = createScaleString(args, width, height, mode, crop, wcrop, hcrop, frame);
    if (scaleArgs == nullptr) goto fail;
    // Without accurate rounding swscale's vertical filter rounds every line it
    // adds down, so the more lines meet in one output line, the darker the
    // picture: an 8K picture at 160x90 in BGRA comes out over ten levels dark.
    // A picture shrunk more than twice is therefore scaled in 4:4:4 YUV with
    // accurate rounding, which keeps chroma at the output's full resolution,
    // and converted to BGRA at the small size. For 4K and 1080p sources that
    // costs less than the scaler's full-chroma conversion in one step. Up to
    // twice smaller the one-step conversion is kept: few lines meet there, its
    // colours stay within about a level of the full-size conversion's, and at
    // those large output sizes it costs half as much.
    AVPixelFormat between = shrinksMoreThanTwice(scaleArgs, m_pCodecContext->width, m_pCodecContext->height)
                                ? fullChromaFormat(m_pCodecContext->pix_fmt)
                                : AV_PIX_FMT_NONE;
    char scaleWithFlags[sizeof(args) + 32];
    if (between != AV_PIX_FMT_NONE) {
      snprintf(scaleWithFlags, sizeof(scaleWithFlags), "%s:flags=bicubic+accurate_rnd", scaleArgs);
      scaleArgs = scaleWithFlags;
    }
    rc = avfilter_graph_create_filter(&scale, avfilter_get_by_name("scale"), "thumb_scale", scaleArgs,
                                      nullptr, graph);
    if (checkRcEx(rc, "Failed to create scale filter") < 0) goto fail;
    if (between != AV_PIX_FMT_NONE) {
      snprintf(args, sizeof(args), "pix_fmts=%s", av_get_pix_fmt_name(between));
      rc = avfilter_graph_create_filter(&keep, avfilter_get_by_name("format"), "thumb_yuv444", args, nullptr,
                                        graph);
      if (checkRcEx(rc, "Failed to create format filter") < 0) goto fail;
      rc = avfilter_graph_create_filter(&convert, avfilter_get_by_name("scale"), "thumb_convert",
                                        "flags=bicubic+accurate_rnd", nullptr, graph);
      if (checkRcEx(rc, "Failed to create scale filter") < 0) goto fail;
    }
  }

  if (crop) {
    rc = avfilter_graph_create_filter(&cropper, avfilter_get_by_name("crop"), "thumb_crop",
                                      createCropString(args, width, height, wcrop, hcrop), nullptr, graph);
    if (checkRcEx(rc, "Failed to create crop filter") < 0) goto fail;
  }

  snprintf(args, sizeof(args), "pix_fmts=%s", av_get_pix_fmt_name(AV_PIX_FMT_BGRA));
  rc = avfilter_graph_create_filter(&format, avfilter_get_by_name("format"), "thumb_format", args, nullptr,
                                    graph);
  if (checkRcEx(rc, "Failed to create format filter") < 0) goto fail;

  if (rotation == 3) {
    rc = avfilter_graph_create_filter(&rotate, avfilter_get_by_name("rotate"), "thumb_rotate", "PI", nullptr,
                                      graph);
  } else if (rotation == 1 || rotation == 2) {
    snprintf(transposeArg, sizeof(transposeArg), "%d", rotation == 2 ? 2 : 1);
    rc = avfilter_graph_create_filter(&rotate, avfilter_get_by_name("transpose"), "thumb_transpose",
                                      transposeArg, nullptr, graph);
  }
  if (checkRcEx(rc, "Failed to create rotate filter") < 0) goto fail;

  // Linked from the sink backwards: buffer, [yadif], scale, [format, scale], [crop], format, [rotation],
  // buffersink.
  if (rotate != nullptr) {
    rc = avfilter_link(rotate, 0, m_pBufferSinkCtx, 0);
    if (checkRcEx(rc, "Failed to link final filter") < 0) goto fail;
  }
  rc = avfilter_link(format, 0, rotate != nullptr ? rotate : m_pBufferSinkCtx, 0);
  if (checkRcEx(rc, "Failed to link format filter") < 0) goto fail;
  if (cropper != nullptr) {
    rc = avfilter_link(cropper, 0, format, 0);
    if (checkRcEx(rc, "Failed to link crop filter") < 0) goto fail;
  }
  {
    AVFilterContext* next = cropper != nullptr ? cropper : format;
    if (convert != nullptr) {
      rc = avfilter_link(convert, 0, next, 0);
      if (checkRcEx(rc, "Failed to link scale filter") < 0) goto fail;
      rc = avfilter_link(keep, 0, convert, 0);
      if (checkRcEx(rc, "Failed to link format filter") < 0) goto fail;
      next = keep;
    }
    rc = avfilter_link(scale, 0, next, 0);
    if (checkRcEx(rc, "Failed to link scale filter") < 0) goto fail;
  }
  if (deint != nullptr) {
    rc = avfilter_link(deint, 0, scale, 0);
    if (checkRcEx(rc, "Failed to link yadif filter") < 0) goto fail;
  }
  rc = avfilter_link(m_pBufferSrcCtx, 0, deint != nullptr ? deint : scale, 0);
  if (checkRcEx(rc, "Failed to link source filter") < 0) goto fail;

  rc = avfilter_graph_config(graph, nullptr);
  if (checkRcEx(rc, "Failed to configure filter graph") < 0) goto fail;

  outFrame = av_frame_alloc();
  if (outFrame == nullptr) goto fail;
  rc = av_buffersrc_write_frame(m_pBufferSrcCtx, frame);
  if (checkRcEx(rc, "Failed to write frame to filter graph") < 0) goto fail;
  rc = av_buffersink_get_frame(m_pBufferSinkCtx, outFrame);
  // A filter that needs look-ahead (yadif) is fed the same frame again, up to ten more times.
  for (int retry = 0; rc == AVERROR(EAGAIN) && retry < 10; retry++) {
    rc = av_buffersrc_write_frame(m_pBufferSrcCtx, frame);
    if (checkRcEx(rc, "Failed to write frame to filter graph") < 0) goto fail;
    rc = av_buffersink_get_frame(m_pBufferSinkCtx, outFrame);
  }
  if (checkRcEx(rc, "Failed to get buffer from filter") < 0) goto fail;

  out.width = outFrame->width;
  out.height = outFrame->height;
  out.lineSize = outFrame->linesize[0];
  out.frame = outFrame;
  out.reserved = 0;
  avfilter_graph_free(&graph);
  m_pBufferSrcCtx = m_pBufferSinkCtx = nullptr;
  return 0;

fail:
  av_frame_free(&outFrame);
  avfilter_graph_free(&graph);
  m_pBufferSrcCtx = m_pBufferSinkCtx = nullptr;
  return -1;
}

}  // namespace kvplayer

// FilterChain without a graph: the scale filters' set-up on swscale contexts
// of our own, the crop filter's offset and the transpose filter's quarter turns.
#include <stdio.h>
#include <string.h>

#include "convert/filter_chain.h"
#include "platform/codes.h"

extern "C" {
#include <libavutil/common.h>
#include <libavutil/error.h>
#include <libavutil/frame.h>
#include <libavutil/mathematics.h>
#include <libavutil/opt.h>
#include <libavutil/pixdesc.h>
#include <libswscale/swscale.h>
}

namespace kvplayer {

namespace {

// The scale filter's colour set-up for one input frame: the frame's matrix
// ("auto"; spaces swscale has no table for read as BT.601) both ways, its
// range where tagged, the context's other details kept.
void matchScaleFilterColour(SwsContext* sws, const AVFrame* in) {
  int* inverse = nullptr;
  int* table = nullptr;
  int inFull = 0, outFull = 0, brightness = 0, contrast = 0, saturation = 0;
  sws_getColorspaceDetails(sws, &inverse, &inFull, &table, &outFull, &brightness, &contrast, &saturation);
  // The tags are read as stored: a damaged stream's may hold any number.
  int space = storedEnum(in->colorspace);
  if (space < 1 || space > 10 || space == 8) space = AVCOL_SPC_BT470BG;
  const int* coefficients = sws_getCoefficients(space);
  const int range = storedEnum(in->color_range);
  if (range != AVCOL_RANGE_UNSPECIFIED) inFull = range == AVCOL_RANGE_JPEG;
  sws_setColorspaceDetails(sws, coefficients, inFull, coefficients, outFull, brightness, contrast,
                           saturation);
}

// A scaler as the scale filter makes one for a progressive input: its flags
// text's value (none: swscale's default, bicubic), its threads, the input's
// tagged range and MPEG-2's vertical chroma siting for 4:2:0 input. 0 and
// `out` set, or a negative error.
int scaleFilterContext(const AVFrame* in, int dstW, int dstH, AVPixelFormat dstFormat, int flags, int threads,
                       SwsContext*& out) {
  SwsContext* sws = sws_alloc_context();
  if (sws == nullptr) return AVERROR(ENOMEM);
  av_opt_set_int(sws, "srcw", in->width, 0);
  av_opt_set_int(sws, "srch", in->height, 0);
  av_opt_set_int(sws, "src_format", in->format, 0);
  av_opt_set_int(sws, "dstw", dstW, 0);
  av_opt_set_int(sws, "dsth", dstH, 0);
  av_opt_set_int(sws, "dst_format", dstFormat, 0);
  av_opt_set_int(sws, "sws_flags", flags, 0);
  av_opt_set_int(sws, "threads", threads, 0);
  const int range = storedEnum(in->color_range);
  if (range != AVCOL_RANGE_UNSPECIFIED) av_opt_set_int(sws, "src_range", range == AVCOL_RANGE_JPEG, 0);
  av_opt_set_int(sws, "src_v_chr_pos", in->format == AV_PIX_FMT_YUV420P ? 128 : -513, 0);
  int rc = sws_init_context(sws, nullptr, nullptr);
  if (rc < 0) {
    sws_freeContext(sws);
    return rc;
  }
  out = sws;
  return 0;
}

// `in` through `sws` into a new picture of `dst`'s size and format, with the
// scale filter's frame properties. 0 or a negative error.
int scaleLikeTheFilter(SwsContext* sws, const AVFrame* in, AVFrame* dst) {
  int rc = av_frame_get_buffer(dst, 0);
  if (rc < 0) return rc;
  rc = av_frame_copy_props(dst, in);
  if (rc < 0) return rc;
  const AVPixFmtDescriptor* d = av_pix_fmt_desc_get(static_cast<AVPixelFormat>(dst->format));
  if (d->flags & AV_PIX_FMT_FLAG_RGB)
    dst->colorspace = AVCOL_SPC_RGB;
  else if (storedEnum(dst->colorspace) == AVCOL_SPC_RGB)
    dst->colorspace = AVCOL_SPC_UNSPECIFIED;
  matchScaleFilterColour(sws, in);
  int* inverse = nullptr;
  int* table = nullptr;
  int inFull = 0, outFull = 0, brightness = 0, contrast = 0, saturation = 0;
  sws_getColorspaceDetails(sws, &inverse, &inFull, &table, &outFull, &brightness, &contrast, &saturation);
  dst->color_range = outFull ? AVCOL_RANGE_JPEG : AVCOL_RANGE_MPEG;
  return sws_scale_frame(sws, dst, in);
}

// A BGRA picture turned a quarter: clockwise for 1, counter-clockwise for 2,
// as the transpose filter's directions 1 and 2. In blocks of 16 x 16 pixels,
// so that the strided side stays in the cache (a full-size portrait picture
// is two megapixels).
void turnQuarter(const AVFrame* in, AVFrame* out, int rotation) {
  constexpr int kBlock = 16;
  const int w = out->width, h = out->height;  // in is h x w
  for (int by = 0; by < h; by += kBlock) {
    for (int bx = 0; bx < w; bx += kBlock) {
      const int ey = FFMIN(by + kBlock, h), ex = FFMIN(bx + kBlock, w);
      for (int y = by; y < ey; y++) {
        uint8_t* row = out->data[0] + static_cast<ptrdiff_t>(y) * out->linesize[0];
        const int sx = rotation == 1 ? y : in->width - 1 - y;
        for (int x = bx; x < ex; x++) {
          const int sy = rotation == 1 ? in->height - 1 - x : x;
          memcpy(row + 4 * x, in->data[0] + static_cast<ptrdiff_t>(sy) * in->linesize[0] + 4 * sx, 4);
        }
      }
    }
  }
}

}  // namespace

bool FilterChain::scalersMayDo() const {
  if (m_plan.path != ColourPath::kPlain || m_frame->interlaced_frame) return false;
  if (m_rotation == 3) return false;  // a half turn: the rotate filter
  // The graph's source must state this very frame, of a format the scaler reads.
  int width = 0, height = 0, format = -1;
  describedPicture(width, height, format);
  if (width != m_frame->width || height != m_frame->height || format != m_frame->format) return false;
  const AVPixFmtDescriptor* d = av_pix_fmt_desc_get(static_cast<AVPixelFormat>(format));
  return d != nullptr && !(d->flags & AV_PIX_FMT_FLAG_HWACCEL) &&
         sws_isSupportedInput(static_cast<AVPixelFormat>(format)) > 0;
}

int FilterChain::configureScalers() {
  int w = 0, h = 0;
  sscanf(m_scaleArgs, "w=%d:h=%d", &w, &h);
  // The scale filter's fit to the input's aspect, where the text asks for it.
  const int mode = strstr(m_scaleArgs, "force_original_aspect_ratio=decrease")   ? 1
                   : strstr(m_scaleArgs, "force_original_aspect_ratio=increase") ? 2
                                                                                 : 0;
  if (mode != 0) {
    const int fitW = static_cast<int>(av_rescale(h, m_frame->width, m_frame->height));
    const int fitH = static_cast<int>(av_rescale(w, m_frame->height, m_frame->width));
    w = mode == 1 ? FFMIN(fitW, w) : FFMAX(fitW, w);
    h = mode == 1 ? FFMIN(fitH, h) : FFMAX(fitH, h);
  }
  m_scaledW = w;
  m_scaledH = h;
  if (m_cropBox) {
    // The crop filter's bounds: a box larger than the picture fails, an offset
    // past its edge is pulled back inside (the fit above can leave the picture
    // narrower than the geometry's, the sample aspect not being the filter's).
    if (m_cropW <= 0 || m_cropH <= 0 || m_cropW > w || m_cropH > h) {
      checkRcEx(AVERROR(EINVAL), "Failed to configure filter graph");
      return -1;
    }
    m_cropX = m_cropX < 0 ? 0 : FFMIN(m_cropX, w - m_cropW);
    m_cropY = m_cropY < 0 ? 0 : FFMIN(m_cropY, h - m_cropH);
  }
  // As the graph: a picture shrunk more than twice is scaled in 4:4:4 with
  // accurate rounding and converted at the small size (addScale).
  const AVPixelFormat between = static_cast<AVPixelFormat>(downscaleFormat(m_scaleArgs));
  m_betweenFormat = between;
  m_threads = scaleThreads(m_frame->width, m_frame->height);
  const int accurate = SWS_BICUBIC | SWS_ACCURATE_RND;
  // Failures read as the graph's would: its configuration sets up the scalers.
  int rc = scaleFilterContext(m_frame, w, h, between != AV_PIX_FMT_NONE ? between : AV_PIX_FMT_BGRA,
                              between != AV_PIX_FMT_NONE ? accurate : 0, m_threads, m_swsScale);
  if (checkRcEx(rc, "Failed to configure filter graph") < 0) return -1;
  if (between == AV_PIX_FMT_NONE) return 0;
  // The converter's input as the first scaler leaves it: the 4:4:4 format at
  // the output size, its range that scaler's output range.
  AVFrame probe{};
  probe.width = w;
  probe.height = h;
  probe.format = between;
  int* inverse = nullptr;
  int* table = nullptr;
  int inFull = 0, outFull = 0, brightness = 0, contrast = 0, saturation = 0;
  sws_getColorspaceDetails(m_swsScale, &inverse, &inFull, &table, &outFull, &brightness, &contrast,
                           &saturation);
  probe.color_range = outFull ? AVCOL_RANGE_JPEG : AVCOL_RANGE_MPEG;
  rc = scaleFilterContext(&probe, w, h, AV_PIX_FMT_BGRA, accurate, m_threads, m_swsConvert);
  return checkRcEx(rc, "Failed to configure filter graph") < 0 ? -1 : 0;
}

int FilterChain::scaleFrame() {
  av_frame_free(&m_outFrame);
  AVFrame* bgra = av_frame_alloc();
  if (bgra == nullptr) return -1;
  bgra->width = m_scaledW;
  bgra->height = m_scaledH;
  bgra->format = AV_PIX_FMT_BGRA;
  int rc = 0;
  if (m_betweenFormat != AV_PIX_FMT_NONE) {
    AVFrame* between = av_frame_alloc();
    rc = between == nullptr ? AVERROR(ENOMEM) : 0;
    if (rc >= 0) {
      between->width = m_scaledW;
      between->height = m_scaledH;
      between->format = m_betweenFormat;
      rc = scaleLikeTheFilter(m_swsScale, m_frame, between);
    }
    if (rc >= 0) rc = scaleLikeTheFilter(m_swsConvert, between, bgra);
    av_frame_free(&between);
  } else {
    rc = scaleLikeTheFilter(m_swsScale, m_frame, bgra);
  }
  if (checkRcEx(rc, "Failed to scale frame") < 0) {
    av_frame_free(&bgra);
    return -1;
  }
  if (m_cropBox) {  // the crop filter's cut of a packed picture: an offset
    bgra->data[0] += static_cast<ptrdiff_t>(m_cropY) * bgra->linesize[0] + 4 * m_cropX;
    bgra->width = m_cropW;
    bgra->height = m_cropH;
  }
  if (m_rotation == 1 || m_rotation == 2) {
    AVFrame* turned = av_frame_alloc();
    rc = turned == nullptr ? AVERROR(ENOMEM) : 0;
    if (rc >= 0) {
      turned->width = bgra->height;
      turned->height = bgra->width;
      turned->format = AV_PIX_FMT_BGRA;
      rc = av_frame_get_buffer(turned, 0);
    }
    if (rc >= 0) rc = av_frame_copy_props(turned, bgra);
    if (checkRcEx(rc, "Failed to turn frame") < 0) {
      av_frame_free(&turned);
      av_frame_free(&bgra);
      return -1;
    }
    turnQuarter(bgra, turned, m_rotation);
    av_frame_free(&bgra);
    bgra = turned;
  }
  m_outFrame = bgra;
  return 0;
}

}  // namespace kvplayer

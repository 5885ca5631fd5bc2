// Filter-graph branch of the conversion: the chain's steps, the scale and crop
// argument texts and FFmpeg's error logging.
#include "convert/filter_chain.h"

#include <stdio.h>
#include <string.h>

#include "convert/convert_log.h"
#include "convert/filter_library.h"
#include "convert/frame_geometry.h"
#include "platform/codes.h"
#include "platform/thumbnail_log.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavfilter/avfilter.h>
#include <libavformat/avformat.h>
#include <libavutil/cpu.h>
#include <libavutil/error.h>
#include <libavutil/frame.h>
#include <libavutil/opt.h>
#include <libavutil/pixdesc.h>
#include <libswscale/swscale.h>
}

namespace kvplayer {

namespace {

const char* const kTag = kConvertTag;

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
  return fullRangeFormat(format) ? AV_PIX_FMT_YUVJ444P : AV_PIX_FMT_YUV444P;
}

}  // namespace

// The scaler's threads are started when the graph is configured, and each has
// a scaler of its own to set up: that pays only for large pictures (measured at
// 1080p: 3.5 -> 2.1 ms a picture on 2 threads, the first picture 0.6 ms dearer;
// 4 threads gain 2.2 ms a picture but cost 2.7 ms on the first).
int FilterChain::scaleThreads(int width, int height) {
  const int64_t pixels = static_cast<int64_t>(width > 0 ? width : 0) * (height > 0 ? height : 0);
  int n = pixels >= kFourThreadPixels ? 4 : pixels >= kTwoThreadPixels ? 2 : 1;
  int cpus = av_cpu_count();
  return n < cpus ? n : (cpus > 1 ? cpus : 1);
}

int FilterChain::checkRcEx(int rc, const char* msg) {
  if (rc >= 0) return 0;
  char err[256];
  err[0] = ' ';
  av_strerror(rc, err + 1, sizeof(err) - 1);
  TLOG(ANDROID_LOG_ERROR, kTag, "%s%s", msg, err);
  return rc;
}

char* FilterChain::createCropString(char* buf, int w, int h, int x, int y) {
  sprintf(buf, "%d:%d:%d:%d", w, h, x, y);
  return buf;
}

GeometryInput FilterChain::geometryInput(const ConvertSource& source, const AVFrame* frame, int width,
                                         int height, int mode) {
  AVRational sar = av_guess_sample_aspect_ratio(source.format, source.stream, const_cast<AVFrame*>(frame));
  GeometryInput in;
  in.srcW = source.codec->width;
  in.srcH = source.codec->height;
  in.sarNum = sar.num;
  in.sarDen = sar.den;
  in.boxW = width;
  in.boxH = height;
  in.mode = mode;
  return in;
}

char* FilterChain::createScaleString(const ConvertSource& source, char* buf, int width, int height, int mode,
                                     bool& crop, int& wcrop, int& hcrop, AVFrame* frame, int* cropW,
                                     int* cropH) {
  crop = false;
  if (source.codec == nullptr) {
    TLOG(ANDROID_LOG_ERROR, kTag, "createScaleString: no codec context");
    return nullptr;
  }
  const GeometryInput in = geometryInput(source, frame, width, height, mode);
  const FrameGeometry g = frameGeometry(in);
  if (g.aspectDropped)
    TLOG(ANDROID_LOG_ERROR, kTag, "createScaleString: sample aspect ratio %d/%d out of range, ignored",
         in.sarNum, in.sarDen);
  switch (g.status) {
    case kGeometryOk:
      break;
    case kGeometryBadAspect:
      TLOG(ANDROID_LOG_ERROR, kTag, "createScaleString: sample aspect ratio %d/%d out of range", in.sarNum,
           in.sarDen);
      return nullptr;
    case kGeometryBadSource:
      TLOG(ANDROID_LOG_ERROR, kTag, "createScaleString: invalid source size %dx%d", g.shapeW, g.shapeH);
      return nullptr;
    case kGeometryBadBox:
      TLOG(ANDROID_LOG_ERROR, kTag, "createScaleString: invalid box %dx%d for mode 2", width, height);
      return nullptr;
    case kGeometryOutOfRange:
      TLOG(ANDROID_LOG_ERROR, kTag, "createScaleString: size for box %dx%d mode %d out of range", width,
           height, mode);
      return nullptr;
    case kGeometryNoMode:
      return buf;
  }
  if (g.clamped)
    TLOG(ANDROID_LOG_WARN, kTag,
         "createScaleString: picture for box %dx%d mode %d beyond the size bounds, scaled down to %dx%d",
         width, height, mode, g.crop ? g.scaledW - g.cropX : g.scaledW,
         g.crop ? g.scaledH - g.cropY : g.scaledH);
  if (g.crop) {
    crop = true;
    wcrop = g.cropX;
    hcrop = g.cropY;
    if (cropW) *cropW = g.scaledW - g.cropX;
    if (cropH) *cropH = g.scaledH - g.cropY;
  }
  // The filter's own fit keeps the coded aspect: with a sample aspect that
  // widened the shape it would squeeze the picture back (a 4:3-sample 1080p
  // clip covering 200x200 came out 356 wide instead of 474), so only a square
  // sample aspect takes it.
  const bool codedShape = g.shapeW == in.srcW && g.shapeH == in.srcH;
  const char* keepAspect = !codedShape ? ""
                           : mode == 2 ? ":force_original_aspect_ratio=decrease"
                           : mode == 4 ? ":force_original_aspect_ratio=increase"
                                       : "";
  sprintf(buf, "w=%d:h=%d%s", g.scaledW, g.scaledH, keepAspect);
  return buf;
}

FilterChain::FilterChain(const ConvertSource& source, const FrameRequest& request, int rotation,
                         AVFrame* frame, bool plainColour, bool graphOnly)
    : m_source(source),
      m_request(request),
      m_rotation(rotation),
      m_frame(frame),
      m_plan(plainColour ? ColourPlan() : colourPlan(source.stream, frame)),
      m_shape(shapeOf(source, request, rotation, frame)),
      m_graphOnly(graphOnly) {}

FilterChain::~FilterChain() {
  av_frame_free(&m_outFrame);
  sws_freeContext(m_swsScale);
  sws_freeContext(m_swsConvert);
  if (m_graph != nullptr) m_lib->graphFree(&m_graph);
}

int FilterChain::run(VideoFrameInternal& out) {
  if (m_source.codec == nullptr || m_source.stream == nullptr) {
    TLOG(ANDROID_LOG_ERROR, kTag, "getScaledVideoFrame: decoder not open");
    return -1;
  }
  // The scalers alone, where they will do; the scale text decides last.
  if (!m_graphOnly && scalersMayDo()) {
    const int r = setUpScalers();
    if (r < 0) return -1;
    if (r == 0) return scaleFrame() < 0 ? -1 : deliver(out);
  }
  m_lib = filterLibrary();
  if (m_lib == nullptr) return -1;
  m_graph = m_lib->graphAlloc();
  if (m_graph == nullptr) {
    TLOG(ANDROID_LOG_INFO, kTag, "avfilter_graph_alloc failed");
    return -1;
  }
  // Large pictures are scaled on several threads; no filter but the scaler
  // runs threaded (graph-level slice threading is off).
  m_threads = scaleThreads(m_frame->width, m_frame->height);
  m_graph->nb_threads = m_threads;
  m_graph->thread_type = 0;
  if (addSource() < 0 || addSink() < 0 || addDeinterlace() < 0 || addScale() < 0 || addColour() < 0 ||
      addCrop() < 0 || addFormat() < 0 || addRotation() < 0 || link() < 0 || configure() < 0 ||
      filterFrame() < 0)
    return -1;
  return deliver(out);
}

// Only int fields, so no padding: bytewise equality is field equality.
static_assert(sizeof(FilterShape) == 27 * sizeof(int), "FilterShape holds ints only");
bool FilterShape::operator==(const FilterShape& o) const { return memcmp(this, &o, sizeof(*this)) == 0; }

FilterShape FilterChain::shapeOf(const ConvertSource& source, const FrameRequest& request, int rotation,
                                 const AVFrame* frame) {
  FilterShape s;
  if (source.codec != nullptr) {
    const AVCodecContext* c = source.codec;
    s.codecW = c->width;
    s.codecH = c->height;
    s.codecFormat = c->pix_fmt;
    s.codecSarNum = c->sample_aspect_ratio.num;
    s.codecSarDen = c->sample_aspect_ratio.den;
  }
  if (source.stream != nullptr) {
    const AVStream* st = source.stream;
    s.streamSarNum = st->sample_aspect_ratio.num;
    s.streamSarDen = st->sample_aspect_ratio.den;
    if (st->codecpar != nullptr) {
      s.parSarNum = st->codecpar->sample_aspect_ratio.num;
      s.parSarDen = st->codecpar->sample_aspect_ratio.den;
    }
    s.rateNum = st->avg_frame_rate.num;
    s.rateDen = st->avg_frame_rate.den;
    s.timeBaseNum = st->time_base.num;
    s.timeBaseDen = st->time_base.den;
  }
  s.frameW = frame->width;
  s.frameH = frame->height;
  s.frameFormat = frame->format;
  s.frameSarNum = frame->sample_aspect_ratio.num;
  s.frameSarDen = frame->sample_aspect_ratio.den;
  s.range = storedEnum(frame->color_range);
  s.space = storedEnum(frame->colorspace);
  s.primaries = storedEnum(frame->color_primaries);
  s.transfer = storedEnum(frame->color_trc);
  s.interlaced = frame->interlaced_frame;
  s.boxW = request.width;
  s.boxH = request.height;
  s.scaleMode = request.scaleMode;
  s.rotation = rotation;
  return s;
}

// Hands the filtered picture to `out`, which owns it from then on. 0.
int FilterChain::deliver(VideoFrameInternal& out) {
  out.width = m_outFrame->width;
  out.height = m_outFrame->height;
  out.lineSize = m_outFrame->linesize[0];
  out.frame = m_outFrame;
  out.reserved = 0;
  m_outFrame = nullptr;
  return 0;
}

// 0 with the scalers set up, 1 when the scale text asks for a graph, -1 on failure (logged).
int FilterChain::setUpScalers() {
  if (createScaleString(m_source, m_scaleArgs, m_request.width, m_request.height, m_request.scaleMode,
                        m_cropBox, m_cropX, m_cropY, m_frame, &m_cropW, &m_cropH) == nullptr)
    return -1;
  m_scaleArgsMade = true;
  int w = 0, h = 0;
  if (sscanf(m_scaleArgs, "w=%d:h=%d", &w, &h) != 2 || w <= 0 || h <= 0) return 1;
  m_scalersOnly = true;
  return configureScalers() < 0 ? -1 : 0;
}

int FilterChain::prepare() {
  if (m_source.codec == nullptr || m_source.stream == nullptr || m_graphOnly || !scalersMayDo()) return -1;
  // Nothing a conversion would log: a geometry it logs about is left to it.
  const FrameGeometry g =
      frameGeometry(geometryInput(m_source, m_frame, m_request.width, m_request.height, m_request.scaleMode));
  int r = g.status == kGeometryOk && !g.aspectDropped && !g.clamped ? setUpScalers() : -1;
  m_frame = nullptr;  // the caller's description, gone after this call
  return r == 0 ? 0 : -1;
}

bool FilterChain::reusable() const {
  return (m_graph != nullptr || m_swsScale != nullptr) && m_plan.path == ColourPath::kPlain &&
         m_deint == nullptr;
}

int FilterChain::runAgain(AVFrame* frame, VideoFrameInternal& out) {
  if (!reusable()) return -1;
  m_frame = frame;
  if ((m_scalersOnly ? scaleFrame() : filterFrame()) < 0) return -1;
  return deliver(out);
}

void FilterChain::describedPicture(int& width, int& height, int& format) const {
  const AVCodecContext* codec = m_source.codec;
  width = codec->width;
  height = codec->height;
  format = codec->pix_fmt;
  const AVPixFmtDescriptor* stated = av_pix_fmt_desc_get(codec->pix_fmt);
  const bool soundCodec =
      width > 0 && height > 0 && stated != nullptr && !(stated->flags & AV_PIX_FMT_FLAG_HWACCEL);
  if (soundCodec && m_frame != nullptr && m_frame->width > 0 && m_frame->height > 0 &&
      (m_frame->width != width || m_frame->height != height || m_frame->format != format)) {
    width = m_frame->width;
    height = m_frame->height;
    format = m_frame->format;
  }
}

int FilterChain::addSource() {
  const AVStream* stream = m_source.stream;
  const AVCodecContext* codec = m_source.codec;
  // The frame rate fills the time-base slot; a stream without one (0/0) would be
  // rejected by the source, so its own time base stands in.
  AVRational tb = stream->avg_frame_rate;
  if (tb.num <= 0 || tb.den <= 0) tb = stream->time_base;
  if (tb.num <= 0 || tb.den <= 0) tb = AVRational{1, 25};
  int den = codec->sample_aspect_ratio.den;
  // The source describes the codec context's pictures (describedPicture). A frame of another size
  // or format than a sound codec context says (a stream that changes mid-way)
  // is described as it is: fed to a source of the old shape, a scaler that then
  // fails to reconfigure loses the frame (FFmpeg 5.1's scale filter does not
  // free it), leaking its picture.
  int width = 0, height = 0, format = -1;
  describedPicture(width, height, format);
  snprintf(m_args, sizeof(m_args), "video_size=%dx%d:pix_fmt=%d:time_base=%d/%d:pixel_aspect=%d/%d", width,
           height, format, tb.num, tb.den, codec->sample_aspect_ratio.num, den <= 1 ? 1 : den);
  int rc = m_lib->graphCreateFilter(&m_bufferSrc, m_lib->getByName("buffer"), "thumb_buffer", m_args, nullptr,
                                    m_graph);
  return checkRcEx(rc, "Failed to create filter source");
}

int FilterChain::addSink() {
  static const int kSinkFormats[] = {AV_PIX_FMT_BGRA, AV_PIX_FMT_NONE};
  // The sink's accepted formats are an option that must be set before it is initialised.
  m_bufferSink = m_lib->graphAllocFilter(m_graph, m_lib->getByName("buffersink"), "thumb_buffersink");
  int rc = m_bufferSink == nullptr ? AVERROR(ENOMEM) : 0;
  if (rc >= 0)
    rc = av_opt_set_int_list(m_bufferSink, "pix_fmts", kSinkFormats, AV_PIX_FMT_NONE, AV_OPT_SEARCH_CHILDREN);
  if (rc >= 0) rc = m_lib->initStr(m_bufferSink, nullptr);
  return checkRcEx(rc, "Failed to create filter sink");
}

int FilterChain::addDeinterlace() {
  if (!m_frame->interlaced_frame) return 0;
  int rc = m_lib->graphCreateFilter(&m_deint, m_lib->getByName("yadif"), "thumb_deint", "deint=1", nullptr,
                                    m_graph);
  return checkRcEx(rc, "Failed to create deinterlace filter");
}

int FilterChain::downscaleFormat(const char* scaleArgs) const {
  const AVCodecContext* codec = m_source.codec;
  return shrinksMoreThanTwice(scaleArgs, codec->width, codec->height) ? fullChromaFormat(codec->pix_fmt)
                                                                      : AV_PIX_FMT_NONE;
}

int FilterChain::addScale() {
  if (!m_scaleArgsMade &&
      createScaleString(m_source, m_scaleArgs, m_request.width, m_request.height, m_request.scaleMode,
                        m_cropBox, m_cropX, m_cropY, m_frame, &m_cropW, &m_cropH) == nullptr)
    return -1;
  // An unknown scale mode writes no text: the filter is given the source's, which it refuses.
  const char* scaleArgs = m_scaleArgs[0] != '\0' ? m_scaleArgs : m_args;
  const AVCodecContext* codec = m_source.codec;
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
  //
  // A frame whose colours are mapped (tone or gamut) is always scaled first,
  // to 16-bit 4:4:4 at the output size, so that the float steps after it cost
  // little whatever the source's size; the range is kept as tagged.
  if (m_plan.path != ColourPath::kPlain && fullChromaFormat(codec->pix_fmt) == AV_PIX_FMT_NONE)
    m_plan.path = ColourPath::kPlain;
  const bool mapped = m_plan.path != ColourPath::kPlain;
  AVPixelFormat between =
      mapped ? AV_PIX_FMT_YUV444P16 : static_cast<AVPixelFormat>(downscaleFormat(scaleArgs));
  char scaleWithFlags[sizeof(m_args) + 64];
  if (between != AV_PIX_FMT_NONE) {
    const char* range = !mapped         ? ""
                        : m_plan.zRange ? ":in_range=pc:out_range=pc"
                                        : ":in_range=tv:out_range=tv";
    snprintf(scaleWithFlags, sizeof(scaleWithFlags), "%s:flags=bicubic+accurate_rnd%s", scaleArgs, range);
    scaleArgs = scaleWithFlags;
  }
  int rc = m_lib->graphCreateFilter(&m_scale, m_lib->getByName("scale"), "thumb_scale", scaleArgs, nullptr,
                                    m_graph);
  if (checkRcEx(rc, "Failed to create scale filter") < 0) return rc;
  if (between == AV_PIX_FMT_NONE) return 0;
  snprintf(m_args, sizeof(m_args), "pix_fmts=%s", av_get_pix_fmt_name(between));
  rc =
      m_lib->graphCreateFilter(&m_keep, m_lib->getByName("format"), "thumb_yuv444", m_args, nullptr, m_graph);
  if (checkRcEx(rc, "Failed to create format filter") < 0) return rc;
  if (mapped) return 0;  // the colour steps convert
  rc = m_lib->graphCreateFilter(&m_convert, m_lib->getByName("scale"), "thumb_convert",
                                "flags=bicubic+accurate_rnd", nullptr, m_graph);
  return checkRcEx(rc, "Failed to create scale filter");
}

int FilterChain::addColour() {
  if (m_plan.path == ColourPath::kPlain) return 0;
  const ColourPlan& p = m_plan;
  char in[128];
  snprintf(in, sizeof(in), "tin=%d:pin=%d:min=%d:rin=%d", p.zTransfer, p.zPrimaries, p.zMatrix, p.zRange);
  char steps[3][160];
  struct {
    const char* filter;
    const char* args;
  } chain[5];
  int n = 0;
  if (p.path == ColourPath::kToneMap) {
    // Linear light with reference white at 1.0, BT.709 primaries; the tone
    // curve leaves levels up to the knee alone (SDR-level content keeps its
    // look) and compresses the rest up to the signal's peak into the top of
    // the range. Mobius, not a filmic curve: those darken everything.
    // desat=0: highlights keep their hue and saturation.
    snprintf(steps[0], sizeof(steps[0]), "%s:t=linear:p=bt709:npl=%g", in, kReferenceWhiteNits);
    snprintf(steps[1], sizeof(steps[1]), "tonemap=mobius:param=%g:desat=0:peak=%g", kToneKnee, p.peak);
    snprintf(steps[2], sizeof(steps[2]), "tin=linear:pin=bt709:t=bt709:p=bt709:r=full");
    chain[n++] = {"zscale", steps[0]};
    chain[n++] = {"format", "pix_fmts=gbrpf32le"};
    chain[n++] = {"tonemap", steps[1]};
    chain[n++] = {"zscale", steps[2]};
  } else {
    snprintf(steps[0], sizeof(steps[0]), "%s:t=bt709:p=bt709:r=full", in);
    chain[n++] = {"zscale", steps[0]};
  }
  chain[n++] = {"format", "pix_fmts=gbrp"};
  for (int i = 0; i < n; i++) {
    char name[32];
    snprintf(name, sizeof(name), "thumb_colour%d", i);
    int rc = m_lib->graphCreateFilter(&m_colour[i], m_lib->getByName(chain[i].filter), name, chain[i].args,
                                      nullptr, m_graph);
    if (checkRcEx(rc, "Failed to create colour filter") < 0) return rc;
    m_colourSteps = i + 1;
  }
  return 0;
}

int FilterChain::addCrop() {
  if (!m_cropBox) return 0;
  int rc = m_lib->graphCreateFilter(&m_crop, m_lib->getByName("crop"), "thumb_crop",
                                    createCropString(m_args, m_cropW, m_cropH, m_cropX, m_cropY), nullptr,
                                    m_graph);
  return checkRcEx(rc, "Failed to create crop filter");
}

int FilterChain::addFormat() {
  snprintf(m_args, sizeof(m_args), "pix_fmts=%s", av_get_pix_fmt_name(AV_PIX_FMT_BGRA));
  int rc = m_lib->graphCreateFilter(&m_format, m_lib->getByName("format"), "thumb_format", m_args, nullptr,
                                    m_graph);
  return checkRcEx(rc, "Failed to create format filter");
}

int FilterChain::addRotation() {
  int rc = 0;
  if (m_rotation == 3) {
    rc = m_lib->graphCreateFilter(&m_rotate, m_lib->getByName("rotate"), "thumb_rotate", "PI", nullptr,
                                  m_graph);
  } else if (m_rotation == 1 || m_rotation == 2) {
    char transposeArg[8];
    snprintf(transposeArg, sizeof(transposeArg), "%d", m_rotation == 2 ? 2 : 1);
    rc = m_lib->graphCreateFilter(&m_rotate, m_lib->getByName("transpose"), "thumb_transpose", transposeArg,
                                  nullptr, m_graph);
  }
  return checkRcEx(rc, "Failed to create rotate filter");
}

int FilterChain::link() {
  // Linked from the sink backwards; the filters a request does not need are absent (null).
  const struct {
    AVFilterContext* filter;
    const char* failure;
  } stages[] = {
      {m_rotate, "Failed to link final filter"}, {m_format, "Failed to link format filter"},
      {m_crop, "Failed to link crop filter"},    {m_convert, "Failed to link scale filter"},
      {m_keep, "Failed to link format filter"},  {m_scale, "Failed to link scale filter"},
      {m_deint, "Failed to link yadif filter"},  {m_bufferSrc, "Failed to link source filter"},
  };
  AVFilterContext* next = m_bufferSink;
  for (const auto& stage : stages) {
    if (stage.filter == nullptr) continue;
    int rc = m_lib->link(stage.filter, 0, next, 0);
    if (checkRcEx(rc, stage.failure) < 0) return rc;
    next = stage.filter;
    // The colour steps sit between the crop and the 4:4:4 format.
    if (stage.filter == (m_crop ? m_crop : m_format)) {
      for (int i = m_colourSteps - 1; i >= 0; i--) {
        rc = m_lib->link(m_colour[i], 0, next, 0);
        if (checkRcEx(rc, "Failed to link colour filter") < 0) return rc;
        next = m_colour[i];
      }
    }
  }
  return 0;
}

int FilterChain::configure() {
  return checkRcEx(m_lib->graphConfig(m_graph, nullptr), "Failed to configure filter graph");
}

int FilterChain::filterFrame() {
  av_frame_free(&m_outFrame);
  m_outFrame = av_frame_alloc();
  if (m_outFrame == nullptr) return -1;
  int rc = m_lib->sourceWriteFrame(m_bufferSrc, m_frame);
  if (checkRcEx(rc, "Failed to write frame to filter graph") < 0) return rc;
  rc = m_lib->sinkGetFrame(m_bufferSink, m_outFrame);
  // A filter that needs look-ahead (yadif) is fed the same frame again, up to ten more times.
  for (int retry = 0; rc == AVERROR(EAGAIN) && retry < 10; retry++) {
    rc = m_lib->sourceWriteFrame(m_bufferSrc, m_frame);
    if (checkRcEx(rc, "Failed to write frame to filter graph") < 0) return rc;
    rc = m_lib->sinkGetFrame(m_bufferSink, m_outFrame);
  }
  return checkRcEx(rc, "Failed to get buffer from filter");
}

}  // namespace kvplayer

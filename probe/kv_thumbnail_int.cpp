// KvThumbnailInt: open, close and the stream facts read from FFmpeg's structures.
#include "probe/kv_thumbnail_int.h"

#include <android/log.h>
#include <limits.h>
#include <math.h>
#include <stdlib.h>
#include <string.h>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/display.h>
#include <libavutil/mathematics.h>
}

#include "platform/codes.h"
#include "platform/url_scheme.h"
#include "probe/probe_internal.h"
#include "thumbnailer/video_thumbnailer.h"

namespace kvplayer {

KvThumbnailInt::KvThumbnailInt() { LOGV("KvThumbnailInt\n"); }

KvThumbnailInt::~KvThumbnailInt() {
  LOGV("~KvThumbnailInt\n");
  amthumbnail_decoder_close();
}

int KvThumbnailInt::amthumbnail_decoder_open(const char* path, bool flag, int videoTrack) {
  (void)flag;
  if (path == nullptr) return -1;
  mIsNetwork = isHttpUrl(path);
  if (mThumbnailer == nullptr) {
    mThumbnailer = new VideoThumbnailer();
    mThumbnailer->setAbortFlag(mAbort);
  }
  free(mPath);
  mPath = strdup(path);
  mThumbnailer->setRequestHeaders(mHeaders);
  if (mThumbnailer->OpenDecoder(path, videoTrack) < 0) {
    LOGE("Coundn't open file %s !\n", path);
    return -1;
  }
  mFormatCtx = mThumbnailer->getCtx();
  if (mFormatCtx == nullptr) return -1;
  mVideoIndex = mThumbnailer->getVideoIndex();
  if (mVideoIndex != -1) return 0;

  LOGE("Didn't find a video stream!\n");
  for (unsigned i = 0; i < mFormatCtx->nb_streams; i++) {
    if (mFormatCtx->streams[i]->codecpar->codec_type == AVMEDIA_TYPE_AUDIO) return 0;
  }
  LOGE("Didn't find a audio stream, too!\n");
  return -1;
}

int KvThumbnailInt::amthumbnail_decoder_close() {
  // A kept image only exists once a thumbnailer does (extraction needs one).
  if (mImageData != nullptr && mThumbnailer != nullptr) {
    mThumbnailer->DestroyImageData(mImageData);
    mImageData = nullptr;
  }
  if (mThumbnailer != nullptr) {
    LOGV("delete mThumbnailer \n");
    delete mThumbnailer;
    mThumbnailer = nullptr;
  }
  free(mPath);
  mPath = nullptr;
  mFormatCtx = nullptr;
  return 0;
}

void KvThumbnailInt::amthumbnail_get_video_size(int* width, int* height) {
  int w = -1, h = -1;
  if (mThumbnailer != nullptr) {
    mFormatCtx = mThumbnailer->getCtx();
    mVideoIndex = mThumbnailer->getVideoIndex();
  }
  AVStream* st = probeStream(mFormatCtx, mVideoIndex);
  if (st != nullptr && st->codecpar != nullptr) {
    w = st->codecpar->width;
    h = st->codecpar->height;
  }
  if (width) *width = w;
  if (height) *height = h;
}

// A sample aspect ratio stretching the width more than this (either way) is
// no pixel shape a camera or encoder makes: the file is damaged.
constexpr int64_t kMaxStretch = 10;

// True when the display matrix turns the picture a quarter, as the frame path
// classifies it (angles 46..134 either way turn it). False without a matrix.
// A matrix that mirrors the picture (negative determinant) or collapses it is
// no rotation: *flipped is set and the picture counts as not turned.
static bool quarterTurn(AVStream* st, bool* flipped) {
  *flipped = false;
  size_t size = 0;
  const uint8_t* sd = av_stream_get_side_data(st, AV_PKT_DATA_DISPLAYMATRIX, &size);
  if (sd == nullptr || size < 9 * sizeof(int32_t)) return false;
  int32_t m[9];
  memcpy(m, sd, sizeof m);
  if (static_cast<int64_t>(m[0]) * m[4] - static_cast<int64_t>(m[1]) * m[3] <= 0) {
    *flipped = true;
    return false;
  }
  double a = av_display_rotation_get(m);
  if (isnan(a)) return false;
  long angle = labs(lround(a));
  return angle >= 46 && angle <= 134;
}

void KvThumbnailInt::amthumbnail_get_display_size(int* width, int* height) {
  // The coded size first (it also refreshes the stream look-up from the thumbnailer).
  int w = -1, h = -1;
  amthumbnail_get_video_size(&w, &h);
  AVStream* st = probeStream(mFormatCtx, mVideoIndex);
  if (st == nullptr || w <= 0 || h <= 0) {
    w = h = -1;
  } else {
    // The width stretched by the sample aspect ratio, truncated, as the frame path scales it.
    AVRational sar = av_guess_sample_aspect_ratio(mFormatCtx, st, nullptr);
    if (sar.num > 0 && sar.den > 0 && sar.num != sar.den) {
      int64_t stretched = static_cast<int64_t>(w) * sar.num / sar.den;
      if (sar.num <= kMaxStretch * sar.den && sar.den <= kMaxStretch * sar.num && stretched >= 1 &&
          stretched <= INT_MAX) {
        w = static_cast<int>(stretched);
      } else {
        LOGE("display size: sample aspect ratio %d:%d of %dx%d out of range, coded size used\n", sar.num,
             sar.den, w, h);
      }
    }
    bool flipped = false;
    if (quarterTurn(st, &flipped)) {
      int t = w;
      w = h;
      h = t;
    } else if (flipped) {
      LOGE("display size: the display matrix is no rotation, %dx%d shown unturned\n", w, h);
    }
  }
  if (width) *width = w;
  if (height) *height = h;
}

void KvThumbnailInt::amthumbnail_get_duration(int64_t* duration) {
  // Unknown (AV_NOPTS_VALUE) or damaged (negative) durations read as 0, unknown.
  int64_t d = mFormatCtx != nullptr && mFormatCtx->duration > 0 ? mFormatCtx->duration : 0;
  LOGV("amthumbnail_get_duration duration:%lld \n", static_cast<long long>(d));
  if (duration) *duration = d;
}

void KvThumbnailInt::amthumbnail_get_video_duration(int64_t* duration) {
  AVStream* st = probeStream(mFormatCtx, mVideoIndex);
  if (mVideoIndex == -1 || st == nullptr) {
    if (duration) *duration = 0;
    LOGV("amthumbnail_get_video_duration audio duration:%lld  %d\n", 0LL, __LINE__);
    return;
  }
  if (st->duration < 0) {
    LOGV("amthumbnail_get_video_duration s->duration < 0  %d\n", __LINE__);
    amthumbnail_get_duration(duration);
    return;
  }
  // A duration beyond 64 bits of microseconds comes back as INT64_MIN: unknown.
  int64_t d = av_rescale_q(st->duration, st->time_base, AVRational{1, 1000000});
  if (d < 0) d = 0;
  LOGV("amthumbnail_get_video_duration duration:%lld %d\n", static_cast<long long>(d), __LINE__);
  if (duration) *duration = d;
}

void KvThumbnailInt::amthumbnail_get_bitrate(int64_t* bitrate) {
  int64_t b = mFormatCtx != nullptr ? mFormatCtx->bit_rate : 0;
  LOGV("amthumbnail_get_bitrate bitrate:%lld \n", static_cast<long long>(b));
  if (bitrate) *bitrate = b;
}

// A rate at or above this is no frame rate but a clock (the 1000 ticks a second
// of ASF and AVI headers, 90 kHz of MPEG): no camera stores frames that fast.
constexpr double kMaxFrameRate = 1000.0;

// The rate a header states, or 0 when it states none: 0/0, zero, negative or absurd.
static double headerRate(AVRational r) {
  if (r.num <= 0 || r.den <= 0) return 0.0;
  double rate = static_cast<double>(r.num) / static_cast<double>(r.den);
  return rate < kMaxFrameRate ? rate : 0.0;
}

// Theora's identification header (in the stream's extradata) states the rate as
// two 32-bit numbers; FFmpeg assumes 25 fps when one is 0. True when the stream
// carries such a header whose rate is none (a zero) or absurd.
static bool theoraHeaderStatesNoRate(const AVCodecParameters* p) {
  if (p->codec_id != AV_CODEC_ID_THEORA || p->extradata == nullptr) return false;
  static const uint8_t kId[] = {0x80, 't', 'h', 'e', 'o', 'r', 'a'};
  const uint8_t* d = p->extradata;
  const int n = p->extradata_size;
  for (int i = 0; i + 30 <= n; i++) {
    if (memcmp(d + i, kId, sizeof kId) != 0) continue;
    // Version (3 bytes), frame and picture sizes and offsets (12), then the rate.
    const uint8_t* r = d + i + 22;
    const uint32_t num = (uint32_t(r[0]) << 24) | (uint32_t(r[1]) << 16) | (uint32_t(r[2]) << 8) | r[3];
    const uint32_t den = (uint32_t(r[4]) << 24) | (uint32_t(r[5]) << 16) | (uint32_t(r[6]) << 8) | r[7];
    return num == 0 || den == 0 || double(num) / double(den) >= kMaxFrameRate;
  }
  return false;
}

bool probeIsVideo(AVFormatContext* ctx, int index) {
  AVStream* st = probeStream(ctx, index);
  return st != nullptr && st->codecpar != nullptr && st->codecpar->codec_type == AVMEDIA_TYPE_VIDEO &&
         !(st->disposition & AV_DISPOSITION_ATTACHED_PIC);
}

float probeVideoFps(AVFormatContext* ctx, int index) {
  // A cover picture is no video and has no rate.
  if (!probeIsVideo(ctx, index)) {
    LOGV("no video, set fps to %d \n", 0);
    return 0.0f;
  }
  AVStream* st = ctx->streams[index];
  if (theoraHeaderStatesNoRate(st->codecpar)) {
    LOGV("amthumbnail_get_fps: the stream header states no rate \n");
    return 0.0f;
  }
  // The average rate first; Ogg Theora leaves it 0/0 and states its rate in the
  // stream header, which FFmpeg gives as the real base rate.
  double rate = headerRate(st->avg_frame_rate);
  if (rate <= 0) rate = headerRate(st->r_frame_rate);
  float fps = static_cast<float>(rate);
  LOGV("amthumbnail_get_fps fps:%f \n", fps);
  return fps;
}

void KvThumbnailInt::amthumbnail_get_fps(float* fps) {
  float f = probeVideoFps(mFormatCtx, mVideoIndex);
  if (fps) *fps = f;
}

// The clockwise angle the older demuxers exported as the "rotate" tag, from the
// display matrix: its rotation negated, rounded, brought into 0..359. False
// when the stream carries no usable matrix.
static bool matrixRotation(AVStream* st, int* degrees) {
  size_t size = 0;
  const uint8_t* sd = av_stream_get_side_data(st, AV_PKT_DATA_DISPLAYMATRIX, &size);
  if (sd == nullptr || size < 9 * sizeof(int32_t)) return false;
  double a = av_display_rotation_get(reinterpret_cast<const int32_t*>(sd));
  if (isnan(a)) return false;
  long r = lround(-a) % 360;
  if (r < 0) r += 360;
  *degrees = static_cast<int>(r);
  return true;
}

void KvThumbnailInt::amthumbnail_get_video_rotation(int* rotation) {
  AVStream* st = probeStream(mFormatCtx, mVideoIndex);
  if (mVideoIndex == -1 || st == nullptr) {
    if (rotation) *rotation = -1;
    LOGV("no video, set rotate to %d \n", -1);
    return;
  }
  int r = 0;
  AVDictionaryEntry* e = av_dict_get(st->metadata, "rotate", nullptr, 0);
  if ((e != nullptr && e->value != nullptr && e->value[0] != '\0')) {
    r = atoi(e->value);
    LOGV("We find metadata rotate %d \n", r);
  } else if (matrixRotation(st, &r)) {
    LOGV("We find metadata rotate %d \n", r);
  } else {
    r = 0;
    LOGV("We can't find metadata use defualt rotate %d \n", r);
  }
  if (rotation) *rotation = r;
}

int KvThumbnailInt::amthumbnail_read_video_hdr_info() {
  if (mThumbnailer != nullptr) {
    mCodecCtx = mThumbnailer->getCodecCtx();
    mVideoIndex = mThumbnailer->getVideoIndex();
  }
  if (mVideoIndex == -1) {
    LOGV("no video, set hdr to False. \n");
    return 0;
  }
  if (mCodecCtx == nullptr) return 0;
  return storedEnum(mCodecCtx->color_trc) == AVCOL_TRC_SMPTE2084 ||
                 storedEnum(mCodecCtx->color_trc) == AVCOL_TRC_ARIB_STD_B67
             ? 1
             : 0;
}

int KvThumbnailInt::amthumbnail_get_tracks_info(int* video, int* audio, int* subtitle, int* pictures) {
  int v = 0, a = 0, s = 0, pics = 0;
  if (mFormatCtx != nullptr) {
    for (unsigned i = 0; i < mFormatCtx->nb_streams; i++) {
      switch (mFormatCtx->streams[i]->codecpar->codec_type) {
        case AVMEDIA_TYPE_VIDEO:
          // A cover picture is not a video track.
          if (mFormatCtx->streams[i]->disposition & AV_DISPOSITION_ATTACHED_PIC)
            pics++;
          else
            v++;
          break;
        case AVMEDIA_TYPE_AUDIO:
          a++;
          break;
        case AVMEDIA_TYPE_SUBTITLE:
          s++;
          break;
        default:
          break;
      }
    }
  }
  LOGV("thumbnail_get_tracks_info v:%d a:%d s:%d \n", v, a, s);
  if (video) *video = v;
  if (audio) *audio = a;
  if (subtitle) *subtitle = s;
  if (pictures) *pictures = pics;
  return 0;
}

int KvThumbnailInt::amthumbnail_get_track_type(int track) {
  // An index outside the streams has no type.
  AVStream* st = probeStream(mFormatCtx, track);
  if (st == nullptr) return -1;
  return st->codecpar->codec_type;
}

int KvThumbnailInt::amthumbnail_get_video_index(int* index) {
  if (index) *index = mVideoIndex;
  return 0;
}

void KvThumbnailInt::amthumbnail_set_format(int format) {
  LOGV("set pix fmt : %d", format);
  mPixFormat = format;
}

}  // namespace kvplayer

namespace kvplayer {

namespace {

// Whether every stream of the source may stand in a WebM file.
bool webmCodecsOnly(const AVFormatContext* ctx) {
  for (unsigned i = 0; i < ctx->nb_streams; i++) {
    switch (ctx->streams[i]->codecpar->codec_id) {
      case AV_CODEC_ID_VP8:
      case AV_CODEC_ID_VP9:
      case AV_CODEC_ID_AV1:
      case AV_CODEC_ID_OPUS:
      case AV_CODEC_ID_VORBIS:
      case AV_CODEC_ID_WEBVTT:
        break;
      default:
        return false;
    }
  }
  return true;
}

bool formatIs(const AVFormatContext* ctx, const char* name) {
  return ctx->iformat != nullptr && ctx->iformat->name != nullptr && strcmp(ctx->iformat->name, name) == 0;
}

std::string containerMime(const AVFormatContext* ctx, bool video) {
  if (formatIs(ctx, "mov,mp4,m4a,3gp,3g2,mj2")) {
    const AVDictionaryEntry* brand = av_dict_get(ctx->metadata, "major_brand", nullptr, 0);
    const char* b = brand != nullptr && brand->value != nullptr ? brand->value : "";
    if (strncmp(b, "3gp", 3) == 0 || strncmp(b, "3g2", 3) == 0) return video ? "video/3gpp" : "audio/3gpp";
    if (strncmp(b, "qt", 2) == 0) return "video/quicktime";
    return video ? "video/mp4" : "audio/mp4";
  }
  if (formatIs(ctx, "matroska,webm")) {
    if (webmCodecsOnly(ctx)) return video ? "video/webm" : "audio/webm";
    return video ? "video/x-matroska" : "audio/x-matroska";
  }
  static const struct {
    const char* format;
    const char* video;
    const char* audio;
  } kTable[] = {
      {"mpegts", "video/mp2ts", "video/mp2ts"}, {"mpeg", "video/mp2p", "video/mp2p"},
      {"mp3", "audio/mpeg", "audio/mpeg"},      {"aac", "audio/aac", "audio/aac"},
      {"flac", "audio/flac", "audio/flac"},     {"wav", "audio/x-wav", "audio/x-wav"},
      {"ogg", "video/ogg", "audio/ogg"},        {"avi", "video/avi", "video/avi"},
      {"flv", "video/x-flv", "video/x-flv"},    {"asf", "video/x-ms-asf", "audio/x-ms-wma"},
      {"amr", "audio/amr", "audio/amr"},        {"h264", "video/avc", "video/avc"},
      {"hevc", "video/hevc", "video/hevc"},
  };
  for (const auto& e : kTable)
    if (formatIs(ctx, e.format)) return video ? e.video : e.audio;
  return std::string();
}

const char* codecMime(AVCodecID id) {
  switch (id) {
    case AV_CODEC_ID_H264:
      return "video/avc";
    case AV_CODEC_ID_HEVC:
      return "video/hevc";
    case AV_CODEC_ID_VP8:
      return "video/x-vnd.on2.vp8";
    case AV_CODEC_ID_VP9:
      return "video/x-vnd.on2.vp9";
    case AV_CODEC_ID_AV1:
      return "video/av01";
    case AV_CODEC_ID_MPEG4:
      return "video/mp4v-es";
    case AV_CODEC_ID_H263:
      return "video/3gpp";
    case AV_CODEC_ID_MPEG2VIDEO:
      return "video/mpeg2";
    case AV_CODEC_ID_DVVIDEO:
      return "video/dv";
    default:
      return nullptr;
  }
}

int colorStandard(const AVCodecParameters* p) {
  switch (storedEnum(p->color_primaries)) {
    case AVCOL_PRI_BT709:
      return 1;
    case AVCOL_PRI_BT470BG:
      return 2;
    case AVCOL_PRI_SMPTE170M:
    case AVCOL_PRI_SMPTE240M:
      return 4;
    case AVCOL_PRI_BT2020:
      return 6;
    default:
      break;
  }
  switch (storedEnum(p->color_space)) {
    case AVCOL_SPC_BT709:
      return 1;
    case AVCOL_SPC_BT470BG:
      return 2;
    case AVCOL_SPC_SMPTE170M:
    case AVCOL_SPC_SMPTE240M:
      return 4;
    case AVCOL_SPC_BT2020_NCL:
    case AVCOL_SPC_BT2020_CL:
      return 6;
    default:
      return -1;
  }
}

int colorTransfer(int t) {
  switch (t) {
    case AVCOL_TRC_LINEAR:
      return 1;
    case AVCOL_TRC_BT709:
    case AVCOL_TRC_SMPTE170M:
    case AVCOL_TRC_SMPTE240M:
    case AVCOL_TRC_GAMMA22:
    case AVCOL_TRC_GAMMA28:
    case AVCOL_TRC_BT2020_10:
    case AVCOL_TRC_BT2020_12:
    case AVCOL_TRC_IEC61966_2_1:
      return 3;
    case AVCOL_TRC_SMPTE2084:
      return 6;
    case AVCOL_TRC_ARIB_STD_B67:
      return 7;
    default:
      return -1;
  }
}

}  // namespace

void KvThumbnailInt::amthumbnail_get_platform_facts(PlatformFacts* facts) {
  if (facts == nullptr) return;
  *facts = PlatformFacts();
  if (mFormatCtx == nullptr) return;
  AVStream* video = probeStream(mFormatCtx, mVideoIndex);
  if (video != nullptr && video->codecpar->codec_type != AVMEDIA_TYPE_VIDEO) video = nullptr;
  facts->mimeType = containerMime(mFormatCtx, video != nullptr);
  if (video != nullptr) {
    const AVCodecParameters* p = video->codecpar;
    if (const char* mime = codecMime(p->codec_id)) facts->videoCodecMime = mime;
    if (video->nb_frames > 0) facts->videoFrameCount = video->nb_frames;
    facts->colorStandard = colorStandard(p);
    facts->colorTransfer = colorTransfer(storedEnum(p->color_trc));
    const int range = storedEnum(p->color_range);
    facts->colorRange = range == AVCOL_RANGE_JPEG ? 1 : range == AVCOL_RANGE_MPEG ? 2 : -1;
  }
  for (unsigned i = 0; i < mFormatCtx->nb_streams; i++) {
    const AVCodecParameters* p = mFormatCtx->streams[i]->codecpar;
    if (p->codec_type != AVMEDIA_TYPE_AUDIO) continue;
    if (p->sample_rate > 0) facts->sampleRate = p->sample_rate;
    // Lossless and PCM codecs have a sample depth; lossy ones (AAC, MP3) have none.
    int bits =
        p->bits_per_raw_sample > 0 ? p->bits_per_raw_sample : av_get_exact_bits_per_sample(p->codec_id);
    if (bits > 0) facts->bitsPerSample = bits;
    break;
  }
}

}  // namespace kvplayer

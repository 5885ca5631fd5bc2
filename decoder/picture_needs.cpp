// Picture needs from the sequence parameter sets of H.264 and HEVC, and the
// bounds of the other codecs.
#include "decoder/picture_needs.h"

#include <string>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/pixdesc.h>
#include <libavutil/rational.h>
}

namespace kvplayer {

namespace {

// Most pictures either codec keeps (H.264's 16 references, HEVC's buffer of 16).
constexpr int kMaxDpb = 16;
// Pictures the simplest decoder holds besides its thread's: one reference and the one handed out.
constexpr int kSimplestHeld = 2;

// Reads a parameter set's bits, emulation prevention bytes removed first.
class BitReader {
 public:
  BitReader(const uint8_t* p, size_t n) {
    m_bytes.reserve(n);
    int zeros = 0;
    for (size_t i = 0; i < n; i++) {
      if (zeros >= 2 && p[i] == 3) {
        zeros = 0;
        continue;
      }
      zeros = p[i] == 0 ? zeros + 1 : 0;
      m_bytes.push_back(static_cast<char>(p[i]));
    }
  }
  bool ok() const { return !m_over; }
  uint32_t bits(int n) {
    uint32_t v = 0;
    for (int i = 0; i < n; i++) v = (v << 1) | bit();
    return v;
  }
  uint32_t bit() {
    if (m_pos >= m_bytes.size() * 8) {
      m_over = true;
      return 0;
    }
    uint32_t b = (static_cast<uint8_t>(m_bytes[m_pos / 8]) >> (7 - m_pos % 8)) & 1;
    m_pos++;
    return b;
  }
  void fail() { m_over = true; }
  void skip(size_t n) {
    m_pos += n;
    if (m_pos > m_bytes.size() * 8) m_over = true;
  }
  // Exp-Golomb codes of up to 31 leading zeros; longer ones mark the set unreadable.
  uint32_t ue() {
    int zeros = 0;
    while (bit() == 0) {
      if (m_over || ++zeros > 31) {
        m_over = true;
        return 0;
      }
    }
    return zeros == 0 ? 0 : ((1u << zeros) - 1) + bits(zeros);
  }
  void se() { ue(); }

 private:
  // A string, not a vector: std::string's members are instantiated in the C++
  // library, a vector's would be exported from ours.
  std::string m_bytes;
  size_t m_pos = 0;
  bool m_over = false;
};

void skipScalingList(BitReader& r, int size) {
  int last = 8, next = 8;
  for (int j = 0; j < size && r.ok(); j++) {
    if (next != 0) {
      // delta_scale lies in -128..127: a larger code number marks the set unreadable.
      const uint32_t code = r.ue();
      if (code > 255) {
        r.fail();
        return;
      }
      int delta = static_cast<int>(code);
      // se(v) from its code number: 1, -1, 2, -2...
      delta = (delta & 1) ? (delta + 1) / 2 : -(delta / 2);
      next = (last + delta + 256) % 256;
    }
    if (next != 0) last = next;
  }
}

void skipHrd(BitReader& r) {
  uint32_t count = r.ue() + 1;
  if (count > 32) {
    r.fail();
    return;
  }
  r.skip(8);
  for (uint32_t i = 0; i < count && r.ok(); i++) {
    r.ue();
    r.ue();
    r.bit();
  }
  r.skip(20);
}

// What an H.264 sequence parameter set says of its pictures (the facts a
// decoder reports once it decodes one).
struct AvcPictures {
  uint32_t profile = 0, constraints = 0, level = 0;
  uint32_t chroma = 1;  // chroma_format_idc (4:2:0 unless the profile says)
  uint32_t bitDepth = 8;
  bool frameMbsOnly = true;
  bool signalType = false, fullRange = false;
  bool colour = false;
  uint32_t primaries = 2, transfer = 2, matrix = 2;
  uint32_t chromaLoc = 0;  // chroma_sample_loc_type_top_field
  bool aspect = false;
  uint32_t aspectIdc = 0, sarWidth = 0, sarHeight = 0;
  bool read = false;         // parsed through the video signal and chroma location
  bool restriction = false;  // the reorder depth is declared (bitstream_restriction)
};

// An H.264 sequence parameter set without its NAL header byte.
bool parseAvcSps(BitReader& r, PictureNeeds* n, AvcPictures* pic = nullptr) {
  AvcPictures local;
  AvcPictures& a = pic != nullptr ? *pic : local;
  const uint32_t profile = r.bits(8);
  a.profile = profile;
  a.constraints = r.bits(8);
  a.level = r.bits(8);
  r.ue();  // seq_parameter_set_id
  switch (profile) {
    case 100:
    case 110:
    case 122:
    case 244:
    case 44:
    case 83:
    case 86:
    case 118:
    case 128:
    case 138:
    case 139:
    case 134:
    case 135: {
      const uint32_t chroma = r.ue();
      a.chroma = chroma;
      if (chroma == 3) r.bit();
      a.bitDepth = r.ue() + 8;
      r.ue();
      r.bit();
      if (r.bit()) {
        for (int i = 0; i < (chroma != 3 ? 8 : 12) && r.ok(); i++)
          if (r.bit()) skipScalingList(r, i < 6 ? 16 : 64);
      }
      break;
    }
    default:
      break;
  }
  r.ue();  // log2_max_frame_num_minus4
  const uint32_t pocType = r.ue();
  if (pocType == 0) {
    r.ue();
  } else if (pocType == 1) {
    r.bit();
    r.se();
    r.se();
    const uint32_t cycle = r.ue();
    if (cycle > 255) return false;
    for (uint32_t i = 0; i < cycle && r.ok(); i++) r.se();
  }
  const uint32_t refs = r.ue();
  if (!r.ok() || refs > kMaxDpb) return false;
  n->refs = static_cast<int>(refs);
  r.bit();  // gaps_in_frame_num_value_allowed_flag
  r.ue();
  r.ue();
  a.frameMbsOnly = r.bit();
  if (!a.frameMbsOnly) r.bit();  // mb_adaptive_frame_field_flag
  r.bit();
  if (r.bit()) {
    for (int i = 0; i < 4; i++) r.ue();
  }
  if (!r.bit() || !r.ok()) {  // no VUI: the reorder depth is not declared
    a.read = r.ok();
    return true;
  }
  a.aspect = r.bit();
  if (a.aspect) {
    a.aspectIdc = r.bits(8);
    if (a.aspectIdc == 255) {
      a.sarWidth = r.bits(16);
      a.sarHeight = r.bits(16);
    }
  }
  if (r.bit()) r.bit();
  a.signalType = r.bit();
  if (a.signalType) {
    r.skip(3);
    a.fullRange = r.bit();
    a.colour = r.bit();
    if (a.colour) {
      a.primaries = r.bits(8);
      a.transfer = r.bits(8);
      a.matrix = r.bits(8);
    }
  }
  if (r.bit()) {
    a.chromaLoc = r.ue();
    r.ue();
  }
  a.read = r.ok();
  if (r.bit()) r.skip(65);
  const bool nal = r.bit();
  if (nal) skipHrd(r);
  const bool vcl = r.bit();
  if (vcl) skipHrd(r);
  if (nal || vcl) r.bit();
  r.bit();  // pic_struct_present_flag
  if (!r.bit() || !r.ok()) return true;
  r.bit();
  for (int i = 0; i < 4; i++) r.ue();
  const uint32_t reorder = r.ue();
  r.ue();  // max_dec_frame_buffering
  if (r.ok() && reorder <= kMaxDpb) {
    n->delay = static_cast<int>(reorder);
    a.restriction = true;
  }
  return r.ok();
}

// An HEVC sequence parameter set without its two NAL header bytes.
bool parseHevcSps(BitReader& r, PictureNeeds* n) {
  r.skip(4);
  const int subLayers = static_cast<int>(r.bits(3));
  r.bit();
  // profile_tier_level: the general profile (88 bits) and level (8), then the sub-layers'.
  r.skip(96);
  bool profile[8] = {false}, level[8] = {false};
  for (int i = 0; i < subLayers; i++) {
    profile[i] = r.bit();
    level[i] = r.bit();
  }
  if (subLayers > 0) r.skip(2 * (8 - subLayers));
  for (int i = 0; i < subLayers; i++) r.skip((profile[i] ? 88 : 0) + (level[i] ? 8 : 0));
  r.ue();
  if (r.ue() == 3) r.bit();
  r.ue();
  r.ue();
  if (r.bit()) {
    for (int i = 0; i < 4; i++) r.ue();
  }
  r.ue();
  r.ue();
  r.ue();
  const bool perLayer = r.bit();
  uint32_t buffering = 0;
  for (int i = perLayer ? 0 : subLayers; i <= subLayers && r.ok(); i++) {
    uint32_t b = r.ue();
    buffering = b > buffering ? b : buffering;
    r.ue();
    r.ue();
  }
  // The buffer counts the picture being decoded: the rest are references and reorder.
  if (!r.ok() || buffering >= kMaxDpb) return false;
  n->refs = static_cast<int>(buffering);
  return true;
}

// Calls `sps` on each sequence parameter set of the extradata (avcC / hvcC, or
// Annex B start codes) until one parses; false when none does.
bool eachSps(const uint8_t* p, size_t size, bool hevc, PictureNeeds* n, AvcPictures* pic = nullptr) {
  auto parse = [&](const uint8_t* nal, size_t len) {
    const size_t header = hevc ? 2 : 1;
    if (len <= header) return false;
    const int type = hevc ? (nal[0] >> 1) & 0x3f : nal[0] & 0x1f;
    if (type != (hevc ? 33 : 7)) return false;
    BitReader r(nal + header, len - header);
    PictureNeeds found;
    AvcPictures facts;
    if (!(hevc ? parseHevcSps(r, &found) : parseAvcSps(r, &found, &facts))) return false;
    *n = found;
    if (pic != nullptr) *pic = facts;
    return true;
  };
  if (size >= 4 && p[0] == 0 && p[1] == 0 && (p[2] == 1 || (p[2] == 0 && p[3] == 1))) {
    for (size_t i = 0; i + 3 <= size;) {
      if (!(p[i] == 0 && p[i + 1] == 0 && p[i + 2] == 1)) {
        i++;
        continue;
      }
      size_t start = i + 3, end = start;
      while (end + 3 <= size && !(p[end] == 0 && p[end + 1] == 0 && (p[end + 2] == 1 || p[end + 2] == 0)))
        end++;
      if (end + 3 > size) end = size;
      if (parse(p + start, end - start)) return true;
      i = end;
    }
    return false;
  }
  // `count` NAL units from `at`, each after its 16-bit length: 1 found, -1 cut short, 0 none.
  auto units = [&](size_t& at, int count) {
    for (int i = 0; i < count && at + 2 <= size; i++) {
      size_t len = (static_cast<size_t>(p[at]) << 8) | p[at + 1];
      at += 2;
      if (at + len > size) return -1;
      if (parse(p + at, len)) return 1;
      at += len;
    }
    return 0;
  };
  if (!hevc) {
    // avcC: version, profile, compatibility, level, length size, then the SPS count.
    if (size < 6 || p[0] != 1) return false;
    size_t at = 6;
    return units(at, p[5] & 0x1f) > 0;
  }
  // hvcC: 22 bytes of header, then arrays of NAL units by type.
  if (size < 23) return false;
  size_t at = 23;
  for (int a = 0; a < p[22] && at + 3 <= size; a++) {
    int count = (p[at + 1] << 8) | p[at + 2];
    at += 3;
    int r = units(at, count);
    if (r != 0) return r > 0;
  }
  return false;
}

}  // namespace

PictureNeeds pictureNeeds(const AVCodecContext* ctx) {
  PictureNeeds n;
  const int delay = ctx->has_b_frames > 0 ? (ctx->has_b_frames < kMaxDpb ? ctx->has_b_frames : kMaxDpb) : 0;
  const AVCodecDescriptor* d = avcodec_descriptor_get(ctx->codec_id);
  switch (ctx->codec_id) {
    case AV_CODEC_ID_H264:
    case AV_CODEC_ID_HEVC: {
      const bool hevc = ctx->codec_id == AV_CODEC_ID_HEVC;
      n.declared = ctx->extradata != nullptr &&
                   eachSps(ctx->extradata, static_cast<size_t>(ctx->extradata_size), hevc, &n);
      if (!n.declared) n.refs = kMaxDpb;
      // The decoder reorders at least as deep as the stream information found.
      if (!hevc && delay > n.delay) n.delay = delay;
      break;
    }
    case AV_CODEC_ID_VP8:
    case AV_CODEC_ID_VP9:
      n.refs = 3;  // last, golden and alternate reference
      break;
    case AV_CODEC_ID_AV1:
      n.refs = 8;
      break;
    default:
      n.refs = d != nullptr && (d->props & AV_CODEC_PROP_INTRA_ONLY) ? 0 : 2;
      n.delay = delay;
      break;
  }
  return n;
}

bool applyAvcSequenceHeader(AVCodecParameters* par) {
  if (par->codec_id != AV_CODEC_ID_H264 || par->extradata == nullptr || par->extradata_size < 7 ||
      par->extradata[0] != 1)
    return false;
  PictureNeeds n;
  AvcPictures a;
  // Without a declared reorder depth the decoder guesses it from the pictures.
  if (!eachSps(par->extradata, static_cast<size_t>(par->extradata_size), false, &n, &a) || !a.read ||
      !a.frameMbsOnly || !a.restriction)
    return false;
  // The sample aspect ratios of the table (1 to 16), or one of its own (255).
  static const uint8_t kAspect[17][2] = {{0, 1},   {1, 1},    {12, 11}, {10, 11}, {16, 11}, {40, 33},
                                         {24, 11}, {20, 11},  {32, 11}, {80, 33}, {18, 11}, {15, 11},
                                         {64, 33}, {160, 99}, {4, 3},   {3, 2},   {2, 1}};
  AVRational sar = {0, 1};
  if (a.aspect && a.aspectIdc == 255) {
    sar = AVRational{static_cast<int>(a.sarWidth), static_cast<int>(a.sarHeight)};
  } else if (a.aspect && a.aspectIdc <= 16) {
    sar = AVRational{kAspect[a.aspectIdc][0], kAspect[a.aspectIdc][1]};
  } else if (a.aspect) {
    return false;
  }
  if (sar.num <= 0 || sar.den <= 0) sar = AVRational{0, 1};
  if (a.chromaLoc > 5) return false;
  const bool jpeg = a.signalType && a.fullRange;
  const bool rgb = a.colour && a.matrix == AVCOL_SPC_RGB;
  AVPixelFormat format = AV_PIX_FMT_NONE;
  if (a.bitDepth == 8 && !rgb) {
    if (a.chroma == 1) format = jpeg ? AV_PIX_FMT_YUVJ420P : AV_PIX_FMT_YUV420P;
    if (a.chroma == 2) format = jpeg ? AV_PIX_FMT_YUVJ422P : AV_PIX_FMT_YUV422P;
    if (a.chroma == 3) format = jpeg ? AV_PIX_FMT_YUVJ444P : AV_PIX_FMT_YUV444P;
  } else if (a.bitDepth == 10 && !rgb) {
    if (a.chroma == 1) format = AV_PIX_FMT_YUV420P10LE;
    if (a.chroma == 2) format = AV_PIX_FMT_YUV422P10LE;
    if (a.chroma == 3) format = AV_PIX_FMT_YUV444P10LE;
  }
  if (format == AV_PIX_FMT_NONE) return false;
  par->format = format;
  if (a.signalType) par->color_range = jpeg ? AVCOL_RANGE_JPEG : AVCOL_RANGE_MPEG;
  if (a.colour) {
    // Codes FFmpeg does not name read as unspecified, as its decoder reads them.
    par->color_primaries = av_color_primaries_name(static_cast<AVColorPrimaries>(a.primaries))
                               ? static_cast<AVColorPrimaries>(a.primaries)
                               : AVCOL_PRI_UNSPECIFIED;
    par->color_trc = av_color_transfer_name(static_cast<AVColorTransferCharacteristic>(a.transfer))
                         ? static_cast<AVColorTransferCharacteristic>(a.transfer)
                         : AVCOL_TRC_UNSPECIFIED;
    par->color_space = av_color_space_name(static_cast<AVColorSpace>(a.matrix))
                           ? static_cast<AVColorSpace>(a.matrix)
                           : AVCOL_SPC_UNSPECIFIED;
  }
  par->chroma_location = static_cast<AVChromaLocation>(AVCHROMA_LOC_LEFT + static_cast<int>(a.chromaLoc));
  av_reduce(&sar.num, &sar.den, sar.num, sar.den, INT32_MAX);
  par->sample_aspect_ratio = sar;
  if (par->video_delay < n.delay) par->video_delay = n.delay;
  // What the parser reads from the first slice, or the decoder's open from the set.
  if (par->profile == FF_PROFILE_UNKNOWN) {
    int profile = static_cast<int>(a.profile);
    const bool set1 = (a.constraints >> 6) & 1, set3 = (a.constraints >> 4) & 1;
    if (a.profile == FF_PROFILE_H264_BASELINE && set1) profile |= FF_PROFILE_H264_CONSTRAINED;
    if ((a.profile == FF_PROFILE_H264_HIGH_10 || a.profile == FF_PROFILE_H264_HIGH_422 ||
         a.profile == FF_PROFILE_H264_HIGH_444_PREDICTIVE) &&
        set3)
      profile |= FF_PROFILE_H264_INTRA;
    par->profile = profile;
  }
  if (par->level == FF_LEVEL_UNKNOWN) par->level = static_cast<int>(a.level);
  if (par->field_order == AV_FIELD_UNKNOWN) par->field_order = AV_FIELD_PROGRESSIVE;
  return true;
}

int threadsWithin(int64_t frameBytes, int64_t budget, int held, int maxThreads) {
  if (frameBytes < 1) return maxThreads;
  const int64_t pictures = budget / frameBytes - held;
  if (pictures >= 1) return pictures < maxThreads ? static_cast<int>(pictures) : maxThreads;
  // The simplest decoder (one reference, the picture handed out, one thread)
  // runs whatever the budget, as it always did: a budget below that is the
  // caller's choice (a frame larger than the budget is delivered alone).
  return held <= kSimplestHeld ? 1 : 0;
}

}  // namespace kvplayer

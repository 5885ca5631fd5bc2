// Disposable packets: a packet counts as one that no picture refers to exactly
// when FFmpeg's own reading of its NAL units (the trace_headers filter) finds
// only slices of non-reference pictures (HEVC: sub-layer non-reference ones of
// the stream's highest sub-layer) and no parameter set, in both forms of H.264
// and HEVC (length-prefixed in MP4, start codes in MPEG-TS); units that cannot
// be read never count; MPEG-4 Part 2 packets of B-VOPs alone, as FFmpeg's parser
// reads them. Packets that start afresh (a decoder may be given them after
// packets were left out) are checked against the same reading. What a decoder
// left out is remembered as spans of times that may have shown it.
#include <gtest/gtest.h>

#include <regex>
#include <sstream>
#include <string>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}

#include "decoder/disposable.h"
#include "decoder/frame_work.h"
#include "tests/common/test_support.h"

namespace {

// FFmpeg's header trace of a file's video packets, one line a field or unit.
std::string headerTrace(const std::string& path) {
  std::string trace;
  test::run("ffmpeg -nostdin -v trace -i '" + path +
                "' -map 0:v -c copy -bsf:v trace_headers -f null - 2>&1 | grep -F '[trace_headers'",
            &trace);
  return trace;
}

// Per video packet, whether FFmpeg's header trace finds it disposable. HEVC:
// only TRAIL_N, TSA_N, STSA_N, RADL_N and RASL_N slices of the highest
// temporal sub-layer the sequence parameter set names; no parameter set, end
// of sequence or stream, or unit of another layer.
std::vector<bool> tracedDisposable(const std::string& path, bool hevc) {
  std::vector<bool> out;
  std::istringstream in(headerTrace(path));
  std::string line;
  std::regex avc(R"(nal_unit_type: (\d+)\(.*\), nal_ref_idc: (\d+))");
  std::regex hevcUnit(R"(nal_unit_type: (\d+)\([^)]*\), nuh_layer_id: (\d+), temporal_id: (\d+))");
  std::regex subLayers(R"(sps_max_sub_layers_minus1 +\d+ = (\d+))");
  int top = -1;
  bool inPacket = false, slices = false, blocked = false;
  auto close = [&] {
    if (inPacket) out.push_back(slices && !blocked);
  };
  while (std::getline(in, line)) {
    std::smatch m;
    if (line.find("] Packet: ") != std::string::npos) {
      close();
      inPacket = true;
      slices = blocked = false;
    } else if (std::regex_search(line, m, subLayers)) {
      top = std::stoi(m[1]);
    } else if (inPacket && !hevc && std::regex_search(line, m, avc)) {
      int type = std::stoi(m[1]), ref = std::stoi(m[2]);
      if (type == 1 && ref == 0) slices = true;
      if ((type >= 1 && type <= 5 && (ref != 0 || type == 5)) || type == 7 || type == 8) blocked = true;
    } else if (inPacket && hevc && std::regex_search(line, m, hevcUnit)) {
      int type = std::stoi(m[1]), layer = std::stoi(m[2]), tid = std::stoi(m[3]);
      const bool nonReference = type <= 8 && type % 2 == 0 && tid == top;
      slices |= nonReference;
      if ((type < 32 && !nonReference) || (type >= 32 && type <= 34) || type == 36 || type == 37 ||
          layer != 0)
        blocked = true;
    }
  }
  close();
  return out;
}

// Per video packet, the NAL unit types FFmpeg's header trace reads in it.
std::vector<std::vector<int>> tracedUnitTypes(const std::string& path) {
  std::vector<std::vector<int>> out;
  std::istringstream in(headerTrace(path));
  std::string line;
  std::regex nal(R"(nal_unit_type: (\d+))");
  while (std::getline(in, line)) {
    std::smatch m;
    if (line.find("] Packet: ") != std::string::npos)
      out.emplace_back();
    else if (!out.empty() && std::regex_search(line, m, nal))
      out.back().push_back(std::stoi(m[1]));
  }
  return out;
}

// Per video packet, what `judge` says of it, and its key flag. With
// `versionZero`, the configuration record's version byte reads 0.
template <typename Judge>
std::vector<bool> ourJudgement(const std::string& path, Judge judge, std::vector<bool>* keys = nullptr,
                               bool versionZero = false) {
  std::vector<bool> out;
  AVFormatContext* fmt = nullptr;
  if (avformat_open_input(&fmt, path.c_str(), nullptr, nullptr) < 0) return out;
  avformat_find_stream_info(fmt, nullptr);
  int v = av_find_best_stream(fmt, AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
  AVCodecContext* ctx = avcodec_alloc_context3(nullptr);
  avcodec_parameters_to_context(ctx, fmt->streams[v]->codecpar);
  if (versionZero && ctx->extradata_size > 0) ctx->extradata[0] = 0;
  AVPacket* pkt = av_packet_alloc();
  while (av_read_frame(fmt, pkt) >= 0) {
    if (pkt->stream_index == v) {
      out.push_back(judge(ctx, pkt));
      if (keys != nullptr) keys->push_back(pkt->flags & AV_PKT_FLAG_KEY);
    }
    av_packet_unref(pkt);
  }
  av_packet_free(&pkt);
  avcodec_free_context(&ctx);
  avformat_close_input(&fmt);
  return out;
}

std::vector<bool> ourDisposable(const std::string& path) {
  return ourJudgement(path, kvplayer::disposablePacket);
}

}  // namespace

// MPEG-4 Part 2: FFmpeg's parser reads each packet's picture type; exactly
// the B-VOPs count.
TEST(Disposable, Mpeg4BVopsAgreeWithFfmpegsParser) {
  const std::string path = test::media("ft_mpeg4_b.mp4");
  std::vector<bool> want;
  AVCodecParserContext* parser = av_parser_init(AV_CODEC_ID_MPEG4);
  ASSERT_NE(parser, nullptr);
  parser->flags |= PARSER_FLAG_COMPLETE_FRAMES;
  AVCodecContext* parsing = avcodec_alloc_context3(nullptr);
  bool configured = false;
  std::vector<bool> got = ourJudgement(path, [&](const AVCodecContext* ctx, const AVPacket* pkt) {
    uint8_t* out = nullptr;
    int outSize = 0;
    if (!configured && ctx->extradata_size > 0)  // the configuration header comes first
      av_parser_parse2(parser, parsing, &out, &outSize, ctx->extradata, ctx->extradata_size, AV_NOPTS_VALUE,
                       AV_NOPTS_VALUE, 0);
    configured = true;
    av_parser_parse2(parser, parsing, &out, &outSize, pkt->data, pkt->size, pkt->pts, pkt->dts, pkt->pos);
    want.push_back(parser->pict_type == AV_PICTURE_TYPE_B);
    return kvplayer::disposablePacket(ctx, pkt);
  });
  av_parser_close(parser);
  avcodec_free_context(&parsing);
  ASSERT_EQ(200u, got.size()) << "8 s at 25 frames a second";
  EXPECT_EQ(want, got);
  int n = 0;
  for (bool d : got) n += d;
  EXPECT_GT(n, 100) << "two B-VOPs between references";
}

// H.264 and HEVC (x265's defaults, one temporal sub-layer or a second one for
// the B pictures nothing refers to), in MP4 and in MPEG-TS.
TEST(Disposable, AgreesWithFfmpegsReadingOfTheUnits) {
  for (const char* clip :
       {"ft_noisy_b.mp4", "ft_noisy_b.ts", "ft_noisy_hevc.mp4", "ft_noisy_hevc_tl.mp4", "ft_noisy_hevc.ts"}) {
    SCOPED_TRACE(clip);
    const bool hevc = std::string(clip).find("hevc") != std::string::npos;
    std::vector<bool> want = tracedDisposable(test::media(clip), hevc);
    std::vector<bool> got = ourDisposable(test::media(clip));
    ASSERT_EQ(200u, want.size()) << "8 s at 25 frames a second";
    EXPECT_EQ(want, got);
    int n = 0;
    for (bool d : got) n += d;
    EXPECT_GT(n, 40) << "the clip's B pictures that nothing refers to";
  }
}

TEST(Disposable, UnreadableUnitsNeverCount) {
  struct Case {
    const char* what;
    std::vector<uint8_t> data;
    int lengthSize;
    bool disposable;
  };
  const Case cases[] = {
      {"non-reference slice", {0, 0, 0, 2, 0x01, 0x88}, 4, true},
      {"SEI, then a non-reference slice", {0, 1, 0x06, 0, 2, 0x01, 0x88}, 2, true},
      {"reference slice", {0, 0, 0, 2, 0x21, 0x88}, 4, false},
      {"IDR slice", {0, 0, 0, 2, 0x65, 0x88}, 4, false},
      {"parameter set beside the slice", {0, 1, 0x67, 0, 2, 0x01, 0x88}, 2, false},
      {"no slice", {0, 0, 0, 1, 0x06}, 4, false},
      {"length past the end", {0, 0, 0, 9, 0x01, 0x88}, 4, false},
      {"zero length", {0, 0, 0, 0}, 4, false},
      {"cut length prefix", {0, 0}, 4, false},
      {"forbidden bit set", {0, 0, 0, 2, 0x81, 0x88}, 4, false},
      {"start codes, non-reference", {0, 0, 0, 1, 0x09, 0xf0, 0, 0, 1, 0x01, 0x88}, 0, true},
      {"start codes, reference", {0, 0, 1, 0x41, 0x88}, 0, false},
      {"start code at the end", {0x01, 0x88, 0, 0, 1}, 0, false},
      {"no start code", {0x01, 0x88, 0x00}, 0, false},
      {"bad length size", {0, 0, 0, 2, 0x01, 0x88}, 5, false},
  };
  for (const Case& c : cases)
    EXPECT_EQ(c.disposable, kvplayer::disposableH264(c.data.data(), c.data.size(), c.lengthSize)) << c.what;
  EXPECT_FALSE(kvplayer::disposableH264(nullptr, 4, 4));
}

// An hvcC record whose version byte is 0, as early muxers wrote it, is read as
// FFmpeg's decoder reads it (an hvcC record all the same, not start codes):
// every packet judged as with version 1.
TEST(Disposable, HvccOfVersionZeroReadsAsVersionOne) {
  for (const char* clip : {"ft_noisy_hevc.mp4", "ft_hevc_open.mp4", "ft_hevc_closed.mp4"}) {
    SCOPED_TRACE(clip);
    const std::string path = test::media(clip);
    for (auto judge : {kvplayer::disposablePacket, kvplayer::startsAfresh}) {
      std::vector<bool> one = ourJudgement(path, judge);
      ASSERT_FALSE(one.empty());
      EXPECT_EQ(one, ourJudgement(path, judge, nullptr, true));
    }
  }
}

// MPEG-4 Part 2 packets: start codes, the VOP's coding type in the two bits
// after its own (I 0, P 1, B 2, S 3).
TEST(Disposable, Mpeg4PacketsCountOnlyWithBVopsAlone) {
  struct Case {
    const char* what;
    std::vector<uint8_t> data;
    bool disposable;
  };
  const Case cases[] = {
      {"B-VOP", {0, 0, 1, 0xb6, 0x80, 0x12, 0x34}, true},
      {"two B-VOPs", {0, 0, 1, 0xb6, 0x80, 0x12, 0, 0, 1, 0xb6, 0x9f, 0x34}, true},
      {"P-VOP", {0, 0, 1, 0xb6, 0x40, 0x12}, false},
      {"I-VOP", {0, 0, 1, 0xb6, 0x00, 0x12}, false},
      {"S-VOP", {0, 0, 1, 0xb6, 0xc0, 0x12}, false},
      {"P-VOP packed beside a B-VOP", {0, 0, 1, 0xb6, 0x40, 0x12, 0, 0, 1, 0xb6, 0x80, 0x34}, false},
      {"configuration header before a B-VOP", {0, 0, 1, 0x20, 0x08, 0, 0, 1, 0xb6, 0x80, 0x12}, false},
      {"user data before a B-VOP", {0, 0, 1, 0xb2, 0x44, 0, 0, 1, 0xb6, 0x80, 0x12}, false},
      {"VOP start code at the end", {0x12, 0, 0, 1, 0xb6}, false},
      {"no start code", {0x80, 0x12, 0x34}, false},
  };
  for (const Case& c : cases)
    EXPECT_EQ(c.disposable, kvplayer::disposableMpeg4(c.data.data(), c.data.size())) << c.what;
  EXPECT_FALSE(kvplayer::disposableMpeg4(nullptr, 4));
}

// HEVC units (two header bytes: the type, the layer, the temporal id plus one)
// in a stream whose highest sub-layer is `top`.
TEST(Disposable, HevcUnitsCountOnlyAtTheHighestSubLayer) {
  struct Case {
    const char* what;
    std::vector<uint8_t> data;
    int lengthSize, top;
    bool disposable;
  };
  const Case cases[] = {
      {"TRAIL_N", {0, 0, 0, 3, 0x00, 0x01, 0xaf}, 4, 0, true},
      {"AUD and SEI, then RASL_N", {0, 2, 0x46, 0x01, 0, 2, 0x4e, 0x01, 0, 3, 0x10, 0x01, 0xaf}, 2, 0, true},
      {"TSA_N of the second sub-layer", {0, 0, 0, 3, 0x04, 0x02, 0xaf}, 4, 1, true},
      {"TRAIL_N below the highest sub-layer", {0, 0, 0, 3, 0x00, 0x01, 0xaf}, 4, 1, false},
      {"TRAIL_R", {0, 0, 0, 3, 0x02, 0x01, 0xaf}, 4, 0, false},
      {"reserved non-reference type", {0, 0, 0, 3, 0x14, 0x01, 0xaf}, 4, 0, false},
      {"parameter set beside the slice", {0, 2, 0x42, 0x01, 0, 3, 0x00, 0x01, 0xaf}, 2, 0, false},
      {"end of sequence beside the slice", {0, 3, 0x00, 0x01, 0xaf, 0, 2, 0x48, 0x01}, 2, 0, false},
      {"a unit of another layer", {0, 0, 0, 3, 0x00, 0x09, 0xaf}, 4, 0, false},
      {"temporal id plus one of 0", {0, 0, 0, 3, 0x00, 0x00, 0xaf}, 4, 0, false},
      {"header cut to one byte", {0, 0, 0, 1, 0x00}, 4, 0, false},
      {"no slice", {0, 0, 0, 2, 0x4e, 0x01}, 4, 0, false},
      {"start codes, TRAIL_N", {0, 0, 0, 1, 0x46, 0x01, 0x50, 0, 0, 1, 0x00, 0x01, 0xaf}, 0, 0, true},
      {"start code at the end", {0x00, 0x01, 0xaf, 0, 0, 1}, 0, 0, false},
      {"sub-layers unknown", {0, 0, 0, 3, 0x00, 0x01, 0xaf}, 4, -1, false},
  };
  for (const Case& c : cases)
    EXPECT_EQ(c.disposable, kvplayer::disposableHevc(c.data.data(), c.data.size(), c.lengthSize, c.top))
        << c.what;
}

// A packet starts afresh exactly when FFmpeg's reading of its units finds IDR
// slices only (H.264 type 5; HEVC 19 and 20), whether the groups are closed or
// open (x264's and x265's open groups: key frames that are no IDR picture); a
// VP8 or VP9 packet exactly when it is a key frame.
TEST(StartsAfresh, AgreesWithTheUnitTypesAndKeyFrames) {
  struct Clip {
    const char* name;
    bool units;    // judged by the unit types (else by the key flag)
    int minFresh;  // packets that start afresh, at least
    bool someKeysStale;
  };
  const Clip clips[] = {
      {"ft_noisy_b_g1.mp4", true, 8, false},    {"ft_noisy_b.ts", true, 1, false},
      {"ft_noisy_b_open.mp4", true, 1, true},   {"ft_hevc_closed.mp4", true, 5, false},
      {"ft_hevc_open.mp4", true, 1, true},      {"ogm_vp8.webm", false, 1, false},
      {"dec_vp9_tiles4.webm", false, 1, false},
  };
  for (const Clip& c : clips) {
    SCOPED_TRACE(c.name);
    const std::string path = test::media(c.name);
    const bool hevc = std::string(c.name).find("hevc") != std::string::npos;
    std::vector<bool> keys;
    std::vector<bool> got = ourJudgement(path, kvplayer::startsAfresh, &keys);
    ASSERT_FALSE(got.empty());
    std::vector<bool> want = keys;
    if (c.units) {
      std::vector<std::vector<int>> types = tracedUnitTypes(path);
      ASSERT_EQ(got.size(), types.size());
      for (size_t i = 0; i < types.size(); i++) {
        bool slices = false, allFresh = true;
        for (int t : types[i]) {
          const bool slice = hevc ? t <= 21 : t >= 1 && t <= 5;
          if (!slice) continue;
          slices = true;
          allFresh &= hevc ? t == 19 || t == 20 : t == 5;
        }
        want[i] = slices && allFresh;
      }
    }
    EXPECT_EQ(want, got);
    int fresh = 0, staleKeys = 0;
    for (size_t i = 0; i < got.size(); i++) {
      fresh += got[i];
      staleKeys += keys[i] && !got[i];
    }
    EXPECT_GE(fresh, c.minFresh);
    EXPECT_EQ(c.someKeysStale, staleKeys > 0);
  }
}

// The spans of times a left-out picture may have been shown at: every time
// of every span added stays covered (joined spans, and the earliest ones
// joined once there are too many, only cover more), the gaps between the
// latest spans stay open, and spans given no length add nothing.
TEST(SkippedSpans, CoverWhatWasLeftOutAndKeepTheLatestGaps) {
  struct Case {
    const char* name;
    std::vector<std::pair<int64_t, int64_t>> added;
    std::vector<int64_t> open;  // times no span may cover
  };
  std::vector<Case> cases = {
      {"apart", {{5, 8}, {10, 12}}, {4, 8, 9, 12}},
      {"meeting and overlapping join", {{5, 8}, {8, 10}, {7, 9}, {20, 21}}, {4, 10, 19, 21}},
      {"out of order", {{50, 52}, {10, 12}, {30, 31}}, {12, 29, 31, 49, 52}},
      {"no length", {{5, 5}, {9, 3}}, {3, 5, 9}},
  };
  Case many{"more than fit: the earliest join", {}, {}};
  for (int64_t i = 0; i < 12; i++) many.added.push_back({10 * i, 10 * i + 2});
  for (int64_t i = 12 - kvplayer::SkippedSpans::kMax + 1; i < 12; i++) many.open.push_back(10 * i + 5);
  cases.push_back(many);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    kvplayer::SkippedSpans spans;
    for (const auto& a : c.added) spans.add(a.first, a.second);
    EXPECT_LE(spans.count, kvplayer::SkippedSpans::kMax);
    for (const auto& a : c.added)
      for (int64_t t = a.first; t < a.second; t++) EXPECT_TRUE(spans.covers(t)) << t;
    for (int64_t t : c.open) EXPECT_FALSE(spans.covers(t)) << t;
    spans.clear();
    for (const auto& a : c.added) {
      if (a.second > a.first) {
        EXPECT_FALSE(spans.covers(a.first));
      }
    }
  }
}

// Picture needs: the references and reorder pictures read from a stream's
// parameter sets agree with what FFmpeg reads from them (its trace_headers
// filter) for H.264 and HEVC in their container forms; codecs without parameter
// sets and unreadable sets get the codec's bound; and the thread count that fits
// a budget.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <regex>
#include <string>

extern "C" {
#include <libavcodec/avcodec.h>
}

#include "decoder/picture_needs.h"
#include "tests/common/libav_decode.h"
#include "tests/common/test_support.h"

using kvplayer::PictureNeeds;
using kvplayer::pictureNeeds;

namespace {

// The largest value FFmpeg's header trace prints for `field` in `trace`; -1 when absent.
int traced(const std::string& trace, const std::string& field) {
  std::regex line(field + R"((\[\d+\])? +[01]+ = (\d+))");
  int most = -1;
  for (auto it = std::sregex_iterator(trace.begin(), trace.end(), line); it != std::sregex_iterator(); ++it)
    most = std::max(most, atoi((*it)[2].str().c_str()));
  return most;
}

TEST(PictureNeeds, AgreeWithFfmpegsReadingOfTheParameterSets) {
  const char* clips[] = {"needs_ref1.mp4", "needs_ref4_b3.mp4", "needs_high_cqm.mkv", "needs_annexb.h264",
                         "needs_ts.ts",    "needs_hevc.mp4",    "needs_hevc.mkv",     "ref_bomb.mp4"};
  for (const char* clip : clips) {
    SCOPED_TRACE(clip);
    const std::string path = test::media(clip);
    std::string trace;
    ASSERT_EQ(0, test::run("ffmpeg -hide_banner -nostdin -i '" + path +
                               "' -c copy -bsf:v trace_headers -f null - 2>&1",
                           &trace));
    test::VideoInput in(path);
    ASSERT_TRUE(in.ok());
    const PictureNeeds n = pictureNeeds(in.ctx);
    EXPECT_TRUE(n.declared);
    if (in.ctx->codec_id == AV_CODEC_ID_HEVC) {
      EXPECT_EQ(n.refs, traced(trace, "sps_max_dec_pic_buffering_minus1"));
      EXPECT_EQ(n.delay, 0);
    } else {
      EXPECT_EQ(n.refs, traced(trace, "max_num_ref_frames"));
      EXPECT_EQ(n.delay, std::max(traced(trace, "max_num_reorder_frames"), in.ctx->has_b_frames));
    }
    EXPECT_EQ(n.held(), n.refs + n.delay + 1);
  }
}

// Streams without readable parameter sets, as codec contexts made by hand.
TEST(PictureNeeds, CodecBoundsWithoutReadableParameterSets) {
  const uint8_t truncatedAvcc[] = {1, 0x64, 0, 0x1f, 0xff, 0xe1, 0, 20, 0x67, 0x64};
  const uint8_t cutAnnexB[] = {0, 0, 0, 1, 0x67, 0x42, 0, 0x1f, 0, 0, 0, 0, 0, 0, 0, 0};
  // A High profile SPS whose first scaling list's delta has the code number 2^31 - 1.
  const uint8_t hugeScalingDelta[] = {0x01, 0x64, 0x00, 0x1f, 0xff, 0xe1, 0x00, 0x0e, 0x67, 0x64, 0x00, 0x1f,
                                      0xad, 0x80, 0x00, 0x00, 0x00, 0x80, 0x00, 0x00, 0x00, 0x80, 0x00};
  const struct {
    const char* what;
    AVCodecID codec;
    const uint8_t* extradata;
    int size;
    int hasBFrames;
    PictureNeeds want;
  } rows[] = {
      {"h264 without extradata", AV_CODEC_ID_H264, nullptr, 0, 0, {16, 0, false}},
      {"h264 truncated avcC", AV_CODEC_ID_H264, truncatedAvcc, sizeof truncatedAvcc, 2, {16, 2, false}},
      {"h264 SPS cut short", AV_CODEC_ID_H264, cutAnnexB, sizeof cutAnnexB, 0, {16, 0, false}},
      {"h264 scaling delta out of range",
       AV_CODEC_ID_H264,
       hugeScalingDelta,
       sizeof hugeScalingDelta,
       0,
       {16, 0, false}},
      {"hevc without extradata", AV_CODEC_ID_HEVC, nullptr, 0, 3, {16, 0, false}},
      {"mpeg4 with B-frames", AV_CODEC_ID_MPEG4, nullptr, 0, 1, {2, 1, false}},
      {"vp9", AV_CODEC_ID_VP9, nullptr, 0, 0, {3, 0, false}},
      {"av1", AV_CODEC_ID_AV1, nullptr, 0, 0, {8, 0, false}},
      {"mjpeg (intra only)", AV_CODEC_ID_MJPEG, nullptr, 0, 0, {0, 0, false}},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    AVCodecContext* ctx = avcodec_alloc_context3(nullptr);
    ASSERT_NE(ctx, nullptr);
    ctx->codec_id = row.codec;
    ctx->has_b_frames = row.hasBFrames;
    if (row.extradata != nullptr) {
      ctx->extradata = static_cast<uint8_t*>(av_mallocz(row.size + AV_INPUT_BUFFER_PADDING_SIZE));
      memcpy(ctx->extradata, row.extradata, row.size);
      ctx->extradata_size = row.size;
    }
    const PictureNeeds n = pictureNeeds(ctx);
    EXPECT_EQ(n.refs, row.want.refs);
    EXPECT_EQ(n.delay, row.want.delay);
    EXPECT_EQ(n.declared, row.want.declared);
    avcodec_free_context(&ctx);
  }
}

TEST(PictureNeeds, ThreadsWithinTheBudget) {
  constexpr int64_t kBudget = 314572800;
  constexpr int64_t k8k = 8192LL * 8192 * 3 / 2, k4k = 3840LL * 2160 * 3 / 2;
  const struct {
    int64_t frameBytes;
    int held;
    int want;
  } rows[] = {
      {k8k, 2, 1},          // 8K, one reference: one thread
      {k8k, 17, 0},         // 8K, 16 references: refused
      {k8k, 3, 0},          // 8K, one reference and one reorder picture: three pictures fill it
      {k4k, 20, 5},         // 4K, 16 references and 3 reorder: 25 pictures fit, 20 held
      {k4k, 6, 8},          // 4K, ordinary: the most threads
      {0, 17, 8},           // size unknown: not bounded here
      {kBudget / 2, 2, 1},  // the simplest decoder runs whatever the budget
      {kBudget + 1, 2, 1},  // a frame beyond the budget too, delivered alone
      {kBudget + 1, 3, 0},  // but not one that keeps more (16-bit 4:4:4 8K, say)
  };
  for (const auto& row : rows)
    EXPECT_EQ(kvplayer::threadsWithin(row.frameBytes, kBudget, row.held, 8), row.want) << row.frameBytes;
}

}  // namespace

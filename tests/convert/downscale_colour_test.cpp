// Large downscales keep the picture's colours: a 4K or 8K frame asked for at
// 160x90, on the filter graph and on the GPU branch, has the full picture's
// mean colour within one level and matches FFmpeg's downscale of it. A display
// matrix that mirrors the picture leaves it in its coded orientation, with one
// log line per request.
#include <gtest/gtest.h>
#include <stdio.h>
#include <string.h>

#include <map>
#include <string>
#include <vector>

#include "convert/frame_converter.h"
#include "tests/common/convert_clip.h"
#include "tests/common/libav_decode.h"
#include "tests/common/test_support.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/display.h>
#include <libavutil/frame.h>
}

using kvplayer::FrameConverter;
using kvplayer::VideoFrameInternal;

namespace {

const char* kTag = "streamdecoder";
const char* kGpuMade = "initOpengl: thumbnailer use hardware process video, fmt:3";
const char* kIgnored = "display matrix is not a rotation, ignored";

// FFmpeg's conversion to RGB with accurate rounding and full chroma. Its
// default same-size converter rounds about a level low (-1.0, -1.5, -1.0 on
// the chart) and differs between yuv420p and nv12 storage of one picture; this
// one agrees with a float conversion within 0.05.
const std::string kExactFlags = "flags=bicubic+accurate_rnd+full_chroma_int";
const std::string kExactRgb = "scale=" + kExactFlags;

// Per-channel mean (R, G, B) of FFmpeg's rgb24 output through `filters`,
// summed while it is read: a full 8K picture is 100 MB.
bool ffmpegMean(const std::string& path, const std::string& filters, double mean[3]) {
  std::string cmd = "ffmpeg -hide_banner -loglevel error -nostdin -i '" + path + "' -vf '" + filters +
                    "' -frames:v 1 -pix_fmt rgb24 -f rawvideo -";
  FILE* pipe = popen(cmd.c_str(), "r");
  if (pipe == nullptr) return false;
  double sum[3] = {0, 0, 0};
  size_t bytes = 0;
  std::vector<uint8_t> buf(3 << 16);
  size_t n;
  while ((n = fread(buf.data(), 1, buf.size(), pipe)) > 0) {
    for (size_t i = 0; i < n; i++) sum[(bytes + i) % 3] += buf[i];
    bytes += n;
  }
  if (pclose(pipe) != 0 || bytes == 0) return false;
  for (int c = 0; c < 3; c++) mean[c] = sum[c] / double(bytes / 3);
  return true;
}

// The same samples as NV12: chroma interleaved, nothing resampled.
AVFrame* toNv12(const AVFrame* f) {
  AVFrame* nv = av_frame_alloc();
  nv->format = AV_PIX_FMT_NV12;
  nv->width = f->width;
  nv->height = f->height;
  if (av_frame_get_buffer(nv, 0) < 0 || av_frame_copy_props(nv, f) < 0) {
    av_frame_free(&nv);
    return nullptr;
  }
  for (int y = 0; y < f->height; y++)
    memcpy(nv->data[0] + y * nv->linesize[0], f->data[0] + y * f->linesize[0], f->width);
  for (int y = 0; y < (f->height + 1) / 2; y++)
    for (int x = 0; x < (f->width + 1) / 2; x++) {
      nv->data[1][y * nv->linesize[1] + 2 * x] = f->data[1][y * f->linesize[1] + x];
      nv->data[1][y * nv->linesize[1] + 2 * x + 1] = f->data[2][y * f->linesize[2] + x];
    }
  return nv;
}

// The result's BGRA rows without padding.
std::vector<uint8_t> packed(const VideoFrameInternal& out) {
  std::vector<uint8_t> v;
  for (int y = 0; y < out.height; y++) {
    const uint8_t* row = out.frame->data[0] + y * out.frame->linesize[0];
    v.insert(v.end(), row, row + out.width * 4);
  }
  return v;
}

// Asks `converter` for a width x height picture of a frame of `d` (mode 0, as
// the frame service does); the GPU branch takes NV12 frames. False when no GL
// converter could be made.
bool request(FrameConverter& converter, test::Clip& d, AVFrame* frame, bool gpu, int width, int height,
             VideoFrameInternal& out, test::LogCapture& log) {
  EXPECT_EQ(0, converter.convert(d.source(), test::box(width, height, 0), frame, out)) << log.dump();
  if (gpu && log.count(kTag, kGpuMade) != 1) return false;
  return out.frame != nullptr;
}

// The width the container gives the clip's first video stream (nothing decoded).
int streamWidth(const std::string& path) {
  AVFormatContext* fmt = nullptr;
  if (avformat_open_input(&fmt, path.c_str(), nullptr, nullptr) < 0) return 0;
  int width = 0;
  for (unsigned i = 0; i < fmt->nb_streams && width == 0; i++)
    if (fmt->streams[i]->codecpar->codec_type == AVMEDIA_TYPE_VIDEO) width = fmt->streams[i]->codecpar->width;
  avformat_close_input(&fmt);
  return width;
}

struct DownscaleCase {
  const char* clip;
  bool gpu;
  double minPsnr;  // against FFmpeg's bicubic downscale; the GPU averages a box
};

std::string caseName(const testing::TestParamInfo<DownscaleCase>& info) {
  std::string n = info.param.clip;
  n = n.substr(4, n.find('.') - 4) + (info.param.gpu ? "_gpu" : "_filter");
  return n;
}

class Downscale : public testing::TestWithParam<DownscaleCase> {};

}  // namespace

TEST_P(Downscale, KeepsTheFullPicturesMeanColour) {
  const DownscaleCase& c = GetParam();
  const std::string path = test::media(c.clip);
  // Before the references are made: under emulation they take long enough too.
  if (c.gpu && test::slowGl() && streamWidth(path) > 3840)
    GTEST_SKIP() << "GL is softpipe here (RP_SLOW_GL): minutes for one 8K picture; 4K checked";
  // Both branches of a clip share its references.
  static std::map<std::string, std::vector<double>> s_means;
  std::vector<double>& full = s_means[c.clip];
  if (full.empty()) {
    double m[3];
    ASSERT_TRUE(ffmpegMean(path, kExactRgb, m));
    full.assign(m, m + 3);
  }
  std::vector<uint8_t> ref =
      test::ffmpegFrame(path, 0, kExactRgb + ",format=gbrp,scale=160:90:flags=bicubic+accurate_rnd");
  ASSERT_EQ(160u * 90 * 4, ref.size());

  AVFrame* frame = test::decodeFirstFrame(path);
  ASSERT_NE(nullptr, frame);
  ASSERT_EQ(AV_PIX_FMT_YUV420P, frame->format);
  if (c.gpu) {
    AVFrame* nv = toNv12(frame);
    av_frame_free(&frame);
    frame = nv;
    ASSERT_NE(nullptr, frame);
  }
  test::Clip d;
  FrameConverter converter;
  ASSERT_TRUE(d.open(path));
  test::LogCapture log;
  VideoFrameInternal out{};
  bool made = request(converter, d, frame, c.gpu, 160, 90, out, log);
  av_frame_free(&frame);
  if (!made) {
    av_frame_free(&out.frame);
    GTEST_SKIP() << "no GL converter (no EGL display)";
  }
  ASSERT_EQ(AV_PIX_FMT_BGRA, out.frame->format);
  ASSERT_EQ(160, out.width);
  ASSERT_EQ(90, out.height);
  std::vector<uint8_t> got = packed(out);
  av_frame_free(&out.frame);

  double sum[3] = {0, 0, 0};
  for (size_t i = 0; i < got.size(); i += 4)
    for (int ch = 0; ch < 3; ch++) sum[ch] += got[i + 2 - ch];  // BGRA to R, G, B
  for (int ch = 0; ch < 3; ch++)
    EXPECT_NEAR(sum[ch] / (160.0 * 90), full[ch], 1.0) << "channel "
                                                       << "RGB"[ch];
  EXPECT_GE(test::psnrBGRA(got.data(), ref.data(), 160 * 90), c.minPsnr);
}

// The chart on both branches. The grid, against aliasing, on the GPU branch,
// whose sampling used to pick four texels per output pixel; the filter graph's
// bicubic filters always averaged (on the 8K grid their 14-bit coefficients
// leave a third of a code value in chroma, about a level in blue).
INSTANTIATE_TEST_SUITE_P(
    Frames, Downscale,
    testing::Values(DownscaleCase{"dsc_chart_4k.mp4", false, 40}, DownscaleCase{"dsc_chart_4k.mp4", true, 35},
                    DownscaleCase{"dsc_chart_8k.mp4", false, 40}, DownscaleCase{"dsc_chart_8k.mp4", true, 35},
                    DownscaleCase{"dsc_grid_4k.mp4", true, 35}, DownscaleCase{"dsc_grid_8k.mp4", true, 35}),
    caseName);

// A flip, alone or after a quarter turn, has no rotation angle: the picture
// keeps its coded orientation and the request logs it once. A plain quarter
// turn still turns the picture, silently.
TEST(DisplayMatrix, MirroredMatrixKeepsTheCodedOrientation) {
  struct Matrix {
    const char* name;
    double angle;
    int hflip, vflip;
    bool mirrored;
  } matrices[] = {{"horizontal flip", 0, 1, 0, true},
                  {"vertical flip", 0, 0, 1, true},
                  {"quarter turn and flip", 90, 1, 0, true},
                  {"quarter turn", 90, 0, 0, false}};
  // Half size: the filter graph's one-step conversion, the GPU's float matrix.
  struct Branch {
    const char* clip;
    bool gpu;
    std::string refFilters;
    double minPsnr;
  } branches[] = {{"flt_base.mp4", false, "scale=w=160:h=120", 40},
                  {"gpu_nv12_bt601.mkv", true, "scale=w=160:h=120:" + kExactFlags, 35}};
  for (const Branch& b : branches) {
    const std::string path = test::media(b.clip);
    std::vector<uint8_t> ref = test::ffmpegFrame(path, 0, b.refFilters);
    ASSERT_EQ(160u * 120 * 4, ref.size());
    for (const Matrix& m : matrices) {
      SCOPED_TRACE(testing::Message() << b.clip << ", " << m.name);
      test::Clip d;
      FrameConverter converter;
      ASSERT_TRUE(d.open(path));
      int32_t* side = reinterpret_cast<int32_t*>(
          av_stream_new_side_data(d.stream, AV_PKT_DATA_DISPLAYMATRIX, 9 * sizeof(int32_t)));
      ASSERT_NE(nullptr, side);
      av_display_rotation_set(side, m.angle);
      av_display_matrix_flip(side, m.hflip, m.vflip);
      AVFrame* frame = test::decodeFirstFrame(path);
      ASSERT_NE(nullptr, frame);
      ASSERT_EQ(b.gpu ? AV_PIX_FMT_NV12 : AV_PIX_FMT_YUV420P, frame->format);

      test::LogCapture log;
      VideoFrameInternal out{};
      bool made = request(converter, d, frame, b.gpu, 160, 120, out, log);
      av_frame_free(&frame);
      if (!made) {
        av_frame_free(&out.frame);
        GTEST_SKIP() << "no GL converter (no EGL display)";
      }
      EXPECT_EQ(m.mirrored ? 1 : 0, log.count(kTag, kIgnored));
      if (m.mirrored) {
        ASSERT_EQ(160, out.width);
        ASSERT_EQ(120, out.height);
        std::vector<uint8_t> got = packed(out);
        EXPECT_GE(test::psnrBGRA(got.data(), ref.data(), 160 * 120), b.minPsnr);
      } else {
        EXPECT_EQ(120, out.width);
        EXPECT_EQ(160, out.height);
      }
      av_frame_free(&out.frame);
    }
  }
}

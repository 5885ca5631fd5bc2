// RgbWriter: packed rows from padded frames, buffer replacement, the planar
// layout, refusal of frames smaller than the copy, and the image records.
#include "convert/rgb_writer.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <vector>

#include "convert/convert_types.h"
#include "tests/common/test_support.h"
#include "thumbnailer/video_thumbnailer.h"

extern "C" {
#include <libavutil/frame.h>
#include <libavutil/imgutils.h>
}

using kvplayer::image_data_struct;
using kvplayer::RgbWriter;
using kvplayer::VideoFrameInternal;
using kvplayer::VideoThumbnailer;

namespace {

// A frame over caller-owned planes with the given strides (no buffer references).
struct TestFrame {
  AVFrame* f = av_frame_alloc();
  std::vector<uint8_t> planes[3];
  VideoFrameInternal rec{};

  // A stride of 0 leaves that plane out: its data pointer stays null and its linesize 0, as
  // av_frame_alloc set them.
  TestFrame(AVPixelFormat fmt, int w, int h, const int strides[3], const int rows[3]) {
    f->format = fmt;
    f->width = w;
    f->height = h;
    for (int p = 0; p < 3; p++) {
      if (strides[p] == 0) continue;
      planes[p].resize(size_t(strides[p]) * rows[p]);
      // The i / 251 term keeps rows apart when the stride is a multiple of 256. With i * 7 alone,
      // bytes 0 and 7680 of plane 0 would both be 0; with it byte 7680 is 30, so a copy of the
      // wrong row shows.
      for (size_t i = 0; i < planes[p].size(); i++) planes[p][i] = uint8_t(i * 7 + p * 31 + i / 251);
      f->data[p] = planes[p].data();
      f->linesize[p] = strides[p];
    }
    // rec only borrows f, so it must not be used after this object is gone.
    rec = {w, h, strides[0], f, 0};
  }
  // Frees the frame alone; the pixels belong to the vectors. A copy of a TestFrame would share f
  // and free it twice, so pass it by reference.
  ~TestFrame() { av_frame_free(&f); }
};

TestFrame bgra(int w, int h, int stride) {
  const int s[3] = {stride, 0, 0}, r[3] = {h, 0, 0};
  return TestFrame(AV_PIX_FMT_BGRA, w, h, s, r);
}

// A file that cannot be opened reads as empty, so callers compare against contents that are not
// empty.
std::vector<uint8_t> readFile(const std::string& path) {
  std::vector<uint8_t> v;
  FILE* fp = fopen(path.c_str(), "rb");
  if (fp == nullptr) return v;
  // An int, so that a 0xff byte stays distinct from EOF.
  int c;
  while ((c = fgetc(fp)) != EOF) v.push_back(uint8_t(c));
  fclose(fp);
  return v;
}

}  // namespace

TEST(RgbWriter, PacksRowsOfPaddedAndUnpaddedFrames) {
  // 7680 is exactly 1920 * 4; 7744 adds 64 bytes of padding to each row, which must not reach the
  // output.
  for (int stride : {7680, 7744}) {
    SCOPED_TRACE(stride);
    TestFrame t = bgra(1920, 1080, stride);
    uint8_t* out = nullptr;
    int32_t size = 0;
    {
      RgbWriter w(&out, &size);
      ASSERT_EQ(0, w.writeFrame(t.rec, 1920, 1080));
    }
    // The buffer outlives the writer and is the caller's to delete[].
    ASSERT_NE(nullptr, out);
    EXPECT_EQ(8294400, size);
    bool same = true;
    for (int y = 0; y < 1080 && same; y++)
      same = memcmp(out + y * 7680, t.planes[0].data() + y * stride, 7680) == 0;
    EXPECT_TRUE(same);
    delete[] out;
  }
}

TEST(RgbWriter, ReleasesThePreviousBufferBeforeAllocating) {
  TestFrame t = bgra(64, 32, 256);
  uint8_t* out = new uint8_t[10];
  int32_t size = 10;
  // Under the leak checker any buffer not released here is reported.
  for (int i = 0; i < 50; i++) {
    // Each round hands the last round's buffer to a new writer, starting with the 10-byte one.
    RgbWriter w(&out, &size);
    ASSERT_EQ(0, w.writeFrame(t.rec, 64, 32));
  }
  EXPECT_EQ(64 * 32 * 4, size);
  delete[] out;
}

TEST(RgbWriter, PlanarLayoutCopiesPlanesAndOnlyLumaForOneRow) {
  struct Case {
    int w, h;
  } cases[] = {{16, 1}, {16, 6}, {15, 5}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.w << "x" << c.h);
    // The copy rounds chroma down while the buffer size rounds it up. For 15x5 the copy takes 75 +
    // 2 * (7 * 2) = 103 bytes, and the buffer holds 75 + 2 * (8 * 3) = 123.
    const int cw = c.w / 2, ch = c.h / 2;
    // The padding differs for each plane, so a row stepped by another plane's stride gives wrong
    // bytes.
    const int strides[3] = {c.w + 9, cw + 5, cw + 3}, rows[3] = {c.h, (c.h + 1) / 2, (c.h + 1) / 2};
    TestFrame t(AV_PIX_FMT_YUV420P, c.w, c.h, strides, rows);
    std::vector<uint8_t> expect;
    for (int y = 0; y < c.h; y++)
      expect.insert(expect.end(), &t.planes[0][y * strides[0]], &t.planes[0][y * strides[0]] + c.w);
    if (c.h > 1)
      for (int p = 1; p <= 2; p++)
        for (int y = 0; y < ch; y++)
          expect.insert(expect.end(), &t.planes[p][y * strides[p]], &t.planes[p][y * strides[p]] + cw);

    uint8_t* out = nullptr;
    int32_t size = 0;
    {
      RgbWriter w(&out, &size);
      w.setLayout(5);
      ASSERT_EQ(0, w.writeFrame(t.rec, c.w, c.h));
    }
    EXPECT_EQ(av_image_get_buffer_size(AV_PIX_FMT_YUV420P, c.w, c.h, 1), size);
    // Keeps the memcmp below inside the buffer; bytes past the copied ones are not compared.
    ASSERT_GE(size_t(size), expect.size());
    EXPECT_EQ(0, memcmp(out, expect.data(), expect.size()));
    delete[] out;

    std::string path = test::tempPath(".yuv");
    {
      RgbWriter w(path.c_str(), nullptr);
      w.setLayout(5);
      ASSERT_EQ(0, w.writeFrame(t.rec, c.w, c.h));
    }
    // Comparing whole vectors checks the length too: the file holds only the copied bytes, without
    // the rounding the buffer has.
    EXPECT_EQ(expect, readFile(path));
    remove(path.c_str());
  }
}

TEST(RgbWriter, FileWriterWritesPackedRows) {
  TestFrame t = bgra(10, 3, 64);
  std::string path = test::tempPath(".bgra");
  {
    RgbWriter w(path.c_str(), nullptr);
    ASSERT_EQ(0, w.writeFrame(t.rec, 10, 3));
  }
  std::vector<uint8_t> got = readFile(path);
  // Three rows of 10 * 4 bytes, without the 24 bytes of padding; stops here if short, as the loop
  // indexes got.
  ASSERT_EQ(120u, got.size());
  for (int y = 0; y < 3; y++) EXPECT_EQ(0, memcmp(&got[y * 40], &t.planes[0][y * 64], 40));
  remove(path.c_str());
}

TEST(RgbWriter, WithoutTargetFailsWithOutputNull) {
  TestFrame t = bgra(4, 4, 16);
  test::LogCapture log;
  // The cast picks the buffer constructor; a bare nullptr would fit the path one as well.
  RgbWriter buffer(static_cast<uint8_t**>(nullptr), nullptr);
  EXPECT_EQ(-1, buffer.writeFrame(t.rec, 4, 4));
  RgbWriter file("/nonexistent-dir/out.bgra", nullptr);
  EXPECT_EQ(-1, file.writeFrame(t.rec, 4, 4));
  EXPECT_EQ(2, log.countExact("", "output null")) << log.dump();
}

// The allocation follows the pixel format, the copy the layout: a frame whose
// format holds fewer bytes than the layout copies (or lacks a plane it reads)
// is refused and the previous buffer stays where it was.
TEST(RgbWriter, RefusesFramesSmallerThanTheCopy) {
  // This frame's format holds 256 + 2 * 64 = 384 bytes, while the 4-byte layout would copy 1024
  // and the 3-byte one 768.
  const int yuvStrides[3] = {32, 16, 16}, yuvRows[3] = {8, 4, 4};
  TestFrame yuv(AV_PIX_FMT_YUV420P, 32, 8, yuvStrides, yuvRows);
  // Its 256 bytes would be enough for the 96 of a planar copy, so that case is refused for the
  // missing chroma planes.
  TestFrame small = bgra(8, 8, 32);
  struct Case {
    const char* what;
    VideoFrameInternal* rec;
    int layout, w, h;
  } cases[] = {
      {"yuv420p frame, 4-byte layout", &yuv.rec, 4, 32, 8},
      {"yuv420p frame, 3-byte layout", &yuv.rec, 3, 32, 8},
      {"bgra frame, planar layout", &small.rec, 5, 8, 8},
      {"box larger than the frame", &small.rec, 4, 16, 16},
      {"empty box", &small.rec, 4, 0, 8},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    uint8_t* prev = new uint8_t[4];
    uint8_t* out = prev;
    int32_t size = 4;
    RgbWriter w(&out, &size);
    w.setLayout(c.layout);
    EXPECT_EQ(-1, w.writeFrame(*c.rec, c.w, c.h));
    // Compares the address: a buffer freed and allocated anew would not do, and prev is deleted
    // below.
    EXPECT_EQ(prev, out);
    EXPECT_EQ(4, size);
    delete[] prev;
  }
}

TEST(ImageData, CreateZeroesAndDestroyReleasesWhatTheRecordOwns) {
  image_data_struct* a = VideoThumbnailer::CreateImageData();
  ASSERT_NE(nullptr, a);
  EXPECT_EQ(nullptr, a->data);
  EXPECT_EQ(nullptr, a->buffer);
  EXPECT_EQ(0, a->size);
  EXPECT_EQ(0, a->width);
  EXPECT_EQ(0, a->height);
  EXPECT_EQ(0, a->reserved);
  EXPECT_EQ(0, a->buffer_size);
  EXPECT_EQ(0, VideoThumbnailer::DestroyImageData(a));  // no buffer: only the record

  image_data_struct* b = VideoThumbnailer::CreateImageData();
  b->buffer = new uint8_t[64];
  // Both fields name one allocation, which must be released once.
  b->data = b->buffer;
  b->size = b->buffer_size = 64;
  EXPECT_EQ(0, VideoThumbnailer::DestroyImageData(b));
}

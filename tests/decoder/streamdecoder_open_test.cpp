// StreamDecoder: open with every source form, stream choice, bad inputs, the
// descriptor source, time mapping, the GOP estimate and VP9 parameters from the header.
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}

#include "decoder/picture_needs.h"
#include "decoder/streamdecoder.h"
#include "decoder/streamdecoder_internal.h"
#include "decoder/vp9_header.h"
#include "platform/size_limits.h"
#include "tests/common/test_support.h"

using kvplayer::StreamDecoder;

namespace {

constexpr const char* kTag = "streamdecoder";

// Each number is followed by its bitwise complement, which is what the source's text check looks
// for. As ~x is -x - 1, descriptor 5 with offset 0 and length 1000 gives
// "fd:[5:-6]:[0:-1]:[1000:-1001]".
std::string fdText(int fd, long long offset, long long length) {
  char buf[128];
  snprintf(buf, sizeof(buf), "fd:[%d:%d]:[%lld:%lld]:[%lld:%lld]", fd, ~fd, offset, ~offset, length, ~length);
  return buf;
}

// Gives an empty vector both for an empty file and for one that cannot be opened, so a caller that
// depends on the bytes has to check for that itself.
std::vector<char> readFile(const std::string& path) {
  std::vector<char> bytes;
  FILE* f = fopen(path.c_str(), "rb");
  if (!f) return bytes;
  char buf[65536];
  size_t n;
  while ((n = fread(buf, 1, sizeof(buf), f)) > 0) bytes.insert(bytes.end(), buf, buf + n);
  fclose(f);
  return bytes;
}

// A temporary file: `before` junk bytes, the clip, `after` junk bytes.
std::string embed(const std::string& clip, size_t before, size_t after) {
  std::string path = test::tempPath(".bin");
  std::vector<char> bytes = readFile(clip);
  FILE* f = fopen(path.c_str(), "wb");
  // Both pads are cut from one buffer, so it takes the longer of the two lengths: 12345 before and
  // 777 after needs 12345 bytes. The caller owns the file that is left behind and unlinks it.
  std::vector<char> junk(before > after ? before : after, 'x');
  fwrite(junk.data(), 1, before, f);
  fwrite(bytes.data(), 1, bytes.size(), f);
  fwrite(junk.data(), 1, after, f);
  fclose(f);
  return path;
}

}  // namespace

struct TrackCase {
  int track;
  int expectIndex;
  const char* expectLog;
};

TEST(StreamDecoderOpen, StreamChoice) {
  // dec_multi.mp4: stream 0 audio, 1 video 320x240, 2 video 160x120.
  const TrackCase cases[] = {
      {2, 2, " use videoTrack:2"},         {1, 1, " use videoTrack:1"},
      {0, 1, "use default videoTrack:1"},  {7, 1, "use default videoTrack:1"},
      {-1, 1, "use default videoTrack:1"},
  };
  // Besides the two valid video tracks, the cases ask for an audio stream (0), an index past the
  // last stream (7) and no track at all (-1). These three must fall back to stream 1 and log the
  // "default" form of the line.
  for (const TrackCase& c : cases) {
    SCOPED_TRACE(c.track);
    test::LogCapture log;
    StreamDecoder d;
    ASSERT_EQ(0, d.open(test::media("dec_multi.mp4").c_str(), c.track));
    EXPECT_EQ(c.expectIndex, d.getVideoIndex());
    EXPECT_EQ(1, log.countExact(kTag, c.expectLog)) << log.dump();
    // The width shows that the parameters come from the chosen stream and not just that the index
    // was stored: only stream 2 is 160 pixels wide.
    EXPECT_EQ(c.expectIndex == 2 ? 160 : 320, d.getWidth());
  }
}

// VP9 in WebM names no pixel format: the open reads it (with the profile, the
// colour space and range) from the first key frame's header instead of having
// the stream information decode that frame. The stream's parameters are
// FFmpeg's own, which decodes it, for every layout the decoder gives.
TEST(StreamDecoderOpen, Vp9ParametersFromTheKeyFrameHeader) {
  for (const char* name : {"yuv420p", "yuv422p", "yuv440p", "yuv444p", "yuv420p10le", "yuv444p12le", "gbrp",
                           "gbrp10le", "bt709_full"}) {
    SCOPED_TRACE(name);
    std::string clip = test::media(std::string("dec_vp9_") + name + ".webm");
    // The same clip opened through FFmpeg alone is the yardstick: its stream information fills in
    // the parameters without the decoder's header reading.
    AVFormatContext* plain = nullptr;
    ASSERT_EQ(0, avformat_open_input(&plain, clip.c_str(), nullptr, nullptr));
    ASSERT_GE(avformat_find_stream_info(plain, nullptr), 0);
    StreamDecoder d;
    ASSERT_EQ(0, d.open(clip.c_str(), -1));
    const AVCodecParameters* want = plain->streams[0]->codecpar;
    const AVCodecParameters* got = d.getCtx()->streams[d.getVideoIndex()]->codecpar;
    // Without this check a clip for which neither side found a pixel format would pass the next
    // comparison.
    EXPECT_NE(AV_PIX_FMT_NONE, want->format);
    EXPECT_EQ(want->format, got->format);
    EXPECT_EQ(want->profile, got->profile);
    EXPECT_EQ(want->color_space, got->color_space);
    EXPECT_EQ(want->color_range, got->color_range);
    EXPECT_EQ(want->width, got->width);
    EXPECT_EQ(want->height, got->height);
    // Read from the header, not left to the decode.
    AVPacket* pkt = av_packet_alloc();
    // The comparisons above would also hold if the decoder had fallen back to decoding, so the
    // header reader is run here by itself. FFmpeg keeps the packets it read for the stream
    // information, so this read still returns the first one, the key frame.
    ASSERT_EQ(0, av_read_frame(plain, pkt));
    kvplayer::Vp9Parameters header;
    EXPECT_TRUE(kvplayer::readVp9KeyFrameHeader(pkt->data, pkt->size, &header));
    EXPECT_EQ(want->format, header.format);
    av_packet_free(&pkt);
    avformat_close_input(&plain);
  }
}

// An H.264 stream in MP4 takes its picture format, range, colour, chroma siting
// and sample aspect ratio from its sequence parameter set, so that the stream
// information decodes no picture: every parameter is still FFmpeg's own, which
// decodes one, for every H.264 clip in the MP4 family of the test media (the
// layouts and tags of the decoder's clips among them).
TEST(StreamDecoderOpen, H264ParametersFromTheSequenceHeader) {
  const std::string dir = test::media("");
  // Clips that do not open, hold no H.264 video or lead to another stream choice are passed over
  // silently; the count checked after the loop keeps the test from succeeding with next to nothing
  // compared.
  int compared = 0;
  for (const auto& entry : std::filesystem::directory_iterator(dir)) {
    const std::string clip = entry.path().string(), ext = entry.path().extension().string();
    if (!entry.is_regular_file() || (ext != ".mp4" && ext != ".mov" && ext != ".3gp" && ext != ".m4v"))
      continue;
    AVFormatContext* plain = nullptr;
    if (avformat_open_input(&plain, clip.c_str(), nullptr, nullptr) != 0) continue;
    // avformat_find_stream_info reads one dictionary per stream from this array. With more than 64
    // streams it would run past the end, so such a file skips the call, leaves info false and is
    // passed over.
    AVDictionary* opts[64] = {};
    const unsigned n = plain->nb_streams < 64 ? plain->nb_streams : 64;
    for (unsigned i = 0; i < n; i++) av_dict_set_int(&opts[i], "max_pixels", kvplayer::kMaxFramePixels, 0);
    const bool info = plain->nb_streams <= 64 && avformat_find_stream_info(plain, opts) >= 0;
    // The call replaces each dictionary with the options it did not use, so they are freed here
    // whether it succeeded or not.
    for (unsigned i = 0; i < n; i++) av_dict_free(&opts[i]);
    const int v = info ? av_find_best_stream(plain, AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0) : -1;
    StreamDecoder d;
    // The order matters: v is checked before it indexes the streams, and the decoder is opened
    // only for H.264. The two stream choices must also agree, because the fields below are
    // compared at the same index in both contexts.
    if (v < 0 || plain->streams[v]->codecpar->codec_id != AV_CODEC_ID_H264 || d.open(clip.c_str(), -1) != 0 ||
        d.getVideoIndex() != v) {
      avformat_close_input(&plain);
      continue;
    }
    SCOPED_TRACE(clip);
    compared++;
    const AVStream* ws = plain->streams[v];
    const AVStream* gs = d.getCtx()->streams[v];
    const AVCodecParameters* want = ws->codecpar;
    const AVCodecParameters* got = gs->codecpar;
    EXPECT_EQ(want->format, got->format);
    EXPECT_EQ(want->color_range, got->color_range);
    EXPECT_EQ(want->color_primaries, got->color_primaries);
    EXPECT_EQ(want->color_trc, got->color_trc);
    EXPECT_EQ(want->color_space, got->color_space);
    EXPECT_EQ(want->chroma_location, got->chroma_location);
    EXPECT_EQ(want->sample_aspect_ratio.num, got->sample_aspect_ratio.num);
    EXPECT_EQ(want->sample_aspect_ratio.den, got->sample_aspect_ratio.den);
    EXPECT_EQ(want->field_order, got->field_order);
    EXPECT_EQ(want->profile, got->profile);
    EXPECT_EQ(want->level, got->level);
    EXPECT_EQ(want->video_delay, got->video_delay);
    EXPECT_EQ(want->width, got->width);
    EXPECT_EQ(want->height, got->height);
    // av_cmp_q compares values and not the written fractions, so 25/1 equals 50/2. It does not
    // return 0 for two unknown rates of 0/0, so both sides must really have a rate.
    EXPECT_EQ(av_cmp_q(ws->avg_frame_rate, gs->avg_frame_rate), 0);
    EXPECT_EQ(av_cmp_q(ws->r_frame_rate, gs->r_frame_rate), 0);
    EXPECT_EQ(ws->start_time, gs->start_time);
    EXPECT_EQ(ws->duration, gs->duration);
    avformat_close_input(&plain);
  }
  EXPECT_GT(compared, 20) << "H.264 clips in the MP4 family under " << dir;
  // Read from the header, not left to a decode, for every layout of the decoder's clips.
  for (const char* name : {"dec_h264_422p10", "dec_h264_444p", "dec_h264_sar", "dec_h264_sar_own",
                           "dec_h264_tags", "dec_h264_full", "dec_h264_novui", "dec_1080p10bit"}) {
    SCOPED_TRACE(name);
    AVFormatContext* plain = nullptr;
    ASSERT_EQ(0,
              avformat_open_input(&plain, test::media(std::string(name) + ".mp4").c_str(), nullptr, nullptr));
    // This context has only been opened, with no stream information gathered, so its parameters
    // are what the demuxer set. A true result therefore comes from the sequence header alone.
    EXPECT_TRUE(kvplayer::applyAvcSequenceHeader(plain->streams[0]->codecpar));
    avformat_close_input(&plain);
  }
}

TEST(StreamDecoderOpen, GettersOfAnOpenClip) {
  StreamDecoder d;
  ASSERT_EQ(0, d.open(test::media("video8s.mp4").c_str(), -1));
  EXPECT_EQ(640, d.getWidth());
  EXPECT_EQ(360, d.getHeight());
  EXPECT_EQ(0, d.getVideoIndex());
  // Durations are in microseconds: 8 s, give or take 50 ms.
  EXPECT_NEAR(8000000, d.getDuration(), 50000);
  ASSERT_NE(nullptr, d.getCtx());
  ASSERT_NE(nullptr, d.getCodecCtx());
  EXPECT_EQ(nullptr, d.getCodecCtx()->codec);  // parameters only, never opened
}

TEST(StreamDecoderOpen, UnopenedDecoderAnswersDefaults) {
  StreamDecoder d;
  EXPECT_EQ(-1, d.getWidth());
  EXPECT_EQ(-1, d.getHeight());
  EXPECT_EQ(0, d.getDuration());
  EXPECT_EQ(-1, d.getVideoIndex());
  EXPECT_EQ(nullptr, d.getCtx());
  EXPECT_EQ(-1, d.setFrameWork(kvplayer::FrameRequest(), 2, nullptr));
}

TEST(StreamDecoderOpen, AudioOnlyReturnsOne) {
  test::LogCapture log;
  StreamDecoder d;
  // A readable container without video answers 1, which callers can tell from the -1 of an input
  // that could not be opened or understood.
  EXPECT_EQ(1, d.open(test::media("audio_only.m4a").c_str(), -1));
  EXPECT_EQ(-1, d.getVideoIndex());
  EXPECT_TRUE(log.contains(kTag, "Could not find video stream"));
}

TEST(StreamDecoderOpen, DashReadsStandardInput) {
  // Descriptor 0 belongs to the whole test process, so a duplicate is kept and put back at the
  // end. The inner block destroys the decoder first, while descriptor 0 is still the clip.
  int saved = dup(0);
  int in = ::open(test::media("dec_start.ts").c_str(), O_RDONLY);
  ASSERT_GE(in, 0);
  ASSERT_EQ(0, dup2(in, 0));
  close(in);
  {
    StreamDecoder d;
    EXPECT_EQ(0, d.open("-", -1));
    EXPECT_EQ(320, d.getWidth());
  }
  dup2(saved, 0);
  close(saved);
}

TEST(StreamDecoderOpen, DvbCaptureSourceIsProbedWithQuickStart) {
  test::LogCapture log;
  StreamDecoder d;
  std::string path = test::media("dec_DVBCaptureSource.mp4");
  ASSERT_EQ(0, d.open(path.c_str(), -1));
  EXPECT_EQ(1, log.countExact(kTag, "amthumbnail_decoder_open " + path + "  quickstart !")) << log.dump();
}

TEST(StreamDecoderOpen, BadInputsFail) {
  const char* names[] = {"missing.mp4", "dec_directory", "dec_empty.bin", "dec_random.bin",
                         "dec_truncated.mp4"};
  for (const char* n : names) {
    SCOPED_TRACE(n);
    test::LogCapture log;
    StreamDecoder d;
    std::string path = test::media(n);
    EXPECT_EQ(-1, d.open(path.c_str(), -1));
    // The bad inputs fail at one of two stages: the container does not open, or it opens and no
    // stream information is found. Which stage catches a damaged file is left to FFmpeg, so either
    // message will do.
    bool openFailed = log.countExact(kTag, "Could not open input file: " + path + " ") == 1;
    bool infoFailed = log.contains(kTag, "Could not find stream information");
    EXPECT_TRUE(openFailed || infoFailed) << log.dump();
    EXPECT_EQ(-1, d.getWidth());
  }
}

// A named pipe opens without waiting for a writer: with one it reads the clip,
// without one the open fails at once instead of blocking.
TEST(StreamDecoderOpen, NamedPipes) {
  std::string fifo = test::tempPath(".fifo");
  ASSERT_EQ(0, mkfifo(fifo.c_str(), 0600));
  {
    StreamDecoder d;
    EXPECT_EQ(-1, d.open(fifo.c_str(), -1));
  }
  // A second reader that never reads keeps the write end usable before the decoder opens.
  signal(SIGPIPE, SIG_IGN);
  // The order of these two opens matters. A non-blocking open for reading returns at once without
  // a writer, and the blocking open for writing then finds a reader; the other way round, the
  // write open would wait for ever.
  int keep = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
  int out = ::open(fifo.c_str(), O_WRONLY);
  ASSERT_GE(keep, 0);
  ASSERT_GE(out, 0);
  // A pipe holds only a limited amount, so the clip is fed from a second thread while this one
  // opens the decoder. Writing it all first could block with nobody reading.
  std::thread writer([&] {
    int in = ::open(test::media("dec_start.ts").c_str(), O_RDONLY);
    char buf[65536];
    ssize_t n;
    while (in >= 0 && (n = read(in, buf, sizeof buf)) > 0)
      if (write(out, buf, n) != n) break;
    if (in >= 0) close(in);
    // This is the last write end, so closing it is what gives the decoder an end of file.
    close(out);
  });
  {
    StreamDecoder d;
    EXPECT_EQ(0, d.open(fifo.c_str(), -1));
    EXPECT_EQ(320, d.getWidth());
  }
  writer.join();
  close(keep);
  unlink(fifo.c_str());
}

// A pipe whose writer falls silent holds the open only until the owner's abort
// flag is raised: reads wait in short sleeps that look at it.
TEST(StreamDecoderOpen, SilentPipeEndsWhenAborted) {
  std::string fifo = test::tempPath(".fifo");
  ASSERT_EQ(0, mkfifo(fifo.c_str(), 0600));
  signal(SIGPIPE, SIG_IGN);
  int keep = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
  int out = ::open(fifo.c_str(), O_WRONLY);
  ASSERT_GE(keep, 0);
  ASSERT_GE(out, 0);
  // The first 4 kB of a clip, then nothing while the write end stays open.
  int in = ::open(test::media("dec_start.ts").c_str(), O_RDONLY);
  char buf[4096];
  ASSERT_EQ(ssize_t(sizeof buf), read(in, buf, sizeof buf));
  close(in);
  ASSERT_EQ(ssize_t(sizeof buf), write(out, buf, sizeof buf));
  // The decoder is given the address of this flag. It is declared before the decoder and so
  // destroyed after it, which keeps the pointer valid for the decoder's whole life.
  std::atomic<bool> abort{false};
  std::atomic<bool> returned{false};
  StreamDecoder d;
  d.setAbortFlag(&abort);
  // The result of the open is left unchecked: what counts is that the call returns, and when.
  std::thread opener([&] {
    d.open(fifo.c_str(), -1);
    returned = true;
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  EXPECT_FALSE(returned.load()) << "the open did not wait for the silent writer";
  abort = true;
  // Up to 100 sleeps of 10 ms, about one second in all, and the loop ends as soon as the open has
  // returned.
  for (int i = 0; i < 100 && !returned.load(); i++)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_TRUE(returned.load()) << "the open did not see the abort flag within a second";
  if (!returned.load()) close(out);  // ends the read the hard way, so the test ends
  opener.join();
  if (returned.load()) close(out);
  close(keep);
  unlink(fifo.c_str());
}

// --- descriptor source ---

TEST(StreamDecoderFdSource, ReadsAnEmbeddedClipWithoutMovingThePosition) {
  std::string clip = test::media("small_h264.mp4");
  const size_t before = 12345, after = 777;
  std::string path = embed(clip, before, after);
  long long size = static_cast<long long>(readFile(clip).size());
  int fd = ::open(path.c_str(), O_RDONLY);
  ASSERT_GE(fd, 0);
  // Position 42 is neither the start of the file nor the start of the clip, so a source that used
  // the descriptor's shared position, by a plain read or a seek, would be noticed when the
  // position is read again at the end.
  ASSERT_EQ(42, lseek(fd, 42, SEEK_SET));
  {
    test::LogCapture log;
    StreamDecoder d;
    std::string text = fdText(fd, before, size);
    ASSERT_EQ(0, d.open(text.c_str(), -1));
    EXPECT_EQ(320, d.getWidth());
    EXPECT_NEAR(4000000, d.getDuration(), 100000);
    // This line is expected on a successful open. It differs from the failure message of the
    // bad-input tests by the space before its colon, so the two must not be merged.
    EXPECT_EQ(1, log.countExact(kTag, "Could not open input file : " + text + " "));
    int64_t mn, mx, gop;
    EXPECT_EQ(0, d.getGopSize(&mn, &mx, &gop));
    EXPECT_EQ(2000000, gop);
  }
  EXPECT_EQ(42, lseek(fd, 0, SEEK_CUR));
  close(fd);
  unlink(path.c_str());
}

TEST(StreamDecoderFdSource, LengthPastTheEndEndsAtTheEnd) {
  std::string clip = test::media("small_h264.mp4");
  std::string path = embed(clip, 4096, 0);
  int fd = ::open(path.c_str(), O_RDONLY);
  ASSERT_GE(fd, 0);
  StreamDecoder d;
  // With the largest 64-bit length, offset plus length (4096 more) does not fit in 64 bits. The
  // open must still succeed and take the end of the file as the end of the clip.
  EXPECT_EQ(0, d.open(fdText(fd, 4096, 0x7ffffffffffffffLL).c_str(), -1));
  EXPECT_EQ(240, d.getHeight());
  // A negative length means "unknown": the source runs to the end of the file.
  StreamDecoder unknownLength;
  // The complement of -1 is 0, so the text ends in "[-1:0]" and still passes the length check.
  EXPECT_EQ(0, unknownLength.open(fdText(fd, 4096, -1).c_str(), -1));
  EXPECT_EQ(240, unknownLength.getHeight());
  close(fd);
  unlink(path.c_str());
}

// A clip past 4 GiB in a sparse file: 64-bit offsets and sizes all the way to pread and
// fstat (a 32-bit off_t fails fstat with EOVERFLOW, or cuts the read offset).
TEST(StreamDecoderFdSource, ClipPastFourGigabytes) {
  std::vector<char> clip = readFile(test::media("small_h264.mp4"));
  ASSERT_FALSE(clip.empty());
  // Each offset breaks a different 32-bit shortcut: 2^32 + 4096 cut to 32 bits becomes 4096,
  // inside the empty part of the file, and 2^31 + 512 turns negative as a signed 32-bit number.
  const long long offsets[] = {(1LL << 32) + 4096, (1LL << 31) + 512};
  for (long long offset : offsets) {
    SCOPED_TRACE(offset);
    std::string path = test::tempPath(".sparse");
    int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0600);
    ASSERT_GE(fd, 0);
    // Writing only at the offset leaves a hole before the clip. It reads as zeros and takes up
    // next to no disk space, although the file's size is over 2 or 4 GiB.
    ASSERT_EQ(static_cast<ssize_t>(clip.size()), pwrite(fd, clip.data(), clip.size(), offset));
    StreamDecoder d;
    EXPECT_EQ(0, d.open(fdText(fd, offset, static_cast<long long>(clip.size())).c_str(), -1));
    EXPECT_EQ(320, d.getWidth());
    EXPECT_NEAR(4000000, d.getDuration(), 100000);
    close(fd);
    unlink(path.c_str());
  }
}

TEST(StreamDecoderFdSource, BadTextsAndClosedDescriptorsFail) {
  int fd = ::open(test::media("small_h264.mp4").c_str(), O_RDONLY);
  ASSERT_GE(fd, 0);
  int closedFd = ::open(test::media("small_h264.mp4").c_str(), O_RDONLY);
  close(closedFd);
  // Each of the first three texts breaks a single complement and keeps the others right, so one
  // check cannot hide behind another. A length of 1000, for example, needs -1001 and gets -1000.
  char bad[4][128];
  snprintf(bad[0], 128, "fd:[%d:%d]:[0:-1]:[1000:-1001]", fd, fd);   // descriptor check
  snprintf(bad[1], 128, "fd:[%d:%d]:[0:0]:[1000:-1001]", fd, ~fd);   // offset check
  snprintf(bad[2], 128, "fd:[%d:%d]:[0:-1]:[1000:-1000]", fd, ~fd);  // length check
  snprintf(bad[3], 128, "fd:[%d:%d]:[0:-1]", fd, ~fd);               // truncated text
  std::vector<std::string> texts(bad, bad + 4);
  // This text is well formed, so the failure has to come from using the descriptor and not from
  // reading the text.
  texts.push_back(fdText(closedFd, 0, 1000));
  texts.push_back("fd:nonsense");
  for (const std::string& t : texts) {
    SCOPED_TRACE(t);
    test::LogCapture log;
    StreamDecoder d;
    EXPECT_EQ(-1, d.open(t.c_str(), -1));
    EXPECT_EQ(1, log.countExact(kTag, "Could not open input file: " + t + " ")) << log.dump();
  }
  EXPECT_EQ(0, lseek(fd, 0, SEEK_CUR));
  close(fd);
}

// --- time mapping ---

namespace {
// A format context with one stream and no file behind it, just enough for the time mapping. The
// members are initialised in the order they are declared, so ctx has to stay above st; freeing the
// context frees the stream too.
struct FakeSource {
  AVFormatContext* ctx = avformat_alloc_context();
  AVStream* st = avformat_new_stream(ctx, nullptr);
  ~FakeSource() { avformat_free_context(ctx); }
};
}  // namespace

// The result is the time in microseconds less the container's start, plus 1, with 0 for times
// before the start. So 12288 / 12800 s is 960000 and gives 960001. Fractions are dropped before
// the 1 is added: 1034366.67 gives 1034367. The last row converts without trouble to -10^15 and
// overflows only when the start time is subtracted.
TEST(StreamDecoderTime, StreamTimeToMicroseconds) {
  struct Case {
    int64_t start;
    AVRational tb;
    int64_t ts;
    int64_t expect;
  } cases[] = {
      {0, {1, 12800}, 12288, 960001},
      {0, {1, 12800}, 0, 1},
      {1480000, {1, 90000}, 133200, 1},  // the start time maps to 1
      {1480000, {1, 90000}, 90000, 0},   // before the start time
      {AV_NOPTS_VALUE, {1, 1000}, 2500, 2500001},
      {0, {1001, 30000}, 31, 1034367},  // 31 * 1001 / 30000 s = 1.0343666 s, +1
      {0, {1, 90000}, AV_NOPTS_VALUE, AV_NOPTS_VALUE},
      // Damaged files: a time that does not fit in microseconds is unknown (found by the fuzzer).
      {0, {1, 90000}, INT64_MAX, AV_NOPTS_VALUE},
      {0, {1000, 1}, INT64_MAX / 1000, AV_NOPTS_VALUE},
      {INT64_MAX, {1, 1000}, -1000000000000LL, AV_NOPTS_VALUE},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.ts);
    FakeSource s;
    s.ctx->start_time = c.start;
    s.st->time_base = c.tb;
    // The rest of the structure stays zero; the context and the stream are what this mapping is
    // given to work with.
    kvplayer::FrameWork w{};
    w.pFormatContext = s.ctx;
    w.pVideoStream = s.st;
    EXPECT_EQ(c.expect, StreamDecoder::getTime(c.ts, &w));
  }
  StreamDecoder unopened;
  EXPECT_EQ(AV_NOPTS_VALUE, unopened.getTime(1000));
}

// The start time is added in microseconds before scaling to the stream's clock, here 0.09 ticks
// per microsecond: 1400000 gives 126000. For the rounding rows, 1000005 is 90000.45 ticks and
// 1000006 is 90000.54. Unlike getTime, no 1 is added or taken away.
TEST(StreamDecoderTime, MicrosecondsToStreamTime) {
  struct Case {
    int64_t start;
    int64_t us;
    int64_t expect;
  } cases[] = {
      {1400000, 0, 126000},       // positive start time added
      {1400000, -5, 126000},      // negative request read as 0
      {-500000, 1000000, 45000},  // negative start time added as well
      {AV_NOPTS_VALUE, 1000000, 90000},
      {0, 1000005, 90000},  // rounding to nearest
      {0, 1000006, 90001},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.us);
    FakeSource s;
    s.ctx->start_time = c.start;
    s.st->time_base = {1, 90000};
    EXPECT_EQ(c.expect, StreamDecoder::toStreamTime(c.us, s.ctx, s.st));
  }
}

TEST(StreamDecoderTime, StartOfARealClipMapsToOne) {
  StreamDecoder d;
  ASSERT_EQ(0, d.open(test::media("dec_start.ts").c_str(), -1));
  AVFormatContext* ctx = d.getCtx();
  // With a start time of zero the checks below would pass even if the start were ignored.
  ASSERT_GT(ctx->start_time, 0);
  AVStream* st = ctx->streams[d.getVideoIndex()];
  int64_t startTs = av_rescale_q(ctx->start_time, AVRational{1, 1000000}, st->time_base);
  EXPECT_EQ(1, d.getTime(startTs));
  EXPECT_EQ(startTs, StreamDecoder::toStreamTime(0, ctx, st));
}

// --- GOP estimate ---

TEST(StreamDecoderGop, Estimates) {
  struct Case {
    const char* clip;
    int result;
    int64_t mn, mx, gop;
  } cases[] = {
      {"dec_gop2.mp4", 0, 2000000, 2000000, 2000000},
      {"dec_gop_mixed.mp4", 0, 1000000, 10000000, 3000000},
      {"dec_gop_two.mp4", 0, 1000000, 3000000, 2000000},
      {"dec_gop_single.mp4", -1, -1, -1, -1},
      {"dec_gop_long.mp4", -1, -1, -1, -1},
      {"small_h264.mp4", 0, 2000000, 2000000, 2000000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.clip);
    test::LogCapture log;
    StreamDecoder d;
    ASSERT_EQ(0, d.open(test::media(c.clip).c_str(), -1));
    // The outputs start at 0 so that the rows expecting -1 prove that a failed estimate writes
    // them.
    int64_t mn = 0, mx = 0, gop = 0;
    EXPECT_EQ(c.result, d.getGopSize(&mn, &mx, &gop));
    EXPECT_EQ(c.mn, mn);
    EXPECT_EQ(c.mx, mx);
    EXPECT_EQ(c.gop, gop);
    EXPECT_TRUE(log.contains(kTag, "nGopIndex:")) << log.dump();
  }
}

TEST(StreamDecoderGop, ShortIntervalsAreLogged) {
  test::LogCapture log;
  StreamDecoder d;
  ASSERT_EQ(0, d.open(test::media("dec_gop_mixed.mp4").c_str(), -1));
  int64_t mn, mx, gop;
  ASSERT_EQ(0, d.getGopSize(&mn, &mx, &gop));
  // The clip's shortest interval of 1 s is under the 1.2 s in the message, and is logged once.
  EXPECT_EQ(1, log.countExact(kTag, "gopresult <1.2s:1000000")) << log.dump();
  EXPECT_EQ(1, log.countExact(kTag, "nGopIndex:5, minGopSize:1000000, maxGopSize:10000000, gopSize:3000000"));
}

// The mean behind gopSize, on values whose sum overflows 64 bits: the same answer on
// 32-bit targets (no 128-bit integers there) as the exact sum gives.
TEST(StreamDecoderGop, MeanIsExactForHugeIntervals) {
  constexpr int64_t kMax = INT64_MAX, kMin = INT64_MIN;
  // Up to three values the plain mean is expected, rounded towards zero: -7 and 2 give -2. In the
  // rows of five, the smallest and the largest are left out first: 1, 2, 2, 4 and 10 million give
  // 8000000 / 3 = 2666666, where a plain mean would be 3800000. Among three values nothing is
  // dropped, or {kMax, kMin, 3} would give 3 and not 0.
  struct Case {
    std::vector<int64_t> v;
    int64_t mean;
  } cases[] = {
      {{2000000}, 2000000},
      {{1000000, 3000000}, 2000000},
      {{1, 2}, 1},
      {{-7, 2}, -2},
      {{1000000, 2000000, 2000000, 4000000, 10000000}, 2666666},
      {{kMax, kMax}, kMax},
      {{kMax, kMax, kMax}, kMax},
      {{kMax, kMax, kMax, kMax, kMax}, kMax},
      {{kMax, kMax - 1, kMax - 2, 1, kMax}, kMax - 1},
      {{kMin, kMin}, kMin},
      {{kMin, kMin, kMin, kMin, kMin}, kMin},
      {{kMin, 1, kMin + 1, kMin, 5}, -6148914691236517204},
      {{kMax, kMin, 3}, 0},
      {{kMax, kMax, -1}, 6148914691236517204},
      {{5, 5, 5, 5}, 5},
      {{-3, 4, 0, 0, 1}, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.v));
    EXPECT_EQ(c.mean, kvplayer::gopMean(c.v.data(), static_cast<int>(c.v.size())));
  }
}

// --- http sources ---

namespace {

// A one-file HTTP server on 127.0.0.1 that honours "Range: bytes=N-" and keeps
// every request head it received.
class TinyHttpServer {
 public:
  explicit TinyHttpServer(std::vector<char> body) : body_(std::move(body)) {
    fd_ = socket(AF_INET, SOCK_STREAM, 0);
    // The zeroed address leaves the port at 0, so the system picks a free one and tests running
    // side by side do not collide. getsockname then reads back which port it was.
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof(a));
    socklen_t len = sizeof(a);
    getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len);
    port_ = ntohs(a.sin_port);
    listen(fd_, 8);
    // The thread starts last, once the socket is listening. A client may connect as soon as the
    // constructor returns, as its connection waits in the queue until serve accepts it.
    thread_ = std::thread([this] { serve(); });
  }
  ~TinyHttpServer() {
    // The order is needed: serve sees the flag within one poll timeout when idle, and the socket
    // is closed only after the thread has stopped using it.
    stop_ = true;
    thread_.join();
    close(fd_);
  }
  int port() const { return port_; }
  std::vector<std::string> requests() {
    std::lock_guard<std::mutex> l(mutex_);
    return requests_;
  }

 private:
  void serve() {
    while (!stop_) {
      pollfd p{fd_, POLLIN, 0};
      // The 20 ms timeout lets the loop look at stop_ while no client connects. Connections are
      // served one at a time, each to its end.
      if (poll(&p, 1, 20) <= 0) continue;
      int c = accept(fd_, nullptr, nullptr);
      if (c < 0) continue;
      // The head is read byte by byte up to the blank line that ends it; a client that hangs up
      // earlier leaves a partial head, which is recorded as it stands.
      std::string head;
      char ch;
      while (head.find("\r\n\r\n") == std::string::npos && read(c, &ch, 1) == 1) head += ch;
      {
        // The head is stored before any reply goes out, so a client that has its answer can count
        // on its request being in the list.
        std::lock_guard<std::mutex> l(mutex_);
        requests_.push_back(head);
      }
      size_t from = 0;
      size_t r = head.find("Range: bytes=");
      // 13 is the length of "Range: bytes=", and stoul stops at the dash, so "bytes=188-" gives
      // 188. An offset past the end is then cut to the body's size, which keeps the unsigned
      // subtractions below from wrapping round.
      if (r != std::string::npos) from = std::stoul(head.substr(r + 13));
      if (from > body_.size()) from = body_.size();
      std::string reply =
          (r != std::string::npos ? "HTTP/1.1 206 Partial Content\r\n" : "HTTP/1.1 200 OK\r\n");
      reply += "Content-Type: application/octet-stream\r\nConnection: close\r\n";
      // The length is that of the part sent, while the range names the whole: from byte 100 of a
      // 1000-byte body, the length is 900 and the range "100-999/1000".
      reply += "Content-Length: " + std::to_string(body_.size() - from) + "\r\n";
      if (r != std::string::npos)
        reply += "Content-Range: bytes " + std::to_string(from) + "-" + std::to_string(body_.size() - 1) +
                 "/" + std::to_string(body_.size()) + "\r\n";
      reply += "\r\n";
      reply.append(body_.data() + from, body_.size() - from);
      size_t off = 0;
      while (off < reply.size()) {
        // send may take only part of the reply, so the loop goes on from where it stopped. A
        // client may drop the connection midway, for instance to seek; MSG_NOSIGNAL turns that
        // into an error that ends the loop instead of a signal that ends the process.
        ssize_t n = send(c, reply.data() + off, reply.size() - off, MSG_NOSIGNAL);
        if (n <= 0) break;
        off += static_cast<size_t>(n);
      }
      close(c);
    }
  }

  std::vector<char> body_;
  int fd_ = -1;
  int port_ = 0;
  std::atomic<bool> stop_{false};
  std::thread thread_;
  // Guards requests_, which the server thread fills while the test may be copying it. body_ needs
  // no lock, as it does not change after construction.
  std::mutex mutex_;
  std::vector<std::string> requests_;
};

}  // namespace

TEST(StreamDecoderOpen, HttpSourcesSendTheRequestHeaders) {
  TinyHttpServer server(readFile(test::media("dec_start.ts")));
  std::string url = "http://127.0.0.1:" + std::to_string(server.port()) + "/clip.ts";
  {
    StreamDecoder d;
    // The headers have to be set before the open, which already sends requests. The text brings
    // its own line ending, as it is expected in the request head in just this form.
    d.setRequestHeaders("X-Test-Token: 1234\r\n");
    ASSERT_EQ(0, d.open(url.c_str(), -1));
    EXPECT_EQ(320, d.getWidth());
  }
  auto reqs = server.requests();
  ASSERT_GE(reqs.size(), 2u) << "main and key-frame probe contexts";
  // Every request is checked, not just the first, so one that left the headers out, such as a
  // reconnect at another offset, would fail the test.
  for (const std::string& r : reqs) EXPECT_NE(std::string::npos, r.find("X-Test-Token: 1234\r\n")) << r;
}

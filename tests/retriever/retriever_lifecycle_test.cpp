// Retriever lifecycle through the exported factory: data sources, the
// descriptor text, frame parameters, video-track selection, replacing a source,
// request headers, and descriptor hygiene.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utils/KeyedVector.h>
#include <utils/String8.h>

#include <cstdio>
#include <string>

#include "retriever/kv_player_metadata_retriever.h"
#include "retriever/media_metadata_retriever.h"
#include "tests/common/test_support.h"
#include "tests/retriever/retriever_fixtures.h"

using kvplayer::KvPlayerMetadataRetriever;
using kvplayer::MediaMetadataRetrieverInterface;
using kvplayer::VideoFrame;
using rtest::meta;
using rtest::Retriever;

namespace {

const char* kTag = "KvPlayerMetadataRetriever";

// White-box view for the few facts the interface does not show (descriptor text, flags).
const KvPlayerMetadataRetriever* impl(const Retriever& r) {
  // The cast gives null if the factory's object is of another class, and the callers dereference
  // the result without a check.
  return dynamic_cast<const KvPlayerMetadataRetriever*>(r.get());
}

int64_t fileLength(int fd) {
  struct stat st;
  return fstat(fd, &st) == 0 ? st.st_size : -1;
}

int probeOpenCount(const test::LogCapture& log) {
  return log.count("KvThumbnail", "thumbnail_get_tracks_info");
}

// Uses the raw factory functions instead of the Retriever wrapper, so that the log lines of
// creation and destruction can be checked one at a time, the null pointer included: destroying
// null still logs the call but runs no destructor.
TEST(RetrieverFactory, CreateAndDestroyLog) {
  test::LogCapture log;
  void* p = create_retriever();
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(log.countExact(kTag, "create_retriever"), 1);
  EXPECT_EQ(log.countExact(kTag, "KvPlayerMetadataRetriever() enter "), 1);
  for (const auto& l : log.lines()) {
    if (l.text == "KvPlayerMetadataRetriever() enter ") {
      EXPECT_EQ(l.priority, ANDROID_LOG_ERROR);
    }
  }
  destroy_retriever(p);
  EXPECT_EQ(log.countExact(kTag, "destroy_retriever"), 1);
  EXPECT_EQ(log.countExact(kTag, "~KvPlayerMetadataRetriever()"), 1);

  log.clear();
  destroy_retriever(nullptr);
  EXPECT_EQ(log.countExact(kTag, "destroy_retriever"), 1);
  EXPECT_EQ(log.count(kTag, "~KvPlayerMetadataRetriever"), 0);
}

TEST(RetrieverSource, NullUrlFailsAndEmptiesTheCache) {
  test::LogCapture log;
  Retriever r;
  ASSERT_EQ(r->setDataSource(test::media("small_h264.mp4").c_str(), nullptr), 0);
  EXPECT_EQ(meta(r.get(), 7), "Small Clip");
  // Baseline taken after the first query has filled the cache; the failed call below must make the
  // next query push the count past it.
  int parses = probeOpenCount(log);
  EXPECT_EQ(r->setDataSource(nullptr, nullptr), -1);
  EXPECT_EQ(log.countExact(kTag, "setDataSource((null))"), 1);
  // The cache was emptied: the next query builds it again (from the source still set).
  EXPECT_EQ(meta(r.get(), 7), "Small Clip");
  EXPECT_GT(probeOpenCount(log), parses);
}

TEST(RetrieverSource, DescriptorArguments) {
  int fd = open(test::media("small_h264.mp4").c_str(), O_RDONLY);
  ASSERT_GE(fd, 0);
  struct Case {
    int fd;
    int64_t offset, length;
    int want;
  } cases[] = {{-1, 0, 0, -1}, {fd, -5, 100, -1}, {fd, 0, -1, 0}, {fd, 0, 0, 0}};
  // A negative descriptor or a negative offset is refused, while a length of -1 or 0 is accepted.
  // Each case gets a fresh retriever, so no source set earlier can influence the answer.
  for (const Case& c : cases) {
    Retriever r;
    EXPECT_EQ(r->setDataSource(c.fd, c.offset, c.length), c.want)
        << c.fd << " " << c.offset << " " << c.length;
  }
  Retriever r;
  EXPECT_EQ(r->setDataSource(3 > fd ? 3 : fd, -5, 100), -1);
  close(fd);
}

TEST(RetrieverSource, DescriptorTextIsBuiltFromTheDuplicate) {
  std::string path = test::media("small_h264.mp4");
  auto probe = rtest::ffprobe(path);
  // Taken before the clip is opened, so the final comparison covers both the test's own descriptor
  // and the retriever's duplicate.
  int before = rtest::openFdCount();
  int fd = open(path.c_str(), O_RDONLY);
  ASSERT_GE(fd, 0);
  // Seeking to the end yields the length. The position must go back to 0 afterwards, because a
  // duplicated descriptor shares its file position with the original.
  long long length = lseek(fd, 0, SEEK_END);
  lseek(fd, 0, SEEK_SET);
  {
    test::LogCapture log;
    Retriever r;
    ASSERT_EQ(r->setDataSource(fd, 0, length), 0);
    char want[128];
    int d = impl(r)->dupFd();
    ASSERT_GT(d, 0);
    EXPECT_NE(d, fd);
    // Each number is followed by its bitwise complement. With duplicate 7, offset 0 and length
    // 1000 the text is "fd:[7:-8]:[0:-1]:[1000:-1001]".
    snprintf(want, sizeof want, "fd:[%d:%d]:[%lld:%lld]:[%lld:%lld]", d, ~d, 0LL, ~0LL, length, ~length);
    EXPECT_STREQ(impl(r)->dataSource(), want);
    EXPECT_EQ(
        log.countExact(kTag, "setDataSource(" + std::to_string(fd) + ", 0, " + std::to_string(length) + ")"),
        1);
    // The caller closing its own descriptor does not affect the retriever.
    close(fd);
    // Adding 500 before the division rounds to the nearest millisecond: 8000499 us gives 8000,
    // 8000500 us gives 8001.
    EXPECT_EQ(meta(r.get(), 9), std::to_string((rtest::secondsToUs(probe["format.duration"]) + 500) / 1000));
    EXPECT_EQ(meta(r.get(), 18), "320");
    VideoFrame* f = r->getFrameAtTime(1000000, 0, 160, 120, 30);
    ASSERT_NE(f, nullptr);
    rtest::freeFrame(f);
    // F_GETFD fails on a closed descriptor, so this shows that the duplicate outlives both the
    // caller's close and the requests above.
    EXPECT_NE(fcntl(d, F_GETFD), -1);
  }
  // Destruction closed the duplicate.
  EXPECT_EQ(rtest::openFdCount(), before);
}

// The duplicate is close-on-exec, so child processes of the host do not inherit
// it, and descriptor 0 is a duplicate like any other: closed with its source.
TEST(RetrieverSource, DuplicateIsCloseOnExecAndZeroIsClosed) {
  std::string path = test::media("small_h264.mp4");
  int fd = open(path.c_str(), O_RDONLY);
  ASSERT_GE(fd, 0);
  {
    Retriever r;
    ASSERT_EQ(r->setDataSource(fd, 0, fileLength(fd)), 0);
    int d = impl(r)->dupFd();
    ASSERT_GE(d, 0);
    EXPECT_NE(fcntl(d, F_GETFD) & FD_CLOEXEC, 0);
    ASSERT_EQ(r->setDataSource(path.c_str(), nullptr), 0);
    // A path source holds no duplicate, which is marked by -1. Zero cannot serve as that mark,
    // since it is a valid descriptor.
    EXPECT_EQ(impl(r)->dupFd(), -1);
    EXPECT_EQ(fcntl(d, F_GETFD), -1);  // replaced: closed
  }
  // With standard input closed the duplicate lands on 0.
  int savedIn = fcntl(0, F_DUPFD_CLOEXEC, 3);
  ASSERT_GE(savedIn, 0);
  // New descriptors take the lowest free number, so freeing 0 steers the duplicate there. The
  // saved copy was asked for at 3 or above and stays out of the way.
  close(0);
  {
    Retriever r;
    ASSERT_EQ(r->setDataSource(fd, 0, fileLength(fd)), 0);
    EXPECT_EQ(impl(r)->dupFd(), 0);
    EXPECT_EQ(meta(r.get(), 18), "320");
  }
  EXPECT_EQ(fcntl(0, F_GETFD), -1);  // destruction closed it
  // Gives standard input back to the tests that run later in the same process. The check above
  // must come first, as this call makes 0 valid again.
  ASSERT_EQ(dup2(savedIn, 0), 0);
  close(savedIn);
  close(fd);
}

TEST(RetrieverSource, PlainSetterNeitherLogsNorTouchesTheCache) {
  std::string path = test::media("small_h264.mp4");
  int fd = open(path.c_str(), O_RDONLY);
  ASSERT_GE(fd, 0);
  test::LogCapture log;
  Retriever r;
  auto* k = dynamic_cast<KvPlayerMetadataRetriever*>(r.get());
  // With a null path the descriptor is used, and the same limits apply as in setDataSource: -1 as
  // descriptor or a negative offset is refused.
  EXPECT_EQ(k->setdatasource(nullptr, -1, 0, 0), -1);
  EXPECT_EQ(k->setdatasource(nullptr, fd, -5, 0), -1);
  ASSERT_EQ(k->setdatasource(nullptr, fd, 0, fileLength(fd)), 0);
  close(fd);
  // rfind with position 0 can match only at the start, so this is a prefix test: the text must
  // begin with the duplicate's number, not the caller's.
  EXPECT_EQ(std::string(k->dataSource()).rfind("fd:[" + std::to_string(k->dupFd()) + ":", 0), 0u);
  EXPECT_EQ(meta(r.get(), 19), "240");
  ASSERT_EQ(k->setdatasource(test::media("video8s.mp4").c_str(), -1, -1, -1), 0);
  EXPECT_STREQ(k->dataSource(), test::media("video8s.mp4").c_str());
  EXPECT_EQ(k->dupFd(), -1);
  EXPECT_EQ(log.count(kTag, "setDataSource("), 0);
  // Replacing a source drops what was known about the earlier one.
  EXPECT_EQ(meta(r.get(), 19), "360");
}

TEST(RetrieverSource, FrameParamSetsExactModeAndFormat) {
  test::LogCapture log;
  Retriever r;
  ASSERT_EQ(r->setDataSource(test::media("small_h264.mp4").c_str(), nullptr), 0);
  VideoFrame frame{};
  EXPECT_EQ(r->getSeekBarFrameAtTime(&frame, 0, 80, 60, 1), -1);
  EXPECT_EQ(log.count(kTag, "getSeekBarFrameAtTime: seekMode isn't METADATA_SEEK_TYPE_EXACT"), 1);

  log.clear();
  // The first argument is 0 here, yet seekMode() becomes 1: the call itself switches exact mode
  // on, whichever value is passed.
  EXPECT_EQ(r->setFrameParam(0, 44), 0);
  EXPECT_EQ(impl(r)->seekMode(), 1);
  EXPECT_EQ(impl(r)->format(), 44);
  // The first open records the format in the probe.
  EXPECT_EQ(meta(r.get(), 18), "320");
  EXPECT_EQ(log.count("KvThumbnail", "set pix fmt : 44"), 1);
  // The same kind of request that was refused above now passes the seek-mode guard. The pixels it
  // returns belong to the caller, hence the delete[] below.
  int64_t got = r->getSeekBarFrameAtTime(&frame, 2000000, 80, 60, 1);
  EXPECT_EQ(log.count(kTag, "seekMode isn't"), 0);
  EXPECT_GE(got, 0);
  delete[] frame.mData;
}

TEST(RetrieverTrack, GetVideoTrackBeforeOpenOpensNothing) {
  test::LogCapture log;
  Retriever r;
  ASSERT_EQ(r->setDataSource(test::media("small_h264.mp4").c_str(), nullptr), 0);
  EXPECT_EQ(r->getVideoTrack(), -1);
  EXPECT_EQ(log.countExact(kTag, "getVideoTrack"), 1);
  EXPECT_FALSE(impl(r)->opened());
  EXPECT_EQ(probeOpenCount(log), 0);
  EXPECT_EQ(log.count("KvThumbnail", "Coundn't open"), 0);
}

// In this clip track 0 is the test pattern, 1 is audio and 2 is the colour bars. setVideoTrack
// only notes a wish; the next frame request compares it with the opened track and reopens if they
// differ.
TEST(RetrieverTrack, ChangedTrackReopensOnTheNextFrameRequest) {
  std::string path = test::media("retr_two_video.mp4");
  test::LogCapture log;
  Retriever r;
  ASSERT_EQ(r->setDataSource(path.c_str(), nullptr), 0);
  VideoFrame* f = r->getFrameAtTime(1000000, 0, 160, 120, 30);
  ASSERT_NE(f, nullptr);
  rtest::freeFrame(f);
  EXPECT_EQ(r->getVideoTrack(), 0);

  const char* restart = "getFrameAtTime: videoTrack changed, restart thumbnail!";
  EXPECT_EQ(r->setVideoTrack(2), 0);
  EXPECT_EQ(log.countExact(kTag, "setVideoTrack: track:2"), 1);
  EXPECT_EQ(log.countExact(kTag, restart), 0);  // the setter alone reopens nothing
  // getVideoTrack reports the track in use, so it stays 0 until the frame request below has
  // reopened the source.
  EXPECT_EQ(r->getVideoTrack(), 0);
  f = r->getFrameAtTime(1000000, 0, 160, 120, 30);
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(log.countExact(kTag, restart), 1);
  EXPECT_EQ(r->getVideoTrack(), 2);
  // The picture is the second video stream's (colour bars, not the test pattern).
  ASSERT_EQ(f->mWidth, 160u);
  ASSERT_EQ(f->mHeight, 120u);
  auto bars = rtest::streamFrame(path, 2, 1.0, "scale=160:120");
  auto pattern = rtest::streamFrame(path, 0, 1.0, "scale=160:120");
  ASSERT_EQ(bars.size(), size_t(f->mSize));
  double toBars = test::psnrBGRA(f->mData, bars.data(), 160 * 120);
  EXPECT_GT(toBars, 28.0);
  // Closeness to the bars alone could be chance, so they must also beat the pattern by more than 5
  // dB: 31 against 24 passes, 31 against 27 does not.
  EXPECT_GT(toBars, test::psnrBGRA(f->mData, pattern.data(), 160 * 120) + 5.0);
  rtest::freeFrame(f);

  // -1 never forces a reopen.
  EXPECT_EQ(r->setVideoTrack(-1), 0);
  f = r->getFrameAtTime(500000, 0, 160, 120, 30);
  ASSERT_NE(f, nullptr);
  rtest::freeFrame(f);
  // Still the one restart caused by track 2; the log is not cleared in this test, so the counts
  // add up.
  EXPECT_EQ(log.countExact(kTag, restart), 1);
  EXPECT_EQ(r->getVideoTrack(), 2);

  // A track that is no video (the audio track) reopens once, not on every request.
  EXPECT_EQ(r->setVideoTrack(1), 0);
  for (int64_t t : {500000, 1000000, 1500000, 2000000}) {
    f = r->getFrameAtTime(t, 0, 160, 120, 30);
    ASSERT_NE(f, nullptr);
    rtest::freeFrame(f);
  }
  // One restart for track 2 and one for track 1. Reopening on each of the four requests would have
  // given 5.
  EXPECT_EQ(log.countExact(kTag, restart), 2);
}

TEST(RetrieverSource, SecondSourceIsServed) {
  int before = rtest::openFdCount();
  {
    Retriever r;
    ASSERT_EQ(r->setDataSource(test::media("small_h264.mp4").c_str(), nullptr), 0);
    EXPECT_EQ(meta(r.get(), 18), "320");
    ASSERT_EQ(r->setDataSource(test::media("video8s.mp4").c_str(), nullptr), 0);
    EXPECT_EQ(meta(r.get(), 18), "640");
    // The second clip has no audio, so a value left over from the first source would show here.
    EXPECT_EQ(meta(r.get(), 16), "<null>");
    VideoFrame* f = r->getFrameAtTime(1000000, 0, 0, 0, 30);
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(f->mWidth, 640u);
    rtest::freeFrame(f);

    // Descriptor after path, then another descriptor: the earlier duplicate is closed.
    int fd = open(test::media("audio_only.m4a").c_str(), O_RDONLY);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(r->setDataSource(fd, 0, fileLength(fd)), 0);
    EXPECT_EQ(meta(r.get(), 17), "<null>");
    EXPECT_EQ(meta(r.get(), 16), "yes");
    // Measured while one duplicate is held. Setting the descriptor again must close the old
    // duplicate as it makes the new one, which leaves the total unchanged.
    int withOne = rtest::openFdCount();
    ASSERT_EQ(r->setDataSource(fd, 0, fileLength(fd)), 0);
    EXPECT_EQ(rtest::openFdCount(), withOne);
    close(fd);
    ASSERT_EQ(r->setDataSource(test::media("small_h264.mp4").c_str(), nullptr), 0);
    EXPECT_EQ(meta(r.get(), 7), "Small Clip");
  }
  EXPECT_EQ(rtest::openFdCount(), before);
}

TEST(RetrieverSource, HeaderLinesAreKeptForHttpAndBreaksRefused) {
  using Headers = android::KeyedVector<android::String8, android::String8>;
  struct Case {
    const char* key;
    const char* value;
    int want;
  } cases[] = {{"X-Token", "secret", 0},
               {"X-Bad\r\nHost", "x", -1},
               {"X-Token", "a\nB: c", -1},
               {"Cookie", "a=1\r", -1},
               {"Cookie", "a=1; b=2", 0}};
  // A CR or LF in either the name or the value is enough for a refusal, even a lone CR at the end.
  // Spaces, "=" and ";" are accepted.
  for (const Case& c : cases) {
    Headers h;
    h.add(android::String8(c.key), android::String8(c.value));
    Retriever r;
    EXPECT_EQ(r->setDataSource("http://127.0.0.1:9/clip.mp4", &h), c.want) << c.key << ": " << c.value;
    if (c.want == 0) {
      // An accepted pair is stored as one finished line, for example "X-Token: secret" followed by
      // CR LF.
      EXPECT_EQ(impl(r)->headers(), std::string(c.key) + ": " + c.value + "\r\n");
    }
    // Other sources ignore headers.
    Retriever f;
    // A file path gets 0 even with the pairs refused above, because its headers are neither
    // checked nor kept.
    EXPECT_EQ(f->setDataSource(test::media("small_h264.mp4").c_str(), &h), 0);
    EXPECT_EQ(impl(f)->headers(), "");
  }
  Headers two;
  two.add(android::String8("A"), android::String8("1"));
  two.add(android::String8("B"), android::String8("2"));
  two.add(android::String8("A"), android::String8("3"));  // add replaces
  Retriever r;
  EXPECT_EQ(r->setDataSource("https://127.0.0.1:9/clip.mp4", &two), 0);
  // KeyedVector keeps its entries sorted by key, so A comes before B although its value was set
  // last.
  EXPECT_EQ(impl(r)->headers(), "A: 3\r\nB: 2\r\n");
}

TEST(RetrieverSource, NoDescriptorLeakOverAWorkload) {
  // The decoder thread and its queues are made by the first open of the process.
  {
    Retriever warm;
    warm->setDataSource(test::media("small_h264.mp4").c_str(), nullptr);
    meta(warm.get(), 9);
  }
  // Counted after the warm-up, so descriptors that live as long as the process are not mistaken
  // for a leak.
  int before = rtest::openFdCount();
  // Each round goes through a descriptor source, a query, a frame and a source that fails to open.
  // A descriptor lost per round would leave the final count 3 too high.
  for (int i = 0; i < 3; i++) {
    int fd = open(test::media("small_h264.mp4").c_str(), O_RDONLY);
    ASSERT_GE(fd, 0);
    Retriever r;
    ASSERT_EQ(r->setDataSource(fd, 0, fileLength(fd)), 0);
    close(fd);
    EXPECT_EQ(meta(r.get(), 19), "240");
    VideoFrame* f = r->getFrameAtTime(-1, 0, 0, 0, 30);
    rtest::freeFrame(f);
    ASSERT_EQ(r->setDataSource(test::media("no_such_clip.mp4").c_str(), nullptr), 0);
    EXPECT_EQ(meta(r.get(), 9), "<null>");
  }
  EXPECT_EQ(rtest::openFdCount(), before);
}

}  // namespace

// The HTTP scheme test: "http://" or "https://" exactly, case-sensitive as
// FFmpeg's protocol match; prefixes of other schemes and other cases are not HTTP.
// The scheme test: the texts FFmpeg reads a protocol name from.
#include "platform/url_scheme.h"

#include <gtest/gtest.h>

namespace {

// Runs tables of texts, a null pointer included, through isHttpUrl and hasUrlScheme and compares
// each answer with the expected one. isHttpUrl wants the whole lower-case prefix with both
// slashes, so one slash or a longer name such as "httpproxy" is refused. hasUrlScheme asks the
// wider question whether a text starts with a protocol name, with or without slashes.
TEST(UrlScheme, ExactLowerCaseSchemeWithSlashes) {
  struct Case {
    const char* url;
    bool http;
  } cases[] = {
      {"http://127.0.0.1:1/clip.mp4", true},
      {"https://127.0.0.1:1/clip.mp4", true},
      {"HTTP://127.0.0.1:1/clip.mp4", false},
      {"Https://127.0.0.1:1/clip.mp4", false},
      {"httpfoo://127.0.0.1:1/clip.mp4", false},
      {"http", false},
      {"https", false},
      {"http:/127.0.0.1/clip.mp4", false},
      {"httpproxy://127.0.0.1:1/", false},
      {"rtsp://127.0.0.1:1/live", false},
      {"file:///tmp/clip.mp4", false},
      {"/tmp/http://clip.mp4", false},
      {"fd:[3:-4]:[0:-1]:[10:-11]", false},
      {"", false},
      {nullptr, false},
  };
  for (const Case& c : cases) EXPECT_EQ(kvplayer::isHttpUrl(c.url), c.http) << (c.url ? c.url : "(null)");
}

// A colon alone is not enough: in "/tmp/a:b.mp4" it follows a slash and in ":x" nothing stands
// before it. Subfile puts options between name and colon, so its commas are accepted, but only
// when a colon does follow.
TEST(UrlScheme, TextsFfmpegReadsAProtocolFrom) {
  struct Case {
    const char* text;
    bool scheme;
  } cases[] = {
      {"fd:[3:-4]:[0:-1]:[-1:0]", true},
      {"pipe:3", true},
      {"subfile,,start,0,end,0,,:/tmp/x", true},
      {"concat:/tmp/a|/tmp/b", true},
      {"cache:/tmp/x", true},
      {"async:file:/tmp/x", true},
      {"tcp://127.0.0.1:9", true},
      {"crypto+file:///tmp/x", true},
      {"file:/tmp/x", true},
      {"http://h/x", true},
      {"/tmp/clip.mp4", false},
      {"/tmp/a:b.mp4", false},
      {"clip.mp4", false},
      {"subfile,no-colon", false},
      {":x", false},
      {"-", false},
      {"", false},
      {nullptr, false},
  };
  for (const Case& c : cases)
    EXPECT_EQ(kvplayer::hasUrlScheme(c.text), c.scheme) << (c.text ? c.text : "(null)");
  EXPECT_TRUE(kvplayer::isFileUrl("file:///tmp/x"));
  // The name counts only at the very start of the text.
  EXPECT_FALSE(kvplayer::isFileUrl("/tmp/file:x"));
  EXPECT_FALSE(kvplayer::isFileUrl(nullptr));
}

}  // namespace

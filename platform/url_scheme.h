// The URL scheme tests shared by every layer that treats sources by their kind.
//
// FFmpeg picks a protocol by comparing the scheme with the protocol names
// case-sensitively ("HTTP://x" finds no protocol), so a source counts as HTTP
// only when it starts with "http://" or "https://" exactly. FFmpeg would also
// open "http:host/x" over HTTP; that form is not treated as HTTP here (no
// request headers, no read timeout). Pure functions, thread-safe.
#pragma once

#include <string.h>

namespace kvplayer {

// True when `url` starts with "http://" or "https://"; false for null.
inline bool isHttpUrl(const char* url) {
  return url != nullptr && (strncmp(url, "http://", 7) == 0 || strncmp(url, "https://", 8) == 0);
}

// True when FFmpeg would read a protocol name from the start of `text` instead
// of taking it as a file name: letters, digits, '+', '-' or '.' followed by ':'
// ("concat:", "fd:", "tcp://"), or "subfile," with a ':' further on. False for
// null and for texts such as "/tmp/a:b" or "clip.mp4".
inline bool hasUrlScheme(const char* text) {
  if (text == nullptr) return false;
  size_t n = strspn(text, "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789+-.");
  if (text[n] == ':') return n > 0;
  return strncmp(text, "subfile,", 8) == 0 && strchr(text + 8, ':') != nullptr;
}

// True when `text` starts with "file:", the file protocol named explicitly.
inline bool isFileUrl(const char* text) { return text != nullptr && strncmp(text, "file:", 5) == 0; }

}  // namespace kvplayer

// The URL scheme test shared by every layer that treats HTTP sources apart.
//
// FFmpeg picks a protocol by comparing the scheme with the protocol names
// case-sensitively ("HTTP://x" finds no protocol), so a source counts as HTTP
// only when it starts with "http://" or "https://" exactly. FFmpeg would also
// open "http:host/x" over HTTP; that form is not treated as HTTP here (no
// request headers, no read timeout). Pure function, thread-safe.
#pragma once

#include <string.h>

namespace kvplayer {

// True when `url` starts with "http://" or "https://"; false for null.
inline bool isHttpUrl(const char* url) {
  return url != nullptr && (strncmp(url, "http://", 7) == 0 || strncmp(url, "https://", 8) == 0);
}

}  // namespace kvplayer

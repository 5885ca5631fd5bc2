// Internal to the conversion's files: the tag of their log lines.
//
// The conversion logs under the stream decoder's tag, which its callers (and
// their tests) read its lines by. A constant; no state.
#pragma once

namespace kvplayer {

constexpr const char* kConvertTag = "streamdecoder";

}  // namespace kvplayer

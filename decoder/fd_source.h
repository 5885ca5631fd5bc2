// Descriptor source: reads a window of an open file descriptor as FFmpeg input.
//
// The source name is the text "fd:[%d:%d]:[%lld:%lld]:[%lld:%lld]": descriptor,
// offset and length, each followed by its bitwise complement as a check. Reads
// use pread within [offset, offset + length), so the owner's file position is
// never moved; a length past the end of the file ends at the end of the file.
// Seeks and the size query are answered within that window. The descriptor is
// borrowed: closing it stays with whoever opened it. One source per demuxer
// context, used by one thread at a time.
#pragma once

#include <stdint.h>

struct AVIOContext;

namespace kvplayer {

struct FdSource;

// True when `url` names a descriptor source (begins with "fd:").
bool isFdSourceText(const char* url);
// Parses and checks `text`; null when it is malformed, a complement does not
// match, or the descriptor is not open.
FdSource* fdSourceOpen(const char* text);
// The I/O context reading the window; owned by the source.
AVIOContext* fdSourceIo(FdSource* src);
// Frees the I/O context and the source (null is fine).
void fdSourceClose(FdSource* src);

}  // namespace kvplayer

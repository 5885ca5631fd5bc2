// App source: media bytes supplied by the owner's own reader (the Java
// binding's MediaDataSource), read as FFmpeg input.
//
// The owner registers a plain C reader and gets the source text
// "app:[%llu:%lld]" (an id and its bitwise complement), which names the
// source wherever a path would; the decoder opens it with appSourceOpen.
// Each opened source holds a reference on the reader; the owner's own
// reference goes with appSourceUnregister, and `release` runs once, on
// whichever thread lets go last (or, when a call of the reader is still
// running then, on the reader's thread once it returns). Every call into the
// reader runs on a thread of the reader's own, one at a time; the reading that
// asked (a decoder thread, the caller's) waits for it only while the demuxer's
// interrupt callback allows, so a slow reader, or one whose call never
// returns, is given up at the request's deadline and holds no decoder thread.
// A reader that fails or answers nonsense (a count beyond what was asked, a
// size below -1) ends the read with an error.
#pragma once

#include <stdint.h>

#include <string>

extern "C" {
#include <libavformat/avio.h>
}

namespace kvplayer {

struct AppReader {
  void* opaque = nullptr;
  // Up to `size` bytes at `position` into `buf`: the count, 0 or -1 at the end, below -1 on failure.
  int (*readAt)(void* opaque, int64_t position, uint8_t* buf, int size) = nullptr;
  // Size in bytes, -1 when unknown (other negative values are failures).
  int64_t (*getSize)(void* opaque) = nullptr;
  // The reader is no longer used (may be null).
  void (*release)(void* opaque) = nullptr;
};

struct AppSource;

// Registers `reader`: its source text, or "" when the reader lacks a function.
std::string appSourceRegister(const AppReader& reader);
// Drops the owner's reference of the source named by `text` (unknown text is ignored).
void appSourceUnregister(const char* text);
// True when `text` begins with "app:".
bool isAppSourceText(const char* text);
// A reading of the registered source `text` with its own position, stopping when `interrupt` says so;
// null when the text names no registered source.
AppSource* appSourceOpen(const char* text, AVIOInterruptCB interrupt);
// The I/O context of the reading; owned by it.
AVIOContext* appSourceIo(AppSource* src);
// Frees the reading (null is fine).
void appSourceClose(AppSource* src);

}  // namespace kvplayer

// Whether a compressed video packet holds only pictures no other picture
// refers to, read from the bitstream's own headers (H.264: every slice's
// nal_ref_idc is 0), so that such a packet can be left out before it reaches
// the decoder: a frame-threaded decoder hands every packet it is given a
// thread of its own, even one it then skips, and dropping the packet keeps
// every thread on a picture that is needed.
//
// Pure functions of their arguments; thread-safe.
#pragma once

#include <stddef.h>
#include <stdint.h>

struct AVCodecContext;
struct AVPacket;

namespace kvplayer {

// H.264 access unit in `data`: length-prefixed NAL units of `lengthSize`
// bytes (1 to 4, as MP4's avcC says), or start-code delimited (Annex B) when
// `lengthSize` is 0. True only when it holds at least one slice, every slice
// is of a non-reference picture, and it carries no parameter set; false for
// anything unreadable.
bool disposableH264(const uint8_t* data, size_t size, int lengthSize);

// The same for a packet of the stream `ctx` decodes (other codecs: false).
bool disposablePacket(const AVCodecContext* ctx, const AVPacket* pkt);

}  // namespace kvplayer

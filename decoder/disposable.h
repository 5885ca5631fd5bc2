// Whether a compressed video packet holds only pictures no other picture
// refers to, read from the bitstream's own headers (H.264: every slice's
// nal_ref_idc is 0; HEVC: every slice a sub-layer non-reference one of the
// highest temporal sub-layer; MPEG-4 Part 2: B-VOPs only), so that such a
// packet can be left out before it reaches the decoder: a frame-threaded
// decoder hands every packet it is given a thread of its own, even one it then
// skips, and dropping the packet keeps every thread on a picture that is
// needed. The same reading tells whether a packet starts afresh, so that the
// packets before it may be left out.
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

// The same for an HEVC access unit (two-byte NAL headers) of a stream whose
// highest temporal sub-layer is `topSubLayer` (0 to 6; anything else: false):
// TRAIL_N, TSA_N, STSA_N, RADL_N or RASL_N slices of that sub-layer only, no
// parameter set, no end of sequence or stream, nothing of another layer.
bool disposableHevc(const uint8_t* data, size_t size, int lengthSize, int topSubLayer);

// The same for an MPEG-4 Part 2 packet: one or more VOPs, every one a B-VOP
// (vop_coding_type 2: nothing refers to it), and no other start code (a
// configuration header, or a P-VOP packed beside a B-VOP, forbids it).
bool disposableMpeg4(const uint8_t* data, size_t size);

// The same for a packet of the stream `ctx` decodes (H.264, HEVC whose
// extradata names its sub-layers, MPEG-4 Part 2; other codecs: false).
bool disposablePacket(const AVCodecContext* ctx, const AVPacket* pkt);

// Whether the packet starts afresh: no picture from it on, in decoding order,
// refers to one before it (an H.264 or HEVC IDR access unit, a VP8 or VP9 key
// frame), so that a decoder may be given it after packets were left out.
// False for anything else or unreadable (an open group's key frame, whose
// leading pictures refer to the group before).
bool startsAfresh(const AVCodecContext* ctx, const AVPacket* pkt);

}  // namespace kvplayer

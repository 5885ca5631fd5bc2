// VP9 stream parameters from a key frame's uncompressed header: the profile,
// the pixel format and the colour space and range the software decoder gives
// its frames, and the frame's tile columns (what slice threads decode side by
// side). Containers (Matroska, WebM) name neither, so the stream information
// would decode the first frame, on one thread, only to learn the pixel
// format; read from the header, it decodes nothing.
//
// Threads: pure functions of their arguments, callable from any thread.
#pragma once

#include <stdint.h>

struct AVCodecParameters;

namespace kvplayer {

struct Vp9Parameters {
  int profile = 0;      // 0 to 3
  int format = -1;      // AVPixelFormat of the decoded frames
  int colorSpace = 0;   // AVColorSpace
  int colorRange = 0;   // AVColorRange
  int tileColumns = 0;  // tile columns of the key frame (0 when its header ends first)
};

// Reads the header at the start of `data` (a packet: a frame, or a superframe
// whose first frame is the key frame). False when it is no key frame, is cut
// short, or names a layout the decoder refuses.
bool readVp9KeyFrameHeader(const uint8_t* data, int size, Vp9Parameters* out);

// Fills what the header says into `par` (a VP9 stream's parameters without a
// pixel format): format, profile, colour space and range, as the decoder's
// first frame would. False when the packet tells nothing.
bool applyVp9KeyFrameHeader(const uint8_t* data, int size, AVCodecParameters* par);

}  // namespace kvplayer

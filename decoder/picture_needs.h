// Picture needs: how many decoded pictures a software decoder of a stream
// holds at once beyond the one each decoding thread works on, read from the
// stream's declared headers before anything is decoded.
//
// H.264 and HEVC declare them in their sequence parameter sets (the codec
// parameters' extradata, avcC / hvcC or Annex B): H.264 its reference count
// (max_num_ref_frames) and reorder depth (max_num_reorder_frames), HEVC its
// picture buffer (sps_max_dec_pic_buffering). Other codecs hold what their
// format allows (intra-only none, MPEG-style two, VP8 and VP9 three, AV1
// eight); a set that cannot be read counts as the largest the codec allows.
// The codec context's reorder delay (has_b_frames, the stream's video_delay)
// adds to the H.264 figure.
//
// An H.264 stream's picture format, range, colour, chroma siting and sample
// aspect ratio come from the same set too, as FFmpeg's decoder reports them
// once it decodes a picture, so that the stream information decodes none.
//
// Threads: pure functions of their arguments, callable from any thread.
#pragma once

#include <stdint.h>

struct AVCodecContext;
struct AVCodecParameters;

namespace kvplayer {

struct PictureNeeds {
  int refs = 0;           // reference pictures kept for decoding
  int delay = 0;          // pictures kept for output order
  bool declared = false;  // read from the stream's headers (else the codec's bound)
  // Pictures held besides those of the threads: references, reorder, the one handed out.
  int held() const { return refs + delay + 1; }
};

PictureNeeds pictureNeeds(const AVCodecContext* ctx);

// For an H.264 stream described by avcC extradata whose sequence parameter
// set reads through its video signal facts, of progressive pictures in a
// format FFmpeg's decoder names plainly (4:2:0, 4:2:2 or 4:4:4, 8 or 10 bits):
// writes the format and the facts the decoder would report into `par` and
// returns true. Otherwise leaves `par` alone and returns false.
bool applyAvcSequenceHeader(AVCodecParameters* par);

// Decoding threads whose pictures fit `budget` bytes for frames of `frameBytes`
// each: every thread holds its own picture besides the `held` pictures;
// at most `maxThreads`, 0 when not even one thread fits. A decoder holding no
// more than one reference and the picture handed out gets at least one thread
// whatever the budget (a budget that small is the caller's choice).
int threadsWithin(int64_t frameBytes, int64_t budget, int held, int maxThreads);

}  // namespace kvplayer

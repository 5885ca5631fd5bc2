// The records around one conversion of a decoded frame.
//
// ConvertSource: the decoder's contexts the conversion reads (coded size, pixel
// format, sample aspect, frame rate, display matrix, colour space). Borrowed
// pointers, valid for the call they are passed to, and only read: the stream
// is shared with the decoder threads.
// VideoFrameInternal: the delivered picture. Its `frame` belongs to whoever
// receives the record, who releases it with av_frame_free.
// Plain values; no thread rules of their own.
#pragma once

#include <stdint.h>

struct AVCodecContext;
struct AVFormatContext;
struct AVFrame;
struct AVStream;

namespace kvplayer {

struct ConvertSource {
  AVFormatContext* format = nullptr;  // the demuxer, for the guessed sample aspect
  AVStream* stream = nullptr;         // the video stream
  AVCodecContext* codec = nullptr;    // the stream's codec context (never opened)
};

// A processed frame: BGRA picture in `frame`, owned by whoever receives the record.
struct VideoFrameInternal {
  int32_t width;
  int32_t height;
  int32_t lineSize;
  AVFrame* frame;
  int32_t reserved;
};

}  // namespace kvplayer

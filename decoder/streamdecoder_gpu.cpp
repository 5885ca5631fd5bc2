// GPU and window output side of StreamDecoder (placeholder until the GL converter lands).
#include "decoder/streamdecoder.h"

extern "C" {
#include <libswscale/swscale.h>
}

namespace kvplayer {

int StreamDecoder::gpuScaleVideoFrame(int, int, VideoFrameInternal&, AVFrame*) {
  m_gpuUnavailable = true;
  return -1;
}

void StreamDecoder::releaseOutput() {
  sws_freeContext(m_convertContext);
  m_convertContext = nullptr;
  m_convertFormat = -1;
}

}  // namespace kvplayer

// Output side of StreamDecoder: thin members over its FrameConverter and the
// conversion's helpers (convert/), with the decoder's contexts as the source.
#include "convert/filter_chain.h"
#include "convert/frame_geometry.h"
#include "decoder/streamdecoder.h"

namespace kvplayer {

// Every conversion that takes a request ends here, the overload below included. The frame comes
// before the output in the converter's argument order, the reverse of this signature.
int StreamDecoder::getScaledVideoFrame(const FrameRequest& request, VideoFrameInternal& out, AVFrame* frame) {
  return m_converter.convert(convertSource(), request, frame, out);
}

// Only the size and scale mode are set; every other request field keeps the value a new
// FrameRequest starts with, so a caller that needs more must use the overload above.
int StreamDecoder::getScaledVideoFrame(int width, int height, int mode, VideoFrameInternal& out,
                                       AVFrame* frame) {
  FrameRequest request;
  request.width = width;
  request.height = height;
  request.scaleMode = mode;
  return getScaledVideoFrame(request, out, frame);
}

char* StreamDecoder::createScaleString(char* buf, int width, int height, int mode, bool& crop, int& wcrop,
                                       int& hcrop, AVFrame* frame) {
  return FilterChain::createScaleString(convertSource(), buf, width, height, mode, crop, wcrop, hcrop, frame);
}

char* StreamDecoder::createCropString(char* buf, int w, int h, int x, int y) {
  return FilterChain::createCropString(buf, w, h, x, y);
}

int StreamDecoder::checkRcEx(int rc, const char* msg) { return FilterChain::checkRcEx(rc, msg); }

int StreamDecoder::getStreamRotation() { return streamRotation(m_pVideoStream); }

// Needs neither the stream nor the converter's state: the answer comes from the two arguments
// through a static call.
int StreamDecoder::getOutFormat(AVFrame* frame, bool direct) {
  return FrameConverter::getOutFormat(frame, direct);
}

void StreamDecoder::getHardwareParam(int& width, int& height, int& rotation, AVFrame* frame) {
  FrameConverter::getHardwareParam(m_pVideoStream, width, height, rotation, frame);
}

OpenglProcess* StreamDecoder::initOpengl(int width, int height, int inFormat, ANativeWindow* window) {
  return FrameConverter::initOpengl(m_pVideoStream, width, height, inFormat, window);
}

// The unnamed third int is accepted but ignored. Rotation comes from the caller here, whereas
// renderPicture passes the stream along.
int StreamDecoder::hardwareScaleVideoFrame(int width, int height, int, VideoFrameInternal& out, int rotation,
                                           AVFrame* frame) {
  return m_converter.hardwareScaleVideoFrame(width, height, out, rotation, frame);
}

// The cast is unchecked, so the pointer must really be an ANativeWindow (or null), not a Java
// Surface reference.
int StreamDecoder::setSurface(void* window) {
  return m_converter.setSurface(static_cast<ANativeWindow*>(window));
}

int StreamDecoder::swscaleFrame(AVFrame* src, AVFrame* dst) { return m_converter.swscaleFrame(src, dst); }

// Runs on the same m_converter that setSurface hands its window to.
int StreamDecoder::renderPicture(AVFrame* frame, bool ignoreRotation) {
  return m_converter.renderPicture(m_pVideoStream, frame, ignoreRotation);
}

}  // namespace kvplayer

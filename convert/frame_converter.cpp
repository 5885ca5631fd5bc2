// FrameConverter's entry: the choice between the GPU and the filter-graph
// branch, and the release of what the converter keeps.
#include "convert/frame_converter.h"

#include <deque>
#include <mutex>
#include <vector>

#include "convert/colour_plan.h"
#include "convert/convert_log.h"
#include "convert/filter_chain.h"
#include "convert/frame_geometry.h"
#include "gl/opengl_process.h"
#include "platform/codes.h"
#include "platform/thumbnail_log.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/frame.h>
#include <libswscale/swscale.h>
}

namespace kvplayer {

namespace {

// Scaler threads that may wait between conversions, in the whole process.
constexpr int kKeptScalerThreads = 4;

// Chains whose scaler runs on threads of its own (large pictures) are kept for
// the process, not for their converter: their threads wait between a
// converter's frames of one shape, and at most kKeptScalerThreads of them wait
// however many converters there are; the chain used longest ago is freed (its
// threads joined) to make room, and its converter builds a new one next time.
// A converter takes its chain out while it converts, so no chain is freed
// while in use. Thread-safe.
class ThreadedChains {
 public:
  // The chain `owner` kept, taken out; null when it has none (never kept, or freed for room).
  FilterChain* take(const FrameConverter* owner) {
    std::lock_guard<std::mutex> lock(m_mutex);
    for (auto it = m_kept.begin(); it != m_kept.end(); ++it) {
      if (it->owner != owner) continue;
      FilterChain* chain = it->chain;
      m_threads -= chain->threads();
      m_kept.erase(it);
      return chain;
    }
    return nullptr;
  }
  // Keeps `chain` for `owner`, which keeps no other; frees the oldest for room.
  void keep(const FrameConverter* owner, FilterChain* chain) {
    std::vector<FilterChain*> freed;
    {
      std::lock_guard<std::mutex> lock(m_mutex);
      m_kept.push_back(Kept{owner, chain});
      m_threads += chain->threads();
      while (m_threads > kKeptScalerThreads && m_kept.size() > 1) {
        freed.push_back(m_kept.front().chain);
        m_threads -= m_kept.front().chain->threads();
        m_kept.pop_front();
      }
    }
    for (FilterChain* c : freed) delete c;  // joins its threads, outside the lock
  }
  void drop(const FrameConverter* owner) { delete take(owner); }

 private:
  struct Kept {
    const FrameConverter* owner;
    FilterChain* chain;
  };
  std::mutex m_mutex;
  std::deque<Kept> m_kept;  // used longest ago first
  int m_threads = 0;
};

// Never destroyed: converters of static objects may outlive static destruction.
ThreadedChains& threadedChains() {
  static ThreadedChains* chains = new ThreadedChains;
  return *chains;
}

}  // namespace

FrameConverter::~FrameConverter() { release(); }

FilterChain* FrameConverter::takeChain() {
  FilterChain* chain = m_chain;
  m_chain = nullptr;
  return chain != nullptr ? chain : threadedChains().take(this);
}

void FrameConverter::keepChain(FilterChain* chain) {
  if (chain->threads() > 1)
    threadedChains().keep(this, chain);
  else
    m_chain = chain;
}

GlFault FrameConverter::takeTestFault() {
  GlFault fault = m_testFault;
  m_testFault = GlFault::kNone;
  return fault;
}

void FrameConverter::release() {
  delete takeChain();
  sws_freeContext(m_sws);
  m_sws = nullptr;
  m_swsDstFormat = -1;
  delete m_readBack;
  m_readBack = nullptr;
  delete m_window;
  m_window = nullptr;
  m_nativeWindow = nullptr;
}

bool FrameConverter::describeFrame(const ConvertSource& source, AVFrame* described) {
  const AVCodecContext* codec = source.codec;
  if (codec == nullptr || source.stream == nullptr || codec->width <= 0 || codec->height <= 0) return false;
  // A field order other than progressive may come with interlaced frames.
  const int order = storedEnum(codec->field_order);
  if (order != AV_FIELD_PROGRESSIVE && order != AV_FIELD_UNKNOWN) return false;
  described->width = codec->width;
  described->height = codec->height;
  described->format = storedEnum(codec->pix_fmt);
  described->sample_aspect_ratio = codec->sample_aspect_ratio;
  // The tags as stored: a damaged stream's may be numbers outside the enums.
  copyStoredEnum(described->color_range, codec->color_range);
  copyStoredEnum(described->colorspace, codec->colorspace);
  copyStoredEnum(described->color_primaries, codec->color_primaries);
  copyStoredEnum(described->color_trc, codec->color_trc);
  described->interlaced_frame = 0;
  return true;
}

void FrameConverter::prepare(const ConvertSource& source, const FrameRequest& request) {
  AVFrame described{};
  if (!describeFrame(source, &described)) return;
  if (described.format == AV_PIX_FMT_NV12 && !m_gpuUnavailable) return;  // the GPU branch's
  if (colourPlan(source.stream, &described).path != ColourPath::kPlain) return;
  const int rotation = streamRotation(source.stream);
  const FilterShape shape = FilterChain::shapeOf(source, request, rotation, &described);
  FilterChain* kept = takeChain();
  if (kept != nullptr && kept->shape() == shape) {
    keepChain(kept);
    return;
  }
  FilterChain* chain = new FilterChain(source, request, rotation, &described);
  if (chain->prepare() != 0) {
    delete chain;
    if (kept != nullptr) keepChain(kept);
    return;
  }
  delete kept;  // the frame to come is of the new shape
  keepChain(chain);
}

int FrameConverter::convert(const ConvertSource& source, const FrameRequest& request, AVFrame* frame,
                            VideoFrameInternal& out) {
  if (frame == nullptr) return -1;
  // Both branches read a mirroring matrix as no rotation; said once per request.
  if (streamMirrors(source.stream))
    TLOG(ANDROID_LOG_WARN, kConvertTag, "display matrix is not a rotation, ignored");
  const ColourPlan plan = colourPlan(source.stream, frame);
  if (plan.unmapped)
    TLOG(ANDROID_LOG_WARN, kConvertTag, "colour transfer %d with primaries %d not mapped, converted as SDR",
         plan.tags.transfer, plan.tags.primaries);
  if (frame->format == AV_PIX_FMT_NV12 && !m_gpuUnavailable && plan.path == ColourPath::kPlain) {
    int r = gpuScaleVideoFrame(source, request, frame, out);
    if (r != kGpuFailed) return r;
  }
  const int rotation = streamRotation(source.stream);
  if (FilterChain* kept = takeChain()) {
    if (kept->shape() == FilterChain::shapeOf(source, request, rotation, frame) &&
        kept->runAgain(frame, out) == 0) {
      keepChain(kept);
      return 0;
    }
    delete kept;  // another shape, or a graph that failed: a new one is built
  }
  FilterChain* chain = new FilterChain(source, request, rotation, frame);
  int r = chain->run(out);
  if (r == 0 && chain->reusable()) {
    keepChain(chain);
    return 0;
  }
  const bool mapped = chain->mapsColour();
  delete chain;
  if (r == 0 || !mapped) return r;
  // The colour steps failed (zscale refusing the tags, say): the matrix
  // conversion still gives a picture.
  TLOG(ANDROID_LOG_WARN, kConvertTag, "colour mapping failed, converted as SDR");
  FilterChain plain(source, request, rotation, frame, true);
  return plain.run(out);
}

}  // namespace kvplayer

// VideoThumbnailer: the frame service between the media probe and the stream decoder.
//
// Turns a request record (platform/frame_request.h) for the picture at time t
// scaled to w x h into a packed BGRA image: looks the frame up in the decoder's
// frame queue; on a miss posts a work item to the decoder threads and blocks
// until it is answered (the frame comes back with the item); then has its
// FrameConverter scale the frame (under m_Mutex) and packs it into the image
// with an RgbWriter, the picture's one copy here. The converter's picture is
// kept for the same request again, within the process's frame budget. From the GOP
// estimate it decides whether the decoder may jump to the nearest decodable
// frame or must decode forward to the exact time. Also serves seek-bar and tag
// frames, preview frames drawn onto a window, pre-decoding and snapshot requests.
//
// Threads: requests run on the callers' threads; each waiting request brings
// its own mutex and condition. Do not destroy a thumbnailer while one of its
// frame operations scales on another thread; a request still waiting for the
// decoder wakes with -1. A request waits at most its deadline (the property
// "thumbnailer.frame.timeout_ms", platform/deadline.h), held work of a paused
// source included; then it withdraws its item or waits for the thread that
// serves it to stop, and fails with one log line.
//
// Ownership: owns its StreamDecoder, the FrameConverter that scales and draws
// its frames (GL converters, scaling context, last filter graph) and the queue
// of kept pictures, freed once the decoder is gone. Image records belong to the caller; a
// successful extraction replaces the record's buffer (the previous one is
// released by the writer).
#pragma once

#include <pthread.h>
#include <stdint.h>

#include <atomic>
#include <functional>
#include <list>
#include <string>
#include <vector>

#include "convert/frame_converter.h"
#include "convert/rgb_writer.h"
#include "platform/call_gate.h"
#include "platform/frame_request.h"

struct AVCodecContext;
struct AVFormatContext;
struct AVFrame;

namespace kvplayer {

class Completion;
class StreamDecoder;
struct Fifo;
struct VideoFrameInternal;

enum ThumbnailerLogLevelEnum {
  ThumbnailerLogLevelInfo,
  ThumbnailerLogLevelError,
};

class VideoThumbnailer {
 public:
  VideoThumbnailer();
  ~VideoThumbnailer();
  VideoThumbnailer(const VideoThumbnailer&) = delete;
  VideoThumbnailer& operator=(const VideoThumbnailer&) = delete;

  // 0 opened (also for a source without video), -1 failed.
  int OpenDecoder(const char* path, int videoTrack);
  // Request headers for http(s) sources, handed to the decoder's open.
  void setRequestHeaders(const std::string& headers);
  // Once *flag is set, blocked reads of the source give up (the owner is being destroyed).
  void setAbortFlag(const std::atomic<bool>* flag);

  // Every request comes as one record (platform/frame_request.h), its time
  // already given its default by the retriever; the kind names the entry.
  // Frames above the decoded frame cap are refused once per request: by the
  // retriever for single frames, here for the other kinds.
  // A single frame: an unknown option answers the previous key frame; option 3
  // decodes forward to its frame, the others jump.
  int getFrameAtTime(image_data_struct* image, const FrameRequest& request);
  // The core of every picture request: the cached, decoded or posted frame,
  // scaled into the record's box, exact or jumping as the record says.
  int64_t getOneFrameAtTime(image_data_struct* image, const FrameRequest& request);
  // A seek-bar picture: exact while the strip steps less than a GOP.
  int64_t getSeekBarFrameAtTime(image_data_struct* image, const FrameRequest& request);
  // A tag picture: the nearest decodable frame.
  int64_t getVideoTagFrameAtTime(image_data_struct* image, const FrameRequest& request);
  // The frame at the time drawn onto the window: exact within a GOP of the last preview.
  int64_t showPreviewFrameAtTime(const FrameRequest& request);
  // The frame at the time decoded ahead into the cache; nobody waits for it.
  int setDecoderWork(const FrameRequest& request);
  // The frame at the time decoded into the cache; no file is written.
  int64_t saveSnapshotFrameAtTime(const FrameRequest& request);
  void startDecoder();
  int pauseDecoder();
  int setSurface(void* window);

  AVFormatContext* getCtx();
  AVCodecContext* getCodecCtx();
  int getVideoIndex();
  // True when the source's frames are above the decoded frame cap: every frame
  // request is then refused (-1), while its metadata stays readable.
  // Whether a cached frame answers a jump to `timeUs`: a frame that decodes on its own,
  // shown at or before the time and within a GOP of it (or kept under the time itself).
  bool jumpAnswers(const AVFrame* frame, int64_t timeUs, uint64_t key);
  bool framesTooLarge();

  // Image records; they use no state of the thumbnailer.
  static image_data_struct* CreateImageData();
  static int DestroyImageData(image_data_struct* image);

  void setLogCallback(std::function<void(ThumbnailerLogLevelEnum, const std::string)> cb);
  void TraceMessage(ThumbnailerLogLevelEnum level, const std::string message);

  // Test access.
  StreamDecoder* decoder() { return m_StreamDecoder; }
  int64_t gopSize() { return gopEstimate(); }
  void setGopSizeForTest(int64_t gop) {
    m_GopSize = gop;
    m_GopPending = false;
  }
  int64_t lastPreviewTime() const { return m_LastPreviewTime; }
  // Makes the next copy-out fail as a writer without a target does.
  void failNextCopyOutForTest() { m_FailCopyOutForTest = true; }

 private:
  // Work priorities on the decoder threads.
  static constexpr uint64_t kPriorityPreview = 1;  // preview, snapshot, pre-decoding
  static constexpr uint64_t kPrioritySingle = 2;   // single frames
  // Logs the refusal of `request` and returns true when the frames are too large.
  bool refuseLargeFrames(const char* request);
  // The GOP estimate, measured on first use: the scan reads up to 900 video
  // packets, which a metadata-only client should not pay for. Every operation
  // that posts work asks for it first, so the scan still runs before any work
  // of this decoder uses the demuxer.
  int64_t gopEstimate();
  // Posts a work item and waits until the decoder thread has completed it; -1 when not
  // posted or given up at the request's deadline. With `result`, the request's
  // answer comes back there (caller frees; null when none was found). With
  // `prepare`, the converter sets up for the frame to come while the decoder
  // works on it (FrameConverter::prepare), unless another thread converts.
  int postAndWait(const FrameRequest& request, uint64_t priority, AVFrame** result = nullptr,
                  bool prepare = false);
  // A seek-bar step decoded ahead: posted once a step is answered, for the
  // next time it names; taken (or cancelled) by the next picture request.
  void postAhead(const FrameRequest& request);
  AVFrame* takeAhead(const FrameRequest& request);
  void dropAhead();
  // The earliest likely time of the step after `timeUs` (the same `step` on,
  // less a little slack), -1 when none (past the end).
  int64_t nextStepTime(int64_t timeUs, uint64_t step);
  // Sets the request's later steps' times (FrameRequest::nextUs and on) for a strip going on by `step`.
  void nameLaterSteps(FrameRequest* request, uint64_t step);
  // Frame look-up on the decoder; refused once the thumbnailer is ending.
  int lookupFrame(int64_t timeUs, AVFrame** frame, bool nearest, uint64_t* key = nullptr);
  // Copies a scaled record into the image with an RgbWriter; 0 or -1.
  int copyOut(image_data_struct* image, VideoFrameInternal& record);

  // Small scaled pictures already delivered, so that a repeated request (a
  // seek-bar strip scrubbed again) costs one copy instead of a rescale. The
  // converter's pictures themselves are kept, each the one node of a frame
  // queue of its own within the process's frame budget (decoder/frame_memory.h):
  // the budget counts them and, as a cache's newest frame, takes them for room
  // only once the cache storing has nothing older left, a strip's decoded
  // frames going first. Up to kScaledCacheLimit bytes for this source. The
  // list describes them, guarded by m_Mutex, most recent first.
  struct ScaledPicture {
    Fifo* fifo;         // its queue, holding the picture unless the budget took it
    int64_t bytes;      // the node's size in the budget
    int64_t requestUs;  // the time asked for
    bool exact;         // asked for by an exact (not jump) request
    int option;         // the request's frame option
    int64_t pts;
    int srcWidth, srcHeight;  // the decoded frame
    int boxWidth, boxHeight;  // the request
    int scaleMode;
    int32_t width, height, lineSize, reserved;  // the converter's record of the picture
  };
  using ScaledList = std::list<ScaledPicture>;
  ScaledList::iterator findScaled(const AVFrame* frame, const FrameRequest& request);
  // The picture delivered for the same request: same time and box, and exact
  // when an exact answer is asked for.
  ScaledList::iterator findScaledRequest(const FrameRequest& request);
  // Keeps the converter's picture of `frame` for `request` (taking record.frame).
  void keepScaled(const FrameRequest& request, const AVFrame* frame, VideoFrameInternal& record);
  // The kept picture `it` copied into the image: 0, -1 when the copy failed, 1
  // when there is none (the end, or a picture the budget took).
  int copyScaled(image_data_struct* image, ScaledList::iterator it, const char* what, int64_t value);
  // Forgets a kept picture, its queue leaving the budget.
  void dropScaled(ScaledList::iterator it);

  using RequestScope = CallGate::Scope;

  int32_t m_VideoTrack = -1;
  StreamDecoder* m_StreamDecoder = nullptr;
  // Scales and draws under m_Mutex, with the decoder's contexts as the source.
  FrameConverter m_Converter;
  int64_t m_GopSize = -1;
  bool m_GopPending = false;
  std::atomic<bool> m_Pause{false};
  int64_t m_LastSeekBarTime = 0;
  bool m_SeekBarStepped = false;  // a seek-bar request came before
  int64_t m_DurationUs = 0;       // the source's, 0 unknown
  int64_t m_FrameUs = 0;          // a frame's duration at the stream's average rate, 0 unknown
  // The step decoded ahead, guarded by m_StateMutex: its request and the
  // completion it is posted with (owned here).
  struct Ahead {
    FrameRequest request;
    Completion* completion = nullptr;
  };
  Ahead m_Ahead;
  int64_t m_LastPreviewTime = 0;
  std::atomic<bool> m_End{false};
  bool m_NotVideo = false;
  pthread_mutex_t m_Mutex;
  std::function<void(ThumbnailerLogLevelEnum, const std::string)> m_LogCallback;

  // Guards m_End against posting and look-ups.
  pthread_mutex_t m_StateMutex;
  // Held by every operation that may touch the decoder, so that the destructor
  // waits until every woken request has left before the object goes away.
  CallGate m_Requests;
  bool m_FailCopyOutForTest = false;
  ScaledList m_ScaledCache;
  int64_t m_ScaledCacheBytes = 0;
};

}  // namespace kvplayer

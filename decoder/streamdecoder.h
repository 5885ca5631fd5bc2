// StreamDecoder: demultiplexing and decoding behind one open media source.
//
// streamdecoder.cpp (open, getters, time mapping, GOP estimate),
// streamdecoder_io.cpp (its input), streamdecoder_work.cpp (the work
// protocol of the process's decoder pool, decoder_pool.h, whose lanes decode
// frames for every decoder, hand each request its answer through its
// completion and cache frames per decoder in 100 ms slots of the decoder's
// frame queue, all queues within the process's frame budget, frame_memory.h).
// Converting a decoded frame is not the decoder's: its owner hands the frame
// and convertSource() to a FrameConverter (convert/).
//
// Threads: construction, open, the getters and destruction
// run on the owner's thread (the thumbnailer's caller). setFrameWork and
// getFrame may be called from any thread. The decoder thread reaches a decoder
// only through its work items; the destructor withdraws them before it frees
// anything. The codec context of DecoderState is created and freed only under
// the state's mutex. Every read of the source ends: open within its deadline,
// a work item within its request's (platform/deadline.h), playlists within
// their bounds (see ioOpen).
//
// Ownership: the decoder owns its demuxer and codec contexts, its frame queue
// with every frame in it. getFrame hands the caller its own frame reference,
// which the caller releases with av_frame_free.
#pragma once

#include <pthread.h>
#include <stdint.h>

#include <atomic>
#include <mutex>
#include <string>
#include <vector>

#include "convert/convert_types.h"
#include "decoder/fifo.h"
#include "decoder/frame_work.h"
#include "platform/frame_request.h"

struct AVCodecContext;
struct AVDictionary;
struct AVFormatContext;
struct AVIOContext;
struct AVFrame;
struct AVStream;

namespace kvplayer {

class Completion;

// Test seam: called by setFrameWork, on the posting thread, with every item it queues.
using WorkPostedHook = void (*)(const FrameWork& work, uint64_t priority);
void setWorkPostedHook(WorkPostedHook hook);

class StreamDecoder {
 public:
  StreamDecoder();
  ~StreamDecoder();
  StreamDecoder(const StreamDecoder&) = delete;
  StreamDecoder& operator=(const StreamDecoder&) = delete;

  // --- open and stream selection ---
  // 0 opened, -1 failed, 1 the source has no video stream. `track` is a
  // container stream index, or negative to let the decoder choose.
  int open(const char* path, int track);
  int findPreferedVideoStream(int track);
  // Codec context filled from the stream's parameters (never opened); null on failure.
  AVCodecContext* getVideoCodecContext(AVStream* stream);
  // Request headers for http(s) sources ("Key: Value\r\n" lines), consulted by open.
  void setRequestHeaders(const std::string& headers) { m_requestHeaders = headers; }
  // A flag of the owner that, once set, makes blocked reads of this source give up.
  void setAbortFlag(const std::atomic<bool>* flag) { m_abort = flag; }

  int getWidth();
  int getHeight();
  // True when the chosen video stream's frames are above the decoded frame cap
  // (platform/size_limits.h): its frames are refused, its metadata is not.
  bool framesTooLarge();
  int64_t getDuration();
  int getVideoIndex() { return m_videoStreamIndex; }
  AVFormatContext* getCtx() { return m_pFormatContext; }
  AVCodecContext* getCodecCtx() { return m_pCodecContext; }

  // --- time mapping and GOP estimate ---
  // Stream time stamp -> microseconds from the start (AV_NOPTS_VALUE when unknown).
  int64_t getTime(int64_t ts);
  // The same on a work item's copies of the demuxer context and stream.
  static int64_t getTime(int64_t ts, const FrameWork* work);
  // Microseconds -> stream time stamp for seeking (negative as 0, positive start time added);
  // saturated to +-2^62, so that steps back from it cannot overflow.
  static int64_t toStreamTime(int64_t timeUs, AVFormatContext* ctx, AVStream* stream);
  // Threads a software decoder runs on: the processor count, at most 12.
  static int softwareThreadCount();
  // The same for frames of `frameBytes` each, the decoder holding `held`
  // pictures besides one per thread: as many threads as keep all of them
  // within `budget` bytes; 0 when not even one does.
  static int softwareThreadCount(int64_t frameBytes, int64_t budget, int held);
  // 0 when at least one key-frame interval was measured, else -1; outputs always written.
  int getGopSize(int64_t* minGopSize, int64_t* maxGopSize, int64_t* gopSize);

  // --- work protocol ---
  // Queues a request for the decoder threads (a copy of the record travels in
  // the work item). With `completion`, the thread serving it completes it once
  // done, handing over the request's answer (a new reference; null when no
  // frame was found): a jump's first frame that decodes on its own, option 1 to
  // 3's frame, or the frame shown at the time. Without, the work is fire and
  // forget (its frames fill the cache). 0 queued, -1 not (the caller must not wait).
  int setFrameWork(const FrameRequest& request, uint64_t priority, Completion* completion);
  // 0 and a new reference in *frame when the frame queue holds a frame for the time; else -1.
  // `key`, when given, receives the cache key (time slot) of the frame found.
  int getFrame(uint64_t timeUs, AVFrame** frame, bool nearest, uint64_t* key = nullptr);
  // 0 and a new reference in *frame when the frame queue holds the frame an
  // exact request found shown at exactly this time; else -1.
  int getAnswer(uint64_t timeUs, AVFrame** frame);
  // Whether a decoded frame needs no earlier picture (a key frame, or an intra one).
  static bool decodesAlone(const AVFrame* frame);
  // Pausing holds this decoder's queued work (other decoders' work goes on) and
  // releases its codec; starting (or opening) serves it again.
  void startDecoder();
  void pauseDecoder();
  // For a waiter that gives up: takes its item (the one posted with
  // `completion`) out of the work queue unanswered, if no decoder thread took
  // it yet; 0 withdrawn. On -1 the item is being served (or answered) and will
  // be completed: the waiter waits for that, which comes soon once the
  // request's deadline passed. Static: it touches only the work queue.
  static int withdrawFrameWork(const Completion* completion);

  // The contexts a converter reads (convert/convert_types.h), as they are now:
  // borrowed, valid until the next open or the destructor.
  ConvertSource convertSource() const {
    return ConvertSource{m_pFormatContext, m_pVideoStream, m_pCodecContext};
  }

  uint64_t getDecoderSerial() const { return m_decoderSerial; }
  // True once the destructor started: reads give up, work is dropped.
  bool ending() const {
    return m_pDecoderState == nullptr || m_pDecoderState->life.load() == DecoderLife::kEnding;
  }
  // Test accessors: the frame queue and the state shared with the decoder thread.
  Fifo* frameFifo() { return m_FrameFifo; }
  DecoderState* decoderState() { return m_pDecoderState; }

 private:
  // open without its deadline.
  int openSource(const char* path, int track);
  // Closes the demuxers, the descriptor source and the stream codec context.
  void releaseInput();
  int postItem(WorkKind kind, const FrameRequest& request, uint64_t priority, Completion* completion);
  // Makes the key-frame probe context agree with the main one on the video stream, or closes it.
  void checkProbeContext();

  int32_t m_videoStreamIndex = -1;
  AVStream* m_pVideoStream = nullptr;
  AVFormatContext* m_pFormatContext = nullptr;
  AVFormatContext* m_pFormatContext_Iframe = nullptr;
  AVCodecContext* m_pCodecContext = nullptr;
  Fifo* m_FrameFifo = nullptr;
  DecoderState* m_pDecoderState = nullptr;
  uint64_t m_decoderSerial = 0;
  bool m_attached = false;  // joined the decoder pool (at the first open)
  std::string m_requestHeaders;
  const std::atomic<bool>* m_abort = nullptr;
  // Reading side of a descriptor source ("fd:[...]"), freed after the demuxer closes.
  struct FdSource* m_pFdSource = nullptr;
  // Reading side of an app's reader ("app:[...]", decoder/app_source.h), freed likewise.
  struct AppSource* m_pAppSource = nullptr;
  // Descriptor of a named pipe opened without waiting for a writer; -1 none.
  int m_fifoFd = -1;
  char m_fifoUrl[32] = {0};
  // Reads of this source give up once it is aborted or destroyed, once the
  // deadline of the caller's own reads (open, GOP estimate) or of the item a
  // decoder thread serves passes, and once a playlist bound is reached.
  static int interruptCallback(void* opaque);
  // Every open of the demuxers of a file or http(s) source: playlists opened
  // by a playlist are read whole and counted (boundPlaylist).
  static int ioOpen(AVFormatContext* s, AVIOContext** pb, const char* url, int flags, AVDictionary** options);
  static int ioClose(AVFormatContext* s, AVIOContext* pb);
  // A nested open that turns out to be a playlist: read whole into memory and
  // handed over from there, after its entries that name other playlists are
  // counted against the bounds; 0, or an error with *pb closed.
  int boundPlaylist(AVFormatContext* s, AVIOContext** pb);
  // Marks the source's playlists refused (all its reads then give up); logged once.
  void refusePlaylists(const char* why);
  // The owner's thread's deadline for its reads (monotonic microseconds, 0 none).
  std::atomic<int64_t> m_callerDeadlineUs{0};
  // The demuxer context avformat_open_input is opening now, on the owner's thread.
  std::atomic<AVFormatContext*> m_opening{nullptr};
  std::atomic<bool> m_playlistsRefused{false};
  int (*m_defaultIoOpen)(AVFormatContext*, AVIOContext**, const char*, int, AVDictionary**) = nullptr;
  int (*m_defaultIoClose)(AVFormatContext*, AVIOContext*) = nullptr;
  // Playlist bookkeeping of both demuxer contexts; nested opens come from any thread.
  std::mutex m_playlistMutex;
  int m_playlistEntries = 0;                    // entries naming a playlist, in nested playlists read so far
  int m_nestedMasters = 0;                      // nested playlists with such entries
  std::vector<AVIOContext*> m_memoryPlaylists;  // handed over from memory, freed by ioClose
  // Opens one demuxer context on `url`, allowed the protocols in the list `protocols`.
  int openInput(AVFormatContext** ctx, const char* url, bool customIo, const char* protocols);
};

}  // namespace kvplayer

// StreamDecoder core: construction, open with the choice of the video stream,
// the getters, time mapping, the GOP estimate and destruction.
#include "decoder/streamdecoder.h"

#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/avutil.h>
#include <libavutil/dict.h>
#include <libavutil/log.h>
#include <libavutil/mathematics.h>
}

#include "decoder/app_source.h"
#include "decoder/decoder_pool.h"
#include "decoder/fd_source.h"
#include "decoder/frame_memory.h"
#include "decoder/picture_needs.h"
#include "decoder/streamdecoder_internal.h"
#include "decoder/vp9_header.h"
#include "platform/completion.h"
#include "platform/deadline.h"
#include "platform/size_limits.h"
#include "platform/system_properties.h"
#include "platform/thumbnail_log.h"
#include "platform/url_scheme.h"

namespace kvplayer {

namespace {

constexpr int kMaxVideoStreams = 256;
constexpr int kGopBudget = 900;
constexpr int kMaxGopIntervals = 5;
constexpr int64_t kShortGopUs = 1199999;

// Protocols each kind of source may open, for its own open and for every
// nested one (a playlist's segments, keys and inline data): a file and what a
// local playlist needs; an http(s) URL and what streaming over it needs,
// nothing local; a pipe only itself; a descriptor window nothing at all (it is
// read through our own I/O context, and an empty list matches no protocol).
constexpr char kFileProtocols[] = "file,crypto,data";
constexpr char kNetworkProtocols[] = "http,https,tls,tcp,crypto,data";
constexpr char kPipeProtocols[] = "pipe";
constexpr char kNoProtocols[] = "";

// Stream time stamp -> microseconds from the container start, plus one.
int64_t mapTime(int64_t ts, AVFormatContext* ctx, AVStream* stream) {
  if (ts == AV_NOPTS_VALUE || ctx == nullptr || stream == nullptr) return AV_NOPTS_VALUE;
  int64_t start = ctx->start_time == AV_NOPTS_VALUE ? 0 : ctx->start_time;
  int64_t num = stream->time_base.num;
  int64_t den = stream->time_base.den;
  // A time base is positive; any other cannot map a time (and INT64_MIN / -1 would overflow).
  if (den <= 0 || num <= 0) return AV_NOPTS_VALUE;
  int64_t q = ts / den;
  int64_t r = ts % den;
  // Time stamps of damaged files can be anything: a time that does not fit is unknown.
  int64_t a, b, us, x;
  if (__builtin_mul_overflow(q, num * 1000000, &a) || __builtin_mul_overflow(r, num * 1000000, &b) ||
      __builtin_add_overflow(a, b / den, &us) || __builtin_sub_overflow(us, start, &x) ||
      __builtin_add_overflow(x, 1, &x))
    return AV_NOPTS_VALUE;
  return x > 0 ? x : 0;
}

// Streams whose information is read in full when a file has more: reading it
// opens a decoder per stream (about a megabyte each for H.264), so a file of
// thousands of tiny streams would cost gigabytes.
constexpr unsigned kMaxInfoStreams = 32;

// While alive, the streams of a file with more than kMaxInfoStreams streams
// are hidden from stream information except those the decoder may choose
// (`track`, the first video stream) and the first ones in index order up to the
// cap. A hidden stream is discarded (its packets are not read) and shows as a
// data stream of no codec, so that no decoder or parser is opened for it and
// nothing waits for its parameters; afterwards it has its parameters as the
// headers gave them and its discard setting back. Files with fewer streams are
// not touched.
class InfoStreams {
 public:
  InfoStreams(AVFormatContext* ctx, int track) : m_ctx(ctx) {
    if (ctx->nb_streams <= kMaxInfoStreams) return;
    int firstVideo = -1;
    for (unsigned i = 0; i < ctx->nb_streams && firstVideo < 0; i++) {
      const AVStream* st = ctx->streams[i];
      if (st->codecpar->codec_type == AVMEDIA_TYPE_VIDEO && !(st->disposition & AV_DISPOSITION_ATTACHED_PIC))
        firstVideo = static_cast<int>(i);
    }
    const bool trackAlone =
        track >= 0 && static_cast<unsigned>(track) < ctx->nb_streams && track != firstVideo;
    const unsigned others = kMaxInfoStreams - (firstVideo >= 0 ? 1 : 0) - (trackAlone ? 1 : 0);
    unsigned kept = 0;
    for (unsigned i = 0; i < ctx->nb_streams; i++) {
      const bool chosen = static_cast<int>(i) == track || static_cast<int>(i) == firstVideo;
      if (chosen || kept < others) {
        kept += chosen ? 0 : 1;
        continue;
      }
      AVStream* st = ctx->streams[i];
      AVCodecParameters* saved = avcodec_parameters_alloc();
      if (saved == nullptr || avcodec_parameters_copy(saved, st->codecpar) < 0) {
        avcodec_parameters_free(&saved);
        continue;
      }
      m_hidden.push_back(Hidden{i, saved, st->discard});
      // A data stream of no codec: no parser, no decoder, and nothing to wait for.
      st->codecpar->codec_type = AVMEDIA_TYPE_DATA;
      st->codecpar->codec_id = AV_CODEC_ID_NONE;
      st->discard = AVDISCARD_ALL;
    }
    TLOG(ANDROID_LOG_WARN, kDecoderTag, "%u streams: stream information read for %u of them", ctx->nb_streams,
         ctx->nb_streams - static_cast<unsigned>(m_hidden.size()));
  }
  ~InfoStreams() {
    for (Hidden& h : m_hidden) {
      AVStream* st = m_ctx->streams[h.index];
      avcodec_parameters_copy(st->codecpar, h.saved);
      avcodec_parameters_free(&h.saved);
      st->discard = h.discard;
    }
  }
  InfoStreams(const InfoStreams&) = delete;
  InfoStreams& operator=(const InfoStreams&) = delete;

 private:
  struct Hidden {
    unsigned index;
    AVCodecParameters* saved;  // the stream's parameters as the headers gave them
    AVDiscard discard;
  };
  AVFormatContext* m_ctx;
  std::vector<Hidden> m_hidden;
};

// Stream information with the decoded frame cap on the decoders it opens: a
// frame above the cap is not decoded (its size is still read from the headers);
// in a file with many streams, only for those the decoder may choose and a few more.
//
// An H.264 stream in the MP4 family whose sequence parameter set tells its
// picture format and colour (picture_needs.h) needs no picture decoded: its
// decoder here skips every frame. (The MP4 family's sample table gives the
// timing; the stream information then reads a single packet.)
int findStreamInfo(AVFormatContext* ctx, int track) {
  InfoStreams limit(ctx, track);
  std::vector<AVDictionary*> options(ctx->nb_streams, nullptr);
  const bool mp4 = ctx->iformat != nullptr && strcmp(ctx->iformat->name, "mov,mp4,m4a,3gp,3g2,mj2") == 0;
  for (unsigned i = 0; i < ctx->nb_streams; i++) {
    av_dict_set_int(&options[i], "max_pixels", kMaxFramePixels, 0);
    AVCodecParameters* par = ctx->streams[i]->codecpar;
    // (A stream of no samples leaves its profile and field order to the decoder's open.)
    if (mp4 && par->format < 0 && ctx->streams[i]->discard < AVDISCARD_ALL &&
        ctx->streams[i]->nb_frames > 0 && frameSizeAllowed(par->width, par->height) &&
        applyAvcSequenceHeader(par))
      av_dict_set(&options[i], "skip_frame", "all", 0);
  }
  int ret = avformat_find_stream_info(ctx, options.empty() ? nullptr : options.data());
  for (AVDictionary*& d : options) av_dict_free(&d);
  return ret;
}

// Packets read on the probe context for the first key frames of VP9 streams, at most.
constexpr int kMaxHeaderPackets = 64;
// VP9 streams of this many tile columns or more decode on slice threads.
constexpr int kMinSliceTiles = 4;

// VP9 streams whose container names no pixel format take it (and the profile,
// colour space and range) from their first frame's header, read on the probe
// context: the stream information then decodes nothing (a 1080p key frame
// costs some 70 ms on the one thread it decodes on). A stream whose first
// frame is no key frame, or whose header is not read within the bound, is
// left to the stream information. The tile columns of each stream's key
// frame (0 when unknown) come back.
std::vector<int> vp9FormatsFromProbe(AVFormatContext* probe, AVFormatContext* ctx) {
  std::vector<int> tiles(ctx->nb_streams, 0);
  if (probe == nullptr || probe->nb_streams != ctx->nb_streams) return tiles;
  std::vector<bool> wanted(ctx->nb_streams, false);
  int left = 0;
  for (unsigned i = 0; i < ctx->nb_streams; i++) {
    const AVCodecParameters* p = ctx->streams[i]->codecpar;
    wanted[i] = p->codec_id == AV_CODEC_ID_VP9 && p->format < 0 &&
                probe->streams[i]->codecpar->codec_id == AV_CODEC_ID_VP9;
    left += wanted[i] ? 1 : 0;
  }
  AVPacket* pkt = left > 0 ? av_packet_alloc() : nullptr;
  for (int n = 0; pkt != nullptr && left > 0 && n < kMaxHeaderPackets && av_read_frame(probe, pkt) >= 0;
       n++) {
    const unsigned i = static_cast<unsigned>(pkt->stream_index);
    if (i < wanted.size() && wanted[i]) {
      wanted[i] = false;
      left--;
      Vp9Parameters p;
      if (readVp9KeyFrameHeader(pkt->data, pkt->size, &p)) {
        applyVp9KeyFrameHeader(pkt->data, pkt->size, ctx->streams[i]->codecpar);
        tiles[i] = p.tileColumns;
      }
    }
    av_packet_unref(pkt);
  }
  av_packet_free(&pkt);
  return tiles;
}

// The MP4 family's sample table lists every packet, key frames flagged, in
// decoding order: the key frames among the first `budget` packets come from it
// without reading the file (up to 900 packets: all of a large file), as
// (microseconds after the first packet's decoding time, packets left) pairs.
// Only a table of the whole stream, or of `budget` packets at least, answers
// (a fragmented file lists only the fragments read so far).
// (A type of ours, so that the vector's code stays inside the library.)
struct IndexedKey {
  int64_t us;
  int left;
};
bool indexedKeyFrames(const AVFormatContext* ctx, AVStream* st, int budget, std::vector<IndexedKey>* keys) {
  if (ctx->iformat == nullptr || strcmp(ctx->iformat->name, "mov,mp4,m4a,3gp,3g2,mj2") != 0) return false;
  const int entries = avformat_index_get_entries_count(st);
  if (entries < budget && (st->nb_frames <= 0 || entries < st->nb_frames)) return false;
  const AVIndexEntry* first = avformat_index_get_entry(st, 0);
  if (first == nullptr || st->time_base.num <= 0 || st->time_base.den <= 0) return false;
  for (int i = 0; i < entries && i < budget; i++) {
    const AVIndexEntry* e = avformat_index_get_entry(st, i);
    int64_t d = 0;
    if (e == nullptr || !(e->flags & AVINDEX_KEYFRAME) ||
        __builtin_sub_overflow(e->timestamp, first->timestamp, &d))
      continue;
    const int64_t us = av_rescale_q(d, st->time_base, AVRational{1, 1000000});
    keys->push_back(IndexedKey{us != INT64_MIN ? us : AV_NOPTS_VALUE, budget - 1 - i});
  }
  return true;
}

}  // namespace

AVCodecContext* newVideoCodecContext(AVStream* stream) {
  AVCodecContext* ctx = avcodec_alloc_context3(nullptr);
  if (ctx == nullptr) {
    TLOG(ANDROID_LOG_WARN, kDecoderTag, "getVideoCodecContext avcodec_alloc_context3 failed");
    return nullptr;
  }
  ctx->workaround_bugs = 1;
  ctx->time_base.num = stream->avg_frame_rate.num;
  ctx->time_base.den = stream->avg_frame_rate.den;
  avcodec_parameters_to_context(ctx, stream->codecpar);
  return ctx;
}

StreamDecoder::StreamDecoder() {
  TLOG(ANDROID_LOG_INFO, kDecoderTag, "StreamDecoder");
  char value[PROP_VALUE_MAX] = {0};
  if (__system_property_get("ffmpeg.debug.level", value) > 0 && value[0] != '\0')
    av_log_set_level(atoi(value));
  value[0] = '\0';
  __system_property_get("thumbnailer.debug.level", value);
  if (atoi(value) >= 1) log_level = ANDROID_LOG_DEBUG;

  m_FrameFifo = CreateFifo();
  // getFrame takes its reference while holding the queue's mutex and looks the
  // node up with FindFifoNode, which locks it again: make it recursive.
  pthread_mutex_destroy(&m_FrameFifo->mutex);
  pthread_mutexattr_t attr;
  pthread_mutexattr_init(&attr);
  pthread_mutexattr_settype(&attr, PTHREAD_MUTEX_RECURSIVE);
  pthread_mutex_init(&m_FrameFifo->mutex, &attr);
  pthread_mutexattr_destroy(&attr);
  registerFrameCache(m_FrameFifo);

  m_pDecoderState = new DecoderState;
  pthread_mutex_init(&m_pDecoderState->mutex, nullptr);
  m_decoderSerial = takeDecoderSerial();
}

int StreamDecoder::openInput(AVFormatContext** ctx, const char* url, bool customIo, const char* protocols) {
  AVFormatContext* c = avformat_alloc_context();
  if (c == nullptr) return -1;
  c->interrupt_callback.callback = &StreamDecoder::interruptCallback;
  c->interrupt_callback.opaque = this;
  if (customIo) {
    c->pb = m_pFdSource != nullptr ? fdSourceIo(m_pFdSource) : appSourceIo(m_pAppSource);
    c->flags |= AVFMT_FLAG_CUSTOM_IO;
  } else if (protocols == kFileProtocols || protocols == kNetworkProtocols) {
    // Sources that may be playlists: nested opens pass our bounds.
    m_defaultIoOpen = c->io_open;
    m_defaultIoClose = c->io_close2;
    c->io_open = &StreamDecoder::ioOpen;
    c->io_close2 = &StreamDecoder::ioClose;
  }
  AVDictionary* opts = nullptr;
  // Set on the demuxer context, the list also rules every nested open of its demuxer.
  av_dict_set(&opts, "protocol_whitelist", protocols, 0);
  if (isHttpUrl(url)) {
    if (!m_requestHeaders.empty()) av_dict_set(&opts, "headers", m_requestHeaders.c_str(), 0);
    av_dict_set(&opts, "rw_timeout", "10000000", 0);
    // HLS then opens every playlist and segment through io_open, none on a kept connection.
    av_dict_set(&opts, "http_persistent", "0", 0);
  }
  // On failure avformat_open_input frees the context and nulls it.
  m_opening.store(c);
  int ret = avformat_open_input(&c, url, nullptr, opts ? &opts : nullptr);
  m_opening.store(nullptr);
  av_dict_free(&opts);
  *ctx = c;
  return ret < 0 ? -1 : 0;
}

void StreamDecoder::releaseInput() {
  avcodec_free_context(&m_pCodecContext);
  avformat_close_input(&m_pFormatContext);
  avformat_close_input(&m_pFormatContext_Iframe);
  fdSourceClose(m_pFdSource);
  m_pFdSource = nullptr;
  appSourceClose(m_pAppSource);
  m_pAppSource = nullptr;
  if (m_fifoFd >= 0) ::close(m_fifoFd);
  m_fifoFd = -1;
  m_videoStreamIndex = -1;
  m_pVideoStream = nullptr;
}

int StreamDecoder::open(const char* path, int track) {
  // One deadline for the whole open: demuxers, stream information, key-frame probe.
  int64_t deadline = deadlineFor(kOpenTimeoutProperty);
  m_callerDeadlineUs.store(deadline);
  int r = openSource(path, track);
  m_callerDeadlineUs.store(0);
  if (r < 0 && monotonicUs() >= deadline)
    TLOG(ANDROID_LOG_ERROR, kDecoderTag, "open: gave up after %lld ms (%s)",
         static_cast<long long>(timeoutMs(kOpenTimeoutProperty)), kOpenTimeoutProperty);
  return r;
}

int StreamDecoder::openSource(const char* path, int track) {
  // The probe opens the same decoder again after an open that failed or found
  // no video: release what that open left. A decoder serving a video stream
  // may have work queued on its contexts and is not reopened.
  if (m_pVideoStream != nullptr && m_pCodecContext != nullptr) {
    TLOG(ANDROID_LOG_ERROR, kDecoderTag, "Could not open input file: %s \n", path ? path : "(null)");
    return -1;
  }
  releaseInput();
  {
    // Each open counts its playlists afresh.
    std::lock_guard<std::mutex> lock(m_playlistMutex);
    m_playlistEntries = 0;
    m_nestedMasters = 0;
    m_playlistsRefused.store(false);
  }
  if (!m_attached) m_attached = DecoderPool::process().attach();
  DecoderPool::process().pause(m_pDecoderState, false);
  if (path == nullptr) {
    TLOG(ANDROID_LOG_ERROR, kDecoderTag, "Could not open input file: %s \n", "(null)");
    return -1;
  }

  // The kind of source decides what may be opened for it. "-" is standard
  // input; descriptor text is honoured here (the retriever only passes the
  // text its descriptor setter made); any other scheme but http(s) and file is
  // refused, unless a file of that name exists. Everything else is a file,
  // opened as "file:" so that its name is never read as a protocol.
  const char* url = path;
  const char* protocols = kFileProtocols;
  std::string fileUrl;
  bool stdinSource = strcmp(path, "-") == 0;
  // An app's reader is read like a descriptor window: our I/O context, no protocols.
  bool fd = isFdSourceText(path) || isAppSourceText(path);
  struct stat st;
  if (stdinSource) {
    // Read through a descriptor of our own, non-blocking (reopening the pipe
    // gives its own file flags; standard input's stay as they are): FFmpeg
    // then waits for data in short sleeps that look at the abort flag, so a
    // silent writer cannot keep a destroy waiting. Other kinds read fd 0 as is.
    m_fifoFd = ::open("/proc/self/fd/0", O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (m_fifoFd >= 0 && fstat(m_fifoFd, &st) == 0 && S_ISFIFO(st.st_mode)) {
      snprintf(m_fifoUrl, sizeof m_fifoUrl, "pipe:%d", m_fifoFd);
      url = m_fifoUrl;
    } else {
      if (m_fifoFd >= 0) ::close(m_fifoFd);
      m_fifoFd = -1;
      url = "pipe:";
    }
    protocols = kPipeProtocols;
    m_pDecoderState->mayBlock = true;
  } else if (isHttpUrl(path)) {
    protocols = kNetworkProtocols;
    m_pDecoderState->mayBlock = true;
  } else if (fd) {
    protocols = kNoProtocols;
  } else if (!isFileUrl(path)) {
    if (hasUrlScheme(path) && stat(path, &st) != 0) {
      TLOG(ANDROID_LOG_ERROR, kDecoderTag, "Could not open input file: %s \n", path);
      return -1;
    }
    fileUrl = std::string("file:") + path;
    url = fileUrl.c_str();
  }
  // A named pipe blocks open(2) until a writer appears: open it without
  // waiting and read it as a pipe, so a pipe nobody writes to ends at once.
  // Reads stay non-blocking: a silent writer is waited for in short sleeps
  // that look at the abort flag.
  bool namedPipe = false;
  const char* file = isFileUrl(url) ? url + 5 : nullptr;
  if (file != nullptr && stat(file, &st) == 0 && S_ISFIFO(st.st_mode)) {
    m_fifoFd = ::open(file, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (m_fifoFd < 0) {
      TLOG(ANDROID_LOG_ERROR, kDecoderTag, "Could not open input file: %s \n", path);
      return -1;
    }
    snprintf(m_fifoUrl, sizeof m_fifoUrl, "pipe:%d", m_fifoFd);
    url = m_fifoUrl;
    protocols = kPipeProtocols;
    namedPipe = true;
  }
  bool customIo = false;
  if (fd) {
    if (isAppSourceText(path)) {
      m_pAppSource = appSourceOpen(url, AVIOInterruptCB{&StreamDecoder::interruptCallback, this});
      m_pDecoderState->mayBlock = true;  // an app's reader may be slow
    } else {
      m_pFdSource = fdSourceOpen(url);
    }
    if (m_pFdSource == nullptr && m_pAppSource == nullptr) {
      TLOG(ANDROID_LOG_ERROR, kDecoderTag, "Could not open input file: %s \n", path);
      return -1;
    }
    customIo = true;
  }
  if (openInput(&m_pFormatContext, url, customIo, protocols) != 0) {
    TLOG(ANDROID_LOG_ERROR, kDecoderTag, "Could not open input file: %s \n", path);
    return -1;
  }

  if (fd) {
    TLOG(ANDROID_LOG_ERROR, kDecoderTag, "Could not open input file : %s \n", path);
  } else if (stdinSource || namedPipe) {
    // A second reader of standard input would take bytes away from the main
    // demuxer: no key-frame probing for this source.
  } else if (openInput(&m_pFormatContext_Iframe, url, false, protocols) != 0) {
    m_pFormatContext_Iframe = nullptr;
    TLOG(ANDROID_LOG_ERROR, kDecoderTag, "Could not open input file again : %s \n", path);
  }

  const std::vector<int> vp9Tiles = vp9FormatsFromProbe(m_pFormatContext_Iframe, m_pFormatContext);
  if (strstr(path, "DVBCaptureSource") != nullptr) {
    TLOG(ANDROID_LOG_DEBUG, kDecoderTag, "amthumbnail_decoder_open %s  quickstart !\n", path);
    unsigned n = m_pFormatContext->nb_streams;
    AVDictionary** perStream = static_cast<AVDictionary**>(calloc(n > 0 ? n : 1, sizeof(AVDictionary*)));
    if (perStream == nullptr) return -1;
    av_dict_set(&perStream[0], "quikstart", "1", 0);
    InfoStreams limit(m_pFormatContext, track);
    int ret = avformat_find_stream_info(m_pFormatContext, n > 0 ? perStream : nullptr);
    for (unsigned i = 0; i < (n > 0 ? n : 1); i++) av_dict_free(&perStream[i]);
    free(perStream);
    if (ret < 0) {
      TLOG(ANDROID_LOG_ERROR, kDecoderTag, "Coundn't find stream information !\n");
      TLOG(ANDROID_LOG_ERROR, kDecoderTag, "Could not find stream information");
      return -1;
    }
  } else if (findStreamInfo(m_pFormatContext, track) < 0) {
    TLOG(ANDROID_LOG_ERROR, kDecoderTag, "Could not find stream information");
    return -1;
  }

  m_videoStreamIndex = findPreferedVideoStream(track);
  if (m_videoStreamIndex < 0) {
    TLOG(ANDROID_LOG_ERROR, kDecoderTag, "Could not find video stream");
    return 1;
  }
  m_pVideoStream = m_pFormatContext->streams[m_videoStreamIndex];
  // A VP9 key frame of four tile columns or more decodes several times
  // faster on slice threads, which decode a group of pictures as fast as
  // frame threads do there, on fewer pictures; with fewer tiles frame threads
  // are faster.
  // (Streams that the stream information found while reading came after the probe.)
  const size_t chosen = static_cast<size_t>(m_videoStreamIndex);
  const int tiles = chosen < vp9Tiles.size() ? vp9Tiles[chosen] : 0;
  m_pDecoderState->sliceThreads = tiles >= kMinSliceTiles ? tiles : 0;
  checkProbeContext();
  m_pCodecContext = getVideoCodecContext(m_pVideoStream);
  if (m_pCodecContext == nullptr) {
    TLOG(ANDROID_LOG_ERROR, kDecoderTag, "Could not getVideoCodecContext");
    return -1;
  }
  return 0;
}

// The key-frame probe context is opened without reading stream information.
// Containers that create their streams while reading (FLV, MPEG program
// streams) then have none, or others, at the chosen index: read it there too,
// and do without key-frame probing when the streams still differ.
void StreamDecoder::checkProbeContext() {
  auto matches = [this]() {
    AVFormatContext* c = m_pFormatContext_Iframe;
    if (c == nullptr || static_cast<unsigned>(m_videoStreamIndex) >= c->nb_streams) return false;
    const AVCodecParameters* p = c->streams[m_videoStreamIndex]->codecpar;
    return p->codec_type == AVMEDIA_TYPE_VIDEO && p->codec_id == m_pVideoStream->codecpar->codec_id;
  };
  if (m_pFormatContext_Iframe == nullptr || matches()) return;
  findStreamInfo(m_pFormatContext_Iframe, m_videoStreamIndex);
  if (matches()) return;
  TLOG(ANDROID_LOG_ERROR, kDecoderTag, "key-frame probe streams differ, probing off");
  avformat_close_input(&m_pFormatContext_Iframe);
}

int StreamDecoder::findPreferedVideoStream(int track) {
  if (m_pFormatContext == nullptr || m_pFormatContext->nb_streams == 0) return -1;
  int video[kMaxVideoStreams];
  int n = 0;
  for (unsigned i = 0; i < m_pFormatContext->nb_streams && n < kMaxVideoStreams; i++) {
    // An attached picture (a cover) is a single still, not video: never decoded as frames.
    const AVStream* s = m_pFormatContext->streams[i];
    if (s->codecpar->codec_type == AVMEDIA_TYPE_VIDEO && !(s->disposition & AV_DISPOSITION_ATTACHED_PIC))
      video[n++] = static_cast<int>(i);
  }
  if (n == 0) return -1;
  if (track >= 0) {
    for (int i = 0; i < n; i++) {
      if (video[i] == track) {
        TLOG(ANDROID_LOG_WARN, kDecoderTag, " use videoTrack:%d", track);
        return track;
      }
    }
  }
  TLOG(ANDROID_LOG_WARN, kDecoderTag, "use default videoTrack:%d", video[0]);
  return video[0];
}

AVCodecContext* StreamDecoder::getVideoCodecContext(AVStream* stream) { return newVideoCodecContext(stream); }

int StreamDecoder::getWidth() { return m_pCodecContext ? m_pCodecContext->width : -1; }

int StreamDecoder::getHeight() { return m_pCodecContext ? m_pCodecContext->height : -1; }

bool StreamDecoder::framesTooLarge() {
  if (m_pVideoStream == nullptr || m_pVideoStream->codecpar == nullptr) return false;
  return !frameSizeAllowed(m_pVideoStream->codecpar->width, m_pVideoStream->codecpar->height);
}

int64_t StreamDecoder::getDuration() {
  if (m_pFormatContext == nullptr || m_pFormatContext->duration <= 0) return 0;
  return m_pFormatContext->duration;
}

int64_t StreamDecoder::getTime(int64_t ts) { return mapTime(ts, m_pFormatContext, m_pVideoStream); }

int64_t StreamDecoder::getTime(int64_t ts, const FrameWork* work) {
  if (work == nullptr) return AV_NOPTS_VALUE;
  return mapTime(ts, work->pFormatContext, work->pVideoStream);
}

int64_t StreamDecoder::toStreamTime(int64_t timeUs, AVFormatContext* ctx, AVStream* stream) {
  constexpr int64_t kLimit = INT64_C(1) << 62;
  int64_t t = timeUs < 0 ? 0 : timeUs;
  // Any known start time counts, negative ones too (MPEG-TS time stamps that
  // wrap shortly after the start): microseconds are measured from the start.
  if (ctx != nullptr && ctx->start_time != AV_NOPTS_VALUE && __builtin_add_overflow(t, ctx->start_time, &t))
    t = INT64_MAX;
  if (stream == nullptr || stream->time_base.num <= 0 || stream->time_base.den <= 0) return 0;
  // A time base finer than a microsecond takes late times past 64 bits, where
  // the exact rescale answers INT64_MIN: saturate instead. Rounded to the nearest.
  int64_t q =
      av_rescale_rnd(t, stream->time_base.den, INT64_C(1000000) * stream->time_base.num, AV_ROUND_NEAR_INF);
  if (q == INT64_MIN) return t < 0 ? -kLimit : kLimit;
  if (q > kLimit) return kLimit;
  if (q < -kLimit) return -kLimit;
  return q;
}

int64_t gopMean(const int64_t* intervals, int n) {
  if (n <= 0) return 0;
  // Intervals of damaged files can be huge and their sum overflows 64 bits, and 32-bit
  // targets have no 128-bit integers: sum quotients and remainders by the divisor apart,
  // each part fits, and the result is the truncated quotient of the exact sum.
  int skipLo = -1, skipHi = -1;
  if (n > 3) {
    skipLo = 0;
    skipHi = 0;
    for (int i = 1; i < n; i++) {
      if (intervals[i] < intervals[skipLo]) skipLo = i;
      if (intervals[i] > intervals[skipHi]) skipHi = i;
    }
    if (skipLo == skipHi) skipHi = skipLo == 0 ? 1 : 0;  // all equal: drop two of them
  }
  const int64_t m = n > 3 ? n - 2 : n;
  int64_t q = 0, r = 0;
  for (int i = 0; i < n; i++) {
    if (i == skipLo || i == skipHi) continue;
    q += intervals[i] / m;
    r += intervals[i] % m;
  }
  // sum = q * m + r with |r| < n * m; fold r so that |r| < m, then round toward zero.
  q += r / m;
  r %= m;
  if (q > 0 && r < 0) q--;
  if (q < 0 && r > 0) q++;
  return q;
}

int StreamDecoder::getGopSize(int64_t* minGopSize, int64_t* maxGopSize, int64_t* gopSize) {
  int64_t intervals[kMaxGopIntervals] = {0};
  int n = 0;
  // Reads on the caller's thread: bounded like a frame request.
  m_callerDeadlineUs.store(deadlineFor(kFrameTimeoutProperty));
  bool havePrev = false;
  int64_t prev = 0;
  // A key frame at `t` microseconds, with `budget` packets left to look at.
  auto key = [&](int64_t t, int budget) {
    if (t == AV_NOPTS_VALUE) return;  // a key packet without a usable time measures nothing
    if (havePrev && n < kMaxGopIntervals) {
      intervals[n] = t - prev;
      TLOG(ANDROID_LOG_DEBUG, kDecoderTag, "nFrameCount:%d, nKeyCount:%d, nGopResult[%d]:%lld", budget, 1, n,
           static_cast<long long>(intervals[n]));
      if (intervals[n] <= kShortGopUs)
        TLOG(ANDROID_LOG_DEBUG, kDecoderTag, "gopresult <1.2s:%lld", static_cast<long long>(intervals[n]));
      n++;
    }
    havePrev = true;
    prev = t;
  };
  std::vector<IndexedKey> indexed;
  const bool fromIndex = m_pFormatContext != nullptr && m_videoStreamIndex >= 0 &&
                         indexedKeyFrames(m_pFormatContext, m_pVideoStream, kGopBudget, &indexed);
  for (const IndexedKey& k : indexed) key(k.us, k.left);  // (decoding times: only their intervals count)
  if (m_pFormatContext != nullptr && m_videoStreamIndex >= 0 && !fromIndex) {
    if (av_seek_frame(m_pFormatContext, m_videoStreamIndex, 0, AVSEEK_FLAG_BACKWARD) != 0)
      TLOG(ANDROID_LOG_ERROR, kDecoderTag, "Seeking in video failed");
    AVPacket* pkt = av_packet_alloc();
    int budget = kGopBudget;
    while (pkt != nullptr && !ending() && n < kMaxGopIntervals && budget >= 1) {
      if (av_read_frame(m_pFormatContext, pkt) < 0) break;
      if (pkt->stream_index == m_videoStreamIndex) {
        budget--;
        if (pkt->flags & AV_PKT_FLAG_KEY)
          key(getTime(pkt->pts != AV_NOPTS_VALUE ? pkt->pts : pkt->dts), budget);
      }
      av_packet_unref(pkt);
    }
    av_packet_free(&pkt);
  }

  *minGopSize = *maxGopSize = *gopSize = -1;
  if (n > 0) {
    int64_t lo = intervals[0], hi = intervals[0];
    for (int i = 0; i < n; i++) {
      lo = intervals[i] < lo ? intervals[i] : lo;
      hi = intervals[i] > hi ? intervals[i] : hi;
    }
    *minGopSize = lo;
    *maxGopSize = hi;
    *gopSize = gopMean(intervals, n);
  }
  TLOG(ANDROID_LOG_INFO, kDecoderTag, "nGopIndex:%d, minGopSize:%lld, maxGopSize:%lld, gopSize:%lld", n,
       static_cast<long long>(*minGopSize), static_cast<long long>(*maxGopSize),
       static_cast<long long>(*gopSize));
  if (m_pFormatContext != nullptr && m_videoStreamIndex >= 0 &&
      av_seek_frame(m_pFormatContext, m_videoStreamIndex, 0, AVSEEK_FLAG_BACKWARD) != 0)
    TLOG(ANDROID_LOG_ERROR, kDecoderTag, "Seeking in video failed");
  m_callerDeadlineUs.store(0);
  return n > 0 ? 0 : -1;
}

StreamDecoder::~StreamDecoder() {
  TLOG(ANDROID_LOG_INFO, kDecoderTag, "~StreamDecoder");
  m_pDecoderState->life.store(DecoderLife::kEnding);

  // Withdraw this decoder's work from the decoder threads and wait until they
  // are done with it: the destroy request is served first (priority 0), paused
  // or not, once no thread serves this decoder. Then the decoder leaves the pool.
  if (m_attached) {
    Completion destroyed;
    if (postItem(WorkKind::kDestroy, FrameRequest(), 0, &destroyed) == 0) destroyed.wait();
    DecoderPool::process().detach();
    m_attached = false;
  }

  pthread_mutex_lock(&m_pDecoderState->mutex);
  avcodec_free_context(&m_pDecoderState->m_pVideoCodecContext);
  pthread_mutex_unlock(&m_pDecoderState->mutex);

  releaseInput();

  pthread_mutex_destroy(&m_pDecoderState->mutex);
  delete m_pDecoderState;
  m_pDecoderState = nullptr;
  // Out of the budget first: its frames' buffers then return to the pool.
  unregisterFrameCache(m_FrameFifo);
  DestroyFrameFifo(m_FrameFifo);
  m_FrameFifo = nullptr;
  TLOG(ANDROID_LOG_ERROR, kDecoderTag, "~StreamDecoder ok");
}

}  // namespace kvplayer

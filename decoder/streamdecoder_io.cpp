// The stream decoder's input: opening a demuxer context with its protocols,
// the interrupt callback that ends every blocked read (abort, end, deadlines,
// refused playlists), and the bounds on the playlists nested opens read.
#include <string.h>

#include <string>
#include <vector>

extern "C" {
#include <libavformat/avformat.h>
#include <libavutil/dict.h>
#include <libavutil/mem.h>
}

#include "decoder/streamdecoder.h"
#include "decoder/streamdecoder_internal.h"
#include "platform/deadline.h"
#include "platform/thumbnail_log.h"

namespace kvplayer {

namespace {

// Playlist bounds. A master playlist entry costs the HLS demuxer about 10 kB
// (a playlist record each): a playlist that names itself or fans out without
// end would grow the process by gigabytes within seconds. Nested playlists
// are read whole, up to kMaxPlaylistBytes each; together they may name at most
// kMaxPlaylistEntries playlists, and at most kMaxNestedMasters of them may name
// playlists at all (a master's variants are media playlists). The playlist the
// source itself names is read by the demuxer directly: at most
// kMaxTopPlaylistBytes of it (about 15,000 entries at worst, some 150 MB;
// as a media playlist some 7,000 segments, 4 hours of 2 s ones).
constexpr int64_t kMaxPlaylistBytes = 8 << 20;
constexpr int64_t kMaxTopPlaylistBytes = 512 << 10;
constexpr int kMaxPlaylistEntries = 1024;
constexpr int kMaxNestedMasters = 8;

// A playlist handed to the demuxer from memory.
struct MemoryPlaylist {
  std::string data;
  size_t pos = 0;
};

int readMemoryPlaylist(void* opaque, uint8_t* buf, int size) {
  auto* m = static_cast<MemoryPlaylist*>(opaque);
  size_t left = m->data.size() - m->pos;
  if (left == 0) return AVERROR_EOF;
  size_t n = left < static_cast<size_t>(size) ? left : static_cast<size_t>(size);
  memcpy(buf, m->data.data() + m->pos, n);
  m->pos += n;
  return static_cast<int>(n);
}

int64_t seekMemoryPlaylist(void* opaque, int64_t offset, int whence) {
  auto* m = static_cast<MemoryPlaylist*>(opaque);
  int64_t size = static_cast<int64_t>(m->data.size());
  if (whence == AVSEEK_SIZE) return size;
  whence &= ~AVSEEK_FORCE;
  if (whence != SEEK_SET && whence != SEEK_CUR && whence != SEEK_END) return -1;
  int64_t base = whence == SEEK_CUR ? static_cast<int64_t>(m->pos) : whence == SEEK_END ? size : 0;
  if (offset > size || offset < -size) return -1;
  int64_t to = base + offset;
  if (to < 0 || to > size) return -1;
  m->pos = static_cast<size_t>(to);
  return to;
}

// Entries of a playlist that name another playlist (a variant or a rendition).
int playlistEntries(const std::string& text) {
  int n = 0;
  for (size_t at = 0; at < text.size();) {
    size_t end = text.find('\n', at);
    if (end == std::string::npos) end = text.size();
    const char* line = text.c_str() + at;
    if (strncmp(line, "#EXT-X-STREAM-INF:", 18) == 0 || strncmp(line, "#EXT-X-MEDIA:", 13) == 0) n++;
    at = end + 1;
  }
  return n;
}

}  // namespace

int StreamDecoder::interruptCallback(void* opaque) {
  auto* d = static_cast<StreamDecoder*>(opaque);
  if (d->ending() || (d->m_abort && d->m_abort->load()) || d->m_playlistsRefused.load()) return 1;
  int64_t caller = d->m_callerDeadlineUs.load();
  int64_t work = d->m_pDecoderState != nullptr ? d->m_pDecoderState->deadlineUs.load() : 0;
  if (caller != 0 || work != 0) {
    int64_t now = monotonicUs();
    if ((caller != 0 && now >= caller) || (work != 0 && now >= work)) return 1;
  }
  // The playlist the source names, while the HLS demuxer reads it at open.
  AVFormatContext* c = d->m_opening.load();
  if (c != nullptr && c->iformat != nullptr && c->pb != nullptr && strcmp(c->iformat->name, "hls") == 0 &&
      c->pb->bytes_read > kMaxTopPlaylistBytes) {
    d->refusePlaylists("the playlist is larger than 512 KiB");
    return 1;
  }
  return 0;
}

void StreamDecoder::refusePlaylists(const char* why) {
  if (!m_playlistsRefused.exchange(true)) TLOG(ANDROID_LOG_ERROR, kDecoderTag, "playlist refused: %s", why);
}

int StreamDecoder::ioOpen(AVFormatContext* s, AVIOContext** pb, const char* url, int flags,
                          AVDictionary** options) {
  auto* d = static_cast<StreamDecoder*>(s->interrupt_callback.opaque);
  if (d->m_playlistsRefused.load()) return AVERROR_EXIT;
  int ret = d->m_defaultIoOpen(s, pb, url, flags, options);
  // The source's own open (into s->pb) is the demuxer's to read.
  if (ret < 0 || pb == &s->pb || !(flags & AVIO_FLAG_READ) || (flags & AVIO_FLAG_WRITE)) return ret;
  return d->boundPlaylist(s, pb);
}

int StreamDecoder::ioClose(AVFormatContext* s, AVIOContext* pb) {
  auto* d = static_cast<StreamDecoder*>(s->interrupt_callback.opaque);
  {
    std::lock_guard<std::mutex> lock(d->m_playlistMutex);
    for (size_t i = 0; i < d->m_memoryPlaylists.size(); i++) {
      if (d->m_memoryPlaylists[i] != pb) continue;
      d->m_memoryPlaylists.erase(d->m_memoryPlaylists.begin() + static_cast<long>(i));
      delete static_cast<MemoryPlaylist*>(pb->opaque);
      av_freep(&pb->buffer);
      avio_context_free(&pb);
      return 0;
    }
  }
  return d->m_defaultIoClose(s, pb);
}

int StreamDecoder::boundPlaylist(AVFormatContext* s, AVIOContext** pb) {
  unsigned char head[7];
  int n = avio_read(*pb, head, sizeof head);
  // Back to the start within the buffer (also on streams that cannot seek).
  if (avio_seek(*pb, 0, SEEK_SET) != 0) {
    m_defaultIoClose(s, *pb);
    *pb = nullptr;
    return AVERROR(EIO);
  }
  if (n < static_cast<int>(sizeof head) || memcmp(head, "#EXTM3U", sizeof head) != 0) return 0;
  auto* m = new MemoryPlaylist;
  unsigned char chunk[4096];
  int r;
  while ((r = avio_read(*pb, chunk, sizeof chunk)) > 0 &&
         static_cast<int64_t>(m->data.size()) <= kMaxPlaylistBytes)
    m->data.append(reinterpret_cast<const char*>(chunk), static_cast<size_t>(r));
  bool interrupted = r == AVERROR_EXIT;
  m_defaultIoClose(s, *pb);
  *pb = nullptr;
  const char* why = nullptr;
  int entries = playlistEntries(m->data);
  {
    std::lock_guard<std::mutex> lock(m_playlistMutex);
    m_playlistEntries += entries;
    if (entries > 0) m_nestedMasters++;
    if (static_cast<int64_t>(m->data.size()) > kMaxPlaylistBytes)
      why = "a nested playlist is larger than 8 MiB";
    else if (m_nestedMasters > kMaxNestedMasters)
      why = "more than 8 nested master playlists (a playlist names itself or fans out)";
    else if (m_playlistEntries > kMaxPlaylistEntries)
      why = "nested playlists name more than 1024 playlists";
  }
  if (why != nullptr || interrupted) {
    if (why != nullptr) refusePlaylists(why);
    delete m;
    return why != nullptr ? AVERROR_INVALIDDATA : AVERROR_EXIT;
  }
  constexpr int kBufferSize = 4096;
  auto* buffer = static_cast<unsigned char*>(av_malloc(kBufferSize));
  AVIOContext* io =
      buffer ? avio_alloc_context(buffer, kBufferSize, 0, m, readMemoryPlaylist, nullptr, seekMemoryPlaylist)
             : nullptr;
  if (io == nullptr) {
    av_free(buffer);
    delete m;
    return AVERROR(ENOMEM);
  }
  std::lock_guard<std::mutex> lock(m_playlistMutex);
  m_memoryPlaylists.push_back(io);
  *pb = io;
  return 0;
}

}  // namespace kvplayer

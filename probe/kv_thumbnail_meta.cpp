// KvThumbnailInt: container tags, byte data (the cover picture) and per-track values.
#include <string.h>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/avstring.h>
#include <libavutil/mem.h>
}

#include "probe/kv_thumbnail_int.h"
#include "probe/probe_internal.h"
#include "thumbnailer/video_thumbnailer.h"

namespace kvplayer {

namespace {

// Where QuickTime files from phones keep the recording place (an ISO 6709 text).
const char kQuickTimeLocation[] = "com.apple.quicktime.location.ISO6709";

// Leading bytes of the picture formats a cover comes in.
bool looksLikePicture(const uint8_t* d, int n) {
  auto starts = [&](const char* sig, int len, int at = 0) {
    return n >= at + len && memcmp(d + at, sig, static_cast<size_t>(len)) == 0;
  };
  return starts("\xFF\xD8\xFF", 3) ||                                     // JPEG
         starts("\x89PNG\r\n\x1A\n", 8) ||                                // PNG
         starts("GIF87a", 6) || starts("GIF89a", 6) ||                    // GIF
         starts("BM", 2) ||                                               // BMP
         (starts("RIFF", 4) && starts("WEBP", 4, 8)) ||                   // WebP
         starts("II*\0", 4) || starts("MM\0*", 4) ||                      // TIFF
         starts("\0\0\0\x0CjP  ", 8) || starts("\xFF\x4F\xFF\x51", 4) ||  // JPEG 2000
         (starts("ftyp", 4, 4) && (starts("heic", 4, 8) || starts("heix", 4, 8) || starts("mif1", 4, 8) ||
                                   starts("avif", 4, 8)));  // HEIF, AVIF
}

// The picture names itself the front cover: ID3 and FLAC picture type
// "Cover (front)", or a Matroska attachment named cover.*.
bool namedCover(const AVStream* s) {
  AVDictionaryEntry* c = av_dict_get(s->metadata, "comment", nullptr, 0);
  if (c != nullptr && c->value != nullptr && strcmp(c->value, "Cover (front)") == 0) return true;
  AVDictionaryEntry* f = av_dict_get(s->metadata, "filename", nullptr, 0);
  return f != nullptr && f->value != nullptr && av_strncasecmp(f->value, "cover.", 6) == 0;
}

// Song information an Ogg file keeps in its comment headers, which FFmpeg hands
// out on the stream, not the container (Opus, Vorbis, FLAC in Ogg, Theora).
bool songTag(const char* name) {
  static const char* const kSongTags[] = {"title",      "artist", "album",      "genre",    "album_artist",
                                          "track",      "disc",   "year",       "composer", "tracknumber",
                                          "discnumber", "writer", "compilation"};
  for (const char* t : kSongTags)
    if (av_strcasecmp(name, t) == 0) return true;
  return false;
}

// The tag `name` of an Ogg file's main stream: its video (no cover picture),
// else its first audio stream; null when neither has it or the file is no Ogg.
AVDictionaryEntry* oggStreamTag(AVFormatContext* ctx, int videoIndex, const char* name) {
  if (ctx == nullptr || ctx->iformat == nullptr || ctx->iformat->name == nullptr ||
      strcmp(ctx->iformat->name, "ogg") != 0 || !songTag(name))
    return nullptr;
  int audio = -1;
  for (unsigned i = 0; i < ctx->nb_streams && audio < 0; i++)
    if (ctx->streams[i]->codecpar->codec_type == AVMEDIA_TYPE_AUDIO) audio = static_cast<int>(i);
  for (int index : {probeIsVideo(ctx, videoIndex) ? videoIndex : -1, audio}) {
    AVStream* st = probeStream(ctx, index);
    if (st == nullptr) continue;
    AVDictionaryEntry* e = av_dict_get(st->metadata, name, nullptr, 0);
    if (e != nullptr && e->value != nullptr && e->value[0] != '\0') return e;
  }
  return nullptr;
}

}  // namespace

int KvThumbnailInt::amthumbnail_get_key_metadata(const char* name, const char** value) {
  if (name == nullptr || mFormatCtx == nullptr) return 0;
  AVDictionaryEntry* e = av_dict_get(mFormatCtx->metadata, name, nullptr, 0);
  // An Ogg file's song information is on its main stream.
  if (e == nullptr) e = oggStreamTag(mFormatCtx, mVideoIndex, name);
  // Without a location tag, phones' QuickTime key holds the place.
  if (e == nullptr && strcmp(name, "location") == 0)
    e = av_dict_get(mFormatCtx->metadata, kQuickTimeLocation, nullptr, 0);
  if (e == nullptr) return 0;
  // ISO 6709 locations end with '/'; it is cut off in the dictionary itself.
  if (strncmp(name, "location", 8) == 0 && e->value != nullptr) {
    char* slash = strchr(e->value, '/');
    if (slash != nullptr) *slash = '\0';
  }
  if (value) *value = e->value;
  return 1;
}

int KvThumbnailInt::amthumbnail_get_key_data(const char* name, const void** data, int* size) {
  if (name == nullptr) return 0;
  if (strcmp(name, "cover_pic") == 0) {
    // The cover is an attached picture, whether or not the source also has
    // video: the first one naming itself the front cover, else the first one.
    // Pictures without data or whose bytes are no picture are passed over.
    AVStream* st = nullptr;
    bool named = false;
    for (unsigned i = 0; mFormatCtx != nullptr && i < mFormatCtx->nb_streams && !named; i++) {
      AVStream* s = mFormatCtx->streams[i];
      if (!(s->disposition & AV_DISPOSITION_ATTACHED_PIC)) continue;
      if (s->attached_pic.data == nullptr || s->attached_pic.size <= 0) {
        LOGE("attached picture of stream %u has no data, skipped \n", i);
        continue;
      }
      if (!looksLikePicture(s->attached_pic.data, s->attached_pic.size)) {
        LOGE("attached picture of stream %u (%d bytes) is no picture, skipped \n", i, s->attached_pic.size);
        continue;
      }
      named = namedCover(s);
      if (st == nullptr || named) st = s;
    }
    if (st == nullptr) return 0;
    if (data) *data = st->attached_pic.data;
    if (size) *size = st->attached_pic.size;
    LOGV("we find one cover pic size is %d \n", st->attached_pic.size);
    return 1;
  }
  if (mFormatCtx == nullptr || mFormatCtx->metadata == nullptr) return 0;
  return av_dict_get(mFormatCtx->metadata, name, nullptr, AV_DICT_IGNORE_SUFFIX) != nullptr ? 1 : 0;
}

int KvThumbnailInt::amthumbnail_get_track_metadata(int track, int key, char** out) {
  if (mThumbnailer != nullptr) {
    if (mFormatCtx == nullptr) mFormatCtx = mThumbnailer->getCtx();
    if (mCodecCtx == nullptr) mCodecCtx = mThumbnailer->getCodecCtx();
  }
  if (out == nullptr) return 0;
  // A track outside the source's streams has no values.
  AVStream* st = probeStream(mFormatCtx, track);
  if (st == nullptr || st->codecpar == nullptr) return 0;
  const AVCodecParameters* p = st->codecpar;
  switch (key) {
    case 7: {
      AVDictionaryEntry* e = av_dict_get(st->metadata, "title", nullptr, 0);
      if (e != nullptr && e->value != nullptr) *out = av_strdup(e->value);
      break;
    }
    case 18:
      *out = av_asprintf("%d", p->width);
      break;
    case 19:
      *out = av_asprintf("%d", p->height);
      break;
    case 20:
      *out = av_asprintf("%lld", static_cast<long long>(p->bit_rate));
      break;
    case 50: {
      // The video's rate, asked of any track but a cover picture; none when unknown.
      if (p->codec_type == AVMEDIA_TYPE_VIDEO && !probeIsVideo(mFormatCtx, track)) break;
      const float fps = probeVideoFps(mFormatCtx, mVideoIndex);
      if (fps > 0.0f) *out = av_asprintf("%4.2f", static_cast<double>(fps));
      break;
    }
    case 100:
      *out = av_asprintf("%d", p->sample_rate);
      break;
    case 101:
      *out = av_asprintf("%d", p->ch_layout.nb_channels);
      break;
    case 102: {
      // The stream's language tag as the container has it (ISO 639-2 in most).
      AVDictionaryEntry* e = av_dict_get(st->metadata, "language", nullptr, 0);
      if (e != nullptr && e->value != nullptr && e->value[0] != '\0') *out = av_strdup(e->value);
      break;
    }
    case 103:
      // A stream of no codec FFmpeg knows (an Ogg skeleton) has no codec name.
      if (p->codec_id != AV_CODEC_ID_NONE) *out = av_asprintf("%s", avcodec_get_name(p->codec_id));
      break;
    case 104: {
      const char* name = get_profile_name(p->codec_id, p->profile);
      LOGV("to get profile name: [%d:%s]\n", p->profile, name != nullptr ? name : "(null)");
      // A known profile without a name (VP8's) is its number, as ffprobe prints it.
      if (name != nullptr)
        *out = av_asprintf("%s", name);
      else if (p->profile != FF_PROFILE_UNKNOWN)
        *out = av_asprintf("%d", p->profile);
      break;
    }
    default:
      break;
  }
  return 0;
}

}  // namespace kvplayer

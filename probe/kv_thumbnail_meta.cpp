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

int KvThumbnailInt::amthumbnail_get_key_metadata(const char* name, const char** value) {
  if (name == nullptr || mFormatCtx == nullptr || mFormatCtx->metadata == nullptr) return 0;
  AVDictionaryEntry* e = av_dict_get(mFormatCtx->metadata, name, nullptr, 0);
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
    // The cover is the first attached picture that holds data, whether or not
    // the source also has video.
    AVStream* st = nullptr;
    for (unsigned i = 0; mFormatCtx != nullptr && i < mFormatCtx->nb_streams && st == nullptr; i++) {
      AVStream* s = mFormatCtx->streams[i];
      if ((s->disposition & AV_DISPOSITION_ATTACHED_PIC) && s->attached_pic.data != nullptr &&
          s->attached_pic.size > 0)
        st = s;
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
    case 50:
      *out = av_asprintf("%4.2f", static_cast<double>(probeVideoFps(mFormatCtx, mVideoIndex)));
      break;
    case 100:
      *out = av_asprintf("%d", p->sample_rate);
      break;
    case 101:
      *out = av_asprintf("%d", p->ch_layout.nb_channels);
      break;
    case 103:
      *out = av_asprintf("%s", avcodec_get_name(p->codec_id));
      break;
    case 104: {
      const char* name = get_profile_name(p->codec_id, p->profile);
      LOGV("to get profile name: [%d:%s]\n", p->profile, name != nullptr ? name : "(null)");
      // Without a name there is no text.
      if (name != nullptr) *out = av_asprintf("%s", name);
      break;
    }
    default:
      break;
  }
  return 0;
}

}  // namespace kvplayer

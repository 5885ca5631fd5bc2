// KvPlayerMetadataRetriever: lifecycle, data sources, track and frame
// parameters, and the lazy open of the probe.
#include "retriever/kv_player_metadata_retriever.h"

#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include "decoder/fd_source.h"
#include "platform/deadline.h"
#include "platform/url_scheme.h"
#include "probe/kv_thumbnail_int.h"
#include "retriever/retriever_log.h"

namespace kvplayer {

namespace {

constexpr size_t kFdTextSize = 128;

bool hasLineBreak(const char* s) { return s != nullptr && strpbrk(s, "\r\n") != nullptr; }

// "Key: Value\r\n" per header; false when a key or value could inject further lines.
bool buildHeaderLines(const void* headers, std::string* out) {
  out->clear();
  if (headers == nullptr) return true;
  const auto* kv = static_cast<const android::KeyedVector<android::String8, android::String8>*>(headers);
  for (size_t i = 0; i < kv->size(); i++) {
    const char* key = kv->keyAt(i).c_str();
    const char* value = kv->valueAt(i).c_str();
    if (hasLineBreak(key) || hasLineBreak(value)) {
      out->clear();
      return false;
    }
    out->append(key).append(": ").append(value).append("\r\n");
  }
  return true;
}

// The text to open for a source given as a path or URL, in a new heap copy:
// http(s) URLs, "file:" URLs, "-" and paths as they are. Any other scheme
// (descriptor text, "pipe:", "concat:", "tcp://"...) is refused (-1), unless a
// file of that name exists, which is then named as "file:" so that the
// decoder reads it as the file. 0, -1 or -12.
int sourceCopy(const char* url, char** out) {
  *out = nullptr;
  const char* prefix = "";
  if (!isHttpUrl(url) && !isFileUrl(url) && hasUrlScheme(url)) {
    struct stat st;
    if (stat(url, &st) != 0) return -1;
    prefix = "file:";
  }
  size_t p = strlen(prefix), n = strlen(url) + 1;
  char* copy = static_cast<char*>(malloc(p + n));
  if (copy == nullptr) return -12;
  memcpy(copy, prefix, p);
  memcpy(copy + p, url, n);
  *out = copy;
  return 0;
}

void freeAlbumArt(AlbumArt*& art) {
  if (art == nullptr) return;
  delete[] art->mData;
  delete art;
  art = nullptr;
}

}  // namespace

KvPlayerMetadataRetriever::KvPlayerMetadataRetriever() {
  KVR_LOGE("KvPlayerMetadataRetriever() enter ");
  mThumbnail = new KvThumbnailInt();
  mThumbnail->amthumbnail_set_abort_flag(&mAbort);
  pthread_mutex_init(&mLock, nullptr);
}

KvPlayerMetadataRetriever::~KvPlayerMetadataRetriever() {
  KVR_LOGV("~KvPlayerMetadataRetriever()");
  // A call still running on another thread (a stalled network open, say) is
  // told to give up and waited for before anything it uses is freed.
  mAbort.store(true);
  mCalls.close();
  freeAlbumArt(mAlbumArt);
  pthread_mutex_lock(&mLock);
  delete mThumbnail;
  mThumbnail = nullptr;
  pthread_mutex_unlock(&mLock);
  if (mAppSource) appSourceUnregister(mDataSource);
  free(mDataSource);
  mDataSource = nullptr;
  if (mFd >= 0) close(mFd);
  mFd = -1;
  pthread_mutex_destroy(&mLock);
}

void KvPlayerMetadataRetriever::abort() {
  mAbort.store(true);
  pthread_mutex_lock(&mLock);
  if (mOpened && mThumbnail != nullptr) mThumbnail->amthumbnail_start_decoder();
  pthread_mutex_unlock(&mLock);
}

// Drops an earlier source before a new one is stored: its text, its duplicated
// descriptor, its metadata and cover picture, and an open probe, so the next
// request opens and describes the new source.
void KvPlayerMetadataRetriever::replaceSource(char* text, int fd) {
  mFrameTimes.clear();
  mFrameTimesTrack = -2;
  if (mDataSource != nullptr) {
    mMetadataParsed = false;
    mMetadata.clear();
    freeAlbumArt(mAlbumArt);
    pthread_mutex_lock(&mLock);
    if (mOpened && mThumbnail != nullptr) {
      mThumbnail->amthumbnail_decoder_close();
    }
    mOpened = false;
    pthread_mutex_unlock(&mLock);
    if (mAppSource) appSourceUnregister(mDataSource);
    free(mDataSource);
  }
  if (mFd >= 0) close(mFd);
  mDataSource = text;
  mFd = fd;
  mAppSource = false;
}

int KvPlayerMetadataRetriever::setDataSource(const AppReader& reader) {
  const CallScope call(mCalls);
  KVR_LOGV("setDataSource(MediaDataSource)");
  std::string text = appSourceRegister(reader);
  if (text.empty()) {
    if (reader.release != nullptr) reader.release(reader.opaque);
    KVR_LOGE("setDataSource: the app's reader is refused");
    return -1;
  }
  char* copy = strdup(text.c_str());
  if (copy == nullptr) {
    appSourceUnregister(text.c_str());
    return -12;
  }
  replaceSource(copy, -1);
  mAppSource = true;
  mHeaders.clear();
  return 0;
}

int KvPlayerMetadataRetriever::setDataSource(const char* url, const void* headers) {
  const CallScope call(mCalls);
  const CallDeadline deadline(kOpenTimeoutProperty);
  KVR_LOGV("setDataSource(%s)", url ? url : "(null)");
  mMetadataParsed = false;
  mMetadata.clear();
  freeAlbumArt(mAlbumArt);
  if (url == nullptr) return -1;

  std::string lines;
  if (isHttpUrl(url) && !buildHeaderLines(headers, &lines)) {
    KVR_LOGE("setDataSource: header with a line break refused");
    return -1;
  }
  char* copy = nullptr;
  int ret = sourceCopy(url, &copy);
  if (ret == -1) KVR_LOGE("setDataSource: source scheme refused, only paths and http(s) URLs open");
  if (ret != 0) return ret;
  replaceSource(copy, -1);
  mHeaders = lines;
  return 0;
}

// Stores the descriptor text of a duplicate of `fd`; 0, -1 or -12.
int KvPlayerMetadataRetriever::setFdSource(int fd, int64_t offset, int64_t length) {
  if (fd < 0 || offset < 0) return -1;
  char* text = static_cast<char*>(malloc(kFdTextSize));
  if (text == nullptr) return -12;
  // Close-on-exec: a child process started by the host does not inherit it.
  int dupFd = fcntl(fd, F_DUPFD_CLOEXEC, 0);
  if (dupFd < 0) {
    free(text);
    return -1;
  }
  snprintf(text, kFdTextSize, "fd:[%d:%d]:[%lld:%lld]:[%lld:%lld]", dupFd, ~dupFd, (long long)offset,
           (long long)~offset, (long long)length, (long long)~length);
  replaceSource(text, dupFd);
  mHeaders.clear();
  return 0;
}

int KvPlayerMetadataRetriever::setDataSource(int fd, int64_t offset, int64_t length) {
  const CallScope call(mCalls);
  const CallDeadline deadline(kOpenTimeoutProperty);
  KVR_LOGV("setDataSource(%d, %lld, %lld)", fd, (long long)offset, (long long)length);
  mMetadataParsed = false;
  mMetadata.clear();
  return setFdSource(fd, offset, length);
}

int KvPlayerMetadataRetriever::setdatasource(const char* path, int fd, int64_t offset, int64_t length) {
  const CallScope call(mCalls);
  const CallDeadline deadline(kOpenTimeoutProperty);
  if (path == nullptr) return setFdSource(fd, offset, length);
  char* copy = nullptr;
  int ret = sourceCopy(path, &copy);
  if (ret != 0) return ret;
  replaceSource(copy, -1);
  mHeaders.clear();
  return 0;
}

int KvPlayerMetadataRetriever::setFrameParam(int /*mode*/, int format) {
  const CallScope call(mCalls);
  mSeekMode = METADATA_SEEK_TYPE_EXACT;
  mFormat = format;
  return 0;
}

int KvPlayerMetadataRetriever::setVideoTrack(int track) {
  const CallScope call(mCalls);
  KVR_LOGV("setVideoTrack: track:%d", track);
  mVideoTrack = track;
  return 0;
}

int KvPlayerMetadataRetriever::getVideoTrack() {
  const CallScope call(mCalls);
  KVR_LOGV("getVideoTrack");
  KVR_RETURN_IF(mThumbnail == nullptr, -1, "Client is not crated !\n");
  int index = -1;
  mThumbnail->amthumbnail_get_video_index(&index);
  return index;
}

// Descriptor text is opened only while this retriever holds the duplicate its
// descriptor setter made; a path or URL never reaches the probe as descriptor text.
bool KvPlayerMetadataRetriever::sourceTrusted() const {
  if (mDataSource == nullptr) return false;
  if (isAppSourceText(mDataSource)) return mAppSource;
  return mFd >= 0 || !isFdSourceText(mDataSource);
}

// Opens the probe for mDataSource unless it is open; with `checkTrack`, reopens
// it when a requested video track differs from the one in use.
bool KvPlayerMetadataRetriever::OpenVideo(bool checkTrack) {
  pthread_mutex_lock(&mLock);
  if (!mOpened) {
    mThumbnail->amthumbnail_set_headers(mHeaders);
    if (!sourceTrusted() || mThumbnail->amthumbnail_decoder_open(mDataSource, false, mVideoTrack) != 0) {
      KVR_LOGE("Thumbnail decode init failed!\n");
      pthread_mutex_unlock(&mLock);
      return false;
    }
    mThumbnail->amthumbnail_set_format(mFormat);
    mOpened = true;
    mOpenedTrack = mVideoTrack;
  }
  if (checkTrack) {
    int current = -1;
    mThumbnail->amthumbnail_get_video_index(&current);
    // Only a track changed since the last open reopens: a track that cannot be
    // the video (an audio track, say) keeps the decoder's choice from then on.
    if (mVideoTrack != current && mVideoTrack >= 0 && current >= 0 && mVideoTrack != mOpenedTrack) {
      KVR_LOGV("getFrameAtTime: videoTrack changed, restart thumbnail!");
      mThumbnail->amthumbnail_decoder_close();
      mThumbnail->amthumbnail_set_headers(mHeaders);
      if (mThumbnail->amthumbnail_decoder_open(mDataSource, false, mVideoTrack) != 0) {
        mOpened = false;
        KVR_LOGE("Thumbnail decode init failed!");
        pthread_mutex_unlock(&mLock);
        return false;
      }
      mThumbnail->amthumbnail_set_format(mFormat);
      mOpened = true;
      mOpenedTrack = mVideoTrack;
    }
  }
  pthread_mutex_unlock(&mLock);
  return true;
}

}  // namespace kvplayer

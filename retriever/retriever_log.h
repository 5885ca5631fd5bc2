// Logging of the retriever's own files: the Android log with the retriever's tag.
// Internal to retriever/.
#pragma once

#include <android/log.h>

#define KVR_LOGV(...) __android_log_print(ANDROID_LOG_VERBOSE, "KvPlayerMetadataRetriever", __VA_ARGS__)
#define KVR_LOGE(...) __android_log_print(ANDROID_LOG_ERROR, "KvPlayerMetadataRetriever", __VA_ARGS__)

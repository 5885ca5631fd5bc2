// Logging of the retriever's own files: the Android log with the retriever's tag,
// and the guard of the entry points' checks. Internal to retriever/.
#pragma once

#include <android/log.h>

#include "platform/guard.h"

#define KVR_LOGV(...) __android_log_print(ANDROID_LOG_VERBOSE, "KvPlayerMetadataRetriever", __VA_ARGS__)
#define KVR_LOGE(...) __android_log_print(ANDROID_LOG_ERROR, "KvPlayerMetadataRetriever", __VA_ARGS__)

// When `failed` holds, logs the format and arguments that follow at the error
// (KVR_RETURN_IF) or verbose (KVR_RETURN_IF_V) priority and returns `ret` from
// the calling function.
#define KVR_RETURN_IF(failed, ret, ...) RP_RETURN_IF(failed, ret, KVR_LOGE(__VA_ARGS__))
#define KVR_RETURN_IF_V(failed, ret, ...) RP_RETURN_IF(failed, ret, KVR_LOGV(__VA_ARGS__))

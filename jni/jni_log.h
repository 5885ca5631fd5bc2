// Logging of the binding's files: the Android log under the including file's
// own tag (a `kTag` it defines before using these), and the guard of the
// natives' entry checks. Internal to jni/.
#pragma once

#include <android/log.h>

#include "platform/guard.h"

#define JNILOGV(...) __android_log_print(ANDROID_LOG_VERBOSE, kTag, __VA_ARGS__)
#define JNILOGI(...) __android_log_print(ANDROID_LOG_INFO, kTag, __VA_ARGS__)
#define JNILOGE(...) __android_log_print(ANDROID_LOG_ERROR, kTag, __VA_ARGS__)

// When `failed` holds, logs the format and arguments that follow at the error
// (JNI_RETURN_IF) or verbose (JNI_RETURN_IF_V) priority and returns `ret`.
#define JNI_RETURN_IF(failed, ret, ...) RP_RETURN_IF(failed, ret, JNILOGE(__VA_ARGS__))
#define JNI_RETURN_IF_V(failed, ret, ...) RP_RETURN_IF(failed, ret, JNILOGV(__VA_ARGS__))

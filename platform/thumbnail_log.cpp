/*
 * Forwards formatted messages to the Android log; callers compare log_level themselves, since the
 * function never reads it.
 */
#include "platform/thumbnail_log.h"

#include <android/log.h>

#include <cstdarg>

extern "C" {

int log_level = 3;

void thumbnail_log(int enabled, int priority, const char* tag, const char* format, ...) {
  if (enabled != 1) return;
  va_list ap;
  va_start(ap, format);
  __android_log_vprint(priority, tag, format, ap);
  va_end(ap);
}

}  // extern "C"

// The engine's logging function, in the lowest layer so that every layer may log.
//
// The frame service, the decoder, the queues and the GL converter log through
// thumbnail_log, passing as `enabled` the truth of log_level <= priority.
// Priorities are Android's (2 verbose ... 6 error). Thread-safe.
#pragma once

#include <android/log.h>

#include "platform/export.h"

extern "C" {
// Global threshold, initially 3 (debug). Exported data.
RP_EXPORT extern int log_level;

// Writes the formatted message to the Android log when `enabled` equals 1.
RP_EXPORT void thumbnail_log(int enabled, int priority, const char* tag, const char* format, ...)
    __attribute__((format(printf, 4, 5)));
}

// Call-site helper: gates by log_level as every caller must.
#define TLOG(priority, tag, ...) thumbnail_log(log_level <= (priority), (priority), (tag), __VA_ARGS__)

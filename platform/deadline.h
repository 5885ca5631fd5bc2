// Deadlines: the monotonic clock, and how long opening a source and one frame
// request may take.
//
// Both waits are read from system properties at each use, in milliseconds
// (a positive whole number; anything else keeps the default of 15 s, which
// real networks meet): "thumbnailer.open.timeout_ms" bounds one open of a
// source, stream information included; "thumbnailer.frame.timeout_ms" bounds
// one frame request, its wait in the work queue included. Thread-safe: pure
// functions of the clock and the properties.
#pragma once

#include <stdint.h>
#include <stdlib.h>
#include <time.h>

#include "platform/system_properties.h"

namespace kvplayer {

constexpr char kOpenTimeoutProperty[] = "thumbnailer.open.timeout_ms";
constexpr char kFrameTimeoutProperty[] = "thumbnailer.frame.timeout_ms";
constexpr int64_t kDefaultTimeoutMs = 15000;
constexpr int64_t kMaxTimeoutMs = 86400000;  // a day: larger values are taken as this

// Microseconds on the monotonic clock (CLOCK_MONOTONIC, as pthread waits use it).
inline int64_t monotonicUs() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<int64_t>(ts.tv_sec) * 1000000 + ts.tv_nsec / 1000;
}

// The wait named by property `name`, in milliseconds.
inline int64_t timeoutMs(const char* name) {
  char value[PROP_VALUE_MAX] = {0};
  if (__system_property_get(name, value) <= 0) return kDefaultTimeoutMs;
  char* end = nullptr;
  long long ms = strtoll(value, &end, 10);
  if (end == value || *end != '\0' || ms <= 0) return kDefaultTimeoutMs;
  return ms > kMaxTimeoutMs ? kMaxTimeoutMs : ms;
}

// The monotonic time (microseconds) at which the wait named by `name`, starting now, ends.
inline int64_t deadlineFor(const char* name) { return monotonicUs() + timeoutMs(name) * 1000; }

}  // namespace kvplayer

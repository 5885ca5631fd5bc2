// Deadlines: the monotonic clock, and how long opening a source and one frame
// request may take.
//
// Both waits are read from system properties at each use, in milliseconds
// (a positive whole number; anything else keeps the default of 15 s, which
// real networks meet): "thumbnailer.open.timeout_ms" bounds one open of a
// source, stream information included; "thumbnailer.frame.timeout_ms" bounds
// one frame request, its wait in the work queue included. Thread-safe: pure
// functions of the clock and the properties.
//
// One public call has one deadline: a CallDeadline set at the call's start
// (on the caller's thread, for the scope's lifetime) bounds every wait the call
// starts on that thread, so an open, a GOP scan and a frame request inside one
// call end by it together; deadlineFor gives the earlier of the two. Nested
// scopes keep the earliest deadline.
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

// The deadline of the call running on this thread; 0 when none.
inline int64_t& callDeadlineUs() {
  static thread_local int64_t deadline = 0;
  return deadline;
}

// The monotonic time (microseconds) at which the wait named by `name`, starting
// now, ends: at the latest the deadline of the call it is part of.
inline int64_t deadlineFor(const char* name) {
  int64_t own = monotonicUs() + timeoutMs(name) * 1000;
  int64_t call = callDeadlineUs();
  return call != 0 && call < own ? call : own;
}

// Sets the deadline of the call running on this thread (the wait named by
// `name`, from now) for its lifetime, unless an enclosing call's comes first.
class CallDeadline {
 public:
  explicit CallDeadline(const char* name) : saved_(callDeadlineUs()) { callDeadlineUs() = deadlineFor(name); }
  ~CallDeadline() { callDeadlineUs() = saved_; }
  CallDeadline(const CallDeadline&) = delete;
  CallDeadline& operator=(const CallDeadline&) = delete;

 private:
  int64_t saved_;
};

}  // namespace kvplayer

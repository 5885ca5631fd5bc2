// String8 for the NDK build: the part of libutils' android::String8 this library
// uses (construction from text, printf-style format, c_str, ordering), since
// libutils is a platform library the NDK does not offer. The desktop build
// uses libutils itself. A value type; not thread-safe on one object.
#pragma once

#include <stdarg.h>
#include <stdio.h>

#include <string>

namespace android {

class String8 {
 public:
  String8() = default;
  String8(const char* text) : s_(text != nullptr ? text : "") {}  // NOLINT: implicit, as libutils
  String8(const char* text, size_t length)
      : s_(text != nullptr ? std::string(text, length) : std::string()) {}

  static String8 format(const char* fmt, ...) __attribute__((format(printf, 1, 2))) {
    va_list ap;
    va_start(ap, fmt);
    String8 out = formatV(fmt, ap);
    va_end(ap);
    return out;
  }
  static String8 formatV(const char* fmt, va_list ap) {
    va_list copy;
    va_copy(copy, ap);
    int n = vsnprintf(nullptr, 0, fmt, copy);
    va_end(copy);
    String8 out;
    if (n > 0) {
      out.s_.resize(static_cast<size_t>(n) + 1);
      vsnprintf(&out.s_[0], out.s_.size(), fmt, ap);
      out.s_.resize(static_cast<size_t>(n));
    }
    return out;
  }

  const char* c_str() const { return s_.c_str(); }
  const char* string() const { return s_.c_str(); }
  size_t length() const { return s_.size(); }
  size_t size() const { return s_.size(); }
  bool empty() const { return s_.empty(); }
  bool isEmpty() const { return s_.empty(); }

  int compare(const String8& o) const { return s_.compare(o.s_); }
  bool operator<(const String8& o) const { return s_ < o.s_; }
  bool operator==(const String8& o) const { return s_ == o.s_; }
  bool operator!=(const String8& o) const { return s_ != o.s_; }

 private:
  std::string s_;
};

}  // namespace android

// System properties for the engine.
//
// Android keeps system properties in a shared area; this desktop layer answers
// each property from the process environment variable of the same name, so
// tests and users set "ro.build.version.sdk", "ffmpeg.debug.level" and
// "thumbnailer.debug.level" with setenv or env(1). Thread-safe as getenv is.
//
// On Android (__ANDROID__) the properties are the system's: bionic's own function.
#pragma once

#if defined(__ANDROID__)
#include <sys/system_properties.h>
#else
#define PROP_VALUE_MAX 92

extern "C" {
// Copies the value of `name` (at most PROP_VALUE_MAX - 1 bytes, NUL-terminated)
// into `value` and returns its length; a missing property gives "" and 0.
int __system_property_get(const char* name, char* value);
}
#endif

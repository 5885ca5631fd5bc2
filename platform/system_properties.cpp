// The desktop layer: properties from the environment. Android has bionic's.
#include "platform/system_properties.h"

#if !defined(__ANDROID__)

#include <cstdlib>
#include <cstring>

extern "C" int __system_property_get(const char* name, char* value) {
  if (value == nullptr) return 0;
  value[0] = '\0';
  if (name == nullptr) return 0;
  const char* v = getenv(name);
  if (v == nullptr) return 0;
  size_t n = strnlen(v, PROP_VALUE_MAX - 1);
  memcpy(value, v, n);
  value[n] = '\0';
  return static_cast<int>(n);
}

#endif  // !__ANDROID__

// RP_RETURN_IF: the guard at the top of an entry point. When `failed` holds,
// runs the log statement `log` and returns `ret` (empty in a void function)
// from the calling function; each layer wraps it with its own log macro.
#pragma once

#define RP_RETURN_IF(failed, ret, log) \
  do {                                 \
    if (failed) {                      \
      log;                             \
      return ret;                      \
    }                                  \
  } while (0)

// RP_EXPORT marks a name the shared library exports. Everything else is built
// with hidden visibility, so an app linking its own FFmpeg or C++ helpers next
// to the library cannot bind to ours. The list is in ARCHITECTURE.md and a test
// compares it with the library's dynamic symbols.
#pragma once

#define RP_EXPORT __attribute__((visibility("default")))

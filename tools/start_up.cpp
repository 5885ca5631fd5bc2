// What the tool's process does not do at start.
//
// FFmpeg's JPEG XL decoder brings libhwy, whose constructor measures its
// timer's resolution for its benchmark helpers, spinning some 5 ms at every
// start before main (loading all the libraries takes some 40 ms). Nothing
// in this process benchmarks with it, so the tool defines that function
// itself and exports it (tools/CMakeLists.txt): the loader binds libhwy's call
// to the executable, which answers at once. Where libhwy is not loaded, or
// names the function otherwise, this is simply never called.
#include <cstdint>

namespace hwy {
namespace platform {
uint64_t TimerResolution();
uint64_t TimerResolution() { return 1; }
}  // namespace platform
}  // namespace hwy

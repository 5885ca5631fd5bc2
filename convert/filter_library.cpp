// FilterLibrary: libavfilter opened on first use, its functions looked up once.
#include "convert/filter_library.h"

#include <type_traits>

#include "convert/convert_log.h"
#include "platform/thumbnail_log.h"

#ifdef RP_LINK_AVFILTER
extern "C" {
#include <libavfilter/buffersink.h>
#include <libavfilter/buffersrc.h>
}
#else
#include <dlfcn.h>

extern "C" {
#include <libavfilter/buffersink.h>
#include <libavfilter/buffersrc.h>
#include <libavfilter/version_major.h>
#include <libavutil/macros.h>
}
#endif

namespace kvplayer {

namespace {

// The table's slots have the functions' own types.
static_assert(std::is_same<decltype(FilterLibrary::getByName), decltype(&avfilter_get_by_name)>::value, "");
static_assert(std::is_same<decltype(FilterLibrary::graphAlloc), decltype(&avfilter_graph_alloc)>::value, "");
static_assert(
    std::is_same<decltype(FilterLibrary::graphAllocFilter), decltype(&avfilter_graph_alloc_filter)>::value,
    "");
static_assert(
    std::is_same<decltype(FilterLibrary::graphCreateFilter), decltype(&avfilter_graph_create_filter)>::value,
    "");
static_assert(std::is_same<decltype(FilterLibrary::graphConfig), decltype(&avfilter_graph_config)>::value,
              "");
static_assert(std::is_same<decltype(FilterLibrary::graphFree), decltype(&avfilter_graph_free)>::value, "");
static_assert(std::is_same<decltype(FilterLibrary::initStr), decltype(&avfilter_init_str)>::value, "");
static_assert(std::is_same<decltype(FilterLibrary::link), decltype(&avfilter_link)>::value, "");
// (av_buffersrc_write_frame's type carries a warn-unused attribute, which a template argument cannot.)
static_assert(std::is_same<decltype(FilterLibrary::sinkGetFrame), decltype(&av_buffersink_get_frame)>::value,
              "");

#ifdef RP_LINK_AVFILTER

// The build that links libavfilter: nothing is opened or looked up, so this variant cannot fail
// and filterLibrary() never returns null here.
const FilterLibrary* load() {
  // The values are matched to the struct's members by position, so they must follow its
  // declaration order. All ten function types differ, so a swapped pair does not compile.
  static const FilterLibrary table = {avfilter_get_by_name,        avfilter_graph_alloc,
                                      avfilter_graph_alloc_filter, avfilter_graph_create_filter,
                                      avfilter_graph_config,       avfilter_graph_free,
                                      avfilter_init_str,           avfilter_link,
                                      av_buffersrc_write_frame,    av_buffersink_get_frame};
  return &table;
}

#else

// F is deduced from the slot passed in, so the looked-up address takes that member's type. The
// cast would accept any function under any name; the static_asserts above tie the slots to
// libavfilter's declarations, but only the string passed here picks the function. A missing name
// leaves the slot null.
template <typename F>
bool find(void* handle, const char* name, F& slot) {
  slot = reinterpret_cast<F>(dlsym(handle, name));
  if (slot == nullptr) TLOG(ANDROID_LOG_ERROR, kConvertTag, "libavfilter has no %s", name);
  return slot != nullptr;
}

const FilterLibrary* load() {
  // The versioned name of the FFmpeg we were built against; Android packs it unversioned.
  const char* const names[] = {"libavfilter.so." AV_STRINGIFY(LIBAVFILTER_VERSION_MAJOR), "libavfilter.so"};
  void* handle = nullptr;
  // Stops at the first name that opens; with major version 9, say, libavfilter.so.9 is tried
  // before libavfilter.so. RTLD_NOW makes unresolved symbols fail here rather than in a later
  // call, and RTLD_LOCAL keeps the library's symbols out of the lookups of libraries loaded
  // afterwards.
  for (const char* name : names)
    if ((handle = dlopen(name, RTLD_NOW | RTLD_LOCAL)) != nullptr) break;
  if (handle == nullptr) {
    // Read once into a variable, since dlerror clears its message when read and a second call
    // would give null.
    const char* why = dlerror();
    TLOG(ANDROID_LOG_ERROR, kConvertTag, "cannot open %s: %s", names[0], why ? why : "unknown error");
    return nullptr;
  }
  // Kept open for the process: graphs and their threads may outlive any caller.
  static FilterLibrary table;
  // The && chain ends at the first missing function, so one line is logged and the slots after it
  // stay null.
  bool ok = find(handle, "avfilter_get_by_name", table.getByName) &&
            find(handle, "avfilter_graph_alloc", table.graphAlloc) &&
            find(handle, "avfilter_graph_alloc_filter", table.graphAllocFilter) &&
            find(handle, "avfilter_graph_create_filter", table.graphCreateFilter) &&
            find(handle, "avfilter_graph_config", table.graphConfig) &&
            find(handle, "avfilter_graph_free", table.graphFree) &&
            find(handle, "avfilter_init_str", table.initStr) && find(handle, "avfilter_link", table.link) &&
            find(handle, "av_buffersrc_write_frame", table.sourceWriteFrame) &&
            find(handle, "av_buffersink_get_frame", table.sinkGetFrame);
  // A partly filled table is never handed out: a caller checks the one pointer, not each slot.
  return ok ? &table : nullptr;
}

#endif

}  // namespace

// A null result is kept as well: after a failed load later calls return null at once, without
// another attempt or log line. load() fills its table without a lock and relies on being called
// only from this initialiser.
const FilterLibrary* filterLibrary() {
  static const FilterLibrary* const library = load();  // thread-safe, once
  return library;
}

}  // namespace kvplayer

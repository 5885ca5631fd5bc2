// FilterLibrary: libavfilter's entry points, opened the first time a filter
// graph is needed.
//
// Most pictures never need a graph (the scaler alone makes them, FilterChain),
// and Debian's libavfilter brings some thirty libraries into a process that
// nothing else uses (speech, audio stretching, Vulkan, BLAS): a third of a
// fresh process's start and some 12 MiB of its memory. So the library does
// not link it; the first graph opens it (dlopen) and looks its functions up.
// Builds whose FFmpeg is not a set of shared libraries link it instead
// (RP_LINK_AVFILTER) and the table holds the functions themselves.
//
// Threads: filterLibrary() may be called from any thread; the first call
// opens the library, the others wait for it. The table lives for the process.
#pragma once

extern "C" {
#include <libavfilter/avfilter.h>
}

namespace kvplayer {

struct FilterLibrary {
  const AVFilter* (*getByName)(const char* name);
  AVFilterGraph* (*graphAlloc)();
  AVFilterContext* (*graphAllocFilter)(AVFilterGraph* graph, const AVFilter* filter, const char* name);
  int (*graphCreateFilter)(AVFilterContext** ctx, const AVFilter* filter, const char* name, const char* args,
                           void* opaque, AVFilterGraph* graph);
  int (*graphConfig)(AVFilterGraph* graph, void* logCtx);
  void (*graphFree)(AVFilterGraph** graph);
  int (*initStr)(AVFilterContext* ctx, const char* args);
  int (*link)(AVFilterContext* src, unsigned srcPad, AVFilterContext* dst, unsigned dstPad);
  int (*sourceWriteFrame)(AVFilterContext* ctx, const AVFrame* frame);
  int (*sinkGetFrame)(AVFilterContext* ctx, AVFrame* frame);
};

// The table, or null (logged once) when libavfilter cannot be opened or lacks a function.
const FilterLibrary* filterLibrary();

}  // namespace kvplayer

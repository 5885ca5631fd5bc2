// Frame index: the times of one stream's packets, read through a demuxer
// context of its own (the decoder's contexts belong to the decoder threads),
// so that a frame can be named by its place in display order.
//
// The source is named as the decoder names it: a path, a "file:" or http(s)
// URL (with request headers), descriptor text or app-source text; each kind
// with the protocols the decoder allows it, standard input and named pipes
// refused (they cannot be read twice). Reads end at `deadlineUs` (monotonic
// microseconds) or once *abort is set. Threads: any thread; nothing is shared
// with the decoder.
#pragma once

#include <stdint.h>

#include <atomic>
#include <string>
#include <vector>

namespace kvplayer {

// One time stamp. A type of the library's own, so that the vector instantiations
// stay out of the exported symbols (a std::vector<int64_t> member would be exported).
struct PacketTime {
  int64_t ts;
};

// Reads every packet of stream `streamIndex` and appends its presentation
// time (else its decoding time), in the stream's time base, to `out`, in read
// order; packets without either, or marked to be discarded, are passed over.
// At most `maxPackets` are taken. 0, or -1 when the source cannot be opened or
// the reads gave up before the end.
int scanPacketTimes(const char* source, const std::string& headers, int streamIndex, int64_t deadlineUs,
                    const std::atomic<bool>* abort, size_t maxPackets, std::vector<PacketTime>* out);

}  // namespace kvplayer

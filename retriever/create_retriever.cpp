// The plain exported factory pair for native callers.
#include "platform/export.h"
#include "retriever/kv_player_metadata_retriever.h"
#include "retriever/retriever_log.h"

extern "C" {

// Hands out a retriever as an opaque pointer and takes it back. Both functions convert through the
// interface type, so destroy_retriever needs exactly the pointer create_retriever returned, once,
// or null.
RP_EXPORT void* create_retriever() {
  KVR_LOGV("create_retriever");
  kvplayer::MediaMetadataRetrieverInterface* r = new kvplayer::KvPlayerMetadataRetriever();
  return r;
}

RP_EXPORT void destroy_retriever(void* retriever) {
  KVR_LOGV("destroy_retriever");
  if (retriever != nullptr) delete static_cast<kvplayer::MediaMetadataRetrieverInterface*>(retriever);
}

}  // extern "C"

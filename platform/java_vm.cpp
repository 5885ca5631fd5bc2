/*
 * Keeps one process-wide VM pointer in an atomic, null until set.
 */
#include "platform/java_vm.h"

#include <atomic>

namespace kvplayer {

namespace {
std::atomic<void*> s_vm{nullptr};
}  // namespace

void setJavaVm(void* vm) { s_vm.store(vm); }

void* javaVm() { return s_vm.load(); }

}  // namespace kvplayer

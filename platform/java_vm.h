// The process's Java VM, handed down by the JNI layer at library load, for the
// lower layers that pass it on (FFmpeg's MediaCodec decoders). Opaque here, so
// that no layer below jni/ names a JNI type; null without a JVM (a plain C++
// caller, the tool). Thread-safe: set once at load, read by any thread.
#pragma once

namespace kvplayer {

void setJavaVm(void* vm);
void* javaVm();

}  // namespace kvplayer

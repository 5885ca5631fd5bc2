#!/usr/bin/env bash
# No library folder below jni/ names a JNI type or the Java VM: the JNI layer
# hands what lower layers need down through platform/java_vm.h. The one
# exception is the desktop stand-in of the system's own window interface
# (platform/native_window.*), whose ANativeWindow_fromSurface takes the JNI
# environment as the platform's does. Usage: jni_names_test.sh SOURCE_DIR
set -euo pipefail
cd "${1:?usage: jni_names_test.sh SOURCE_DIR}"
found=$(grep -nE '\b(JNIEnv|JavaVM|jobject|jclass|jstring|jmethodID|jfieldID|myVm)\b|#include <jni\.h>' \
  platform/*.h platform/*.cpp gl convert decoder thumbnailer probe retriever -r --include='*.h' --include='*.cpp' |
  grep -v '^platform/native_window\.' || true)
if [ -n "$found" ]; then
  echo "JNI names below jni/:"
  echo "$found"
  exit 1
fi
echo "no JNI names below jni/"

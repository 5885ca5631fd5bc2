#!/bin/bash
# Runs one JUnit 5 class in a JVM with -Xcheck:jni and fails on any JNI check warning.
# The library logs to standard error, which is kept with the JUnit report.
#   run_junit.sh JAVA LIBDIR CLASSPATH CLASS [JVM options...]
set -u
JAVA=$1 LIBDIR=$2 CP=$3 CLASS=$4
shift 4
LOG=$(mktemp)
trap 'rm -f "$LOG"' EXIT
"$JAVA" -Xcheck:jni "$@" -Djava.library.path="$LIBDIR" \
  -jar /usr/share/java/junit-platform-console-standalone.jar --disable-banner --disable-ansi-colors \
  --fail-if-no-tests --details=tree --class-path "$CP" --select-class "$CLASS" 2>&1 | tee "$LOG"
rc=${PIPESTATUS[0]}
if grep -qE "(WARNING|FATAL ERROR) in native method|WARNING: JNI local refs" "$LOG"; then
  echo "run_junit: JNI check reported a problem" >&2
  exit 1
fi
# RP_EXPECT_LOG: a native log line the run must have written (for example a load failure's).
if [ -n "${RP_EXPECT_LOG:-}" ] && ! grep -qF -- "$RP_EXPECT_LOG" "$LOG"; then
  echo "run_junit: expected log line not found: $RP_EXPECT_LOG" >&2
  exit 1
fi
exit "$rc"

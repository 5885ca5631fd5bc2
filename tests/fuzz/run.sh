#!/usr/bin/env bash
# Builds the fuzz target with clang (address + undefined sanitizers, coverage) and runs it
# for $1 seconds (default 60) on a seed corpus of the small generated clips.
set -euo pipefail
SECONDS_TO_RUN=${1:-60}
cd "$(dirname "$0")/../.."
B=build-fuzz
CC=clang CXX=clang++ cmake -S . -B $B -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DRP_FUZZ=ON \
  -DRP_WERROR=OFF -DRP_SANITIZE="address;undefined" \
  -DCMAKE_CXX_FLAGS="-fsanitize=fuzzer-no-link" -DCMAKE_C_FLAGS="-fsanitize=fuzzer-no-link" >/dev/null
cmake --build $B -j "$(nproc)" --target fuzz_retriever retriever_phone
bash tests/media/make_media.sh $B/media >/dev/null
CORPUS=$B/corpus
mkdir -p $CORPUS $B/findings
for f in $B/media/*; do
  [ -f "$f" ] || continue
  sz=$(stat -c %s "$f")
  [ "$sz" -gt 0 ] && [ "$sz" -le 1048576 ] && cp -n "$f" $CORPUS/ 2>/dev/null || true
done
export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1
export LSAN_OPTIONS=suppressions=$PWD/tests/lsan.supp:print_suppressions=0
$B/tests/fuzz/fuzz_retriever -seed=${FUZZ_SEED:-1} -max_total_time="$SECONDS_TO_RUN" -max_len=1048576 -timeout=20 -rss_limit_mb=4096 \
  -artifact_prefix=$B/findings/ -print_final_stats=1 $CORPUS 2>&1 | tail -25

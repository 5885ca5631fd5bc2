#!/usr/bin/env bash
# Builds the fuzz targets with clang (address + undefined sanitizers, coverage) and runs
# each for $1 seconds (default 60), all at once, each on its own seed corpus:
#   fuzz_retriever                 the generated test clips and make_seeds.sh's media of at most 8 KiB
#   fuzz_metadata                  the same of at most 1 MB
#   fuzz_source_text               make_seeds.sh's source names, with source_text.dict
# $2 workers per target (default 1): above 1, that many libFuzzer processes (-jobs) per target.
# FUZZ_TARGETS picks targets (default all three), FUZZ_SEED the seed (default 1; with several
# workers 0: each draws its own, printed in its log, so that they do not repeat each other).
# Each target's log is build-fuzz/fuzz-NAME.log; inputs found to fail go to build-fuzz/findings/.
# Prints executions per target; fails when any target found something.
set -euo pipefail
SECONDS_TO_RUN=${1:-60}
WORKERS=${2:-1}
TARGETS=${FUZZ_TARGETS:-fuzz_retriever fuzz_metadata fuzz_source_text}
cd "$(dirname "$0")/../.."
ROOT=$PWD
B=${FUZZ_BUILD:-$ROOT/build-fuzz}  # FUZZ_BUILD: another folder, e.g. for a second run beside a long one
CC=clang CXX=clang++ cmake -S . -B "$B" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DRP_FUZZ=ON \
  -DRP_WERROR=OFF -DRP_SANITIZE="address;undefined" \
  -DCMAKE_CXX_FLAGS="-fsanitize=fuzzer-no-link" -DCMAKE_C_FLAGS="-fsanitize=fuzzer-no-link" >/dev/null
# shellcheck disable=SC2086
cmake --build "$B" -j "${JOBS:-$(nproc)}" --target $TARGETS
bash tests/media/make_media.sh "$B/media" >/dev/null
SEEDS=$B/fuzz-seeds
bash tests/fuzz/make_seeds.sh "$SEEDS" >/dev/null
mkdir -p "$B/findings" "$B/fuzz-tmp"

# The frame target decodes every input: small inputs (8 KiB at most) keep it fast.
FRAME_MAX_LEN=8192
# Fills corpus folder $2 with the regular files of at most $1 bytes of the folders after it,
# and drops its larger files (an earlier run's under another bound: libFuzzer would cut them).
fill() {
  local max=$1 dir=$2 f sz
  shift 2
  mkdir -p "$dir"
  find "$dir" -type f -size +"$max"c -delete
  for f in "$@"; do
    [ -f "$f" ] || continue
    sz=$(stat -c %s "$f")
    if [ "$sz" -gt 0 ] && [ "$sz" -le "$max" ]; then cp -n "$f" "$dir/" 2>/dev/null || true; fi
  done
}
fill "$FRAME_MAX_LEN" "$B/corpus/fuzz_retriever" "$B"/media/* "$SEEDS"/media/*
fill 1048576 "$B/corpus/fuzz_metadata" "$B"/media/* "$SEEDS"/media/*
fill 1048576 "$B/corpus/fuzz_source_text" "$SEEDS"/text/*

export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1
export LSAN_OPTIONS=suppressions=$ROOT/tests/lsan.supp:print_suppressions=0
# fuzz_source_text works in a fresh folder under TMPDIR and copies these files into it.
export TMPDIR=$B/fuzz-tmp RP_FUZZ_FILES=$SEEDS/files
# Several workers: independent fuzzing processes for the whole run (-jobs), sharing the
# target's corpus folder, each logging to fuzz-N.log in the target's jobs folder. (Fork
# mode restarts its workers every few dozen seconds, and each restart runs its share of
# the corpus again: it halved the frame target's executions.)
PARALLEL=()
SEED=${FUZZ_SEED:-1}
if [ "$WORKERS" -gt 1 ]; then
  PARALLEL=(-jobs="$WORKERS" -workers="$WORKERS")
  SEED=${FUZZ_SEED:-0}
fi
pids=()
for t in $TARGETS; do
  args=(-max_len=1048576 -timeout=20 -rss_limit_mb=4096)
  # The frame target's inputs differ up to a hundredfold in cost: the faster ones get more mutations.
  [ "$t" = fuzz_retriever ] &&
    args=(-max_len=$FRAME_MAX_LEN -timeout=10 -rss_limit_mb=4096 -entropic_scale_per_exec_time=1)
  [ "$t" = fuzz_source_text ] && args=(-max_len=4096 -timeout=10 -rss_limit_mb=2048 -dict="$ROOT/tests/fuzz/source_text.dict")
  rm -rf "$B/jobs/$t"
  mkdir -p "$B/jobs/$t"
  (cd "$B/jobs/$t" && exec "$B/tests/fuzz/$t" -seed="$SEED" -max_total_time="$SECONDS_TO_RUN" \
    "${args[@]}" "${PARALLEL[@]}" -artifact_prefix="$B/findings/$t-" -print_final_stats=1 \
    "$B/corpus/$t" >"$B/fuzz-$t.log" 2>&1) &
  pids+=($!)
done
status=0
i=0
for t in $TARGETS; do
  rc=0
  wait "${pids[$i]}" || rc=$?
  i=$((i + 1))
  # The last status line of libFuzzer ("#N ...") of each process counts its executions
  # (with workers, the parent's log repeats a worker's lines: only theirs count).
  execs=0
  logs=("$B/fuzz-$t.log")
  [ "$WORKERS" -gt 1 ] && logs=("$B/jobs/$t"/fuzz-*.log)
  for log in "${logs[@]}"; do
    [ -f "$log" ] || continue
    n=$(grep -aoE '^#[0-9]+' "$log" | tail -1 | tr -d '#')
    execs=$((execs + ${n:-0}))
  done
  # A worker that found something stopped with its report in its log.
  found=$(cat "$B/jobs/$t"/fuzz-*.log 2>/dev/null | grep -acE '^==[0-9]+==ERROR|^SUMMARY: |ERROR: libFuzzer' || true)
  echo "$t: $execs executions in ${SECONDS_TO_RUN} s x $WORKERS worker(s), exit $rc, ${found:-0} report lines"
  if [ "$rc" -ne 0 ] || [ "${found:-0}" -ne 0 ]; then
    status=1
    tail -40 "$B/fuzz-$t.log"
    for log in "$B/jobs/$t"/fuzz-*.log; do
      [ -f "$log" ] && grep -aqE '^==[0-9]+==ERROR|^SUMMARY: |ERROR: libFuzzer' "$log" && tail -40 "$log"
    done
  fi
done
rm -rf "$B"/fuzz-tmp/rp-fuzz-text-*
exit $status

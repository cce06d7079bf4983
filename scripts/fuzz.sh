#!/usr/bin/env bash
# fuzz.sh [SECONDS_PER_HARNESS] [HARNESS...]: builds the libFuzzer
# harnesses (fuzz/) with Clang, AddressSanitizer and
# UndefinedBehaviorSanitizer in build-fuzz, writes their seeds
# (build-fuzz/seeds/NAME, made by fuzz_seeds) and runs every harness, or
# the ones named, for SECONDS_PER_HARNESS each (default 600). Each harness
# keeps its corpus in build-fuzz/corpus/NAME between runs. FUZZ_JOBS
# (default 1, at most 6) harnesses run at once. Prints executions and
# coverage (libFuzzer's final cov and ft) per harness; exits 1 when any
# harness finds a crash, a leak, a time-out or undefined behaviour (the
# input is kept as build-fuzz/crashes/NAME-*).
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
cd "$here"
seconds=${1:-600}
shift || true
jobs=${FUZZ_JOBS:-1}
if [ "$jobs" -gt 6 ]; then jobs=6; fi
build=build-fuzz

# Largest input per harness (each harness also refuses anything larger
# than its own cap). host_rows needs room for whole entries.
declare -A max_len=(
  [xml_parser]=16384 [itunes_library]=65536 [ini]=8192 [bmp]=16384
  [image_header]=65536 [exif]=65536 [music_tags]=65536 [media_containers]=65536
  [wpl]=8192 [snapcut_info]=4096 [pipe_messages]=16384 [record_stream]=16384
  [host_rows]=82017
)
all=(xml_parser itunes_library ini bmp image_header exif music_tags media_containers
     wpl snapcut_info pipe_messages record_stream host_rows)
if [ $# -gt 0 ]; then names=("$@"); else names=("${all[@]}"); fi
for n in "${names[@]}"; do
  if [ -z "${max_len[$n]:-}" ]; then echo "fuzz.sh: no harness $n" >&2; exit 2; fi
done

bash scripts/install-deps.sh
CC=clang CXX=clang++ cmake -S "$here" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DQXML_BUILD_FUZZ=ON -DQXML_WERROR=ON -DQXML_BUILD_TESTS=OFF -DQXML_BUILD_BENCH=OFF >/dev/null
cmake --build "$build" -j "$(nproc 2>/dev/null || echo 4)" --target fuzzers

# The harnesses' scratch files stay in the build tree, also after a crash.
export TMPDIR=$here/$build/tmp
rm -rf "$TMPDIR" "$build/seeds" "$build/logs"
mkdir -p "$TMPDIR" "$build/crashes" "$build/logs"
"$build/bin/fuzz_seeds" "$build/seeds" "$here" >/dev/null
export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1:allocator_may_return_null=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1

run_one() {
  local n=$1
  mkdir -p "$build/corpus/$n"
  set +e
  "$build/bin/${n}_fuzz" -max_total_time="$seconds" -max_len="${max_len[$n]}" -timeout=60 \
    -rss_limit_mb=2560 -print_final_stats=1 -artifact_prefix="$build/crashes/$n-" \
    "$build/corpus/$n" "$build/seeds/$n" >"$build/logs/$n.log" 2>&1
  echo $? >"$build/logs/$n.rc"
  set -e
}

running=0
for n in "${names[@]}"; do
  run_one "$n" &
  running=$((running + 1))
  if [ "$running" -ge "$jobs" ]; then wait -n; running=$((running - 1)); fi
done
wait

failed=0
printf '%-18s %12s %8s %8s %s\n' harness executions cov ft result
for n in "${names[@]}"; do
  log=$build/logs/$n.log
  rc=$(cat "$build/logs/$n.rc")
  execs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -1)
  last=$(grep -E '^#[0-9]+.*cov: ' "$log" | tail -1 || true)
  cov=$(sed -n 's/.* cov: \([0-9]*\).*/\1/p' <<<"$last")
  ft=$(sed -n 's/.* ft: \([0-9]*\).*/\1/p' <<<"$last")
  result=ok
  if [ "$rc" -ne 0 ]; then
    result="FAILED (exit $rc, see $log)"
    failed=1
  fi
  printf '%-18s %12s %8s %8s %s\n' "$n" "${execs:-?}" "${cov:-?}" "${ft:-?}" "$result"
done
if [ "$failed" -ne 0 ]; then
  for n in "${names[@]}"; do
    if [ "$(cat "$build/logs/$n.rc")" -ne 0 ]; then
      echo "== $n"
      grep -E 'ERROR|SUMMARY|runtime error|Test unit written|==[0-9]+==' "$build/logs/$n.log" | head -20
    fi
  done
fi
exit "$failed"

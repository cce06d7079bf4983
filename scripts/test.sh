#!/usr/bin/env bash
# Checks that includes run down the layers, then builds and runs every
# test: a plain build with warnings as errors, a build
# with AddressSanitizer and UndefinedBehaviorSanitizer, and the thread tests
# under ThreadSanitizer; last, every fuzz harness for a few seconds (a
# finding fails the run).
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
cd "$here"

echo "== include layers"
bash scripts/check-layers.sh

bash scripts/install-deps.sh
jobs=$(nproc 2>/dev/null || echo 4)

echo "== plain build"
bash scripts/build.sh build -DQXML_WERROR=ON -DQXML_BUILD_TESTS=ON -DQXML_BUILD_BENCH=ON
ctest --test-dir build -j "$jobs" --output-on-failure --no-tests=error

echo "== AddressSanitizer + UndefinedBehaviorSanitizer"
bash scripts/build.sh build-asan -DQXML_WERROR=ON -DQXML_BUILD_TESTS=ON -DQXML_BUILD_BENCH=OFF -DQXML_SANITIZE=address,undefined
# use_tls=0: the leak checker's walk of the dynamic thread-local storage of
# libraries loaded with dlopen crashes on some layouts of this toolchain
# ("Tracer caught signal 11"); the library keeps no allocation reachable
# only from thread-local storage. lsan.supp names the libraries below FFmpeg
# whose one-time allocations snapcut.exe keeps until it ends.
ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 \
  LSAN_OPTIONS=use_tls=0:print_suppressions=0:suppressions=$here/scripts/lsan.supp \
  UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
  ctest --test-dir build-asan -j "$jobs" --output-on-failure --no-tests=error

echo "== ThreadSanitizer (thread tests)"
bash scripts/build.sh build-tsan -DQXML_WERROR=ON -DQXML_BUILD_TESTS=ON -DQXML_BUILD_BENCH=OFF -DQXML_SANITIZE=thread
TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1 \
  ctest --test-dir build-tsan -j "$jobs" -L thread --output-on-failure --no-tests=error

echo "== fuzz harnesses (4 s each)"
bash scripts/fuzz.sh 4

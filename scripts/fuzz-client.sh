#!/usr/bin/env bash
# The long run of the random-input tests of client mode over real sockets:
# the service's request handling and the pipe client's callback receiver
# get random bytes for SECONDS each (default 60) under AddressSanitizer and
# UndefinedBehaviorSanitizer. The test suite runs the same tests for 2
# seconds each. The decoders of the messages and the record stream reader
# have libFuzzer harnesses of their own (scripts/fuzz.sh: pipe_messages,
# record_stream).
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
cd "$here"
seconds=${1:-60}
bash scripts/install-deps.sh
bash scripts/build.sh build-asan -DQXML_WERROR=ON -DQXML_BUILD_TESTS=ON -DQXML_BUILD_BENCH=OFF \
  -DQXML_SANITIZE=address,undefined
export QXML_FUZZ_SECONDS=$seconds QXML_TEST_BUILD_DIR=$here/build-asan
export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
build-asan/bin/pipe_service_test --gtest_filter='PipeServiceTest.Random*'
build-asan/bin/pipe_client_test --gtest_filter='*Random*'

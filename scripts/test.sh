#!/usr/bin/env bash
# Sets up, builds and runs every test: a release build, an AddressSanitizer + UndefinedBehaviorSanitizer
# build, and a ThreadSanitizer build of the threaded tests.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/setup.sh
jobs=${BRIVANE_JOBS:-$(nproc)}
export BRIVANE_WERROR=1

build() {
    local started=$SECONDS
    scripts/build.sh "$@"
    echo "== built $1 in $((SECONDS - started)) s"
}

run_tests() {
    local kind=$1
    shift
    echo "== tests: $kind"
    ctest --test-dir "build/$kind" --output-on-failure --parallel "$jobs" "$@"
}

build release
run_tests release

build asan --target all_tests
ASAN_OPTIONS=detect_leaks=1:abort_on_error=0 UBSAN_OPTIONS=print_stacktrace=1 run_tests asan

build tsan --target threaded_tests
TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1:suppressions=$PWD/tests/tsan-suppressions.txt run_tests tsan -L threaded

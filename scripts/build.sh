#!/usr/bin/env bash
# Configures and builds one build tree: build.sh <release|asan|tsan> [cmake --build arguments...]
# BRIVANE_JOBS sets the number of parallel jobs (default: the number of processors).
set -euo pipefail
cd "$(dirname "$0")/.."

kind=${1:-release}
shift || true
case "$kind" in
    release) options=(-DCMAKE_BUILD_TYPE=Release) ;;
    # Sanitizer trees: light optimisation and line tables only, which is what their reports need.
    asan) options=(-DCMAKE_BUILD_TYPE=Sanitize "-DBRIVANE_SANITIZE=address,undefined") ;;
    tsan) options=(-DCMAKE_BUILD_TYPE=Sanitize -DBRIVANE_SANITIZE=thread) ;;
    *) echo "build.sh: unknown build kind '$kind' (release, asan or tsan)" >&2; exit 2 ;;
esac

# BRIVANE_WERROR=1 fails the build on a warning in the project's own code, as the tests' run does.
options+=("-DBRIVANE_WARNINGS_AS_ERRORS=$([ "${BRIVANE_WERROR:-0}" = 1 ] && echo ON || echo OFF)")

cmake -S . -B "build/$kind" "${options[@]}" >/dev/null
cmake --build "build/$kind" --parallel "${BRIVANE_JOBS:-$(nproc)}" "$@"

#!/usr/bin/env bash
# Configures and builds one build tree: build.sh <release|asan|tsan> [cmake --build arguments...]
# BRIVANE_JOBS sets the number of parallel jobs (default: the number of processors).
# A new tree uses Ninja when it is installed (a build with nothing to do then takes a moment), else Make; a tree
# keeps the generator it was made with.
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

# BRIVANE_WERROR=1 fails the build on a warning in the project's own code, as the tests' run does; 0 turns that
# off. Unset, the tree keeps what it has (off in a new tree), so that a run after the tests rebuilds nothing.
case "${BRIVANE_WERROR-}" in
    "") ;;
    1) options+=(-DBRIVANE_WARNINGS_AS_ERRORS=ON) ;;
    *) options+=(-DBRIVANE_WARNINGS_AS_ERRORS=OFF) ;;
esac

tree=build/$kind
cache=$tree/CMakeCache.txt

# Whether the tree is configured with every option already; the build itself configures again when the
# project's CMake files change.
configured() {
    local option name value
    [ -f "$cache" ] && { [ -f "$tree/build.ninja" ] || [ -f "$tree/Makefile" ]; } || return 1
    for option in "${options[@]}"; do
        name=${option#-D}
        name=${name%%=*}
        value=${option#*=}
        grep -qxF -e "$name:STRING=$value" -e "$name:BOOL=$value" "$cache" || return 1
    done
}

if [ ! -f "$cache" ] && command -v ninja >/dev/null; then
    options+=(-G Ninja)
fi
if ! configured; then
    cmake -S . -B "$tree" "${options[@]}" >/dev/null
fi
cmake --build "$tree" --parallel "${BRIVANE_JOBS:-$(nproc)}" "$@"

#!/usr/bin/env bash
# Builds the release tree and runs the updater benchmark: ./bench/run-updater-benchmark.sh [--repeat N]
# [--size MIB] [--small MIB]. Prints the time from the updater's start to its resources request (HTTP, HTTPS),
# its CPU use while its window waits on a stalled download, and its peak memory during whole updates.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh
scripts/build.sh release --target updater_benchmark >/dev/null
build/release/bench/updater_benchmark "$@"

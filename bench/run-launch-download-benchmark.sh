#!/usr/bin/env bash
# Builds the release tree and runs the benchmark of a download launch against the number of components:
#   ./bench/run-launch-download-benchmark.sh [--counts 1000,4000,16000,64000] [--repeat N]
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh
scripts/build.sh release --target launch_download_benchmark
build/release/bench/launch_download_benchmark "$@"

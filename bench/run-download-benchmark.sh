#!/usr/bin/env bash
# Builds the release tree and runs the download benchmark:
#   ./bench/run-download-benchmark.sh [--sizes 1B,1M,64M,512M] [--repeat N]
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh
scripts/build.sh release --target download_benchmark
build/release/bench/download_benchmark "$@"

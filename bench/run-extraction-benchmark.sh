#!/usr/bin/env bash
# Builds the release tree and runs the benchmark of the archive step beside unzip -q:
#   ./bench/run-extraction-benchmark.sh [--repeat N]
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh
scripts/build.sh release --target extraction_benchmark
build/release/bench/extraction_benchmark "$@"

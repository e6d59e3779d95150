#!/usr/bin/env bash
# Builds the release tree and compares the MD5 block sizes against md5sum:
#   ./bench/run-md5-block-benchmark.sh [--size MIB] [--blocks 16,32,64,128,256,1024] [--repeat N]
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh
scripts/build.sh release --target md5_block_benchmark
build/release/bench/md5_block_benchmark "$@"

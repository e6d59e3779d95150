#!/usr/bin/env bash
# Builds the updater and runs it as a new user would see it, against a local demo resources server on
# 127.0.0.1 (scripts/demo.sh, which says what the run shows). Ends with the updater's status.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/setup.sh
scripts/build.sh release --target updater brivane_test_server brivane_demo_server_root brivane_demo_product \
    brivane_capture_window
exec scripts/demo.sh build/release

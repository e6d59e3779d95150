#!/usr/bin/env bash
# Sets up and builds the updater, then runs it against the local demo resources server.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/setup.sh
scripts/build.sh release
echo "The updater program is not built yet: there is nothing to run."

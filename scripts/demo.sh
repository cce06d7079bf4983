#!/usr/bin/env bash
# Builds the library and the command-line host, then runs the host's main job.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
cd "$here"
bash scripts/install-deps.sh
bash scripts/build.sh build -DQXML_BUILD_TESTS=OFF -DQXML_BUILD_BENCH=OFF
exec build/bin/qxml info "$@"

#!/usr/bin/env bash
# Builds the library and the command-line host, then runs the host's main job.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
cd "$here"
bash scripts/install-deps.sh
bash scripts/build.sh build -DQXML_BUILD_TESTS=OFF -DQXML_BUILD_BENCH=OFF
# The main job: scan the folder named on the command line into the
# catalogue, or a small sample of pictures made for the purpose, and print
# what was found.
if [ $# -gt 0 ]; then
  exec build/bin/qxml scan "$@"
fi
exec build/bin/qxml scan --sample "$(mktemp -d)/sample"

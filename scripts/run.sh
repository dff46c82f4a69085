#!/usr/bin/env bash
# Builds the client and starts it. Arguments are passed on (for instance --server=<url>).
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build --target tolvin-desktop
exec build/src/tolvin-desktop "$@"

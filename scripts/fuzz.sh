#!/usr/bin/env bash
# Runs the bridge fuzz target for a bounded time (FUZZ_SECONDS, default 60): no crash, no leak, no
# hang. Usage: scripts/fuzz.sh [build-dir]. Without a build directory it makes a clang build of its
# own (build-fuzz); the test script passes its sanitizer build, which makes the target too.
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${FUZZ_SECONDS:-60}
build=${1:-}
if [ -z "$build" ]; then
  build=build-fuzz
  cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DTOLVIN_TESTS=OFF -DTOLVIN_FUZZ=ON \
    -DCMAKE_C_COMPILER=clang-16 -DCMAKE_CXX_COMPILER=clang++-16 >/dev/null
fi
cmake --build "$build" --target bridge_fuzz -j "$(nproc)"
work=$(mktemp -d)
cp fuzz/corpus/* "$work"/
ASAN_OPTIONS=detect_leaks=1 "$build"/fuzz/bridge_fuzz "$work" -max_total_time="$seconds" -timeout=10 \
  -rss_limit_mb=4096 -print_final_stats=1 2>&1 | tail -n 15
status=${PIPESTATUS[0]}
rm -rf "$work"
exit "$status"

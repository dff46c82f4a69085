#!/usr/bin/env bash
# Builds the bridge fuzz target with clang and runs it for a bounded time (FUZZ_SECONDS, default
# 60): no crash, no leak, no hang. libstdc++'s <expected> asks for a newer concepts level than
# clang 16 announces, though clang 16 has what it needs; the define says so.
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${FUZZ_SECONDS:-60}
cmake -S . -B build-fuzz -G Ninja -DCMAKE_BUILD_TYPE=Debug -DTOLVIN_TESTS=OFF -DTOLVIN_FUZZ=ON \
  -DCMAKE_C_COMPILER=clang-16 -DCMAKE_CXX_COMPILER=clang++-16 \
  -DCMAKE_CXX_FLAGS="-U__cpp_concepts -D__cpp_concepts=202002L -Wno-builtin-macro-redefined" >/dev/null
cmake --build build-fuzz --target bridge_fuzz -j "$(nproc)"
work=$(mktemp -d)
cp fuzz/corpus/* "$work"/
ASAN_OPTIONS=detect_leaks=1 build-fuzz/fuzz/bridge_fuzz "$work" -max_total_time="$seconds" -timeout=10 \
  -rss_limit_mb=4096 -print_final_stats=1 2>&1 | tail -n 15
status=${PIPESTATUS[0]}
rm -rf "$work"
exit "$status"

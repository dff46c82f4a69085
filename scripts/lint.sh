#!/usr/bin/env bash
# Checks formatting (clang-format-16, .clang-format) and names plus a few bug-prone patterns
# (clang-tidy-16, .clang-tidy) over the code we write. Exits non-zero on the first finding.
# Usage: scripts/lint.sh [build-dir]   (where it configures the compile database it reads;
# default: build-lint)
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh

build=${1:-build-lint}
jobs=$(nproc)

mapfile -t sources < <(git ls-files '*.cpp' '*.hpp' '*.h')
echo "lint: formatting of ${#sources[@]} files"
clang-format-16 --dry-run --Werror "${sources[@]}"

# A compile database of its own, without GCC's precompiled headers (clang cannot read them);
# configuring is all it takes, nothing is built.
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_EXPORT_COMPILE_COMMANDS=ON \
  -DCMAKE_DISABLE_PRECOMPILE_HEADERS=ON >/dev/null

# libstdc++ 12 gates <expected> on a concepts level clang 16 does not announce; C++23 is c++2b there.
tidy_args=(-extra-arg=-std=c++2b -extra-arg=-U__cpp_concepts -extra-arg=-D__cpp_concepts=202002L
           -extra-arg=-Wno-builtin-macro-redefined)
echo "lint: names and checks (clang-tidy) over shell/src, src, tools"
log=$(mktemp)
status=0
run-clang-tidy-16 -p "$build" -j "$jobs" -quiet "${tidy_args[@]}" "$PWD/(shell/src|src|tools)/" >"$log" 2>&1 || status=$?
if [ "$status" -ne 0 ]; then
  grep -E "(warning|error):" "$log" | sort -u | head -200
  rm -f "$log"
  echo "lint: clang-tidy found the above"
  exit 1
fi
rm -f "$log"
echo "lint: clean"

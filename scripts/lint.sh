#!/usr/bin/env bash
# Checks formatting (clang-format-16, .clang-format) and names plus a few bug-prone patterns
# (clang-tidy-16, .clang-tidy) over the code we write. Fails on any finding, and when clang-tidy
# did not read every tracked source of the checked folders (naming the ones it skipped).
# Usage: scripts/lint.sh [build-dir]   (where it configures the compile database it reads;
# default: build-lint)
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh

build=${1:-build-lint}
jobs=$(nproc)
checked=(shell/src src tools)

mapfile -t sources < <(git ls-files '*.cpp' '*.hpp' '*.h')
echo "lint: formatting of ${#sources[@]} files"
clang-format-16 --dry-run --Werror "${sources[@]}"

# A compile database of its own: without GCC's precompiled headers (clang cannot read them), and
# without unity files, whose entries name the generated Unity/*.cxx instead of the sources.
# Configuring is all it takes, nothing is built.
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_EXPORT_COMPILE_COMMANDS=ON \
  -DCMAKE_DISABLE_PRECOMPILE_HEADERS=ON -DTOLVIN_UNITY_BUILD=OFF >/dev/null

# libstdc++ 12 gates <expected> on a concepts level clang 16 does not announce; C++23 is c++2b there.
tidy_args=(-extra-arg=-std=c++2b -extra-arg=-U__cpp_concepts -extra-arg=-D__cpp_concepts=202002L
           -extra-arg=-Wno-builtin-macro-redefined)
echo "lint: names and checks (clang-tidy) over ${checked[*]}"
log=$(mktemp)
trap 'rm -f "$log"' EXIT
status=0
filter="$PWD/($(IFS='|'; echo "${checked[*]}"))/"
run-clang-tidy-16 -p "$build" -j "$jobs" -quiet "${tidy_args[@]}" "$filter" >"$log" 2>&1 || status=$?
if [ "$status" -ne 0 ]; then
  grep -E "(warning|error):" "$log" | sort -u | head -200
  echo "lint: clang-tidy found the above"
fi

# What clang-tidy read: the file that ends each of its command lines in the log.
mapfile -t tracked < <(git ls-files "${checked[@]/%//*.cpp}" | sort -u)
mapfile -t unread < <(comm -23 <(printf '%s\n' "${tracked[@]}") \
  <(grep -F -- " -p=$build -quiet " "$log" | awk '{print $NF}' | sed "s|^$PWD/||" | sort -u))
if [ "${#unread[@]}" -ne 0 ]; then
  printf 'lint: not read by clang-tidy: %s\n' "${unread[@]}"
  echo "lint: clang-tidy read $((${#tracked[@]} - ${#unread[@]})) of the ${#tracked[@]} tracked sources; each must be in the compile database"
  status=1
fi
[ "$status" -eq 0 ] || exit 1
echo "lint: clean (${#tracked[@]} sources read)"

#!/usr/bin/env bash
# Builds the client and runs every test: a regular build, then the same tests under
# AddressSanitizer + UndefinedBehaviorSanitizer, then the bridge fuzz target for a bounded time,
# then the threaded modules' tests under ThreadSanitizer. Exits non-zero if anything fails; the
# last line sums up the tests that ran.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh

jobs=$(nproc)
# Most tests spend their time waiting on a client, a desktop or a server, not computing: two more
# at once than there are cores keep a small machine busy (on two cores, the suites take half the
# time). Each desktop test runs a display, a bus and a web engine of its own; more than that on a
# large machine only adds load that the tests' timing bounds then have to absorb.
test_jobs=$((jobs + 2))
passed=0
failed=0
# run_suite <build dir> <target to build> [ctest arguments...]
run_suite() {
  local dir=$1 target=$2; shift 2
  local label_args=("$@")
  local log
  log=$(mktemp)
  cmake --build "$dir" -j "$jobs" --target "$target"
  local status=0
  (cd "$dir" && ctest --output-on-failure -j "$test_jobs" --timeout 300 "${label_args[@]}") 2>&1 | tee "$log" || status=$?
  # "N% tests passed, F tests failed out of T"
  local summary
  summary=$(grep -E '^[0-9]+% tests passed, [0-9]+ tests failed out of [0-9]+' "$log" | tail -n 1)
  rm -f "$log"
  if [ -n "$summary" ]; then
    local f t
    f=$(echo "$summary" | sed -E 's/.* ([0-9]+) tests failed out of ([0-9]+).*/\1/')
    t=$(echo "$summary" | sed -E 's/.* ([0-9]+) tests failed out of ([0-9]+).*/\2/')
    passed=$((passed + t - f))
    failed=$((failed + f))
  fi
  if [ "$status" -ne 0 ]; then
    echo "tests: $passed passed, $failed failed"
    exit "$status"
  fi
}

# The product's flags, with line tables only for debug information (-g1): backtraces keep files and
# lines, and compiling the client takes a fifth less time. scripts/run.sh uses this directory too
# and keeps the setting.
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo "-DCMAKE_CXX_FLAGS_RELWITHDEBINFO=-O2 -g1 -DNDEBUG" >/dev/null
run_suite build all

# The sanitizer builds use clang, which compiles them in about half the time GCC takes. A build
# directory whose cache names another compiler is configured afresh.
configure_clang() {
  local dir=$1; shift
  if [ -f "$dir/CMakeCache.txt" ] && ! grep -q '^CMAKE_CXX_COMPILER:.*clang++-16' "$dir/CMakeCache.txt"; then
    rm -rf "$dir/CMakeCache.txt" "$dir/CMakeFiles"
  fi
  cmake -S . -B "$dir" -G Ninja -DCMAKE_C_COMPILER=clang-16 -DCMAKE_CXX_COMPILER=clang++-16 "$@" >/dev/null
}

# The AddressSanitizer build makes the fuzz target as well: the same instrumented code, compiled once.
configure_clang build-asan -DCMAKE_BUILD_TYPE=Debug -DTOLVIN_SANITIZE=ON -DTOLVIN_FUZZ=ON
ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=0} run_suite build-asan all

# The fuzz minute keeps one core busy: it runs while the ThreadSanitizer build compiles, and ends
# before that build's tests, which keep the machine to themselves like every other suite.
fuzz_log=$(mktemp)
FUZZ_SECONDS=${FUZZ_SECONDS:-60} scripts/fuzz.sh build-asan >"$fuzz_log" 2>&1 &
fuzz_pid=$!
trap 'kill "$fuzz_pid" 2>/dev/null || true; rm -f "$fuzz_log"' EXIT

# Only the programs of the `tsan` tests are built here. A program whose tests are listed when it
# is built, left out of the tsan_tests target, would leave no trace in this build's test list:
# so the two builds must list the same `tsan` tests.
tsan_test_names() { (cd "$1" && ctest -N -L tsan) | sed -nE 's/^ *Test +#[0-9]+: (.*)$/\1/p' | sort; }
configure_clang build-tsan -DCMAKE_BUILD_TYPE=Debug -DTOLVIN_TSAN=ON
cmake --build build-tsan -j "$jobs" --target tsan_tests

fuzz_status=0
wait "$fuzz_pid" || fuzz_status=$?
cat "$fuzz_log"
if [ "$fuzz_status" -ne 0 ]; then
  echo "test.sh: the bridge fuzz target failed" >&2
  echo "tests: $passed passed, $failed failed"
  exit "$fuzz_status"
fi

if ! diff <(tsan_test_names build) <(tsan_test_names build-tsan); then
  echo "test.sh: the ThreadSanitizer build lacks tsan-labelled tests (add_tsan_program in tests/)" >&2
  exit 1
fi
TSAN_OPTIONS=${TSAN_OPTIONS:-halt_on_error=1:second_deadlock_stack=1} run_suite build-tsan tsan_tests -L tsan

echo "tests: $passed passed, $failed failed"

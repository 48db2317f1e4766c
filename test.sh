#!/usr/bin/env bash
# Builds Sorvane and runs every test. Installs missing Debian packages first.
#   ./test.sh              normal build in build/
#   ./test.sh --sanitize   AddressSanitizer (with leak checks) + UndefinedBehaviorSanitizer build in build-sanitize/
#   ./test.sh --tsan       ThreadSanitizer build in build-tsan/ (threaded tests only)
set -euo pipefail
cd "$(dirname "$0")"

mode=${1:-}
./scripts/deps.sh ${mode:+--sanitize}

jobs=$(nproc)
case "$mode" in
  "")         dir=build;          flags=() ;;
  --sanitize) dir=build-sanitize; flags=(-DSORVANE_SANITIZE=ON -DSORVANE_BENCHMARKS=OFF) ;;
  --tsan)     dir=build-tsan;     flags=(-DSORVANE_TSAN=ON -DSORVANE_BENCHMARKS=OFF) ;;
  *) echo "usage: $0 [--sanitize|--tsan]" >&2; exit 2 ;;
esac

# A compiler cache, when the machine has one, shares objects between build trees and checkouts.
if command -v ccache >/dev/null; then
  export CCACHE_BASEDIR=$PWD CCACHE_NOHASHDIR=1
  flags+=(-DCMAKE_C_COMPILER_LAUNCHER=ccache -DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
fi
cmake -S . -B "$dir" -G Ninja "${flags[@]}" >/dev/null
# The ThreadSanitizer run builds only the programs of the tests it runs.
build_args=()
[[ "$mode" == "--tsan" ]] && build_args=(--target sorvane_threads_tests)
cmake --build "$dir" -j "$jobs" "${build_args[@]}"

export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
export TSAN_OPTIONS=${TSAN_OPTIONS:-halt_on_error=1:second_deadlock_stack=1}
label_args=()
[[ "$mode" == "--tsan" ]] && label_args=(-L threads)
ctest --test-dir "$dir" --output-on-failure -j "$jobs" "${label_args[@]}"

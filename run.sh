#!/usr/bin/env bash
# Builds Sorvane (Release, in build-run/) and starts it from the build's program folder, passing on
# its arguments. Installs missing Debian packages first, as ./test.sh does. The settings file
# build-run/bin/Sorvane.ini and build-run/bin/registry.ini survive rebuilds.
set -euo pipefail
cd "$(dirname "$0")"
./scripts/deps.sh

flags=(-DCMAKE_BUILD_TYPE=Release -DSORVANE_BENCHMARKS=OFF)
if command -v ccache >/dev/null; then
  export CCACHE_BASEDIR=$PWD CCACHE_NOHASHDIR=1
  flags+=(-DCMAKE_C_COMPILER_LAUNCHER=ccache -DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
fi
cmake -S . -B build-run -G Ninja "${flags[@]}" >/dev/null
cmake --build build-run -j "$(nproc)" --target Sorvane Quenchup
exec build-run/bin/Sorvane "$@"

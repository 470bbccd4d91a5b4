#!/usr/bin/env bash
# Configures and builds Hushquill into build/ (incremental: fast when nothing changed).
# Without arguments it builds everything (the program, tests, benchmarks, tools); arguments name
# the CMake targets to build instead, with what they depend on (e.g. `hushquill`).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build="${HQ_BUILD_DIR:-$root/build}"
if [ ! -f "$build/build.ninja" ]; then
  echo "==> Configuring into $build"
  cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo
else
  echo "==> Configured already ($build)"
fi
if [ $# -gt 0 ]; then
  echo "==> Building $*"
  cmake --build "$build" -j"$(nproc)" --target "$@"
else
  echo "==> Building everything"
  cmake --build "$build" -j"$(nproc)"
fi

#!/usr/bin/env bash
# Configures and builds Hushquill into build/ (incremental: fast when nothing changed).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build="${HQ_BUILD_DIR:-$root/build}"
if [ ! -f "$build/build.ninja" ]; then
  cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo
fi
cmake --build "$build" -j"$(nproc)"

#!/usr/bin/env bash
# Installs what is missing, builds, and runs the whole test suite (unit, integration against
# private X, PulseAudio and HTTP servers, the page in headless Chromium, and the real program
# end to end), then the unit tests again under AddressSanitizer and UBSan. Needs no display and
# no audio server: the tests start their own. Extra arguments go to ctest (e.g. -L unit).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build="${HQ_BUILD_DIR:-$root/build}"
"$root/scripts/install-deps.sh"
"$root/scripts/build.sh"
ctest --test-dir "$build" --output-on-failure -j2 "$@"

if [ $# -eq 0 ] && [ "${HQ_SKIP_SANITIZERS:-0}" != 1 ]; then
  asan="$build-sanitize"
  if [ ! -f "$asan/build.ninja" ]; then
    cmake -S "$root" -B "$asan" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DHUSHQUILL_SANITIZE=ON \
      -DHUSHQUILL_BUILD_BENCH=OFF
  fi
  cmake --build "$asan" --target unit_tests -j"$(nproc)"
  ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1 \
    ctest --test-dir "$asan" --output-on-failure -j2 -L unit
fi

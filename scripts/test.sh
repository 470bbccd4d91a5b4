#!/usr/bin/env bash
# Installs what is missing, builds, and runs the whole test suite (unit, integration against
# private X, PulseAudio and HTTP servers, the page in headless Chromium, and the real program
# end to end), then the unit tests again under AddressSanitizer and UBSan, under ThreadSanitizer,
# and once more built with clang and Debian's LLVM libc++ (Apple's C++ library is a libc++ too);
# last, the Debian package in a clean Debian 12 root (scripts/test-package.sh). Needs no display
# and no audio server: the tests start their own. Extra arguments go to ctest (e.g. -L unit).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build="${HQ_BUILD_DIR:-$root/build}"
"$root/scripts/install-deps.sh"
"$root/scripts/build.sh"
ctest --test-dir "$build" --output-on-failure -j2 "$@"

# The unit tests built once more in a folder of their own (configured on first use with the given
# CMake switches) and run; sanitizer options set before the call reach the tests.
unit_pass() {
  local dir=$1
  shift
  if [ ! -f "$dir/build.ninja" ]; then
    # The engine's CPU code linked in, as on macOS, instead of a module per CPU level: the main
    # build covers the modules, and these passes are about our own code.
    cmake -S "$root" -B "$dir" -G Ninja -DHUSHQUILL_BUILD_BENCH=OFF \
      -DHUSHQUILL_ENGINE_CPU_LEVELS=OFF "$@"
  fi
  cmake --build "$dir" --target unit_tests -j"$(nproc)"
  ctest --test-dir "$dir" --output-on-failure -j2 -L unit
}

if [ $# -eq 0 ] && [ "${HQ_SKIP_SANITIZERS:-0}" != 1 ]; then
  ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1 \
    unit_pass "$build-sanitize" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DHUSHQUILL_SANITIZE=ON
fi

# The orders in which threads meet (the recording's life cycle, capture, transcribing while
# speaking) under ThreadSanitizer: the unit tests only.
if [ $# -eq 0 ] && [ "${HQ_SKIP_TSAN:-0}" != 1 ]; then
  TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1 \
    unit_pass "$build-tsan" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DHUSHQUILL_TSAN=ON
fi

# Code that builds only against GCC's libstdc++ fails here rather than on a Mac: the core,
# whisper.cpp and the unit tests built with clang and Debian's libc++ (LLVM 14; unoptimized: only
# the unit tests run). Apple's own libc++ adds availability rules (library features that need a
# newer macOS than the deployment target), which only a build with Xcode's SDK checks.
if [ $# -eq 0 ] && [ "${HQ_SKIP_LIBCXX:-0}" != 1 ]; then
  unit_pass "$build-libcxx" -DCMAKE_BUILD_TYPE=Debug \
    -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
    -DCMAKE_CXX_FLAGS=-stdlib=libc++ -DCMAKE_EXE_LINKER_FLAGS=-stdlib=libc++ \
    -DHUSHQUILL_GTEST_SOURCE_DIR=/usr/src/googletest
fi

# The Debian package built, installed with apt into a clean Debian 12 root, used for one
# dictation there and purged (root or sudo, and Debian's mirror).
if [ $# -eq 0 ] && [ "${HQ_SKIP_PACKAGE:-0}" != 1 ]; then
  "$root/scripts/test-package.sh"
fi

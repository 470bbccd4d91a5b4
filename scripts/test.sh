#!/usr/bin/env bash
# Installs what is missing, builds, and runs the whole test suite (unit, integration against
# private X, PulseAudio and HTTP servers, the page in headless Chromium, and the real program
# end to end). Needs no display and no audio server: the tests start their own.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/install-deps.sh"
"$root/scripts/build.sh"
ctest --test-dir "${HQ_BUILD_DIR:-$root/build}" --output-on-failure -j2 "$@"

#!/usr/bin/env bash
# Installs what is missing, builds the program alone (with what it links and the sound cues; the
# tests, benchmarks and tools are left to scripts/test.sh), and launches Hushquill.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
echo "==> Installing what is missing (Debian and npm packages)"
"$root/scripts/install-deps.sh"
"$root/scripts/build.sh" hushquill
echo "==> Starting Hushquill"
exec "${HQ_BUILD_DIR:-$root/build}/src/hushquill" "$@"

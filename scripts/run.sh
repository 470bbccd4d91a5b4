#!/usr/bin/env bash
# Installs what is missing, builds, and launches Hushquill.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/install-deps.sh"
"$root/scripts/build.sh"
exec "${HQ_BUILD_DIR:-$root/build}/src/hushquill"

#!/usr/bin/env bash
# Signs an installed Hushquill.app (the output of `cmake --install`) from the inside out: every
# library and plugin, Qt WebEngine's helper with the entitlements Qt ships beside it, each
# framework, and last the application with its own entitlements.
#
#   scripts/sign-macos.sh <path/to/Hushquill.app> [identity]
#
# identity "-" (the default) signs ad hoc, without the hardened runtime: its library validation
# would refuse Qt's frameworks, which an ad-hoc signature cannot tie to the program. A
# "Developer ID Application: ..." identity signs with the hardened runtime and a secure
# timestamp, as notarization needs.
set -euo pipefail
app=${1:?usage: sign-macos.sh <Hushquill.app> [identity]}
identity=${2:--}
root=$(cd "$(dirname "$0")/.." && pwd)
entitlements="$root/src/platform/macos/hushquill.entitlements"

options=(--force --sign "$identity")
[ "$identity" = "-" ] || options+=(--options runtime --timestamp)

find "$app/Contents" -type f \( -name '*.dylib' -o -name '*.so' \) -print0 |
  xargs -0 -n 1 codesign "${options[@]}"

# Chromium's helper needs entitlements of its own under the hardened runtime; Qt ships them in
# the helper's Resources folder.
while IFS= read -r -d '' helper; do
  helper_entitlements="$helper/Contents/Resources/QtWebEngineProcess.entitlements"
  if [ -f "$helper_entitlements" ]; then
    codesign "${options[@]}" --entitlements "$helper_entitlements" "$helper"
  elif [ "$identity" = "-" ]; then
    codesign "${options[@]}" "$helper"
  else
    echo "sign-macos.sh: $helper_entitlements is missing; this Qt cannot be signed for the hardened runtime here" >&2
    exit 1
  fi
done < <(find "$app/Contents/Frameworks" -type d -name 'QtWebEngineProcess.app' -print0)

for framework in "$app"/Contents/Frameworks/*.framework; do
  [ -e "$framework" ] && codesign "${options[@]}" "$framework"
done

codesign "${options[@]}" --entitlements "$entitlements" "$app"
codesign --verify --deep --strict --verbose=2 "$app"

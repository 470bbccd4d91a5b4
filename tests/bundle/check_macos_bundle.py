"""The Mac bundle's property lists as macOS reads them: Info.plist (configured as the build
configures it) and the application's entitlements parse, and hold the keys the program relies on.

    check_macos_bundle.py <source dir> <project version> <deployment target>
"""
import plistlib
import sys
from pathlib import Path

source, version, target = Path(sys.argv[1]), sys.argv[2], sys.argv[3]
macos = source / "src" / "platform" / "macos"
failures = []


def expect(condition, what):
    if not condition:
        failures.append(what)


text = (macos / "Info.plist.in").read_text(encoding="utf-8")
text = text.replace("@PROJECT_VERSION@", version).replace("@CMAKE_OSX_DEPLOYMENT_TARGET@", target)
expect("@" not in text, "Info.plist.in names a variable the build does not configure")
info = plistlib.loads(text.encode("utf-8"))
wanted = {
    # The executable CMake writes (OUTPUT_NAME) and the icon it packs into Resources.
    "CFBundleExecutable": "Hushquill",
    "CFBundleIconFile": "Hushquill.icns",
    "CFBundlePackageType": "APPL",
    "CFBundleShortVersionString": version,
    "CFBundleVersion": version,
    "LSMinimumSystemVersion": target,
    # An agent app: no Dock icon; the windows bring it forward themselves.
    "LSUIElement": True,
    "NSPrincipalClass": "NSApplication",
}
for key, value in wanted.items():
    expect(info.get(key) == value, f"Info.plist: {key} is {info.get(key)!r}, not {value!r}")
expect(str(info.get("CFBundleIdentifier", "")).count(".") >= 2,
       "Info.plist: CFBundleIdentifier is not a reverse-DNS name")
# Without it macOS ends the program at its first recording instead of asking the user.
expect(len(str(info.get("NSMicrophoneUsageDescription", ""))) > 20,
       "Info.plist: NSMicrophoneUsageDescription is missing")

entitlements = plistlib.loads((macos / "hushquill.entitlements").read_bytes())
# The microphone under the hardened runtime, and nothing more: the pages (and Chromium's
# JavaScript compiler) run in Qt WebEngine's helper, which is signed with Qt's own entitlements.
expect(entitlements == {"com.apple.security.device.audio-input": True},
       f"hushquill.entitlements holds {entitlements!r}")

for failure in failures:
    print(failure)
sys.exit(1 if failures else 0)

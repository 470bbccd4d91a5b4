#!/usr/bin/env bash
# Builds the Debian package hushquill_<version>_<arch>.deb from this checkout, into build-deb/:
# the program built with Debian's hardening flags and stripped, its sound cues, manual page,
# desktop entry, icons, AppStream metainfo and release notes; dependencies on Debian's own
# libraries worked out from what the program links (dpkg-shlibdeps). Then checks the result with
# lintian, desktop-file-validate and appstreamcli and stops on any error they report.
# Installs what is missing first (scripts/install-deps.sh, as root or with sudo). Prints the
# package's path last.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build="${HQ_DEB_BUILD_DIR:-$root/build-deb}"
umask 022
started=$SECONDS
stage() { echo "==> $* ($((SECONDS - started)) s)"; }

stage "Installing what is missing (Debian and npm packages)"
"$root/scripts/install-deps.sh"
# Debian's flags for packages (stack protector, fortified calls, read-only relocations, bind
# now); paths inside the binary are relative to the checkout, not this machine's folders.
export DEB_BUILD_MAINT_OPTIONS=hardening=+all
export CFLAGS="$(dpkg-buildflags --get CFLAGS) $(dpkg-buildflags --get CPPFLAGS)"
export CXXFLAGS="$(dpkg-buildflags --get CXXFLAGS) $(dpkg-buildflags --get CPPFLAGS)"
export LDFLAGS="$(dpkg-buildflags --get LDFLAGS)"
flags_file="$build/.hushquill-flags"
if [ -f "$build/build.ninja" ] && ! [ "$(cat "$flags_file" 2>/dev/null)" = "$CXXFLAGS|$LDFLAGS" ]; then
  rm -rf "$build"
fi
if [ ! -f "$build/build.ninja" ]; then
  stage "Configuring into $build"
  cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_INSTALL_PREFIX=/usr \
    -DHUSHQUILL_BUILD_TESTS=OFF -DHUSHQUILL_BUILD_BENCH=OFF
  echo "$CXXFLAGS|$LDFLAGS" >"$flags_file"
else
  stage "Configured already ($build)"
fi
stage "Building the program and what it installs"
cmake --build "$build" -j"$(nproc)"

version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$build/CMakeCache.txt")
arch=$(dpkg --print-architecture)
deb="$build/hushquill_${version}_${arch}.deb"
# The layout debhelper uses, which dpkg-shlibdeps expects.
work="$build/package"
pkg="$work/debian/hushquill"
doc="$pkg/usr/share/doc/hushquill"
stage "Installing into $pkg"
rm -rf "$work"
DESTDIR="$pkg" cmake --install "$build" >/dev/null
# The program and the speech engine's private libraries (one CPU-level module each, in
# /usr/lib/hushquill, where the program looks for them).
engine_libs=()
[ -d "$pkg/usr/lib/hushquill" ] && mapfile -t engine_libs < <(find "$pkg/usr/lib/hushquill" -name '*.so*' -type f | sort)
strip --strip-unneeded --remove-section=.comment --remove-section=.note "$pkg/usr/bin/hushquill" \
  "${engine_libs[@]}"
chmod 644 "${engine_libs[@]}"
# The package ships no model: the resource models folder stays out rather than empty.
find "$pkg" -type d -empty -delete
mkdir "$pkg/DEBIAN"
gzip -9n "$pkg/usr/share/man/man1/hushquill.1"
gzip -9n "$doc/NEWS"
install -m 644 "$root/packaging/deb/copyright" "$doc/copyright"
# A package without a Debian revision is Debian-native: its changelog is
# /usr/share/doc/<package>/changelog.gz in Debian's format, written here from NEWS.
date_of() { LC_ALL=C date -u -R -d "$1"; }
maintainer=$(sed -n 's/^Maintainer: //p' "$root/packaging/deb/control.in")
awk -v maintainer="$maintainer" '
  function close_entry() {
    if (item != "") { print item; item = "" }
    if (heading != "") { print ""; print " -- " maintainer "  " stamp; print "" }
  }
  /^Hushquill [0-9]/ {
    close_entry()
    version = $2; day = $3; gsub(/[()]/, "", day)
    cmd = "LC_ALL=C date -u -R -d " day; cmd | getline stamp; close(cmd)
    heading = "hushquill (" version ") unstable; urgency=medium"
    print heading; print ""
    next
  }
  /^- / { if (item != "") print item; item = substr($0, 3); next }
  /^  +[^ ]/ { sub(/^ +/, ""); item = item " " $0; next }
  END { close_entry() }
' "$root/NEWS" | while IFS= read -r line; do
  # Each item as a "  * " bullet wrapped at 78 columns; the other lines as they are.
  case "$line" in
    "hushquill ("* | " -- "* | "") printf '%s\n' "$line" ;;
    *) printf '%s\n' "$line" | fold -s -w 74 | sed -e '1s/^/  * /' -e '2,$s/^/    /' -e 's/ *$//' ;;
  esac
done | gzip -9n >"$doc/changelog.gz"

stage "Working out the dependencies (dpkg-shlibdeps)"
printf 'Source: hushquill\n\nPackage: hushquill\nArchitecture: any\n' >"$work/debian/control"
# The engine's libraries ship inside the package (private, found through the program's run
# path): dpkg-shlibdeps looks them up there and adds what they need themselves.
depends=$(cd "$work" && dpkg-shlibdeps -O -l"$pkg/usr/lib/hushquill" -e"$pkg/usr/bin/hushquill" \
  "${engine_libs[@]/#/-e}" | sed -n 's/^shlibs:Depends=//p')
[ -n "$depends" ] || { echo "dpkg-shlibdeps found no dependencies" >&2; exit 1; }
# Nothing of whisper.cpp may come from outside the package.
if LD_LIBRARY_PATH= ldd "$pkg/usr/bin/hushquill" | grep -E '(whisper|ggml).*(not found|=> /(usr/)?lib/)'; then
  echo "the program would load a whisper.cpp library from outside the package" >&2
  exit 1
fi
# The engine's own libraries are the only ones it carries: Debian's are dependencies.
bundled=$(find "$pkg" \( -name '*.so' -o -name '*.so.*' \) \
  ! \( -path "$pkg/usr/lib/hushquill/*" \( -name 'libwhisper.so.*' -o -name 'libggml*.so*' \) \))
[ -z "$bundled" ] || { echo "the package would carry other libraries: $bundled" >&2; exit 1; }
installed_size=$(du -sk --exclude=DEBIAN "$pkg" | cut -f1)
sed -e "s/@VERSION@/$version/" -e "s/@ARCH@/$arch/" -e "s/@INSTALLED_SIZE@/$installed_size/" \
  -e "s/@DEPENDS@/$depends/" "$root/packaging/deb/control.in" >"$pkg/DEBIAN/control"
(cd "$pkg" && find . -path ./DEBIAN -prune -o -type f -printf '%P\0' | LC_ALL=C sort -z | xargs -0 md5sum) \
  >"$pkg/DEBIAN/md5sums"
chmod 644 "$pkg/DEBIAN/control" "$pkg/DEBIAN/md5sums"

# One version everywhere: the program's, the package's, the metainfo's newest release.
said=$("$pkg/usr/bin/hushquill" --version)
metainfo="$pkg/usr/share/metainfo/org.hushquill.Hushquill.metainfo.xml"
released=$(grep -o -m1 '<release version="[^"]*"' "$metainfo" | cut -d'"' -f2)
if [ "$said" != "Hushquill $version" ] || [ "$released" != "$version" ]; then
  echo "versions disagree: package $version, hushquill --version \"$said\", metainfo $released" >&2
  exit 1
fi

stage "Packing $deb"
rm -f "$build"/hushquill_*.deb
dpkg-deb --root-owner-group -Zxz --build "$pkg" "$deb" >/dev/null

stage "Checking the package"
echo "--- lintian"
lintian --info --display-level '>=warning' "$deb" || { echo "lintian reports errors" >&2; exit 1; }
echo "--- desktop-file-validate"
desktop-file-validate "$pkg/usr/share/applications/hushquill.desktop"
echo "--- appstreamcli validate"
appstreamcli validate --no-net --explain "$metainfo"

stage "Done: $deb ($(du -k "$deb" | cut -f1) KiB)"
echo "$deb"

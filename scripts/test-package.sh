#!/usr/bin/env bash
# Proves the Debian package on a clean system: builds it (scripts/package-deb.sh), makes a fresh
# Debian 12 root with debootstrap (Debian's own packages only), installs the package there with
# apt, runs `hushquill --version` and one dictation into an xterm (Xvfb, a private PulseAudio and
# a generated model; tests/package/dictate-in-root.sh), purges it and fails if anything of ours
# is left outside the user's configuration folder. Needs root (or sudo) and Debian's mirror
# ($HQ_DEBIAN_MIRROR, default http://deb.debian.org/debian). The root lives in
# build-deb/clean-root and is removed at the end (HQ_KEEP_TEMP=1 keeps it to look into).
# Packages come from Debian's apt cache of this machine where it has them, and what is downloaded
# goes into it.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
if [ "$(id -u)" -ne 0 ]; then exec sudo -E "$0" "$@"; fi
mirror="${HQ_DEBIAN_MIRROR:-http://deb.debian.org/debian}"
deb_build="${HQ_DEB_BUILD_DIR:-$root/build-deb}"
sysroot="${HQ_CLEAN_ROOT_DIR:-$deb_build/clean-root}"
case $(realpath -m "$sysroot") in /) echo "HQ_CLEAN_ROOT_DIR must not be /" >&2; exit 2 ;; esac
apt_cache=/var/cache/apt/archives
user=tester
expected="Hello from a clean Debian system."
started=$SECONDS
stage() { echo "==> $* ($((SECONDS - started)) s)"; }
# timed COMMAND...: runs COMMAND and says how long it took (on the terminal, whatever COMMAND's
# output is redirected to).
timed() { local t=$SECONDS; "$@"; echo "    took $((SECONDS - t)) s" >&3; }
exec 3>&1

remove_root() {
  [ -d "$sysroot" ] || return 0
  # Every mount of ours is made inside a mount namespace that ends with its command; should one be
  # left here all the same, it goes before the folder, which is never removed across a mount.
  local mounts
  mounts=$(findmnt -rn -o TARGET | grep -F "$sysroot/" | sort -r || true)
  [ -z "$mounts" ] || echo "$mounts" | xargs -r -d '\n' umount -l
  rm -rf --one-file-system "$sysroot"
}
finish() {
  local status=$?
  if [ -n "${HQ_KEEP_TEMP:-}" ]; then echo "The clean root stays in $sysroot"; else remove_root; fi
  [ $status -eq 0 ] && echo "==> Clean-system test passed ($((SECONDS - started)) s)" \
    || echo "==> Clean-system test FAILED ($((SECONDS - started)) s)" >&2
  exit $status
}
trap finish EXIT

# in_root COMMAND...: runs COMMAND inside the root, in mount and PID namespaces of its own: its
# /proc, /dev/pts, /dev/shm and /tmp are mounted for it and unmounted after it, and whatever it
# leaves running ends with it.
in_root() {
  unshare --mount --propagation private --pid --fork --kill-child -- bash -c '
    r=$1; shift
    mount -t proc proc "$r/proc" &&
      mount -t devpts -o newinstance,ptmxmode=0666,mode=0620 devpts "$r/dev/pts" &&
      mount -t tmpfs -o mode=1777 tmpfs "$r/dev/shm" &&
      mount -t tmpfs -o mode=1777 tmpfs "$r/tmp" || exit 1
    chroot "$r" "$@"
    status=$?
    umount "$r/tmp" "$r/dev/shm" "$r/dev/pts" "$r/proc"
    exit $status' in_root "$sysroot" "$@"
}
as_user() {
  in_root setpriv --reuid="$user" --regid="$user" --init-groups \
    env -i HOME="/home/$user" USER="$user" LANG=C.UTF-8 PATH=/usr/local/bin:/usr/bin:/bin "$@"
}
apt_in_root() {
  in_root env DEBIAN_FRONTEND=noninteractive apt-get -y -q -o Dpkg::Use-Pty=0 "$@"
}
# Every path in the root (outside the mounted ones, which are empty between commands).
snapshot() { (cd "$sysroot" && find . -mindepth 1 -printf '/%P\n' | LC_ALL=C sort); }

stage "Building the package"
"$root/scripts/package-deb.sh"
deb=$(echo "$deb_build"/hushquill_*.deb)
version=$(dpkg-deb -f "$deb" Version)

stage "Making a clean Debian 12 root in $sysroot"
remove_root
mkdir -p "$(dirname "$sysroot")"
timed debootstrap --variant=minbase --cache-dir="$apt_cache" bookworm "$sysroot" "$mirror" >/dev/null
cat >"$sysroot/etc/apt/sources.list" <<EOF
deb $mirror bookworm main
deb $mirror bookworm-updates main
deb ${HQ_DEBIAN_SECURITY_MIRROR:-http://deb.debian.org/debian-security} bookworm-security main
EOF
cp /etc/resolv.conf "$sysroot/etc/resolv.conf"
# No services start inside the root.
printf '#!/bin/sh\nexit 101\n' >"$sysroot/usr/sbin/policy-rc.d"
chmod 755 "$sysroot/usr/sbin/policy-rc.d"
# What this machine's apt cache holds need not be downloaded again (hard links: the same disk).
find "$apt_cache" -maxdepth 1 -name '*.deb' -exec cp -l -n -t "$sysroot/var/cache/apt/archives" {} + 2>/dev/null ||
  find "$apt_cache" -maxdepth 1 -name '*.deb' -exec cp -n -t "$sysroot/var/cache/apt/archives" {} +
apt_in_root update >/dev/null

stage "Installing the test's own tools in the root (X server, terminal, audio server)"
timed apt_in_root install --no-install-recommends xvfb xauth xterm xdotool pulseaudio pulseaudio-utils \
  dbus-daemon passwd >/dev/null
in_root useradd --create-home --shell /bin/bash "$user"
test_dir="$sysroot/srv/hushquill-test"
mkdir -p "$test_dir"
cp "$deb" "$root/tests/package/dictate-in-root.sh" "$root/tests/support/pulse-server.sh" \
  "$root/tests/support/with-xvfb.sh" "$test_dir/"
"$deb_build/tools/hq_make_test_model" --rigged "$expected" --english "$test_dir/model.bin" >/dev/null
espeak-ng -w "$test_dir/speech-raw.wav" "Hushquill was installed on a clean Debian system today."
sox "$test_dir/speech-raw.wav" -r 48000 -c 2 -b 16 "$test_dir/speech.wav" pad 0 0 trim 0 2.4
chmod -R a+rX "$test_dir"
before=$(snapshot)

stage "Installing $(basename "$deb") with apt"
timed apt_in_root install "/srv/hushquill-test/$(basename "$deb")" >"$test_dir/apt-install.log" ||
  { cat "$test_dir/apt-install.log"; exit 1; }
grep -E '^(Need to get|After this operation)' "$test_dir/apt-install.log" | sed 's/^/    /' || true
said=$(as_user hushquill --version)
[ "$said" = "Hushquill $version" ] || { echo "hushquill --version says \"$said\", the package is $version" >&2; exit 1; }
echo "    hushquill --version: $said"

stage "One dictation into an xterm with the installed program"
timed as_user bash /srv/hushquill-test/with-xvfb.sh bash /srv/hushquill-test/dictate-in-root.sh \
  /srv/hushquill-test/model.bin /srv/hushquill-test/speech.wav "$expected"

stage "Purging the package"
owned=$(in_root dpkg-query -L hushquill | LC_ALL=C sort)
timed apt_in_root purge --autoremove hushquill >/dev/null
# Downloads of this run go to this machine's apt cache for the next one.
find "$sysroot/var/cache/apt/archives" -maxdepth 1 -name '*.deb' -links 1 -exec cp -n -t "$apt_cache" {} + || true
rm -rf "$test_dir"
after=$(snapshot)
new=$(LC_ALL=C comm -13 <(echo "$before") <(echo "$after"))
config="/home/$user/.config/Hushquill"
outside=$(echo "$new" | grep -v -e "^$config\$" -e "^$config/" || true)
ours=$( { echo "$outside" | grep -i hushquill; LC_ALL=C comm -12 <(echo "$owned") <(echo "$outside"); } | sort -u || true)
echo "    left in the user's configuration folder: $(echo "$new" | grep -c -e "^$config" || true) paths"
home_left=$(echo "$outside" | grep "^/home/$user/" || true)
[ -z "$home_left" ] || echo "    left in the user's home by the libraries (not named ours): $(echo "$home_left" | tr '\n' ' ')"
if [ -n "$ours" ]; then
  echo "left after the purge:" >&2
  echo "$ours" >&2
  exit 1
fi
echo "    nothing of ours is left outside $config"

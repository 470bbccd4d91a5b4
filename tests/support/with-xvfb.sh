#!/usr/bin/env bash
# with-xvfb.sh COMMAND [ARGS...]: runs COMMAND with DISPLAY set to a private Xvfb server on a
# free display number, then stops that server by its PID. Exits with COMMAND's status.
set -uo pipefail

rundir=$(mktemp -d /tmp/hq-xvfb.XXXXXX)
Xvfb -displayfd 3 -screen 0 1280x800x24 -nolisten tcp -noreset 3>"$rundir/display" 2>"$rundir/xvfb.log" &
xvfb_pid=$!
cleanup() {
  kill "$xvfb_pid" 2>/dev/null
  wait "$xvfb_pid" 2>/dev/null
  rm -rf "$rundir"
}
trap cleanup EXIT

for _ in $(seq 1 100); do
  [ -s "$rundir/display" ] && break
  if ! kill -0 "$xvfb_pid" 2>/dev/null; then
    echo "with-xvfb: Xvfb failed to start:" >&2; cat "$rundir/xvfb.log" >&2; exit 1
  fi
  sleep 0.05
done
display=$(head -n1 "$rundir/display")
[ -n "$display" ] || { echo "with-xvfb: Xvfb gave no display number" >&2; exit 1; }
export DISPLAY=":$display"
unset WAYLAND_DISPLAY
"$@"

#!/usr/bin/env bash
# dictate-in-root.sh MODEL SPEECH.wav EXPECTED: one dictation with the installed hushquill, run
# inside the clean Debian root by clean-install.sh as an ordinary user, under the private Xvfb
# of with-xvfb.sh. A private PulseAudio hears SPEECH.wav, the generated MODEL "recognises"
# EXPECTED, and the text must arrive in an xterm. `hushquill start` begins the recording (it
# answers once the program runs and the recording has begun); the global shortcut ends it.
set -euo pipefail
model=$1 speech=$2 expected=$3
here=$(cd "$(dirname "$0")" && pwd)
work=$(mktemp -d /tmp/hq-dictate.XXXXXX)
typed="$work/typed.txt"
pids=()
cleanup() {
  local pid
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  for pid in "${pids[@]}"; do wait "$pid" 2>/dev/null || true; done
  bash "$here/pulse-server.sh" stop "$work/pulse" || true
  rm -rf "$work"
}
trap cleanup EXIT
fail() {
  echo "dictation in the clean root: $*" >&2
  echo "--- the xterm has: \"$(cat "$typed" 2>/dev/null)\"" >&2
  echo "--- hushquill's output" >&2; cat "$work/hushquill.log" >&2 || true
  echo "--- app.log" >&2; cat "$HOME/.config/Hushquill/app.log" >&2 2>/dev/null || true
  exit 1
}
# Polls COMMAND every 0.1 s until it succeeds, for at most SECONDS (a busy machine is slow).
wait_until() {
  local seconds=$1 what=$2
  shift 2
  local tries=$((seconds * 10))
  until "$@"; do
    tries=$((tries - 1))
    [ $tries -gt 0 ] || fail "timed out waiting for $what"
    sleep 0.1
  done
}

eval "$(bash "$here/pulse-server.sh" start "$work/pulse")"
# A session bus of its own, for the remote control.
eval "$(dbus-daemon --session --fork --nopidfile --print-address=1 --print-pid=1 |
  { read -r address; read -r pid; echo "export DBUS_SESSION_BUS_ADDRESS='$address' bus_pid=$pid"; })"
pids+=("$bus_pid")

mkdir -p "$HOME/.config/Hushquill/models"
cp "$model" "$HOME/.config/Hushquill/models/ggml-tiny.en.bin"

# An xterm running cat in non-canonical mode: every character reaches the file once xterm has it.
: >"$typed"
xterm -fn fixed -geometry 80x24+40+200 -e sh -c "stty -icanon -echo; exec cat >> '$typed'" &
pids+=($!)
xterm_window() { xdotool search --class xterm 2>/dev/null | head -n1; }
xterm_shown() { [ -n "$(xterm_window)" ]; }
wait_until 60 "the xterm window" xterm_shown
window=$(xterm_window)
# No window manager: the keyboard goes where the focus is put.
xdotool windowfocus --sync "$window"

hushquill >"$work/hushquill.log" 2>&1 &
pids+=($!)
started() {
  local out
  out=$(hushquill start 2>&1) && return 0
  # Only "not running yet" is worth another try.
  kill -0 "${pids[-1]}" 2>/dev/null || fail "hushquill exited: $out"
  case $out in *"not running"*) return 1 ;; *) fail "hushquill start: $out" ;; esac
}
wait_until 120 "hushquill to start recording" started
bash "$here/pulse-server.sh" play "$work/pulse" "$speech"
xdotool key --clearmodifiers ctrl+shift+space
arrived() { [ "$(cat "$typed")" = "$expected" ]; }
wait_until 120 "\"$expected\" in the xterm" arrived
echo "typed into the xterm: $(cat "$typed")"

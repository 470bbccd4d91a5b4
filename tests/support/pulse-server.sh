#!/usr/bin/env bash
# A private PulseAudio server with a virtual default microphone, for tests.
#
#   pulse-server.sh start DIR [FORMAT RATE CHANNELS]
#       Starts a server that keeps everything (socket, runtime and state folders, logs, PIDs)
#       under DIR, with a null sink "hq_speaker" and a source "hq_mic" remapped from the sink's
#       monitor in FORMAT/RATE/CHANNELS (default s16le 48000 2) as the default source. Returns
#       once the default source really delivers audio and prints `export` lines for the client
#       environment (eval them). Several servers may run at once, each in its own DIR.
#   pulse-server.sh play DIR FILE.wav
#       Plays FILE into the sink, so the default source "hears" it. Returns when it has played.
#   pulse-server.sh stop DIR
#       Stops the server and its keep-alive stream by the PIDs written to DIR.
set -uo pipefail

die() { echo "pulse-server: $*" >&2; exit 1; }

[ $# -ge 2 ] || die "usage: $0 start DIR [FORMAT RATE CHANNELS] | play DIR FILE | stop DIR"
cmd=$1
mkdir -p "$2" || die "cannot create $2"
dir=$(cd "$2" && pwd)
socket="$dir/native"
# A unix socket path is limited to 108 bytes.
[ ${#socket} -lt 100 ] || die "folder path too long for a socket: $dir"

client_env() {
  export PULSE_SERVER="unix:$socket"
  export PULSE_RUNTIME_PATH="$dir/runtime"
  export PULSE_STATE_PATH="$dir/state"
  export PULSE_COOKIE="$dir/cookie"
}

# A throwaway server has nothing to save, and on SIGTERM both programs linger for seconds
# (the null sink renders in 2-s blocks when idle): kill them outright, the server first, so
# its clients see it vanish as they would a crash.
# Gone, or dead and only waiting to be reaped (our parent may reap late or never).
alive() {
  local stat
  read -r stat 2>/dev/null </proc/"$1"/stat || return 1
  stat=${stat##*) }
  [ "${stat%% *}" != Z ]
}

stop_pid() {
  local pid=$1
  kill -9 "$pid" 2>/dev/null || return 0
  for _ in $(seq 1 200); do
    alive "$pid" || return 0
    sleep 0.01
  done
}

stop_server() {
  local f
  for f in pulseaudio.pid keepalive.pid; do
    if [ -s "$dir/$f" ]; then
      stop_pid "$(cat "$dir/$f")"
      rm -f "$dir/$f"
    fi
  done
  rm -f "$socket"
}

# True once the default source hands a recorder real data (an idle null sink renders late).
source_delivers() {
  local bytes
  bytes=$(timeout 1 parec --raw --latency-msec=20 --format=s16le --rate=16000 --channels=1 \
            2>/dev/null | head -c 640 | wc -c)
  [ "$bytes" -ge 640 ]
}

start_server() {
  local format=${1:-s16le} rate=${2:-48000} channels=${3:-2}
  stop_server
  mkdir -p "$dir/home" "$dir/runtime" "$dir/state" && chmod 700 "$dir/home" "$dir/runtime" \
    || die "cannot prepare $dir"
  cat >"$dir/server.pa" <<EOF
load-module module-native-protocol-unix auth-anonymous=1 socket=$socket
load-module module-null-sink sink_name=hq_speaker format=$format rate=$rate channels=$channels sink_properties=device.description=hq_speaker
load-module module-remap-source source_name=hq_mic master=hq_speaker.monitor format=$format rate=$rate channels=$channels source_properties=device.description=hq_mic
set-default-sink hq_speaker
set-default-source hq_mic
EOF
  client_env
  HOME="$dir/home" XDG_RUNTIME_DIR="$dir/runtime" \
    setsid pulseaudio -n -F "$dir/server.pa" --daemonize=no --exit-idle-time=-1 \
      --use-pid-file=no --realtime=no --high-priority=no --disable-shm=yes \
      --log-target=stderr </dev/null >"$dir/pulseaudio.log" 2>&1 &
  echo $! >"$dir/pulseaudio.pid"

  local up=0
  for _ in $(seq 1 250); do
    alive "$(cat "$dir/pulseaudio.pid")" \
      || { cat "$dir/pulseaudio.log" >&2; rm -f "$dir/pulseaudio.pid"; die "pulseaudio exited"; }
    if pactl info >/dev/null 2>&1; then up=1; break; fi
    sleep 0.02
  done
  [ $up = 1 ] || { stop_server; die "pulseaudio did not answer"; }

  # A silent low-latency stream keeps the null sink rendering in small blocks.
  setsid pacat --playback --raw --latency-msec=20 --format=s16le --rate=48000 --channels=2 \
    -d hq_speaker </dev/zero >"$dir/keepalive.log" 2>&1 &
  echo $! >"$dir/keepalive.pid"

  local ready=0
  for _ in $(seq 1 30); do
    if source_delivers; then ready=1; break; fi
    sleep 0.1
  done
  [ $ready = 1 ] || { stop_server; die "the default source delivers no audio"; }

  echo "export PULSE_SERVER='unix:$socket'"
  echo "export PULSE_RUNTIME_PATH='$dir/runtime'"
  echo "export PULSE_STATE_PATH='$dir/state'"
  echo "export PULSE_COOKIE='$dir/cookie'"
  echo "export HQ_PULSE_PIDS='$(cat "$dir/pulseaudio.pid") $(cat "$dir/keepalive.pid")'"
}

case $cmd in
  start) shift 2; start_server "$@" ;;
  play)
    [ $# -eq 3 ] || die "usage: $0 play DIR FILE"
    [ -s "$dir/pulseaudio.pid" ] || die "no server running in $dir"
    client_env
    paplay -d hq_speaker "$3" ;;
  stop) stop_server ;;
  *) die "unknown command: $cmd" ;;
esac

#!/usr/bin/env bash
# start|stop SESSION_DIR: a private PulseAudio server whose only output is a
# null sink, so playback in the tests is real without a sound card. Appends
# `export PULSE_SERVER=...` to SESSION_DIR/env.
set -euo pipefail
cmd=$1 session=$2
dir=$session/pulse

start() {
  if ! command -v pulseaudio >/dev/null; then
    echo "test-pulseaudio: pulseaudio not installed (apt-get install pulseaudio); audio plays nowhere" >&2
    return 0
  fi
  mkdir -p "$dir/home" "$dir/runtime"
  chmod 700 "$dir/runtime"
  # Its own home and runtime folder: nothing of the user's sound setup is read or touched.
  HOME=$dir/home XDG_RUNTIME_DIR=$dir/runtime XDG_CONFIG_HOME=$dir/home/.config \
    pulseaudio --daemonize=no --exit-idle-time=-1 --disallow-exit --use-pid-file=no -n -F /dev/null \
      --load="module-null-sink sink_name=lumo_test_sink" \
      --load="module-native-protocol-unix auth-anonymous=1 socket=$dir/native" \
      --load="module-always-sink" >"$dir/pulseaudio.log" 2>&1 &
  echo $! >"$dir/pid"
  for _ in $(seq 100); do
    [ -S "$dir/native" ] && PULSE_SERVER=unix:$dir/native pactl info >/dev/null 2>&1 && break
    sleep 0.05
  done
  if ! PULSE_SERVER=unix:$dir/native pactl info >/dev/null 2>&1; then
    echo "test-pulseaudio: the server did not start; see $dir/pulseaudio.log" >&2
    return 1
  fi
  echo "export PULSE_SERVER=unix:$dir/native" >>"$session/env"
}

stop() {
  [ -f "$dir/pid" ] || return 0
  local pid
  pid=$(cat "$dir/pid")
  kill "$pid" 2>/dev/null || true
  for _ in $(seq 50); do kill -0 "$pid" 2>/dev/null || break; sleep 0.05; done
  kill -9 "$pid" 2>/dev/null || true
  rm -f "$dir/pid"
}

case $cmd in
  start) start ;;
  stop) stop ;;
  *) echo "usage: $0 start|stop SESSION_DIR" >&2; exit 2 ;;
esac

#!/usr/bin/env bash
# start|stop SESSION_DIR: a private X11 desktop (Xvfb, D-Bus session, window
# manager, accessibility bus, tray host). Exports go to SESSION_DIR/env.
set -euo pipefail
cmd=$1 session=$2

pidfile() { echo "$session/$1.pid"; }

stop_all() {
  local name pid
  for name in trayer openbox a11y dbus xvfb; do
    [ -f "$(pidfile $name)" ] || continue
    pid=$(cat "$(pidfile $name)")
    kill "$pid" 2>/dev/null || true
    for _ in $(seq 50); do kill -0 "$pid" 2>/dev/null || break; sleep 0.05; done
    kill -9 "$pid" 2>/dev/null || true
    rm -f "$(pidfile $name)"
  done
}

wait_for() { # tries command...
  local tries=$1; shift
  for _ in $(seq "$tries"); do "$@" >/dev/null 2>&1 && return 0; sleep 0.1; done
  return 1
}

start_all() {
  local display=${LUMO_TEST_DISPLAY:-}
  if [ -z "$display" ]; then
    for n in $(seq 90 140); do
      [ -e "/tmp/.X11-unix/X$n" ] || [ -e "/tmp/.X$n-lock" ] || { display=":$n"; break; }
    done
  fi
  Xvfb "$display" -screen 0 1280x800x24 -nolisten tcp >"$session/xvfb.log" 2>&1 &
  echo $! >"$(pidfile xvfb)"
  export DISPLAY=$display
  wait_for 100 xdpyinfo || { echo "Xvfb did not start" >&2; return 1; }

  export XDG_RUNTIME_DIR=$session/runtime
  mkdir -p "$XDG_RUNTIME_DIR" && chmod 700 "$XDG_RUNTIME_DIR"
  eval "$(dbus-launch --sh-syntax)"
  echo "$DBUS_SESSION_BUS_PID" >"$(pidfile dbus)"

  # An unlocked throwaway keyring, as a desktop login provides, kept inside
  # the session folder so the user's own keyrings are never touched.
  mkdir -p "$session/keyring-data"
  printf 'lumo-test' | XDG_DATA_HOME=$session/keyring-data \
    gnome-keyring-daemon --unlock --components=secrets >/dev/null 2>&1 || true
  XDG_DATA_HOME=$session/keyring-data gnome-keyring-daemon --start --components=secrets >/dev/null 2>&1 || true

  openbox >"$session/openbox.log" 2>&1 &
  echo $! >"$(pidfile openbox)"

  /usr/libexec/at-spi-bus-launcher --launch-immediately >"$session/a11y.log" 2>&1 &
  echo $! >"$(pidfile a11y)"
  wait_for 50 dbus-send --session --print-reply --dest=org.a11y.Bus /org/a11y/bus org.a11y.Bus.GetAddress || true
  dbus-send --session --type=method_call --dest=org.a11y.Bus /org/a11y/bus \
    org.freedesktop.DBus.Properties.Set string:org.a11y.Status string:IsEnabled variant:boolean:true || true

  trayer --edge bottom --align right --widthtype pixel --width 120 --height 24 >"$session/trayer.log" 2>&1 &
  echo $! >"$(pidfile trayer)"

  cat >>"$session/env" <<ENV
export DISPLAY=$DISPLAY
export XDG_RUNTIME_DIR=$XDG_RUNTIME_DIR
export DBUS_SESSION_BUS_ADDRESS='$DBUS_SESSION_BUS_ADDRESS'
export QT_LINUX_ACCESSIBILITY_ALWAYS_ON=1
export NO_AT_BRIDGE=0
ENV
}

case $cmd in
  start) start_all ;;
  stop) stop_all ;;
  *) echo "usage: $0 start|stop SESSION_DIR" >&2; exit 2 ;;
esac

#!/usr/bin/env bash
# Runs COMMAND in a virtual X display that a person can reach on a machine
# without one: a VNC server on it (x11vnc, installed when missing), for a
# viewer to watch and drive it, and its screen kept in a file that
# tools/screenshot.py turns into a PNG. The display and the VNC server end
# with COMMAND. The VNC server takes no password and listens on this
# machine's loopback only; from another machine, reach it through SSH.
# Usage: virtual-display.sh COMMAND [ARGS...]
#   TAVELIN_DISPLAY_DIR: where the screen's file and the logs go (build/display)
#   TAVELIN_NO_VNC=1: no VNC server, the screen's file only
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
[ $# -gt 0 ] || { sed -n '8,10s/^# \{0,1\}//p' "$0" >&2; exit 2; }
dir=${TAVELIN_DISPLAY_DIR:-$here/build/display}
mkdir -p "$dir"
dir=$(cd "$dir" && pwd)
rm -f "$dir/Xvfb_screen0" "$dir/vnc.out"

xvfb=
vnc=
ready=$(mktemp)
finish() {
  [ -z "$vnc" ] || kill "$vnc" 2>/dev/null || true
  [ -z "$xvfb" ] || kill "$xvfb" 2>/dev/null || true
  wait 2>/dev/null || true
  rm -f "$ready"
}
trap finish EXIT
trap 'exit 130' INT
trap 'exit 143' TERM
trap 'exit 129' HUP

. "$here/tools/xvfb.sh"
start_xvfb virtual-display "$ready" "$dir/xvfb.log" -fbdir "$dir"

port=
if [ "${TAVELIN_NO_VNC:-0}" = 0 ]; then
  if ! command -v x11vnc >/dev/null 2>&1 && [ "$(id -u)" = 0 ] && command -v apt-get >/dev/null 2>&1; then
    echo "virtual-display: installing x11vnc"
    DEBIAN_FRONTEND=noninteractive apt-get install -y -q --no-install-recommends x11vnc >"$dir/install.log" 2>&1 ||
      { apt-get update -q >>"$dir/install.log" 2>&1 &&
        DEBIAN_FRONTEND=noninteractive apt-get install -y -q --no-install-recommends x11vnc >>"$dir/install.log" 2>&1; } ||
      echo "virtual-display: x11vnc could not be installed ($dir/install.log)"
  fi
  if command -v x11vnc >/dev/null 2>&1; then
    # The first free port from 5900 on; it says which.
    x11vnc -display "$DISPLAY" -localhost -autoport 5900 -forever -shared -nopw -quiet \
      -o "$dir/vnc.log" >"$dir/vnc.out" 2>/dev/null &
    vnc=$!
    for ((waited = 0; waited < 600; waited++)); do  # a hang guard of 30 s
      port=$(sed -n 's/^PORT=\([0-9]*\)$/\1/p' "$dir/vnc.out" 2>/dev/null | head -n1)
      [ -z "$port" ] || break
      kill -0 "$vnc" 2>/dev/null || break
      sleep 0.05
    done
    [ -n "$port" ] || echo "virtual-display: the VNC server did not start ($dir/vnc.log)"
  fi
fi

echo "virtual-display: display $DISPLAY, 1280 x 1024, until the program ends"
if [ -n "$port" ]; then
  echo "  to watch and drive it: a VNC viewer to localhost:$port on this machine; from another,"
  echo "    ssh -L $port:localhost:$port $(id -un)@$(hostname), then the viewer to localhost:$port"
fi
echo "  a screenshot: python3 $here/tools/screenshot.py $dir/Xvfb_screen0 shot.png"
rc=0
"$@" || rc=$?
exit "$rc"

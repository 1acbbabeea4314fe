#!/usr/bin/env bash
# Runs a command (a Windows test program under tools/wine-run.sh) on a lane of
# its own: a virtual display and a Wine server (a copy of the prefix) that no
# program running at the same time shares, as the 32-bit guest's lanes are
# (tools/guest/suite-guest.sh). Programs on one Wine server share its
# desktop's input: Wine's ReleaseCapture makes up a mouse move at the
# pointer, which the server hands to whichever window holds the capture, in
# any program; and programs on one display take each other's keyboard focus,
# which cancels a window's capture. A drag in one program then meets the
# other's, more often the busier the machine.
# The command sees TAVELIN_WINEPREFIX set to the lane's prefix and DISPLAY to
# the lane's display.
# Usage: wine-lane.sh COMMAND [ARGS...]
#        wine-lane.sh --init    (the prefix, then a fresh copy for each lane)
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
prefix=${TAVELIN_WINEPREFIX:-$here/build/wineprefix}
lanes=$prefix-lanes
# As many as the test command runs at once (ctest -j2); a program that finds
# every lane taken waits for one to come free.
count=2

if [ "${1:-}" = --init ]; then
  "$here/tools/wine-run.sh" --init
  mkdir -p "$lanes"
  for ((k = 1; k < count; k++)); do
    rm -rf "$lanes/$k"
    cp -a "$prefix" "$lanes/$k"
    rm -f "$lanes/$k/wineserver"  # Debian's Wine: a server folder of the copy's own
  done
  exit 0
fi

mkdir -p "$lanes"
# The lane is held (fd 9) until this script, its display and its Wine server have ended.
lane=
while [ -z "$lane" ]; do
  for ((k = 0; k < count; k++)); do
    exec 9>"$lanes/$k.lock"
    if flock -n 9; then
      lane=$k
      break
    fi
  done
  [ -n "$lane" ] || sleep 0.2
done
if [ "$lane" -gt 0 ]; then
  [ -f "$lanes/$lane/system.reg" ] || { echo "wine-lane: no prefix for lane $lane: run $0 --init" >&2; exit 2; }
  prefix=$lanes/$lane
fi
export TAVELIN_WINEPREFIX=$prefix WINEPREFIX=$prefix
# As tools/wine-run.sh: held while this lane uses the prefix's Wine server,
# which lane 0 shares with the project's other runs (a user's window, say).
exec 7>"$prefix.users"
flock -s 7

# A display the X server picks itself, free of any other (xvfb-run -a may
# pick the same number for two started together). 24-bit colour, so that
# pixels read back exactly.
ready=$(mktemp)
xvfb=
finish() {
  # Wine's own processes (the desktop, services) outlive the program; they
  # end before the display, or they report its end as a broken X connection.
  # Not where another run still uses the server: it may keep it for ever.
  flock -u 7
  if [ -n "$xvfb" ] && flock -x -n 7; then
    wineserver=$(command -v wineserver || echo /usr/lib/wine/wineserver)
    "$wineserver" -w 2>/dev/null 7>&- || true
  fi
  [ -z "$xvfb" ] || kill "$xvfb" 2>/dev/null || true
  rm -f "$ready"
}
trap finish EXIT
. "$here/tools/xvfb.sh"
start_xvfb wine-lane "$ready" /dev/null
rc=0
"$@" 7>&- || rc=$?
exit "$rc"

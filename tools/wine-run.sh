#!/usr/bin/env bash
# Runs a 64-bit Windows program of this project under Wine, in the project's
# own prefix, with code page 932 and, when there is no display, a virtual one.
# Usage: wine-run.sh [--expect-summary] PROGRAM.exe [ARGS...]   |   wine-run.sh --init
# --expect-summary: the program is a Wine test, which ends by printing
# "NAME: N passed, N failed"; without that line it failed, whatever its exit
# code: Wine reports a process ended by an abort in a thread of its native
# libraries (a sound server's client library, for one) as having exited 0.
# What it starts ends with it: the virtual display, and the sound server and
# the prefix's Wine server unless another run still uses them.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
export WINEPREFIX=${TAVELIN_WINEPREFIX:-$here/build/wineprefix}
export WINEDEBUG=${WINEDEBUG:--all}
export LC_ALL=${TAVELIN_LOCALE:-ja_JP.SJIS}
# Debian's wine64 package keeps the 64-bit loader off PATH.
wine=/usr/lib/wine/wine64
command -v wine64 >/dev/null 2>&1 && wine=$(command -v wine64)
wineserver=/usr/lib/wine/wineserver
command -v wineserver >/dev/null 2>&1 && wineserver=$(command -v wineserver)

if [ "${1:-}" = "--expect-summary" ]; then
  shift
  log=$(mktemp)
  trap 'rm -f "$log"' EXIT
  rc=0
  "$0" "$@" 2>&1 | tee "$log" || rc=$?
  if ! grep -Eq '^[^ ]+: [0-9]+ passed, [0-9]+ failed' "$log"; then
    echo "wine-run: $(basename "$1") ended without its summary line: it did not run to its end"
    [ "$rc" -ne 0 ] || rc=1
  fi
  exit "$rc"
fi
if [ -z "${DISPLAY:-}" ]; then
  # 24-bit colour, so that pixels read back exactly. This script runs again
  # inside the display, which ends when it has.
  # A program that would wait for its user learns that nobody can see it.
  export TAVELIN_VIRTUAL_DISPLAY=1 TAVELIN_OWN_DISPLAY=$$
  exec xvfb-run -a -s "-screen 0 1280x1024x24" "$0" "$@"
fi
# No sound card here: play into a sound server's null sink, at the real rate
# (playback follows the device's count of samples played), or, where no
# server runs, into ALSA's null device, which takes them 2.7 times too fast.
if [ ! -e /dev/snd/pcmC0D0p ]; then
  [ -n "${ALSA_CONFIG_PATH:-}" ] || export ALSA_CONFIG_PATH=$here/tools/alsa-null.conf
  if [ -z "${PULSE_SERVER:-}" ] && [ -z "${TAVELIN_SOUND_CHOSEN:-}" ]; then
    export TAVELIN_SOUND_CHOSEN=1
    exec "$here/tools/sound-server.sh" run "$0" "$@"
  fi
fi
unset TAVELIN_SOUND_CHOSEN
# Inside a display that this run started for itself (above), not one it
# was given.
own_display=
if [ -n "${TAVELIN_OWN_DISPLAY:-}" ]; then
  own_display=1
  unset TAVELIN_OWN_DISPLAY
fi

# Every run holds a shared lock on this file while it uses the prefix's Wine
# server, which all programs in the prefix share. Wine's own processes (the
# desktop, services) outlive the program; in a display of its own, the run
# waits for them and the server to end, or they report the display's end as
# a broken X connection; but only where no other run still uses the server,
# which could keep it for as long as a user keeps a window open.
mkdir -p "$(dirname "$WINEPREFIX")"
exec 7>"$WINEPREFIX.users"
flock -s 7
after_wine() {
  flock -u 7
  if flock -x -n 7; then "$wineserver" -w 7>&- || true; fi
}

if [ "${1:-}" = "--init" ]; then
  mkdir -p "$WINEPREFIX"
  rc=0
  "$wine" wineboot --init 7>&- || rc=$?
  # The server writes the new prefix's registry files (system.reg) only as
  # it ends: a copy made before then (tools/wine-lane.sh) is no prefix.
  after_wine
  exit "$rc"
fi
rc=0
"$wine" "$@" 7>&- || rc=$?
[ -z "$own_display" ] || after_wine
exit "$rc"

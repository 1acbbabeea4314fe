#!/usr/bin/env bash
# Runs a 64-bit Windows program of this project under Wine, in the project's
# own prefix, with code page 932 and, when there is no display, a virtual one.
# Usage: wine-run.sh [--expect-summary] PROGRAM.exe [ARGS...]   |   wine-run.sh --init
# --expect-summary: the program is a Wine test, which ends by printing
# "NAME: N passed, N failed"; without that line it failed, whatever its exit
# code: Wine reports a process ended by an abort in a thread of its native
# libraries (a sound server's client library, for one) as having exited 0.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
export WINEPREFIX=${TAVELIN_WINEPREFIX:-$here/build/wineprefix}
export WINEDEBUG=${WINEDEBUG:--all}
export LC_ALL=${TAVELIN_LOCALE:-ja_JP.SJIS}
# No sound card here: play into a sound server's null sink, at the real rate
# (playback follows the device's count of samples played), or, where no
# server runs, into ALSA's null device, which takes them 2.7 times too fast.
if [ ! -e /dev/snd/pcmC0D0p ]; then
  [ -n "${ALSA_CONFIG_PATH:-}" ] || export ALSA_CONFIG_PATH=$here/tools/alsa-null.conf
  if [ -z "${PULSE_SERVER:-}" ]; then
    server=$("$here/tools/sound-server.sh" start || true)
    [ -z "$server" ] || export PULSE_SERVER=$server
  fi
fi
# Debian's wine64 package keeps the 64-bit loader off PATH.
wine=/usr/lib/wine/wine64
command -v wine64 >/dev/null 2>&1 && wine=$(command -v wine64)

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
if [ "${1:-}" = "--init" ]; then
  mkdir -p "$WINEPREFIX"
  set -- "$wine" wineboot --init
  if [ -n "${DISPLAY:-}" ]; then
    # The server writes the new prefix's registry files (system.reg) only as
    # it ends: a copy made before then (tools/wine-lane.sh) is no prefix.
    rc=0
    "$@" || rc=$?
    /usr/lib/wine/wineserver -w
    exit "$rc"
  fi
else
  set -- "$wine" "$@"
fi
if [ -z "${DISPLAY:-}" ]; then
  # 24-bit colour, so that pixels read back exactly. Wine's own processes
  # (the desktop, services) outlive the program; the display waits for them
  # to end, or they report its shutdown as a broken X connection.
  # A program that would wait for its user learns that nobody can see it.
  export TAVELIN_VIRTUAL_DISPLAY=1
  exec xvfb-run -a -s "-screen 0 1280x1024x24" \
    sh -c '"$@"; rc=$?; /usr/lib/wine/wineserver -w; exit $rc' wine-run "$@"
fi
exec "$@"

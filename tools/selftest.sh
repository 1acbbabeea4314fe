#!/usr/bin/env bash
# Checks the scripts that run the project's Windows programs: a run without a
# display ends with its program, even while another run keeps the prefix's
# Wine server; the sound server a run starts ends with the last run that uses
# it; a virtual display's screen comes out as a PNG. Needs the 64-bit build
# and Wine's prefix (as the Wine tests; ctest runs it on a lane of its own).
# Usage: selftest.sh [WORK_DIR]     (default: build/tools-selftest in the clone)
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
work=${1:-$here/build/tools-selftest}
rm -rf "$work"
mkdir -p "$work"
work=$(cd "$work" && pwd)
prefix=${TAVELIN_WINEPREFIX:-$here/build/wineprefix}
wineserver=/usr/lib/wine/wineserver
command -v wineserver >/dev/null 2>&1 && wineserver=$(command -v wineserver)
[ -f "$prefix/system.reg" ] || { echo "selftest: no Wine prefix in $prefix" >&2; exit 2; }
bin=$here/build/win64/bin
passed=0 failed=0
check() {  # WHAT COMMAND...
  local what=$1; shift
  if "$@"; then passed=$((passed + 1)); echo "selftest: ok: $what"
  else failed=$((failed + 1)); echo "selftest: FAILED: $what"; fi
}
has() { grep -qF -- "$2" "$1"; }
sound_runs() { XDG_RUNTIME_DIR=$work/sound pulseaudio --check 2>/dev/null; }
export TAVELIN_SOUND_DIR=$work/sound
unset PULSE_SERVER

# Another run keeps the prefix (as a user's window would), and its Wine
# server stays for as long as that run does: here, until it is ended below.
exec 6>"$prefix.users"
flock -s 6
WINEPREFIX=$prefix "$wineserver" -p 6>&-
rc=0
# A hang guard only: the run ends as soon as the host has refused.
env -u DISPLAY timeout 120 "$here/tools/wine-run.sh" "$bin/standin_host.exe" "$bin/tavelin.dll" --no-project \
  >"$work/refusal.out" 2>&1 6>&- || rc=$?
cat "$work/refusal.out"
check "a run without a display ends with its program, beside a Wine server another run keeps" [ "$rc" -eq 2 ]
check "after saying why it refused" has "$work/refusal.out" "there is no display to show the window in"
if [ ! -e /dev/snd/pcmC0D0p ] && command -v pulseaudio >/dev/null 2>&1; then
  check "the sound server it started ended with it" eval '! sound_runs'
fi
exec 6>&-
WINEPREFIX=$prefix "$wineserver" -k 2>/dev/null || true

if [ ! -e /dev/snd/pcmC0D0p ] && command -v pulseaudio >/dev/null 2>&1; then
  server=$("$here/tools/sound-server.sh" run sh -c 'echo "$PULSE_SERVER"')
  check "a run is given the sound server" [ "$server" = "unix:$work/sound/pulse/native" ]
  check "which ends with it" eval '! sound_runs'
  exec 5>"$work/sound/users"
  flock -s 5
  "$here/tools/sound-server.sh" run true 5>&-
  check "but not while another run uses it" sound_runs
  exec 5>&-
  "$here/tools/sound-server.sh" run true
  check "which the last run to use it ends" eval '! sound_runs'
fi

# A white screen, of the size given, read back from the server's own file.
Xvfb -displayfd 5 -screen 0 64x48x24 -wr -fbdir "$work" -nolisten tcp 5>"$work/display" >/dev/null 2>&1 &
xvfb=$!
for ((waited = 0; waited < 600; waited++)); do  # a hang guard of 30 s
  grep -q . "$work/display" 2>/dev/null && break
  sleep 0.05
done
python3 "$here/tools/screenshot.py" "$work/Xvfb_screen0" "$work/screen.png" >/dev/null
kill "$xvfb" 2>/dev/null || true
wait "$xvfb" 2>/dev/null || true
png_is() {  # FILE WIDTH HEIGHT R G B: every pixel that colour
  python3 - "$@" <<'EOF'
import struct, sys, zlib
data = open(sys.argv[1], "rb").read()
width, height = struct.unpack(">II", data[16:24])
rgb = bytes(int(v) for v in sys.argv[4:7])
at, idat = 8, b""
while at < len(data):
    length, kind = struct.unpack(">I4s", data[at:at + 8])
    if kind == b"IDAT":
        idat += data[at + 8:at + 8 + length]
    at += 12 + length
raw = zlib.decompress(idat)
rows = [raw[y * (1 + 3 * width) + 1:(y + 1) * (1 + 3 * width)] for y in range(height)]
sys.exit(0 if (width, height) == (int(sys.argv[2]), int(sys.argv[3])) and all(r == rgb * width for r in rows) else 1)
EOF
}
check "a virtual display's screen comes out as a PNG" png_is "$work/screen.png" 64 48 255 255 255

echo "selftest: $passed passed, $failed failed"
[ "$failed" -eq 0 ]

#!/bin/bash
# The job of the boot that makes the image: creates the win32 prefix
# (WINEPREFIX, WINEARCH from the init) that every later run starts from.
set -euo pipefail
export LC_ALL=ja_JP.SJIS
xvfb-run -a -s "-screen 0 1280x1024x24" sh -c 'wineboot -i && wineserver -w'
# Wine's crash dialog would wait for a click that never comes: winedbg --auto
# prints the backtrace and ends the crashed process instead.
wine reg add 'HKCU\Software\Wine\WineDbg' /v ShowCrashDialog /t REG_DWORD /d 0 /f
wineserver -w
grep -q '^#arch=win32' "$WINEPREFIX/system.reg"
echo "provision: win32 prefix ready in $WINEPREFIX"

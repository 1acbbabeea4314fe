#!/usr/bin/env bash
# Installs what is missing, builds what the demo runs (the 64-bit plug-in and
# the stand-in host), then runs the plug-in in the stand-in host under Wine on
# a synthetic project: it loads a run through the plug-in's own load command,
# plays it, writes a screenshot taken during playback to build/demo.png and
# prints a summary.
set -euo pipefail
cd "$(dirname "$0")/.."
./tools/setup.sh
cmake -S . -B build -DCMAKE_BUILD_TYPE=Debug >/dev/null
cmake --build build --target win64_product win64-configure -j"$(nproc)"
cmake --build build/win64 --target standin_host_exe -j"$(nproc)"
# Wine makes its prefix at the first run, and says on the way that it found
# no 32-bit rundll32.exe, which a 64-bit Wine does without.
if [ ! -e build/wineprefix/system.reg ]; then
  echo "demo: preparing Wine's prefix (the first run only)"
  ./tools/wine-run.sh --init >build/wineprefix-init.log 2>&1 || { cat build/wineprefix-init.log; exit 1; }
fi
# The sound server that wine-run.sh starts where there is no sound card ends with the demo.
trap './tools/sound-server.sh stop' EXIT
./tools/wine-run.sh build/win64/bin/standin_host.exe build/win64/product/tavelin.dll --demo --frames 150 \
  --screenshot build/demo.png "$@"

#!/usr/bin/env bash
# Installs what is missing, builds what the demo runs (the 64-bit plug-in and
# the stand-in host), then runs the plug-in in the stand-in host under Wine on
# a synthetic project: it loads a run through the plug-in's own load command,
# plays it, writes a screenshot taken during playback to build/demo.png and
# prints a summary. The demo keeps its settings to itself
# (standin_host.demo.ini beside the host), apart from a user's own session's.
# Usage: demo.sh [--docs] [STANDIN_HOST_OPTIONS...]
#          --docs: the screenshot also becomes the README's, docs/demo.png
#        demo.sh --interactive [STANDIN_HOST_OPTIONS...]
#          the stand-in host for the user, who drives it until its window is
#          closed: on the display DISPLAY names, else in a virtual display
#          reached by VNC or screenshots (tools/virtual-display.sh), where
#          Wine draws the windows' frames and titles itself
set -euo pipefail
cd "$(dirname "$0")/.."
mode=demo
case "${1:-}" in
  --interactive) mode=interactive; shift ;;
  --docs) mode=docs; shift ;;
esac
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
host=(build/win64/bin/standin_host.exe build/win64/product/tavelin.dll)

if [ "$mode" = interactive ]; then
  if [ -n "${DISPLAY:-}" ]; then
    echo "demo: the stand-in host opens its window on display $DISPLAY; closing it ends the session"
    exec ./tools/wine-run.sh "${host[@]}" "$@"
  fi
  # Without a window manager, a window has no frame and no title: Wine's
  # own desktop window draws them, the title's time code among them.
  echo "demo: no display here: the stand-in host opens in a virtual one; closing its window ends the session"
  exec ./tools/virtual-display.sh ./tools/wine-run.sh explorer /desktop=Tavelin,1280x1024 \
    "$(tr / '\\' <<<"${host[0]}")" "${host[1]}" "$@"
fi

./tools/wine-run.sh "${host[@]}" --demo --frames 150 --screenshot build/demo.png "$@"
if [ "$mode" = docs ]; then
  cp build/demo.png docs/demo.png
  echo "demo: docs/demo.png is now this screenshot"
fi

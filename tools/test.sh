#!/usr/bin/env bash
# Installs what is missing, builds everything and runs every test through
# ctest: the native unit tests, the product checks of dist/tavelin.dll, and
# the Wine tests (each on a lane of its own: tools/wine-lane.sh), then the
# 32-bit guest.
set -euo pipefail
cd "$(dirname "$0")/.."
./tools/setup.sh
mkdir -p build
image=
if [ $# -eq 0 ]; then
  # A full run on a fresh machine needs the 32-bit guest's image, which takes
  # minutes of downloads and package installs: it is made while the rest
  # builds and runs. The guest suite waits for it (image.sh holds a lock) and
  # reports its failure if it fails. A run of chosen tests does not start it.
  ./tools/guest/image.sh >build/guest-image.log 2>&1 &
  image=$!
fi
# An image build still running when this script ends is ended with it.
trap '[ -z "$image" ] || kill "$image" 2>/dev/null || true' EXIT
./tools/build.sh
rc=0
# The Wine runs share one sound server (no sound card) for the whole suite; it
# ends with it, unless another run still uses it.
sound=../tools/sound-server.sh
if [ -z "${DISPLAY:-}" ]; then
  (cd build && "$sound" run xvfb-run -a -s "-screen 0 1280x1024x24" ctest --output-on-failure -j2 "$@") || rc=$?
else
  (cd build && "$sound" run ctest --output-on-failure -j2 "$@") || rc=$?
fi
exit "$rc"

#!/usr/bin/env bash
# Makes the release archive dist/tavelin-<version>.zip: the DLL, the Japanese
# guide as CP932 text with CRLF line ends, the licence and their SHA-256 sums.
# Installs what is missing and builds everything first; with --no-build it packs
# the last build's dist/tavelin.dll. Other options go to tools/release/make_release.py
# (--out-dir DIR, --help). Fails, naming the problem, and writes no archive when
# an input is wrong.
set -euo pipefail
cd "$(dirname "$0")/.."
build=1
args=()
for arg in "$@"; do
  if [ "$arg" = "--no-build" ]; then build=0; else args+=("$arg"); fi
done
if [ "$build" = 1 ]; then
  ./tools/setup.sh
  ./tools/build.sh
fi
exec python3 tools/release/make_release.py "${args[@]}"

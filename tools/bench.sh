#!/usr/bin/env bash
# Builds everything and runs every benchmark, printing their figures: the
# resampler beside memcpy, the loader and the frame codec on real footage
# (tools/clips.sh) natively, real-time playback under Wine.
# Figures only: nothing here fails on speed.
set -euo pipefail
cd "$(dirname "$0")/.."
./tools/setup.sh
./tools/build.sh
./tools/clips.sh
for bench in build/resample_bench build/loader_bench build/codec_bench build/store_bench; do
  echo "== $bench"
  "$bench"
done
for bench in build/win64/bin/*_bench.exe; do
  echo "== $bench"
  case $bench in
    # With a recording of what the null sink played, where there is one.
    */sound_bench.exe) ./tools/sound-bench.sh "$bench" ;;
    *) ./tools/wine-run.sh "$bench" ;;
  esac
done

#!/usr/bin/env bash
# Builds everything and runs every benchmark, printing their figures: the
# resampler beside memcpy, the loader and the frame codec on real footage
# (tools/clips.sh) natively, real-time playback under Wine.
# Figures only: nothing here fails on speed.
# Usage: bench.sh [--busy]   (--busy: with two busy loops beside the runs)
set -euo pipefail
cd "$(dirname "$0")/.."
source tools/bench-busy.sh
busy=()
[ "${1:-}" = --busy ] && busy=(--busy)
./tools/setup.sh
./tools/build.sh
./tools/clips.sh
trap stop_busy_loops EXIT
[ ${#busy[@]} -gt 0 ] && start_busy_loops
for bench in build/resample_bench build/loader_bench build/codec_bench build/store_bench; do
  echo "== $bench"
  "$bench"
done
# The real-time ones are told whether the loops run beside them, to say so.
echo "== build/sound_fake_bench"
build/sound_fake_bench ${busy[@]+"${busy[@]}"}
for bench in build/win64/bin/*_bench.exe; do
  echo "== $bench"
  case $bench in
    # With a recording of what the null sink played, where there is one.
    */sound_bench.exe) TAVELIN_BUSY_STARTED=1 ./tools/sound-bench.sh ${busy[@]+"${busy[@]}"} "$bench" ;;
    *) ./tools/wine-run.sh "$bench" ;;
  esac
done

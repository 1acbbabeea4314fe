#!/usr/bin/env bash
# Runs the sound benchmark under Wine and, where the sound plays into the
# sound server's null sink (no sound card; tools/sound-server.sh), records
# the sink's monitor beside it, so that the benchmark can look for silence
# in what was actually played: raw 16-bit stereo at 44100 Hz, the run's
# format, which the program reads while the file grows. Elsewhere it runs
# without the recording, and says so.
# With --busy, two busy loops run beside the program (unless the caller
# already runs them: TAVELIN_BUSY_STARTED), which it is told, to say so.
# Usage: sound-bench.sh [--busy] [PROGRAM.exe]   (default: build/win64/bin/sound_bench.exe)
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
source "$here/tools/bench-busy.sh"
args=()
busy=false
if [ "${1:-}" = --busy ]; then
  busy=true
  args+=(--busy)
  shift
fi
bench=${1:-$here/build/win64/bin/sound_bench.exe}
recorder=
cleanup() {
  if [ -n "$recorder" ]; then
    kill "$recorder" 2>/dev/null || true
    wait "$recorder" 2>/dev/null || true
    rm -f "$recording"
  fi
  stop_busy_loops
}
# The server, where one is started here, ends with this run (sound-server.sh run).
if [ ! -e /dev/snd/pcmC0D0p ] && [ -z "${PULSE_SERVER:-}" ] && [ -z "${TAVELIN_SOUND_BENCH_SERVER:-}" ] &&
  command -v parec >/dev/null 2>&1; then
  exec env TAVELIN_SOUND_BENCH_SERVER=1 "$here/tools/sound-server.sh" run "$0" ${args[@]+"${args[@]}"} "$bench"
fi
if [ -n "${TAVELIN_SOUND_BENCH_SERVER:-}" ]; then
  unset TAVELIN_SOUND_BENCH_SERVER
  if [ -n "${PULSE_SERVER:-}" ]; then
    recording=$here/build/sound/monitor.raw
    XDG_RUNTIME_DIR=$here/build/sound parec --device=tavelin_null.monitor --format=s16le --rate=44100 \
      --channels=2 --latency-msec=10 >"$recording" &
    recorder=$!
    trap cleanup EXIT
    # The recorder's stream takes a moment to start; the program reads from its first bytes on.
    for _ in $(seq 50); do [ -s "$recording" ] && break; sleep 0.1; done
    args+=(--monitor="$recording")
  fi
fi
if $busy && [ -z "${TAVELIN_BUSY_STARTED:-}" ]; then
  trap cleanup EXIT
  start_busy_loops
fi
"$here/tools/wine-run.sh" "$bench" ${args[@]+"${args[@]}"}

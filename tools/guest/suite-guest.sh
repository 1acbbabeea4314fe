#!/bin/bash
# The job of run-suite.sh, run in the guest: runs each program that
# programs.sh names under 32-bit Wine, one after another, in one virtual
# display, and writes out/NAME.out (its output, then a verdict line) and
# out/NAME.rc (its exit code) into the share.
set -uo pipefail
if [ "${1:-}" != --in-display ]; then
  # 24-bit colour, so that pixels read back exactly.
  exec xvfb-run -a -s "-screen 0 1280x1024x24" bash "$0" --in-display
fi
cd /share
# No sound card: the default device takes the samples at the real rate and discards them.
export ALSA_CONFIG_PATH=/share/alsa-null.conf
# One wine server, with Wine's services, for the whole suite: started afresh
# for each program they cost it several seconds more.
wineserver -p

# run NAME TIME_OUT FOLDER PROGRAM [ARGS...]
run() {
  local name=$1 limit=$2 dir=$3 exe=$4 out=/share/out/$1.out rc=0 verdict started=$SECONDS
  shift 4
  # Run from a copy on the guest's own disk: Wine maps a program's sections
  # from its file, and a mapping of a file on the 9p share reads zeros past
  # its first pages, so the program jumps into nothing.
  rm -rf "/tmp/run/$dir" && mkdir -p /tmp/run && cp -r "/share/$dir" "/tmp/run/$dir"
  (cd "/tmp/run/$dir" && LC_ALL=ja_JP.SJIS exec timeout -k 5 "$limit" wine "$exe" "$@") >"$out" 2>&1 </dev/null || rc=$?
  if { [ "$rc" -eq 124 ] || [ "$rc" -eq 137 ]; } && [ $((SECONDS - started)) -ge "$limit" ]; then
    verdict="did not finish within $limit s and was killed"
    rc=124
    # Nothing that the hung program started may live on into the next one.
    wineserver -k
    wineserver -p
  elif grep -Eq '^(wine: Unhandled|Unhandled exception:)' "$out"; then
    # Wine's exit code for a crash is the exception code's low byte, which may be 0.
    verdict="crashed (unhandled exception; Wine's report is above)"
    [ "$rc" -ne 0 ] || rc=1
  elif [ "$rc" -ne 0 ]; then
    verdict=failed
  else
    verdict=passed
  fi
  echo "run-suite: $name $verdict (exit code $rc)" >>"$out"
  echo "$rc" >"/share/out/$name.rc"
  echo "suite: $name $verdict (exit code $rc) in $((SECONDS - started)) s"
}

. /share/programs.sh
wineserver -k
exit 0

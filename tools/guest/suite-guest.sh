#!/bin/bash
# The job of run-suite.sh, run in the guest: runs each program that
# programs.sh names under 32-bit Wine and writes out/NAME.out (its output,
# then a verdict line) and out/NAME.rc (its exit code) into the share.
# The programs run on as many lanes at once as the file `lanes` says (the
# host cores that qemu may use; 1 when there is no such file). Each lane has
# its own virtual display, its own copy of the Wine prefix and so its own wine
# server, and takes the next program of the list whenever it is free, so the
# list's order (longest first) decides the balance.
set -uo pipefail
cd /share
# No sound card: ALSA's null device takes the samples, about 2.7 times faster than
# real time, and discards them (the tests that judge what is heard use a
# device of their own).
export ALSA_CONFIG_PATH=/share/alsa-null.conf
# Emulated code runs 4 to 10 times slower than the same code on the host, and
# the machines differ: every hang guard of the programs (the harness's
# watchdog, the waits of the stand-in host) is multiplied by this factor.
export TAVELIN_GUARD_SCALE=8

# run [--small-tmp MIB] NAME TIME_OUT FOLDER PROGRAM [ARGS...]: in the lane's
# display and prefix; with --small-tmp where Wine's server folder is a tmpfs
# of MIB MiB, in a mount namespace and over a prefix of its own.
run() {
  local launch=(wine)
  if [ "$1" = --small-tmp ]; then
    launch=(bash /share/wine-small-tmp.sh "$2" "/tmp/small-tmp-$lane" wine)
    shift 2
  fi
  local name=$1 limit=$2 dir=$3 exe=$4 out=/share/out/$1.out rc=0 verdict started=$SECONDS
  local work=/tmp/run-$lane/$3
  shift 4
  # Run from a copy on the guest's own disk: Wine maps a program's sections
  # from its file, and a mapping of a file on the 9p share reads zeros past
  # its first pages, so the program jumps into nothing.
  rm -rf "$work" && mkdir -p "$(dirname "$work")" && cp -r "/share/$dir" "$work"
  (cd "$work" && LC_ALL=ja_JP.SJIS exec timeout -k 5 "$limit" "${launch[@]}" "$exe" "$@") >"$out" 2>&1 </dev/null || rc=$?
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
  echo "suite: $name $verdict (exit code $rc) in $((SECONDS - started)) s (lane $lane)"
}

# The next entry's number, shared by the lanes.
take() {
  local n
  exec 8>>/tmp/suite.lock
  flock 8
  n=$(cat /tmp/suite.next)
  echo $((n + 1)) >/tmp/suite.next
  exec 8>&-
  echo "$n"
}

if [ "${1:-}" = --lane ]; then
  lane=$2
  if [ "$lane" -gt 0 ]; then
    # A prefix of its own: one wine server per prefix, so the lanes' programs
    # never share a server, a display or a registry.
    cp -a "$WINEPREFIX" "/tmp/prefix-$lane"
    export WINEPREFIX=/tmp/prefix-$lane
  fi
  # One wine server, with Wine's services, for the whole lane: started
  # afresh for each program they cost it several seconds more.
  wineserver -p
  mapfile -t entries </tmp/suite.entries
  while n=$(take) && [ "$n" -lt ${#entries[@]} ]; do
    eval "run ${entries[$n]}"
  done
  wineserver -k
  exit 0
fi

lanes=$(cat /share/lanes 2>/dev/null || echo 1)
[[ $lanes =~ ^[1-9]$ ]] || lanes=1
# programs.sh is a list of `run ...` lines: each becomes an entry of the queue.
: >/tmp/suite.entries
while read -r word rest; do
  [ "$word" = run ] && echo "$rest" >>/tmp/suite.entries
done </share/programs.sh
echo 0 >/tmp/suite.next
echo "suite: $(wc -l </tmp/suite.entries) program(s) on $lanes lane(s)"
for ((k = 0; k < lanes; k++)); do
  # 24-bit colour, so that pixels read back exactly; a display number per
  # lane, since two xvfb-run -a started together may pick the same one.
  xvfb-run -n $((90 + k)) -s "-screen 0 1280x1024x24" bash "$0" --lane "$k" &
done
wait
exit 0

#!/usr/bin/env bash
# Runs 32-bit Windows programs under 32-bit Wine in the test guest, all in one
# boot, two at a time (one when qemu has one host core: TAVELIN_GUEST_CPUS),
# in the order given, each in its own folder with the DLLs that lie beside it,
# and writes for each OUT_DIR/NAME.log (its output without CRs, then a verdict
# line) and OUT_DIR/NAME.rc (its exit code; 124 when it was killed for taking
# too long). OUT_DIR/share/ keeps what the guest saw and wrote (job.log: the
# suite's own lines; console.log: the guest's console). In the guest every
# program's own hang guards are scaled (TAVELIN_GUARD_SCALE=8).
# Usage: run-suite.sh [OPTIONS] OUT_DIR -- ENTRY [-- ENTRY]...
#        run-suite.sh [OPTIONS] OUT_DIR --manifest FILE    (an ENTRY a line, split at blanks)
#   ENTRY is [--timeout S] [--small-tmp MIB] [--with FILE]... [NAME=]PROGRAM.exe [ARGS...]; NAME
#   defaults to the program's file name without .exe, S to --program-timeout;
#   each FILE is copied beside the program too (a program it starts, say);
#   --small-tmp runs it where Wine's server folder is a tmpfs of MIB MiB
#   (tools/wine-small-tmp.sh).
#   --program-timeout S  time-out of each program (default 300)
#   --timeout S          time-out of the whole guest (default 180 + the programs' time-outs)
#   --results-only       exit 0 once every program has its result, whatever it is (for a
#                        CMake fixture; tools/guest/result.sh then reports each program)
# Exits 0 when every program exited 0, 1 when one did not, 2 when the suite could not run.
# With TAVELIN_SKIP_GUEST32 set it runs nothing.
set -Eeuo pipefail
prog=run-suite fail_code=2
. "$(dirname "$0")/lib.sh"
usage() { sed -n '10,23s/^# \{0,1\}//p' "$0" >&2; exit 2; }

step=arguments
program_limit=300 limit= results_only=
while [ $# -gt 0 ]; do
  case $1 in
    --program-timeout) program_limit=${2:-}; shift 2 || usage ;;
    --timeout) limit=${2:-}; shift 2 || usage ;;
    --results-only) results_only=1; shift ;;
    -*) usage ;;
    *) break ;;
  esac
done
[ $# -ge 3 ] || usage
out=$1
shift
[[ $program_limit =~ ^[1-9][0-9]*$ ]] || fail "--program-timeout takes whole seconds, not '$program_limit'"

names=() limits=() exes=() args=() withs=() smalls=()
declare -A seen=()
add() {  # [--timeout S] [--small-tmp MIB] [--with FILE]... [NAME=]PROGRAM [ARGS...]
  local limit=$program_limit name exe a with= small=
  while [ "${1:-}" = --timeout ] || [ "${1:-}" = --with ] || [ "${1:-}" = --small-tmp ]; do
    if [ "$1" = --timeout ]; then limit=${2:-}; shift 2 || usage
    elif [ "$1" = --small-tmp ]; then
      small=${2:-}; shift 2 || usage
      [[ $small =~ ^[1-9][0-9]*$ ]] || fail "--small-tmp takes whole MiB, not '$small'"
    else
      [ -f "${2:-}" ] || fail "no file ${2:-} to put beside a program"
      with+=" $(printf '%q' "$(realpath "$2")")"; shift 2
    fi
  done
  [[ $limit =~ ^[1-9][0-9]*$ ]] || fail "a time-out takes whole seconds, not '$limit'"
  exe=${1:-}
  [ -n "$exe" ] || usage
  if [[ $exe =~ ^([A-Za-z0-9._-]+)=(.+)$ ]]; then name=${BASH_REMATCH[1]}; exe=${BASH_REMATCH[2]}
  else name=$(basename "$exe"); name=${name%.[eE][xX][eE]}; fi
  shift
  [[ $name =~ ^[A-Za-z0-9._-]+$ ]] || fail "'$name' cannot name a result: use letters, digits and . _ - (NAME=PROGRAM)"
  [ -z "${seen[$name]:-}" ] || fail "two programs named '$name': tell them apart with NAME=PROGRAM"
  [ -f "$exe" ] || fail "no program $exe"
  seen[$name]=1
  a=
  [ $# -eq 0 ] || a=$(printf ' %q' "$@")
  names+=("$name") limits+=("$limit") exes+=("$(realpath "$exe")") args+=("$a") withs+=("$with") smalls+=("$small")
}
if [ "$1" = --manifest ]; then
  [ -f "$2" ] || fail "no manifest $2"
  while read -r -a words; do
    [ ${#words[@]} -eq 0 ] || [[ ${words[0]} == \#* ]] || add "${words[@]}"
  done <"$2"
elif [ "$1" = -- ]; then
  shift
  entry=()
  for w in "$@" --; do
    if [ "$w" = -- ]; then
      [ ${#entry[@]} -eq 0 ] || add "${entry[@]}"
      entry=()
    else
      entry+=("$w")
    fi
  done
else
  usage
fi
[ ${#names[@]} -gt 0 ] || fail "no program to run"
if [ -z "$limit" ]; then
  limit=180
  for l in "${limits[@]}"; do limit=$((limit + l)); done
fi
[[ $limit =~ ^[1-9][0-9]*$ ]] || fail "--timeout takes whole seconds, not '$limit'"

mkdir -p "$out"
out=$(cd "$out" && pwd)
for name in "${names[@]}"; do rm -f "$out/$name.log" "$out/$name.rc"; done
if [ -n "${TAVELIN_SKIP_GUEST32:-}" ] && [ "$TAVELIN_SKIP_GUEST32" != 0 ]; then
  echo "run-suite: skipped (TAVELIN_SKIP_GUEST32 is set)"
  exit 0
fi

step=image
"$guest_dir/image.sh" || fail "no guest image (the messages above say why)"

step=share
share=$out/share
rm -rf "$share"
mkdir -p "$share/out"
cp "$guest_dir/suite-guest.sh" "$guest_dir/../alsa-null.conf" "$guest_dir/../wine-small-tmp.sh" "$share/"
guest_lanes >"$share/lanes"
declare -A folder_of=()
: >"$share/programs.sh"
shopt -s nullglob
for i in "${!names[@]}"; do
  src=$(dirname "${exes[$i]}")
  if [ -z "${folder_of[$src]:-}" ]; then
    folder_of[$src]=p${#folder_of[@]}
    mkdir "$share/${folder_of[$src]}"
    dlls=("$src"/*.[dD][lL][lL])
    [ ${#dlls[@]} -eq 0 ] || cp "${dlls[@]}" "$share/${folder_of[$src]}/"
  fi
  cp "${exes[$i]}" "$share/${folder_of[$src]}/"
  eval "extra=(${withs[$i]})"
  [ ${#extra[@]} -eq 0 ] || cp "${extra[@]}" "$share/${folder_of[$src]}/"
  printf 'run %s%q %s %s %q%s\n' "${smalls[$i]:+--small-tmp ${smalls[$i]} }" "${names[$i]}" "${limits[$i]}" \
    "${folder_of[$src]}" "$(basename "${exes[$i]}")" "${args[$i]}" >>"$share/programs.sh"
done

step=guest
echo "run-suite: running ${#names[@]} program(s) in the guest (time-out ${limit} s in all)"
started=$SECONDS
rc=0
"$guest_dir/run.sh" --timeout "$limit" "$share" suite-guest.sh &
wait_for $! || rc=$?
[ ! -f "$share/job.log" ] || cat "$share/job.log"
guest_ok=1
if [ "$rc" -ne 0 ]; then
  guest_ok=
  [ "$rc" -eq 125 ] || echo "run-suite: the suite's job in the guest failed with exit code $rc (see $share/job.log)" >&2
fi

step=results
failed=()
for name in "${names[@]}"; do
  if [ -f "$share/out/$name.rc" ]; then
    # Wine's console output ends lines with CR LF.
    tr -d '\r' <"$share/out/$name.out" >"$out/$name.log"
    cp "$share/out/$name.rc" "$out/$name.rc"
  else
    echo "run-suite: $name has no result: the guest run failed before it ended (see $share/console.log)" >"$out/$name.log"
    echo 1 >"$out/$name.rc"
    guest_ok=
  fi
  [ "$(cat "$out/$name.rc")" = 0 ] || failed+=("$name")
done
echo "run-suite: ${#names[@]} program(s) in $((SECONDS - started)) s, ${#failed[@]} failed${failed[*]:+: ${failed[*]}}; logs in $out"
step=guest
[ -n "$guest_ok" ] || fail "not every program got its result (the messages above say why)"
[ -n "$results_only" ] || [ ${#failed[@]} -eq 0 ] || exit 1

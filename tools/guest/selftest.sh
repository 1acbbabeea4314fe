#!/usr/bin/env bash
# Checks the guest scripts themselves, end to end: a small 32-bit program (and
# the DLL beside it) is run through run-suite.sh as it passes, crashes and
# hangs, all in one boot; a guest runs past its time-out; an image is built
# from a mirror that cannot be reached. Each must end as it should and say so.
# Usage: selftest.sh [WORK_DIR]     (default: build/guest-selftest in the clone)
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
work=${1:-$here/../../build/guest-selftest}
if [ -n "${TAVELIN_SKIP_GUEST32:-}" ] && [ "$TAVELIN_SKIP_GUEST32" != 0 ]; then
  echo "selftest: skipped (TAVELIN_SKIP_GUEST32 is set)"; exit 77
fi
passed=0 failed=0
check() {  # WHAT COMMAND...
  local what=$1; shift
  if "$@"; then passed=$((passed + 1)); echo "selftest: ok: $what"
  else failed=$((failed + 1)); echo "selftest: FAILED: $what"; fi
}
has() { grep -qF -- "$2" "$1"; }
quiet() { "$@" >/dev/null; }
fails() { ! "$@"; }
no_cr() { ! grep -q $'\r' "$1"; }
failed_saying() { [ "$rc" -ne 0 ] && has "$1" "$2"; }  # FILE TEXT
rc_of() { [ "$(cat "$work/suite/$1.rc")" "$2" "$3" ]; }

cxx=i686-w64-mingw32-g++-posix
command -v "$cxx" >/dev/null || "$here/../setup.sh"
rm -rf "$work"
mkdir -p "$work/bin" "$work/job"
work=$(cd "$work" && pwd)
flags=(-O1 -Wall -Wextra -Werror -static -static-libgcc -static-libstdc++)
"$cxx" "${flags[@]}" -o "$work/bin/selftest32.exe" "$here/selftest32.cpp" -lwinmm
"$cxx" "${flags[@]}" -shared -DSELFTEST32_HELPER -o "$work/bin/selftest32_helper.dll" "$here/selftest32.cpp"

exe=$work/bin/selftest32.exe
rc=0
"$here/run-suite.sh" --program-timeout 300 "$work/suite" -- passes="$exe" -- crashes="$exe" --crash \
  -- --timeout 10 hangs="$exe" --hang || rc=$?
check "run-suite.sh exits 1 when programs fail" [ "$rc" -eq 1 ]
check "a 32-bit program runs with its DLL, a window, code page 932 and sound" rc_of passes = 0
check "its log holds its output" has "$work/suite/passes.log" "selftest32: ok"
check "its log has no CR" no_cr "$work/suite/passes.log"
check "a crash gives a non-zero code" rc_of crashes != 0
check "a crash's log says so" has "$work/suite/crashes.log" "crashes crashed (unhandled exception"
check "a hang is killed with code 124" rc_of hangs = 124
check "a hang's log says so" has "$work/suite/hangs.log" "hangs did not finish within 10 s"
check "result.sh passes on a passed program" quiet "$here/result.sh" "$work/suite" passes
check "result.sh fails on a crashed program" fails quiet "$here/result.sh" "$work/suite" crashes

printf 'sleep 600\n' >"$work/job/job.sh"
rc=0
"$here/run.sh" --timeout 15 "$work/job" job.sh 2>"$work/job/stderr" || rc=$?
cat "$work/job/stderr"
check "a guest past its time-out fails the runner, saying why" failed_saying "$work/job/stderr" "the guest did not finish in time"
check "and no emulator is left running" fails quiet pgrep -f -- "path=$work/job,"

rc=0
TAVELIN_GUEST_CACHE=$work/cache TAVELIN_GUEST_MIRROR=http://127.0.0.1:9/debian \
  "$here/image.sh" >/dev/null 2>"$work/mirror.err" || rc=$?
cat "$work/mirror.err"
check "an unreachable mirror stops the image build, naming the step" failed_saying "$work/mirror.err" "step 'mirror' failed"
check "and leaves no image that could be used" fails quiet compgen -G "$work/cache/*/key"

echo "selftest: $passed passed, $failed failed"
[ "$failed" -eq 0 ]

#!/usr/bin/env bash
# One program's result from run-suite.sh: prints OUT_DIR/NAME.log and exits
# with OUT_DIR/NAME.rc. Meant as one ctest entry per program, each needing the
# fixture that runs run-suite.sh --results-only; with TAVELIN_SKIP_GUEST32 set
# it exits 77 (ctest's SKIP_RETURN_CODE in the README).
# Usage: result.sh OUT_DIR NAME
set -euo pipefail
[ $# -eq 2 ] || { echo "usage: result.sh OUT_DIR NAME" >&2; exit 2; }
if [ -n "${TAVELIN_SKIP_GUEST32:-}" ] && [ "$TAVELIN_SKIP_GUEST32" != 0 ]; then
  echo "result: $2 skipped (TAVELIN_SKIP_GUEST32 is set)"; exit 77
fi
if [ ! -f "$1/$2.rc" ]; then
  echo "result: no result for $2 in $1: run-suite.sh did not run it" >&2; exit 1
fi
cat "$1/$2.log"
rc=$(cat "$1/$2.rc")
if [ "$rc" = 77 ]; then
  echo "result: $2 exited 77; reported as 1, so that it does not read as skipped"; exit 1
fi
# A Wine test ends by printing "NAME: N passed, N failed". Wine reports a
# process ended by an abort in one of its native libraries' threads as having
# exited 0, so a test without that line did not pass, whatever its code.
if [ "$rc" = 0 ] && grep -q '^\[ RUN' "$1/$2.log" && ! grep -Eq '^[^ ]+: [0-9]+ passed, [0-9]+ failed' "$1/$2.log"; then
  echo "result: $2 ended without its summary line: it did not run to its end"; exit 1
fi
exit "$rc"

#!/usr/bin/env bash
# Runs the Wine tests as the test command does (ctest from build/, two at a
# time, in one virtual display), with two busy loops beside them: a test whose
# outcome depends on how fast the machine is fails here. Build first
# (./tools/build.sh). Arguments go to ctest instead of the default -R '^wine\.',
# e.g. ./tools/test-under-load.sh -R 'wine\.seek_test'.
set -euo pipefail
cd "$(dirname "$0")/../build"

busy=()
end_busy() {
  for pid in "${busy[@]}"; do kill "$pid" 2>/dev/null || true; done
  for pid in "${busy[@]}"; do wait "$pid" 2>/dev/null || true; done
}
trap end_busy EXIT
for _ in 1 2; do
  (while :; do :; done) &
  busy+=("$!")
done
echo "test-under-load: busy loops ${busy[*]}"

[ $# -gt 0 ] || set -- -R '^wine\.'
started=$(date +%s)
rc=0
# One sound server (no sound card) for the whole run, as tools/test.sh keeps.
sound=../tools/sound-server.sh
if [ -z "${DISPLAY:-}" ]; then
  "$sound" run xvfb-run -a -s "-screen 0 1280x1024x24" ctest --output-on-failure -j2 "$@" || rc=$?
else
  "$sound" run ctest --output-on-failure -j2 "$@" || rc=$?
fi
echo "test-under-load: ctest ended with $rc after $(($(date +%s) - started)) s, beside two busy loops"
exit "$rc"

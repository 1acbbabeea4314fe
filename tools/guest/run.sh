#!/usr/bin/env bash
# Boots the 32-bit test guest on a throw-away overlay of the cached image,
# with SHARE_DIR shared over 9p, runs JOB (a bash script inside SHARE_DIR) in
# it and exits with the job's exit code. Afterwards SHARE_DIR holds job.log
# (the job's output), job.rc (its exit code) and console.log (the guest's
# serial console). Exits 125 when the guest could not run the job to its end.
# Usage: run.sh [--timeout SECONDS] SHARE_DIR JOB
#   --timeout  for the whole guest, boot included (default $TAVELIN_GUEST_TIMEOUT, else 600);
#              then qemu is killed.
set -Eeuo pipefail
prog=run fail_code=125
. "$(dirname "$0")/lib.sh"

step=arguments
limit=${TAVELIN_GUEST_TIMEOUT:-600}
if [ "${1:-}" = --timeout ]; then limit=${2:-}; shift 2 || true; fi
[ $# -eq 2 ] || { sed -n '2,9s/^# \{0,1\}//p' "$0" >&2; exit 2; }
[[ $limit =~ ^[1-9][0-9]*$ ]] || fail "the time-out must be a whole number of seconds, not '$limit'"
[ -d "$1" ] || fail "no share folder $1"
share=$(cd "$1" && pwd)
job=$2
[[ $job =~ ^[A-Za-z0-9._/-]+$ ]] || fail "the job's path '$job' may hold only letters, digits and . _ / -"
[ -f "$share/$job" ] || fail "no job $share/$job"

step=emulator
command -v "$qemu" >/dev/null || fail "$qemu is not installed; tools/guest/image.sh installs it"

step=image
img=$guest_cache/$(guest_key)
[ "$(cat "$img/key" 2>/dev/null)" = "$(guest_key)" ] || fail "no complete image in $img; make it with tools/guest/image.sh"
# Held while the guest runs, so that a newer build does not delete this image under it.
exec 9<"$img/key"
flock -s 9

step=overlay
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
qemu-img create -q -f qcow2 -F raw -b "$img/disk.img" "$tmp/overlay.qcow2"

step=guest
rc=0
guest_boot "$img" "$tmp/overlay.qcow2" qcow2 "$share" "$job" "$limit" || rc=$?
if [ "$rc" -eq 124 ]; then
  fail "the guest did not finish in time (${limit} s); qemu was killed (console: $share/console.log)"
fi
if [ ! -f "$share/job.rc" ]; then
  tail -n 20 "$share/console.log" >&2 || true
  fail "the guest stopped (qemu status $rc) before $job ended (console: $share/console.log)"
fi
exit "$(cat "$share/job.rc")"

#!/usr/bin/env bash
# Runs a command (a Windows program under Wine) where Wine's server folder is
# a tmpfs of MIB mebibytes: Wine keeps every paging-file section in a sparse
# file there, so a program that writes more into sections than that meets a
# full file system. All in a mount namespace of its own, which ends with the
# command: nothing of it is seen outside, and nothing stays on disk.
#   - Debian's Wine puts its server folder into a new folder under $TMPDIR,
#     named in the prefix's file `wineserver`; upstream Wine uses
#     /tmp/.wine-UID. The tmpfs serves both: TMPDIR points at it, and it is
#     mounted on /tmp/.wine-UID too (made when missing, as Wine makes it).
#     /tmp itself, with the X display's socket and xvfb-run's files, stays
#     as it is.
#   - The tmpfs is not noexec: Wine would then put its section files into
#     the prefix instead.
#   - The prefix ($TAVELIN_WINEPREFIX, else $WINEPREFIX, else the project's
#     build/wineprefix) is seen through an overlay whose changes go to a
#     second tmpfs: a wine server of its own (one per prefix and server
#     folder), never shared with programs running at the same time, at no
#     cost of disk.
# The command sees WINEPREFIX and TAVELIN_WINEPREFIX (tools/wine-run.sh) set
# to that prefix, and TAVELIN_SMALL_TMP, the tmpfs's folder. Exits with the
# command's exit code, or 77 (ctest's skip) when this system permits no mount
# namespace.
# Usage: wine-small-tmp.sh MIB WORK_DIR COMMAND [ARGS...]
#   WORK_DIR: an empty folder to mount over (made when missing; stays empty).
set -euo pipefail
if [ "${1:-}" = --inside ]; then
  shift
  mib=$1 prefix=$2 work=$3
  shift 3
  mount -t tmpfs -o size=64m,mode=700 tavelin-work "$work"
  mkdir "$work/small" "$work/upper" "$work/overlay" "$work/prefix"
  mount -t tmpfs -o "size=${mib}m,mode=700" tavelin-small-tmp "$work/small"
  server_root=/tmp/.wine-$(id -u)
  mkdir -p -m 700 "$server_root"
  mount --bind "$work/small" "$server_root"
  mount -t overlay tavelin-prefix -o "lowerdir=$prefix,upperdir=$work/upper,workdir=$work/overlay" "$work/prefix"
  # Debian's Wine: a server folder of its own, made afresh under TMPDIR.
  rm -f "$work/prefix/wineserver"
  export WINEPREFIX=$work/prefix TAVELIN_WINEPREFIX=$work/prefix TMPDIR=$work/small TAVELIN_SMALL_TMP=$work/small
  rc=0
  "$@" || rc=$?
  # The server and Wine's services end with the namespace's tmpfs.
  wineserver=$(command -v wineserver || echo /usr/lib/wine/wineserver)
  "$wineserver" -k 2>/dev/null || true
  exit "$rc"
fi

[ $# -ge 3 ] || { sed -n '24,25s/^# \{0,1\}//p' "$0" >&2; exit 2; }
[[ $1 =~ ^[1-9][0-9]*$ ]] || { echo "wine-small-tmp: MIB takes whole mebibytes, not '$1'" >&2; exit 2; }
if ! unshare -m true 2>/dev/null; then
  echo "wine-small-tmp: skipped: this system permits no mount namespace here (unshare -m needs root)"
  exit 77
fi
prefix=${TAVELIN_WINEPREFIX:-${WINEPREFIX:-$(cd "$(dirname "$0")/.." && pwd)/build/wineprefix}}
[ -f "$prefix/system.reg" ] || { echo "wine-small-tmp: no Wine prefix in $prefix" >&2; exit 2; }
mkdir -p "$2"
exec unshare -m --propagation private bash "$0" --inside "$1" "$(realpath "$prefix")" "$(realpath "$2")" "${@:3}"

#!/usr/bin/env bash
# A sound server for machines without a sound card: PulseAudio with a null
# sink, which takes samples at the real rate and discards them. Playback
# follows the sound device's count of samples played, so the device must
# play at the real rate: ALSA's null device takes samples about 2.7 times
# faster. One server for the project's build folder, shared by every program
# that wine-run.sh starts; it is told apart from a user's own by its folder.
# Usage: sound-server.sh run COMMAND [ARGS...]
#                                runs COMMAND with PULSE_SERVER set to the
#                                server (started when none runs), which ends
#                                with the last run that uses it; without a
#                                server (a sound card, PULSE_SERVER already
#                                set, no pulseaudio), COMMAND runs as it is
#        sound-server.sh start   prints the PULSE_SERVER address, or nothing
#                                where no server can run (no pulseaudio)
#        sound-server.sh stop    ends the server, waiting until it has ended
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
dir=${TAVELIN_SOUND_DIR:-$here/build/sound}
socket=$dir/pulse/native

if [ "${1:-}" = run ]; then
  shift
  [ $# -gt 0 ] || { echo "usage: $0 run COMMAND [ARGS...]" >&2; exit 2; }
  if [ -e /dev/snd/pcmC0D0p ] || [ -n "${PULSE_SERVER:-}" ] || ! command -v pulseaudio >/dev/null 2>&1; then
    exec "$@"
  fi
  mkdir -p "$dir"
  # Each run holds a shared lock on this file while it uses the server; the
  # last to let go ends the server, holding the lock alone, so that a run
  # starting meanwhile waits and then starts a server of its own.
  exec 8>"$dir/users"
  flock -s 8
  finish() {
    flock -u 8
    if flock -x -n 8; then "$0" stop 8>&-; fi
  }
  trap finish EXIT
  trap 'exit 130' INT
  trap 'exit 143' TERM
  trap 'exit 129' HUP
  server=$("$0" start 8>&- || true)
  [ -z "$server" ] || export PULSE_SERVER=$server
  rc=0
  "$@" 8>&- || rc=$?
  exit "$rc"
fi

command -v pulseaudio >/dev/null 2>&1 || exit 0
mkdir -p "$dir"
chmod 700 "$dir"
export XDG_RUNTIME_DIR=$dir
case "${1:-}" in
  start)
    # Two programs started at once start one server.
    exec 9>"$dir/lock"
    flock 9
    if ! pulseaudio --check 2>/dev/null; then
      # As root it warns that it is not meant to run as root, and runs.
      pulseaudio --daemonize=yes -n --exit-idle-time=-1 --use-pid-file=yes \
        --load="module-null-sink sink_name=tavelin_null" \
        --load="module-native-protocol-unix auth-anonymous=1 socket=$socket" \
        --log-target="file:$dir/server.log" 2>/dev/null 9>&- || exit 0
      for _ in $(seq 50); do [ -S "$socket" ] && break; sleep 0.1; done
    fi
    [ -S "$socket" ] && echo "unix:$socket"
    ;;
  stop)
    exec 9>"$dir/lock"
    flock 9
    pid=$(cat "$dir/pulse/pid" 2>/dev/null || true)
    pulseaudio --kill 2>/dev/null || true
    # Ended, not only told to end: a start that came next would otherwise
    # find the old server still there, on its way out. (A hang guard of 10 s.)
    if [ -n "$pid" ]; then
      for _ in $(seq 200); do kill -0 "$pid" 2>/dev/null || break; sleep 0.05; done
    fi
    rm -f "$socket"
    ;;
  *)
    echo "usage: $0 run COMMAND [ARGS...] | start | stop" >&2
    exit 2
    ;;
esac

#!/usr/bin/env bash
# A sound server for machines without a sound card: PulseAudio with a null
# sink, which takes samples at the real rate and discards them. Playback
# follows the sound device's count of samples played, so the device must
# play at the real rate: ALSA's null device takes samples about 2.7 times
# faster. One server for the project's build folder, shared by every program
# that wine-run.sh starts; it is told apart from a user's own by its folder.
# Usage: sound-server.sh start   prints the PULSE_SERVER address, or nothing
#                                where no server can run (no pulseaudio)
#        sound-server.sh stop
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
dir=${TAVELIN_SOUND_DIR:-$here/build/sound}
socket=$dir/pulse/native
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
        --log-target="file:$dir/server.log" 2>/dev/null || exit 0
      for _ in $(seq 50); do [ -S "$socket" ] && break; sleep 0.1; done
    fi
    [ -S "$socket" ] && echo "unix:$socket"
    ;;
  stop)
    pulseaudio --kill 2>/dev/null || true
    ;;
  *)
    echo "usage: $0 start|stop" >&2
    exit 2
    ;;
esac

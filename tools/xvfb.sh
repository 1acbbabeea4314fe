# Sourced: start_xvfb NAME READY LOG [XVFB-ARG...] starts a virtual X display
# on a number the X server picks itself, free of any other, in 24-bit colour
# (so that pixels read back exactly), and waits until it takes clients: it
# sets `xvfb` to the server's process (the caller's trap ends it) and exports
# DISPLAY. READY is a file the server writes its number to; LOG takes its
# output. Exits 2, under NAME, when no display starts (a hang guard of 30 s:
# it starts in well under one). The server holds none of the caller's
# descriptor 7 (the lanes' lock).
start_xvfb() {
  local who=$1 ready=$2 log=$3 waited
  shift 3
  Xvfb -displayfd 5 -screen 0 1280x1024x24 -nolisten tcp "$@" 5>"$ready" >"$log" 2>&1 7>&- &
  xvfb=$!
  for ((waited = 0; waited < 600; waited++)); do
    grep -q . "$ready" 2>/dev/null && break
    kill -0 "$xvfb" 2>/dev/null || { echo "$who: the virtual display did not start ($log)" >&2; exit 2; }
    sleep 0.05
  done
  grep -q . "$ready" || { echo "$who: the virtual display did not start within 30 s" >&2; exit 2; }
  DISPLAY=:$(head -n1 "$ready")
  export DISPLAY
}

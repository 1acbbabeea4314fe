# Sourced by the benchmark scripts: two busy loops beside a benchmark, as a
# machine under other work has them. The caller stops them on its way out
# (stop_busy_loops in its EXIT trap), so none outlives the script.
busy_pids=()
start_busy_loops() {
  local _
  for _ in 1 2; do
    (while :; do :; done) &
    busy_pids+=($!)
  done
}
stop_busy_loops() {
  local pid
  for pid in ${busy_pids[@]+"${busy_pids[@]}"}; do
    kill "$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
  done
  busy_pids=()
}

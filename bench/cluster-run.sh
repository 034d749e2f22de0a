# The pieces the benchmark scripts that run real clusters share (sourced by bench/end-to-end and
# bench/scale-across, after they set `prog`): the stand-in machines' host table lines and
# stanzas, the job command files of a workload, a daemon's CPU time and peak memory from /proc,
# the stop of processes by their pids, and the step counts read from a job-queue daemon's log.

# The directory of the shared workloads and peer figures, or "" when none is found.
bench_shared_dir() {
  local d
  for d in "$1/../shared/bench" "$1/../../shared/bench" /work/shared/bench; do
    if [ -x "$d/gen-workload" ]; then (cd "$d" && pwd); return 0; fi
  done
  echo ""
}

# Appends N machines to the host table $1 and the configuration stanzas $2: the i-th is named
# $4 followed by i in four digits, at the loopback address 127.$3.x.y (x, y from 1, 250 a row),
# with 16 CPUs and one initiator of the class small, always willing to start a step.
write_machines() {
  local hosts=$1 cfg=$2 net=$3 prefix=$4 n=$5 i name
  for ((i = 1; i <= n; i++)); do
    name=$(printf '%s%04d' "$prefix" "$i")
    echo "127.$net.$((1 + (i - 1) / 250)).$((1 + (i - 1) % 250)) $name" >>"$hosts"
    printf '%s: type = machine\n    startd_runs_here = TRUE\n    START = TRUE\n    cpus = 16\n    class = small(1)\n' \
      "$name" >>"$cfg"
  done
}

# One job command file a step of the workload $1 ("id priority nodes time_limit_min" lines) in
# the directory $2, named by line number: the job name $3 followed by the step's id, the
# program $4 with the arguments $5 (none when empty), the step's nodes used whole, its
# wall-clock limit, the output thrown away.
write_job_files() {
  mkdir -p "$2"
  awk -v dir="$2" -v name="$3" -v exe="$4" -v args="$5" '{
      f = sprintf("%s/%06d.cmd", dir, NR)
      h = int($4 / 60); m = $4 % 60
      printf "#GN job_name = %s%s\n#GN executable = %s\n", name, $1, exe >f
      if (args != "") printf "#GN arguments = %s\n", args >f
      printf "#GN node_min = %d\n#GN node_max = %d\n#GN node_usage = not_shared\n", $3, $3 >f
      printf "#GN wall_clock_limit = %02d:%02d:00\n#GN output = /dev/null\n#GN error = /dev/null\n", h, m >f
      close(f)
    }' "$1"
}

# CPU seconds (user + system) of a pid; its peak resident set in MB.
cpu_s() { awk -v hz="$(getconf CLK_TCK)" '{ sub(/^.*\) /, ""); printf "%.2f", ($12 + $13) / hz }' "/proc/$1/stat"; }
rss_peak_mb() { awk '/^VmHWM:/ { printf "%d", $2 / 1024 }' "/proc/$1/status"; }

# Stops the children whose pids follow $1 (which names them in the messages): SIGTERM to each,
# then SIGKILL to those that still run after 30 s.
stop_children() {
  local what=$1 pid i left
  shift
  for pid in "$@"; do kill -TERM "$pid" 2>/dev/null || true; done
  for ((i = 0; i < 150; i++)); do
    left=0
    for pid in "$@"; do if kill -0 "$pid" 2>/dev/null; then left=1; break; fi; done
    [ "$left" -eq 1 ] || break
    sleep 0.2
  done
  for pid in "$@"; do
    if kill -0 "$pid" 2>/dev/null; then
      echo "$prog: $what (pid $pid) still runs after 30 s: SIGKILL" >&2
      kill -KILL "$pid" 2>/dev/null || true
    fi
    wait "$pid" 2>/dev/null || true
  done
}

# Steps whose job-queue daemon has seen them run, and complete, from its log $1, added to the
# variables named $2 (started) and $3 (completed); $4 names the variable holding the bytes read
# so far. Each call reads only what the log gained since the last one, up to its last whole line,
# so that a poll costs as little at the end of a run as at its start. A step of `true` runs and
# completes within one line pair, and both lines count in the same poll or in two that follow
# each other.
log_counts() {
  local log=$1 size ds dc used
  local -n n_started=$2 n_completed=$3 n_off=$4
  size=$(stat -c %s "$log" 2>/dev/null) || return 0
  [ "$size" -lt "$n_off" ] && n_off=0  # a new log after a rotation
  [ "$size" -gt "$n_off" ] || return 0
  read -r ds dc used < <(tail -c +"$((n_off + 1))" "$log" | head -c "$((size - n_off))" |
    LC_ALL=C awk -v len="$((size - n_off))" '
      { if (NR > 1) { s += ps; c += pc; used += pl }
        ps = /-> Running\.$/; pc = /-> Completed\.$/; pl = length($0) + 1 }
      END { if (NR > 0 && used + pl == len) { s += ps; c += pc; used += pl }
            printf "%d %d %d\n", s, c, used }')
  n_started=$((n_started + ds)) n_completed=$((n_completed + dc)) n_off=$((n_off + used))
}

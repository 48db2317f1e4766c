# Sourced by the benchmarks of the running program: what a process and its threads cost, waits on
# its recordings, ffprobe checks of its files and the statistics of the rounds. check_files reads the
# caller's `seconds` (the measured window).
# CPU time of a process (PID) or of one of its threads (PID/task/TID): the sum of the threads' run
# time (microseconds, from /proc/.../sched) with the list of those threads, and the user + system
# clock ticks (which keep the time of threads that ended, but only in hundredths). A sample is
# "THREADS RUN-SECONDS TICKS".
ticks() { sed 's/^.*) //' "/proc/$1/stat" | awk '{print $12 + $13}'; }
hz=$(getconf CLK_TCK)
sample() {
  local tasks=("/proc/$1")
  [[ -d "/proc/$1/task" ]] && tasks=("/proc/$1"/task/*)
  local tids run
  tids=$(printf '%s\n' "${tasks[@]##*/}" | sort -n | tr '\n' ,)
  run=$(for t in "${tasks[@]}"; do cat "$t/sched" 2>/dev/null; done |
    awk '/^se.sum_exec_runtime/ {s += $3; n++} END {if (n) printf "%.6f", s / 1000}')
  echo "$tids ${run:--} $(ticks "$1")"
}
# CPU seconds between two samples: the threads' run time when no thread came or went, else the ticks.
cpu_between() {
  local t0 r0 k0 t1 r1 k1
  read -r t0 r0 k0 <<<"$1"
  read -r t1 r1 k1 <<<"$2"
  if [[ "$t0" == "$t1" && "$r0" != - && "$r1" != - ]]; then
    awk -v a="$r0" -v b="$r1" 'BEGIN {printf "%.6f", b - a}'
  else
    awk -v a="$k0" -v b="$k1" -v hz="$hz" 'BEGIN {printf "%.6f", (b - a) / hz}'
  fi
}
# Percent of a core: CPU seconds over the wall time between two nanosecond stamps.
share() { awk -v c="$1" -v s="$2" -v e="$3" 'BEGIN {printf "%.4f", 100 * c / ((e - s) / 1e9)}'; }
now_ns() { date +%s%N; }
# Whether a process still runs (an ended child stays a zombie until it is waited for).
alive() { [[ -r /proc/$1/stat && "$(sed 's/^.*) //' "/proc/$1/stat" | cut -d' ' -f1)" != Z ]]; }

# Waits until each file named by the glob patterns exists and grows over a second; false after 60 s.
wait_recording() {
  local pattern sizes before
  for _ in $(seq 1 60); do
    sizes=""
    for pattern in "$@"; do
      # shellcheck disable=SC2086
      sizes+=" $(stat -c %s $pattern 2>/dev/null | head -1)"
    done
    if [[ -n "${before:-}" && "$sizes" != *"  "* && $(wc -w <<<"$sizes") -eq $# ]]; then
      local grew=1 a b
      read -ra a <<<"$before"
      read -ra b <<<"$sizes"
      for i in "${!b[@]}"; do ((b[i] > a[i])) || grew=0; done
      ((grew)) && return 0
    fi
    before=$sizes
    sleep 1
  done
  return 1
}

# Empty when the files of one task (Sorvane's hour starts a new one) all hold CODEC audio at RATE Hz
# with CHANNELS channels and last, together, at least the window. Arguments: CODEC RATE CHANNELS FILE...
check_files() {
  local codec=$1 rate=$2 channels=$3 file probe got_codec got_rate got_channels total=0
  shift 3
  (($# > 0)) || { echo "no file was recorded"; return; }
  for file in "$@"; do
    probe=$(ffprobe -v error -select_streams a:0 -show_entries stream=codec_name,sample_rate,channels:format=duration \
      -of default=nw=1 "$file" 2>&1) || { echo "ffprobe cannot read $file: $probe"; return; }
    got_codec=$(sed -n 's/^codec_name=//p' <<<"$probe")
    got_rate=$(sed -n 's/^sample_rate=//p' <<<"$probe")
    got_channels=$(sed -n 's/^channels=//p' <<<"$probe")
    if [[ "$got_codec" != "$codec" || "$got_rate" != "$rate" || "$got_channels" != "$channels" ]]; then
      echo "$file holds $got_codec at $got_rate Hz, $got_channels channels (wanted $codec, $rate Hz, $channels)"
      return
    fi
    total=$(awk -v t="$total" -v d="$(sed -n 's/^duration=//p' <<<"$probe")" 'BEGIN {print t + d}')
  done
  awk -v d="$total" -v s="$seconds" 'BEGIN {exit !(d >= s)}' ||
    echo "$* last $total s together, less than the ${seconds} s measured"
}

# Median and minimum of a list of numbers.
stats() { printf '%s\n' "$@" | sort -g | awk '{v[NR] = $1} END {m = NR % 2 ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2; printf "median %.3f  min %.3f", m, v[1]}'; }
median() { stats "$@" | awk '{print $2}'; }
minimum() { stats "$@" | awk '{print $4}'; }


# Sourced by the benchmarks of the running program: what a process and its threads cost, waits on
# its recordings, ffprobe checks of its files and the statistics of the rounds. check_files reads the
# caller's `seconds` (the measured window).

# The common start of a program benchmark, run from the source tree: build, seconds and rounds from
# the arguments (defaults build, 60, 5; at least five rounds), settle from SETTLE (default 5), the
# programs built, a scratch program folder NAME with the companion beside Sorvane (prog, work, pids),
# the offscreen platform, and pin, the command prefix PIN asks for.
#   program_bench_start NAME [BUILD_DIR] [SECONDS] [ROUNDS]
program_bench_start() {
  local name=$1
  shift
  build=${1:-build}
  seconds=${2:-60}
  rounds=${3:-5}
  settle=${SETTLE:-5}
  ((rounds >= 5)) || { echo "at least five rounds" >&2; exit 2; }
  cmake --build "$build" --target Sorvane Quenchup logger_bench_input_device_number >/dev/null
  source scripts/program-folder.sh
  sorvane_scratch_program "$build" "$name"
  cp "$build/bin/Quenchup" "$prog/"
  export QT_QPA_PLATFORM=offscreen
  pin=()
  [[ -n "${PIN:-}" ]] && pin=(taskset -c "$PIN")
}

# The settings of a run with both tasks: the Log task on the device named LOG_DEVICE (32 kHz mono
# AC-3), the HiFi task on device number HIFI_DEVICE (44.1 kHz stereo 16-bit PCM), both on drive C
# ($work/driveC), and the companion's stop without closing windows. Into $prog/Sorvane.ini.
#   write_two_task_settings LOG_DEVICE HIFI_DEVICE
write_two_task_settings() {
  cat >"$prog/Sorvane.ini" <<EOF
[Drives]
C=$work/driveC

[RealAudioRecorder 1]
Enabled=1
Device Name=$1
ChannelMode=1

[Recorder 2]
Enabled=1
DeviceID=$2
RecordMode=2
Format=1
InputFrequency=44100
OutputFrequency=44100

[Task Std Logging]
AllocMB Drive C=2000

[Task HiFi Logging]
AllocMB Drive C=2000

[Shutdown Mode]
Close Windows=0
EOF
}
# CPU time of a process (PID) or of one of its threads (PID/task/TID): each thread's run time
# (milliseconds, from /proc/.../sched), and the user + system clock ticks of the whole (which keep the
# time of threads that ended, but only in hundredths). A sample is "TID:RUN,TID:RUN,... TICKS".
ticks() { sed 's/^.*) //' "/proc/$1/stat" | awk '{print $12 + $13}'; }
hz=$(getconf CLK_TCK)
sample() {
  local tasks=("/proc/$1") t run threads=""
  [[ -d "/proc/$1/task" ]] && tasks=("/proc/$1"/task/*)
  for t in "${tasks[@]}"; do
    run=$(awk '/^se.sum_exec_runtime/ {print $3}' "$t/sched" 2>/dev/null) || continue
    [[ -n "$run" ]] && threads+="${t##*/}:$run,"
  done
  echo "${threads:--} $(ticks "$1")"
}
# CPU seconds between two samples: the run time each thread gained, a thread that came meanwhile with
# all of its run time. A thread that ended meanwhile is counted at nothing, which holds for Qt's pool
# threads that end after 30 s of idling; when the ticks say the process did more than that by over
# two ticks, an ended thread did work and the ticks are taken instead.
cpu_between() {
  local r0 k0 r1 k1
  read -r r0 k0 <<<"$1"
  read -r r1 k1 <<<"$2"
  awk -v a="$r0" -v b="$r1" -v ka="$k0" -v kb="$k1" -v hz="$hz" 'BEGIN {
    ticked = (kb - ka) / hz
    if (a == "-" || b == "-") { printf "%.6f", ticked; exit }
    n = split(a, before, ","); for (i = 1; i <= n; i++) if (split(before[i], f, ":") == 2) start[f[1]] = f[2]
    m = split(b, after, ","); ended = 0; run = 0
    for (i = 1; i <= m; i++) if (split(after[i], f, ":") == 2) { run += f[2] - (f[1] in start ? start[f[1]] : 0); seen[f[1]] = 1 }
    for (t in start) if (!(t in seen)) ended = 1
    run /= 1000
    printf "%.6f", (ended && ticked > run + 2 / hz) ? ticked : run
  }'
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


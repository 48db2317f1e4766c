#!/usr/bin/env bash
# The whole program's real-time cost against ffmpeg doing the same work: one Sorvane recording both
# tasks against two `ffmpeg -f pulse` recorders, one doing what the Log task does and one what the
# HiFi task does. Both sides record the same paced source (a tone played into the PulseAudio test
# server's null sink, whose monitor both read), in the same formats, at the same buffer size:
#   Log:  32 kHz mono from the server, 100 ms fragments, AC-3 at 32 kbit/s into RealMedia
#   HiFi: 44.1 kHz stereo from the server, 200 ms fragments, 16-bit PCM into WAV
# The server converts the rates for both sides alike; neither process resamples. Both sides write as
# they go (ffmpeg with -flush_packets 1: its rm muxer otherwise holds the file until it ends).
#
# Each round runs the two sides one after the other, the order swapped every round. A side's CPU
# time is counted over SECONDS from SETTLE seconds after every one of its files exists and grows, so
# no start-up is counted on either side: the run time of its threads (/proc/PID/task/*/sched), or its
# user + system ticks (/proc/PID/stat) when a thread came or went meanwhile. Its share of a core is
# that CPU time over the window's wall time; Sorvane's window thread (the main thread) is reported
# too. After each run both files are checked with ffprobe (codec, rate, channels, a duration of at
# least the window). A failed run or a wrong file ends the benchmark with status 1 and no ratio.
#   logger/bench/program_bench.sh [BUILD_DIR] [SECONDS] [ROUNDS]     (defaults: build, 60, 5)
#   PIN=CPUS pins both sides to those CPUs (taskset -c CPUS); SETTLE=S (default 5).
set -euo pipefail
cd "$(dirname "$0")/../.."
source logger/bench/program-cpu.sh
program_bench_start bench "$@"
export ALSA_CONFIG_PATH=$PWD/platform/tests/audio/asound.conf

fail() {
  echo "program benchmark: $*; no ratio is given" >&2
  exit 1
}

hifi_device=$("$build/bench/logger_bench_input_device_number" sorvane_monitor 2>/dev/null) ||
  fail "the test device sorvane_monitor is not listed"
write_settings() { write_two_task_settings sorvane_monitor "$hifi_device"; }

# The tone, played for the whole benchmark.
feed_seconds=$((rounds * 2 * (seconds + settle + 60) + 60))
sox -n -t raw -r 44100 -c 2 -b 16 -e signed - synth "$feed_seconds" sine 440 tremolo 0.5 60 vol 0.6 2>/dev/null |
  pacat --raw --rate=44100 --channels=2 --format=s16le --device=sorvane_null >/dev/null 2>&1 &
pids+=($!)

sorvane_shares=() sorvane_main_shares=() ffmpeg_shares=() rss=()

run_sorvane() {
  rm -rf "$work/driveC/Logger"
  write_settings
  "${pin[@]}" "$prog/Sorvane" >"$work/sorvane.log" 2>&1 &
  local pid=$!
  pids+=($pid)
  wait_recording "$work/driveC/Logger/Audio/*.rm" "$work/driveC/Logger/HiFiAudio/*.wav" ||
    fail "Sorvane did not record both tasks (see its output: $(tail -3 "$work/sorvane.log" | tr '\n' ' '))"
  sleep "$settle"
  local s0 m0 w0 s1 m1 w1
  w0=$(now_ns) s0=$(sample "$pid") m0=$(sample "$pid/task/$pid")
  sleep "$seconds"
  w1=$(now_ns) s1=$(sample "$pid") m1=$(sample "$pid/task/$pid")
  rss+=("$(awk '/^VmRSS/ {print $2}' "/proc/$pid/status")")
  sorvane_shares+=("$(share "$(cpu_between "$s0" "$s1")" "$w0" "$w1")")
  sorvane_main_shares+=("$(share "$(cpu_between "$m0" "$m1")" "$w0" "$w1")")
  # The companion stops both tasks and ends the program, as the UPS software does.
  "$prog/Quenchup" >"$work/quenchup.log" 2>&1 || fail "Quenchup failed: $(cat "$work/quenchup.log")"
  for _ in $(seq 1 60); do alive "$pid" || break; sleep 1; done
  alive "$pid" && fail "Sorvane did not stop for the companion"
  wait "$pid" || fail "Sorvane ended with status $?"
  local wrong
  wrong=$(check_files ac3 32000 1 "$work"/driveC/Logger/Audio/*.rm)
  wrong+=$(check_files pcm_s16le 44100 2 "$work"/driveC/Logger/HiFiAudio/*.wav)
  [[ -z "$wrong" ]] || fail "Sorvane's output is wrong: $wrong"
}

run_ffmpeg() {
  local out=$work/ffmpeg
  rm -rf "$out"
  mkdir -p "$out"
  local ff=(ffmpeg -nostdin -hide_banner -loglevel error -y -f pulse)
  "${pin[@]}" "${ff[@]}" -sample_rate 32000 -channels 1 -fragment_size 6400 -i sorvane_null.monitor \
    -c:a ac3 -b:a 32k -f rm -flush_packets 1 "$out/log.rm" 2>"$out/log.err" &
  local log=$!
  "${pin[@]}" "${ff[@]}" -sample_rate 44100 -channels 2 -fragment_size 35280 -i sorvane_null.monitor \
    -c:a pcm_s16le -flush_packets 1 "$out/hifi.wav" 2>"$out/hifi.err" &
  local hifi=$!
  pids+=($log $hifi)
  wait_recording "$out/log.rm" "$out/hifi.wav" || fail "ffmpeg did not record both files: $(cat "$out"/*.err)"
  sleep "$settle"
  local l0 h0 w0 l1 h1 w1
  w0=$(now_ns) l0=$(sample $log) h0=$(sample $hifi)
  sleep "$seconds"
  w1=$(now_ns) l1=$(sample $log) h1=$(sample $hifi)
  ffmpeg_shares+=("$(share "$(awk -v a="$(cpu_between "$l0" "$l1")" -v b="$(cpu_between "$h0" "$h1")" 'BEGIN {print a + b}')" "$w0" "$w1")")
  # Interrupted, ffmpeg finishes its files and ends with status 255.
  kill -INT $log $hifi
  local status
  for side in log hifi; do
    status=0
    wait "${!side}" || status=$?
    ((status == 0 || status == 255)) || fail "ffmpeg ($side) ended with status $status: $(cat "$out/$side.err")"
  done
  local wrong
  wrong=$(check_files ac3 32000 1 "$out/log.rm")
  wrong+=$(check_files pcm_s16le 44100 2 "$out/hifi.wav")
  [[ -z "$wrong" ]] || fail "ffmpeg's output is wrong: $wrong"
}

for ((round = 0; round < rounds; round++)); do
  if ((round % 2 == 0)); then run_ffmpeg; run_sorvane; else run_sorvane; run_ffmpeg; fi
  echo "round $((round + 1)): Sorvane ${sorvane_shares[-1]} % of a core (window thread ${sorvane_main_shares[-1]} %), two ffmpeg ${ffmpeg_shares[-1]} %"
done

echo "Sorvane (Log and HiFi) against two ffmpeg -f pulse recorders, $rounds alternated rounds of ${seconds} s each (from ${settle} s after recording began)${PIN:+, pinned to CPUs $PIN}"
echo "  Sorvane          share of a core (%): $(stats "${sorvane_shares[@]}")   rounds ${sorvane_shares[*]}"
echo "    window thread  share of a core (%): $(stats "${sorvane_main_shares[@]}")   rounds ${sorvane_main_shares[*]}"
echo "  two ffmpeg       share of a core (%): $(stats "${ffmpeg_shares[@]}")   rounds ${ffmpeg_shares[*]}"
echo "  every output of both sides checked (ffprobe: codec, rate, channels, duration of at least ${seconds} s)"
# Each round's two sides ran one after the other, under much the same load: their ratio, per round.
ratios=()
for i in "${!sorvane_shares[@]}"; do
  ratios+=("$(awk -v s="${sorvane_shares[i]}" -v f="${ffmpeg_shares[i]}" 'BEGIN {printf "%.3f", s / f}')")
done
awk -v s="$(median "${sorvane_shares[@]}")" -v f="$(median "${ffmpeg_shares[@]}")" \
  -v sm="$(minimum "${sorvane_shares[@]}")" -v fm="$(minimum "${ffmpeg_shares[@]}")" \
  'BEGIN {printf "  Sorvane CPU / ffmpeg CPU: median %.3f, minimum %.3f (at most 0.8 wanted)\n", s / f, sm / fm}'
echo "  the rounds' own ratios: $(stats "${ratios[@]}")   rounds ${ratios[*]}"
echo "  Sorvane resident memory at the end of each window (KiB): ${rss[*]}"

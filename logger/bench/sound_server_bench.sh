#!/usr/bin/env bash
# What Sorvane costs on a PipeWire desktop against a PulseAudio one: the same program, both tasks on
# ALSA's "default" device (a first start's choice), recording from the private PulseAudio test server
# and from the private PipeWire test server (PipeWire's PulseAudio service, ALSA's default made
# PipeWire's as its ALSA package makes it). On both, Sorvane records straight from the server as its
# PulseAudio-protocol client; the benchmark checks that the start logged that path.
#   Log:  32 kHz mono, AC-3 at 32 kbit/s into RealMedia
#   HiFi: 44.1 kHz stereo, 16-bit PCM into WAV
# Each round runs Sorvane on one server, then on the other, the order swapped every round; its CPU
# time is counted over SECONDS from SETTLE seconds after both its files exist and grow. Every file is
# checked with ffprobe (codec, rate, channels, a duration of at least the window). A failed run or a
# wrong file ends the benchmark with status 1 and no ratio.
#   logger/bench/sound_server_bench.sh [BUILD_DIR] [SECONDS] [ROUNDS]     (defaults: build, 60, 5)
#   PIN=CPUS pins Sorvane and the servers' feeders to those CPUs (taskset -c CPUS); SETTLE=S (default 5).
set -euo pipefail
cd "$(dirname "$0")/../.."
source logger/bench/program-cpu.sh
program_bench_start servers "$@"

fail() {
  echo "sound-server benchmark: $*; no ratio is given" >&2
  exit 1
}

pipewire_dir="$work/pipewire"
trap 'scripts/pipewire-test-server.sh stop "$pipewire_dir" >/dev/null 2>&1 || true; sorvane_scratch_cleanup' EXIT
scripts/pipewire-test-server.sh start "$pipewire_dir" >/dev/null
[[ -s "$pipewire_dir/unavailable" ]] && fail "the PipeWire test server cannot run here: $(head -1 "$pipewire_dir/unavailable")"
[[ -f "$pipewire_dir/alsa/hook.conf" ]] ||
  fail "PipeWire's ALSA plugin is not at hand: $(head -1 "$pipewire_dir/alsa/unavailable" 2>/dev/null)"
pulse_socket=${PULSE_SERVER#unix:}
alsa_conf=$(pkg-config --variable=prefix alsa 2>/dev/null || echo /usr)/share/alsa/alsa.conf

# The environment of a client of one server: its PulseAudio socket, and for PipeWire its runtime and
# ALSA's default made PipeWire's.
server_env() {
  case $1 in
    pulse) echo "PULSE_SERVER=unix:$pulse_socket" ;;
    pipewire) echo "PULSE_SERVER=unix:$pipewire_dir/pulse/native PIPEWIRE_RUNTIME_DIR=$pipewire_dir/runtime" \
      "ALSA_CONFIG_PATH=$alsa_conf:$pipewire_dir/alsa/hook.conf" ;;
  esac
}

# The tone, played into each server's null sink for the whole benchmark.
feed_seconds=$((rounds * 2 * (seconds + settle + 60) + 60))
for server in pulse pipewire; do
  # shellcheck disable=SC2046
  sox -n -t raw -r 44100 -c 2 -b 16 -e signed - synth "$feed_seconds" sine 440 tremolo 0.5 60 vol 0.6 2>/dev/null |
    env $(server_env $server) pacat --raw --rate=44100 --channels=2 --format=s16le --device=sorvane_null \
      >/dev/null 2>&1 &
  pids+=($!)
done

write_settings() {
  local hifi_device
  # shellcheck disable=SC2046
  hifi_device=$(env $(server_env "$1") "$build/bench/logger_bench_input_device_number" default 2>/dev/null) ||
    fail "ALSA's default device is not listed on the $1 server"
  write_two_task_settings default "$hifi_device"
}

declare -A shares=([pulse]="" [pipewire]="")

run_sorvane() {
  local server=$1
  rm -rf "$work/driveC/Logger"
  write_settings "$server"
  # shellcheck disable=SC2046
  env $(server_env "$server") "${pin[@]}" "$prog/Sorvane" >"$work/sorvane.log" 2>&1 &
  local pid=$!
  pids+=($pid)
  wait_recording "$work/driveC/Logger/Audio/*.rm" "$work/driveC/Logger/HiFiAudio/*.wav" ||
    fail "Sorvane did not record both tasks on $server (see its output: $(tail -3 "$work/sorvane.log" | tr '\n' ' '))"
  sleep "$settle"
  local s0 w0 s1 w1
  w0=$(now_ns) s0=$(sample "$pid")
  sleep "$seconds"
  w1=$(now_ns) s1=$(sample "$pid")
  shares[$server]+=" $(share "$(cpu_between "$s0" "$s1")" "$w0" "$w1")"
  # shellcheck disable=SC2046
  env $(server_env "$server") "$prog/Quenchup" >"$work/quenchup.log" 2>&1 ||
    fail "Quenchup failed: $(cat "$work/quenchup.log")"
  for _ in $(seq 1 60); do alive "$pid" || break; sleep 1; done
  alive "$pid" && fail "Sorvane did not stop for the companion on $server"
  wait "$pid" || fail "Sorvane ended with status $? on $server"
  local paths
  paths=$(grep -c "straight from the sound server" "$work/sorvane.log" || true)
  ((paths >= 2)) || fail "on $server a task did not record straight from the server: $(grep -i 'path\|ALSA' "$work/sorvane.log" | head -3 | tr '\n' ' ')"
  local wrong
  wrong=$(check_files ac3 32000 1 "$work"/driveC/Logger/Audio/*.rm)
  wrong+=$(check_files pcm_s16le 44100 2 "$work"/driveC/Logger/HiFiAudio/*.wav)
  [[ -z "$wrong" ]] || fail "Sorvane's output on $server is wrong: $wrong"
}

for ((round = 0; round < rounds; round++)); do
  if ((round % 2 == 0)); then run_sorvane pulse; run_sorvane pipewire; else run_sorvane pipewire; run_sorvane pulse; fi
  read -ra p <<<"${shares[pulse]}"
  read -ra w <<<"${shares[pipewire]}"
  echo "round $((round + 1)): on PulseAudio ${p[-1]} % of a core, on PipeWire ${w[-1]} %"
done

read -ra p <<<"${shares[pulse]}"
read -ra w <<<"${shares[pipewire]}"
echo "Sorvane (Log and HiFi on ALSA's default device, straight from the server) on PipeWire against PulseAudio, $rounds alternated rounds of ${seconds} s each (from ${settle} s after recording began)${PIN:+, pinned to CPUs $PIN}"
echo "  on PulseAudio  share of a core (%): $(stats "${p[@]}")   rounds ${p[*]}"
echo "  on PipeWire    share of a core (%): $(stats "${w[@]}")   rounds ${w[*]}"
echo "  every output checked (ffprobe: codec, rate, channels, duration of at least ${seconds} s), and the server path logged"
awk -v w="$(median "${w[@]}")" -v p="$(median "${p[@]}")" -v wm="$(minimum "${w[@]}")" -v pm="$(minimum "${p[@]}")" \
  'BEGIN {printf "  PipeWire CPU / PulseAudio CPU: median %.3f, minimum %.3f (at most 1 wanted)\n", w / p, wm / pm}'

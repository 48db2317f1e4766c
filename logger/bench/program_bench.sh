#!/usr/bin/env bash
# Sorvane against ffmpeg in one run: Sorvane records from the PulseAudio test server's paced
# source (a tone played into its null sink) for SECONDS, while ffmpeg -f pulse records the same
# source in the same formats alongside: the Log task's default flavour (AC-3, 32 kHz mono,
# 32 kbit/s, into .rm) and the HiFi task's 44.1 kHz 16-bit stereo PCM WAV. Reports each process's
# CPU time over the wall time, the ratio of Sorvane to the ffmpeg processes together, and
# Sorvane's resident memory 10 s into the recording and at its end.
#   logger/bench/program_bench.sh [BUILD_DIR] [SECONDS]     (defaults: build, 60)
# Only the tasks this build records are measured; the ffmpeg side records what Sorvane records.
set -euo pipefail
cd "$(dirname "$0")/../.."
build=${1:-build}
seconds=${2:-60}
cmake --build "$build" --target Sorvane >/dev/null

work=$(mktemp -d /tmp/sorvane-bench.XXXXXX)
pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  scripts/pulse-test-server.sh stop "$work/pulse" >/dev/null 2>&1 || true
  rm -rf "$work"
}
trap cleanup EXIT

prog="$work/program"
mkdir -p "$prog" "$work/driveC" "$work/run" "$work/ffmpeg"
chmod 700 "$work/run"
cp -r "$build/bin/Sorvane" "$build/bin/Tools" "$build/bin/Codecs" "$build/bin/Common" "$prog/"
printf '[HKEY_CLASSES_ROOT\\Software\\RealNetworks\\Preferences\\DT_Codecs]\n@=%s/Codecs/\n\n[HKEY_CLASSES_ROOT\\Software\\RealNetworks\\Preferences\\DT_Common]\n@=%s/Common/\n' \
  "$prog" "$prog" >"$prog/registry.ini"
printf '[Drives]\nC=%s\n\n[Recorder 2]\nEnabled=1\n\n[Task HiFi Logging]\nAllocMB Drive C=20000\n' \
  "$work/driveC" >"$prog/Sorvane.ini"

scripts/pulse-test-server.sh start "$work/pulse" >/dev/null
export PULSE_SERVER="unix:$work/pulse/native" XDG_RUNTIME_DIR="$work/run" JACK_NO_START_SERVER=1
export QT_QPA_PLATFORM=offscreen
sox -n -t raw -r 44100 -c 2 -b 16 -e signed - synth $((seconds + 60)) sine 440 tremolo 0.5 60 vol 0.6 2>/dev/null |
  pacat --raw --rate=44100 --channels=2 --format=s16le --device=sorvane_null >/dev/null 2>&1 &
pids+=($!)

"$prog/Sorvane" >"$work/sorvane.log" 2>&1 &
sorvane=$!
pids+=($sorvane)
for _ in $(seq 1 300); do
  ls "$work/driveC/Logger/Audio/"*.rm >/dev/null 2>&1 && break
  sleep 0.1
done
hifi=0
ls "$work/driveC/Logger/HiFiAudio/"*.wav >/dev/null 2>&1 && hifi=1

ticks() { awk '{print $14 + $15}' "/proc/$1/stat"; }
rss() { awk '/^VmRSS/ {print $2}' "/proc/$1/status"; }
hz=$(getconf CLK_TCK)

# The ffmpeg processes, started together with the measured stretch.
ff=(ffmpeg -nostdin -hide_banner -loglevel error -f pulse -i sorvane_null.monitor -t "$seconds")
/usr/bin/time -f "%U %S %e" -o "$work/ffmpeg/log.time" \
  "${ff[@]}" -ac 1 -ar 32000 -c:a ac3 -b:a 32k "$work/ffmpeg/log.rm" &
ffpids=($!)
if [[ $hifi == 1 ]]; then
  /usr/bin/time -f "%U %S %e" -o "$work/ffmpeg/hifi.time" \
    "${ff[@]}" -ac 2 -ar 44100 -c:a pcm_s16le "$work/ffmpeg/hifi.wav" &
  ffpids+=($!)
fi
start_ticks=$(ticks "$sorvane")
start_ns=$(date +%s%N)
sleep 10
rss10=$(rss "$sorvane")
sleep $((seconds - 10))
end_ticks=$(ticks "$sorvane")
end_ns=$(date +%s%N)
rss60=$(rss "$sorvane")
wait "${ffpids[@]}"

wall=$(awk -v a="$start_ns" -v b="$end_ns" 'BEGIN {print (b - a) / 1e9}')
sorvane_cpu=$(awk -v a="$start_ticks" -v b="$end_ticks" -v hz="$hz" 'BEGIN {print (b - a) / hz}')
ffmpeg_cpu=0
for f in "$work"/ffmpeg/*.time; do
  read -r user sys elapsed <"$f"
  share=$(awk -v u="$user" -v s="$sys" -v e="$elapsed" 'BEGIN {printf "%.4f", (u + s) / e}')
  echo "ffmpeg $(basename "$f" .time): CPU/wall $share"
  ffmpeg_cpu=$(awk -v a="$ffmpeg_cpu" -v b="$share" 'BEGIN {print a + b}')
done
sorvane_share=$(awk -v c="$sorvane_cpu" -v w="$wall" 'BEGIN {printf "%.4f", c / w}')
echo "tasks recorded by Sorvane: Log$([[ $hifi == 1 ]] && echo ' and HiFi')"
echo "Sorvane: CPU/wall $sorvane_share over ${wall} s"
echo "ffmpeg together: CPU/wall $ffmpeg_cpu"
awk -v s="$sorvane_share" -v f="$ffmpeg_cpu" 'BEGIN {printf "ratio Sorvane / ffmpeg: %.2f\n", s / f}'
echo "Sorvane resident memory: ${rss10} KiB after 10 s, ${rss60} KiB after ${seconds} s (growth $((rss60 - rss10)) KiB)"

#!/usr/bin/env bash
# Makes the README's screenshots of the real program under Xvfb: the main window while it records
# (a tone plays into the PulseAudio test server's sink, so the Log meters move), the Settings window
# and the about box. Saves docs/main-window.png, docs/settings-window.png, docs/about-box.png.
#   scripts/screenshots.sh [BUILD_DIR]     (default build/, built first)
# Needs xvfb, x11-apps (xwd), x11-utils, xdotool and imagemagick (scripts/deps.sh installs them).
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
cmake --build "$build" --target Sorvane >/dev/null

work=$(mktemp -d /tmp/sorvane-shots.XXXXXX)
pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  scripts/pulse-test-server.sh stop "$work/pulse" >/dev/null 2>&1 || true
  rm -rf "$work"
}
trap cleanup EXIT

# A fresh program folder, as the program test makes it, with a site name for the window.
prog="$work/program"
mkdir -p "$prog" "$work/driveC" "$work/run"
chmod 700 "$work/run"
cp -r "$build/bin/Sorvane" "$build/bin/Tools" "$build/bin/Codecs" "$build/bin/Common" "$prog/"
printf '[HKEY_CLASSES_ROOT\\Software\\RealNetworks\\Preferences\\DT_Codecs]\n@=%s/Codecs/\n\n[HKEY_CLASSES_ROOT\\Software\\RealNetworks\\Preferences\\DT_Common]\n@=%s/Common/\n' \
  "$prog" "$prog" >"$prog/registry.ini"
printf '[Drives]\nC=%s\n\n[Site]\nFileID=RS1\nOnScreen=Radio Station One\nUserName=Radio Station One\n' \
  "$work/driveC" >"$prog/Sorvane.ini"

scripts/pulse-test-server.sh start "$work/pulse" >/dev/null
export PULSE_SERVER="unix:$work/pulse/native" XDG_RUNTIME_DIR="$work/run" JACK_NO_START_SERVER=1
display=:$((90 + RANDOM % 100))
Xvfb "$display" -screen 0 1024x768x24 -nolisten tcp >/dev/null 2>&1 &
pids+=($!)
export DISPLAY=$display QT_QPA_PLATFORM=xcb
sleep 1

# A tone with a slow beat into the test sink: the monitor the Log task records from.
sox -n -t raw -r 44100 -c 2 -b 16 -e signed - synth 120 sine 440 tremolo 0.5 60 vol 0.6 2>/dev/null |
  pacat --raw --rate=44100 --channels=2 --format=s16le --device=sorvane_null >/dev/null 2>&1 &
pids+=($!)

"$prog/Sorvane" >"$work/sorvane.log" 2>&1 &
pids+=($!)
title="Sorvane  -  Radio Station One"
for _ in $(seq 1 200); do
  ls "$work/driveC/Logger/Audio/"*.rm >/dev/null 2>&1 && break
  sleep 0.1
done
sleep 3 # the status line and the meters settle

window=$(xdotool search --name "^$title\$" | head -1)
shot() { # shot WINDOW-ID FILE
  xwd -silent -id "$1" | convert xwd:- "png:$2"
  echo "wrote $2"
}
shot "$window" docs/main-window.png

# Settings: Edit > Settings shows the recording status box (answered with Enter), then the window.
xdotool windowactivate --sync "$window" >/dev/null 2>&1 || true
xdotool mousemove --window "$window" 20 10 click 1
sleep 0.5
xdotool key Down Return
sleep 1
xdotool key Return
sleep 1
shot "$window" docs/settings-window.png

# About: Help > About.
xdotool mousemove --window "$window" 60 10 click 1
sleep 0.5
xdotool key Down Return
sleep 1.5
about=$(xdotool search --name "^About Sorvane\$" | head -1)
shot "$about" docs/about-box.png
xdotool key Escape

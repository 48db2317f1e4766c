#!/usr/bin/env bash
# Makes the README's screenshots of the real program under Xvfb with a desktop's window manager
# (jwm), so windows carry their frames: the main window while both tasks record (a tone plays into
# the PulseAudio test server's sink, which the tasks record from), the Settings window, the three
# dialogs its buttons open, the about box, and the playback browser on a day of HiFi recordings with
# one playing. Saves docs/main-window.png, settings-window.png, flavour-dialog.png,
# drive-space-dialog.png, format-dialog.png, about-box.png and browser.png.
#   scripts/screenshots.sh [BUILD_DIR]     (default build/, built first)
# Needs xvfb, jwm, x11-apps (xwd), x11-utils, xdotool, imagemagick and sox (scripts/deps.sh
# installs them).
#
# The earlier recordings of the day and of the days before are links to the one the program has
# just finished, under the names it gives a recording of each hour (a name carries its start time);
# the program's clock runs in a time zone where it is mid-afternoon, so the day has hours before it.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
cmake --build "$build" --target Sorvane >/dev/null

source scripts/program-folder.sh
sorvane_scratch_program "$build" shots
printf '[Drives]\nC=%s\n\n[Site]\nFileID=RS1\nOnScreen=Radio Station One\nUserName=Radio Station One\n\n[Recorder 2]\nEnabled=1\n\n[Task HiFi Logging]\nUseMaxSpace=0\nAllocMB Drive C=2000\n' \
  "$work/driveC" >"$prog/Sorvane.ini"

# A display of its own (the server picks a free number) with a window manager on it.
exec {displayfd}<> <(:)
Xvfb -displayfd "$displayfd" -screen 0 1024x768x24 -nolisten tcp >/dev/null 2>&1 &
pids+=($!)
read -r -t 20 number <&"$displayfd"
export DISPLAY=:$number QT_QPA_PLATFORM=xcb
HOME="$work" jwm >/dev/null 2>&1 & # the package's own configuration (no ~/.jwmrc in the scratch home)
pids+=($!)
for _ in $(seq 1 50); do
  xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q 'window id' && break
  sleep 0.1
done

# Mid-afternoon where the program runs: its local time is UTC plus the hours up to 15:00.
offset=$(( (15 - 10#$(date -u +%H) + 24) % 24 ))
(( offset > 12 )) && offset=$(( offset - 24 ))
export TZ="Etc/GMT$( (( offset >= 0 )) && echo - || echo + )${offset#-}" # Etc/GMT-3 is three hours ahead

# A tone with a slow beat into the test sink: the monitor both tasks record from.
sox -n -t raw -r 44100 -c 2 -b 16 -e signed - synth 600 sine 440 tremolo 0.5 60 vol 0.6 2>/dev/null |
  pacat --raw --rate=44100 --channels=2 --format=s16le --device=sorvane_null >/dev/null 2>&1 &
pids+=($!)

"$prog/Sorvane" >"$work/sorvane.log" 2>&1 &
pids+=($!)
title="Sorvane  -  Radio Station One"
for _ in $(seq 1 300); do
  compgen -G "$work/driveC/Logger/Audio/*.rm" >/dev/null && compgen -G "$work/driveC/Logger/HiFiAudio/*.wav" >/dev/null && break
  sleep 0.1
done
sleep 4 # the status lines and the meters settle

window=$(xdotool search --name "^$title\$" | head -1)
shot() { # shot WINDOW-ID FILE: the window with the frame the window manager put around it, as the
  # screen shows it (a dialog's own window may have a visual of its own that the frame's image lacks)
  local frame geometry
  frame=$(xwininfo -id "$1" -tree 2>/dev/null | sed -n 's/^ *Parent window id: \(0x[0-9a-f]*\).*/\1/p')
  [[ -z "$frame" || "$frame" == "$(xwininfo -root | sed -n 's/.*Window id: \(0x[0-9a-f]*\).*/\1/p')" ]] && frame=$1
  geometry=$(xwininfo -id "$frame" | awk '/Absolute upper-left X/ {x=$4} /Absolute upper-left Y/ {y=$4}
    /Width:/ {w=$2} /Height:/ {h=$2} END {printf "%dx%d+%d+%d", w, h, x, y}')
  xwd -silent -root | convert xwd:- -crop "$geometry" +repage "png:$2"
  echo "wrote $2"
}
# A point in the main window's client area (the coordinates the layout uses, below the menu bar).
click() { # click X Y
  xdotool mousemove --window "$window" "$1" "$2" click 1
}
shot "$window" docs/main-window.png

# Settings: Edit > Settings shows the recording status box (answered with Enter), then the window.
xdotool windowactivate --sync "$window" >/dev/null 2>&1 || true
xdotool key --window "$window" alt+e
sleep 0.5
xdotool key s
sleep 1
xdotool key Return
sleep 1
shot "$window" docs/settings-window.png

# The dialogs the Settings window's buttons open (their places in the window shot above); each
# shot, then closed with Escape. A button of a recording task first asks whether to look only
# (answered with Enter).
# Under a window manager on Xvfb a dialog may stay unpainted until the window manager moves it (a
# small Qt program that moves its dialog before exec() does the same), and now and then even then:
# each dialog is moved before its picture is taken, and opened anew while it shows unpainted.
nudge() { # nudge WINDOW-ID
  xdotool windowmove "$1" 100 100
  sleep 1.5
}
# The picture of a dialog, moved until it shows painted (its middle is not the unpainted black); true
# once it is.
dialog_picture() { # dialog_picture WINDOW-ID FILE
  local try
  for try in 1 2 3; do
    nudge "$1"
    shot "$1" "$2" >/dev/null
    [[ "$(convert "$2" -gravity center -crop 40x40+0+0 -format '%[fx:maxima]' info:)" != 0 ]] && return 0
    xdotool windowmove "$1" 160 140
    sleep 1
  done
  return 1
}
open_dialog() { # open_dialog X Y "TITLE": clicks the button, answers a question first; prints the id
  click "$1" "$2"
  sleep 1.5
  local id
  id=$(xdotool search --onlyvisible --name "^$3\$" 2>/dev/null | tail -1 || true)
  if [[ -z "$id" ]]; then
    xdotool key Return
    sleep 1.5
    id=$(xdotool search --onlyvisible --name "^$3\$" 2>/dev/null | tail -1 || true)
  fi
  echo "$id"
}
dialog_shot() { # dialog_shot X Y "TITLE" FILE: the dialog a button opens, closed again with Escape
  local opening id
  for opening in 1 2 3; do
    id=$(open_dialog "$1" "$2" "$3")
    if [[ -z "$id" ]]; then
      echo "no window \"$3\": $4 not made" >&2
      return
    fi
    if dialog_picture "$id" "$4"; then
      xdotool key Escape
      sleep 0.5
      echo "wrote $4"
      return
    fi
    xdotool key Escape # opened anew, it may paint
    sleep 1
  done
  echo "$4: the dialog did not paint" >&2
}
menu=$(( $(xwininfo -id "$window" | sed -n 's/.*Height: //p') - 469 )) # the menu bar's height
y() { echo $(( menu + $1 )); }
dialog_shot 120 "$(y 218)" "RealAudio Device and Flavour" docs/flavour-dialog.png
dialog_shot 260 "$(y 218)" "Drive Space Allocation in MB for Std Logging" docs/drive-space-dialog.png

# The HiFi task stops, so its file is finished (a file still being written is not listed), and the
# dialog of a task that does not record opens to change it.
click 440 "$(y 188)"
sleep 2
dialog_shot 410 "$(y 218)" "Wave Audio Device and Format" docs/format-dialog.png

# About: Help > About.
xdotool key --window "$window" alt+h
sleep 0.5
xdotool key a
sleep 1.5
about=$(xdotool search --name "^About Sorvane\$" | head -1)
dialog_picture "$about" docs/about-box.png && echo "wrote docs/about-box.png"
xdotool key Escape
sleep 0.5

# The day's earlier hours and the six days before: links to the finished HiFi recording, and to the
# Log recording under Log names, each named as the program names a file of that hour.
hifi=$(ls "$work/driveC/Logger/HiFiAudio/"*.wav | sort | tail -1)
log=$(ls "$work/driveC/Logger/Audio/"*.rm | sort | tail -1)
python3 - "$hifi" "$log" <<'EOF'
import datetime, os, sys
hifi, log = sys.argv[1:]
name = os.path.basename(hifi)
serial, file_id = name.split(' ')[0:2]
start = datetime.datetime(1899, 12, 30) + datetime.timedelta(days=float(serial))
epoch = datetime.datetime(1899, 12, 30)
for days_back in range(7):
    day = (start - datetime.timedelta(days=days_back)).replace(hour=0, minute=0, second=0, microsecond=0)
    for hour in range(24):
        at = day + datetime.timedelta(hours=hour, seconds=3.456)
        if at >= start.replace(minute=0, second=0, microsecond=0):
            continue
        stamp = (at - epoch).total_seconds() / 86400
        # The name's date and time as the program writes it: "Wed 30 Dec 2026  08_00:03".
        text = at.strftime('%a %d %b %Y  %H_%M:%S')
        for source, folder_end in ((hifi, '.wav'), (log, '.rm')):
            target = os.path.join(os.path.dirname(source), '%.6f %s %s%s' % (stamp, file_id, text, folder_end))
            if not os.path.exists(target):
                os.link(source, target)
EOF

# Exit closes the Settings window and brings the play panel; Play HiFi opens the browser on the
# newest recording, and PLAY starts it.
click 540 "$(y 350)"
sleep 1
click 410 "$(y 261)"
sleep 4
click 408 "$(y 296)"
sleep 4
shot "$window" docs/browser.png

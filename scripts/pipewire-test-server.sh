#!/usr/bin/env bash
# A private PipeWire server for the real-time audio tests, as a PipeWire desktop runs it: pipewire,
# wireplumber, PipeWire's PulseAudio service and a session bus of its own.
#   scripts/pipewire-test-server.sh start         [DIR]  start it (does nothing when ours already runs)
#   scripts/pipewire-test-server.sh stop          [DIR]  stop what this script started in DIR
#   scripts/pipewire-test-server.sh restart-pulse [DIR]  stop PipeWire's PulseAudio service and start it again
#   scripts/pipewire-test-server.sh env           [DIR]  print the environment a client needs
# DIR (default $SORVANE_PIPEWIRE_DIR, else /tmp/sorvane-pipewire-<uid>) holds every runtime, state and
# configuration file, the sockets (DIR/runtime/pipewire-0, the PulseAudio protocol's DIR/pulse/native,
# the bus DIR/bus), the pid files and the logs. Nothing is shared with a desktop's own sound server or
# bus: clients reach ours only through the variables `env` prints. The server has one null sink
# "sorvane_null" (44.1 kHz stereo, paced in real time); its monitor "sorvane_null.monitor" is the
# default source. WirePlumber looks at no sound card, camera or Bluetooth device of the machine.
#
# PipeWire's PulseAudio service runs from a configuration of its own that loads
# libpipewire-module-protocol-pulse (libpipewire-0.3-modules): the pipewire-pulse package is not
# needed. PipeWire's ALSA plugin comes from the pipewire-alsa package file that scripts/deps.sh keeps in
# ~/.cache/sorvane/debs (the package itself is never installed: it would make PipeWire the ALSA
# default of the whole machine); it is unpacked into DIR/alsa, and DIR/alsa/hook.conf, put last in
# ALSA_CONFIG_PATH, adds the "pipewire" PCM and makes "default" PipeWire's, as that package does.
#
# Where PipeWire cannot start here, `start` still succeeds: it writes the reason into DIR/unavailable
# and the tests that need the server skip with it. A missing ALSA plugin only takes away the ALSA side
# (DIR/alsa/unavailable).
set -euo pipefail

command=${1:-}
dir=${2:-${SORVANE_PIPEWIRE_DIR:-${TMPDIR:-/tmp}/sorvane-pipewire-$(id -u)}}
mkdir -p "$dir"
dir=$(cd "$dir" && pwd)
runtime="$dir/runtime"
pulse_socket="$dir/pulse/native"
bus="$dir/bus"
debs=${XDG_CACHE_HOME:-${HOME:-/tmp}/.cache}/sorvane/debs

server_env() {
  export XDG_RUNTIME_DIR="$runtime" PIPEWIRE_RUNTIME_DIR="$runtime"
  export XDG_CONFIG_HOME="$dir/config" XDG_STATE_HOME="$dir/state" XDG_DATA_HOME="$dir/data"
  export DBUS_SESSION_BUS_ADDRESS="unix:path=$bus"
  export PULSE_SERVER="unix:$pulse_socket"
  unset PIPEWIRE_REMOTE PULSE_RUNTIME_PATH
}

# Whether a process is still alive (an ended one may wait a while to be reaped by its new parent).
alive() {
  local state
  state=$(awk '{ print $3 }' "/proc/$1/stat" 2>/dev/null) || return 1
  [[ -n "$state" && "$state" != Z ]]
}

# The pid in DIR/NAME.pid when that process still runs the program it was started as.
running_pid() {
  local name=$1 program=$2 pid
  [[ -f "$dir/$name.pid" ]] || return 1
  pid=$(<"$dir/$name.pid")
  [[ "$pid" =~ ^[0-9]+$ ]] && alive "$pid" || return 1
  [[ "$(<"/proc/$pid/comm")" == "$program"* ]] || return 1
  echo "$pid"
}

stop_one() {
  local name=$1 program=$2 pid
  if pid=$(running_pid "$name" "$program"); then
    kill -TERM "$pid" 2>/dev/null || true
    for _ in $(seq 1 50); do
      alive "$pid" || break
      sleep 0.1
    done
    alive "$pid" && kill -KILL "$pid" 2>/dev/null || true
  fi
  rm -f "$dir/$name.pid"
}

# Starts a daemon of ours in a session of its own, its output in DIR/NAME.log, detached from the
# caller's output (ctest waits for every holder of a test's output).
start_one() {
  local name=$1
  shift
  setsid "$@" </dev/null >>"$dir/$name.log" 2>&1 &
  echo $! >"$dir/$name.pid"
}

wait_for() {
  for _ in $(seq 1 150); do
    "$@" && return 0
    sleep 0.1
  done
  return 1
}

pulse_answers() { pactl info >/dev/null 2>&1; }
default_source_is_monitor() { [[ "$(pactl get-default-source 2>/dev/null)" == sorvane_null.monitor ]]; }

unavailable() {
  echo "$1" >"$dir/unavailable"
  echo "PipeWire test server unavailable: $1"
  exit 0
}

module_dir() {
  local lib
  for lib in /usr/lib/*/pipewire-0.3 /usr/lib/pipewire-0.3 /usr/lib64/pipewire-0.3; do
    [[ -e "$lib/libpipewire-module-protocol-pulse.so" ]] && { echo "$lib"; return 0; }
  done
  return 1
}

write_configuration() {
  # The libraries both daemons load, and their first module. No real-time scheduling: the test
  # server shares a loaded machine.
  local common_libraries
  common_libraries=$(cat <<'EOF'
context.spa-libs = {
    audio.convert.* = audioconvert/libspa-audioconvert
    support.* = support/libspa-support
}
context.modules = [
    { name = libpipewire-module-protocol-native }
EOF
)
  mkdir -p "$dir/config/wireplumber/main.lua.d" "$dir/config/wireplumber/bluetooth.lua.d"
  cat >"$dir/pipewire.conf" <<EOF
# The sound server: a driver paced by the clock, one null sink, no hardware.
context.properties = {
    core.daemon = true
    core.name = pipewire-0
    default.clock.rate = 44100
    default.clock.allowed-rates = [ 44100 48000 ]
}
$common_libraries
    { name = libpipewire-module-profiler }
    { name = libpipewire-module-metadata }
    { name = libpipewire-module-spa-device-factory }
    { name = libpipewire-module-spa-node-factory }
    { name = libpipewire-module-client-node }
    { name = libpipewire-module-client-device }
    { name = libpipewire-module-access }
    { name = libpipewire-module-adapter }
    { name = libpipewire-module-link-factory }
    { name = libpipewire-module-session-manager }
]
context.objects = [
    { factory = spa-node-factory
      args = { factory.name = support.node.driver node.name = Dummy-Driver node.group = pipewire.dummy
               priority.driver = 20000 } }
    { factory = spa-node-factory
      args = { factory.name = support.node.driver node.name = Freewheel-Driver priority.driver = 19000
               node.group = pipewire.freewheel node.freewheel = true } }
    { factory = adapter
      args = { factory.name = support.null-audio-sink node.name = sorvane_null
               node.description = "Sorvane test sink" media.class = Audio/Sink audio.position = [ FL FR ]
               audio.rate = 44100 object.linger = true monitor.channel-volumes = true } }
]
EOF
  cat >"$dir/pipewire-pulse.conf" <<EOF
# PipeWire's PulseAudio service, listening on a socket of its own.
context.properties = { }
$common_libraries
    { name = libpipewire-module-client-node }
    { name = libpipewire-module-adapter }
    { name = libpipewire-module-metadata }
    { name = libpipewire-module-protocol-pulse args = { server.address = [ "unix:$pulse_socket" ] } }
]
EOF
  printf '%s\n' "-- The test server has no hardware: no sound card, camera or Bluetooth device is touched." \
    "alsa_monitor.enabled = false" "v4l2_monitor.enabled = false" "libcamera_monitor.enabled = false" \
    >"$dir/config/wireplumber/main.lua.d/51-sorvane-no-devices.lua"
  printf '%s\n' "bluez_monitor.enabled = false" >"$dir/config/wireplumber/bluetooth.lua.d/51-sorvane-no-devices.lua"
}

# PipeWire's ALSA plugin of the installed PipeWire version, unpacked from its package file.
prepare_alsa() {
  local version deb found=""
  rm -rf "$dir/alsa"
  mkdir -p "$dir/alsa"
  version=$(dpkg-query -W -f='${Version}' libpipewire-0.3-0 2>/dev/null || true)
  for deb in "$debs"/pipewire-alsa_*.deb; do
    [[ -f "$deb" && -n "$version" ]] || continue
    [[ "$(dpkg-deb -f "$deb" Version 2>/dev/null)" == "$version" ]] && found=$deb
  done
  if [[ -z "$found" ]]; then
    echo "PipeWire's ALSA plugin for PipeWire ${version:-?} is not in $debs (scripts/deps.sh fetches it)" \
      >"$dir/alsa/unavailable"
    return 0
  fi
  dpkg-deb -x "$found" "$dir/alsa/package"
  local plugin conf
  plugin=$(find "$dir/alsa/package" -name libasound_module_pcm_pipewire.so | head -n 1)
  conf="$dir/alsa/package/usr/share/alsa/alsa.conf.d"
  if [[ -z "$plugin" || ! -f "$conf/50-pipewire.conf" || ! -f "$conf/99-pipewire-default.conf" ]]; then
    echo "the package file $found holds no ALSA plugin" >"$dir/alsa/unavailable"
    return 0
  fi
  cat >"$dir/alsa/pipewire.conf" <<EOF
# What pipewire-alsa adds to ALSA's configuration, with its plugin from this folder.
pcm_type.pipewire { lib "$plugin" }
ctl_type.pipewire { lib "$(dirname "$plugin")/libasound_module_ctl_pipewire.so" }
<$conf/50-pipewire.conf>
<$conf/99-pipewire-default.conf>
EOF
  # Loaded after the machine's own configuration (its conf.d folder, where PulseAudio's plugin may
  # claim "default"), as a hook, so that PipeWire's "default" holds.
  echo "@hooks [ { func load files [ \"$dir/alsa/pipewire.conf\" ] errors false } ]" >"$dir/alsa/hook.conf"
}

start_pulse_service() {
  mkdir -p "$dir/pulse"
  rm -f "$pulse_socket"
  start_one pulse pipewire -c "$dir/pipewire-pulse.conf"
  wait_for pulse_answers
}

case "$command" in
  start)
    if running_pid pipewire pipewire >/dev/null && running_pid pulse pipewire >/dev/null \
      && running_pid wireplumber wireplumber >/dev/null; then
      echo "PipeWire test server already runs ($pulse_socket)"
      exit 0
    fi
    "$0" stop "$dir" >/dev/null
    rm -f "$dir/unavailable"
    for program in pipewire wireplumber dbus-daemon pactl; do
      command -v "$program" >/dev/null || unavailable "$program is not installed (scripts/deps.sh installs it)"
    done
    module_dir >/dev/null || unavailable "libpipewire-module-protocol-pulse is not installed (libpipewire-0.3-modules)"
    mkdir -p "$runtime" "$dir/state" "$dir/data"
    chmod 700 "$dir" "$runtime"
    write_configuration
    prepare_alsa
    server_env
    rm -f "$bus"
    start_one dbus dbus-daemon --session --nofork --nopidfile --address="unix:path=$bus"
    wait_for test -S "$bus" || unavailable "the session bus did not start; see $dir/dbus.log"
    start_one pipewire pipewire -c "$dir/pipewire.conf"
    wait_for test -S "$runtime/pipewire-0" || unavailable "pipewire did not start; see $dir/pipewire.log"
    start_one wireplumber wireplumber
    start_pulse_service || unavailable "PipeWire's PulseAudio service did not answer; see $dir/pulse.log"
    pactl set-default-sink sorvane_null >/dev/null 2>&1 || true
    pactl set-default-source sorvane_null.monitor >/dev/null 2>&1 || true
    wait_for default_source_is_monitor || unavailable "wireplumber did not make the sink's monitor the default source; see $dir/wireplumber.log"
    echo "PipeWire test server started ($pulse_socket)"
    ;;
  stop)
    stop_one pulse pipewire
    stop_one wireplumber wireplumber
    stop_one pipewire pipewire
    stop_one dbus dbus-daemon
    rm -f "$pulse_socket" "$bus"
    echo "PipeWire test server stopped"
    ;;
  restart-pulse)
    running_pid pipewire pipewire >/dev/null || { echo "PipeWire test server not running" >&2; exit 1; }
    server_env
    stop_one pulse pipewire
    start_pulse_service || { echo "PipeWire's PulseAudio service did not answer again; see $dir/pulse.log" >&2; exit 1; }
    echo "PipeWire's PulseAudio service restarted"
    ;;
  env)
    echo "PULSE_SERVER=unix:$pulse_socket"
    echo "PIPEWIRE_RUNTIME_DIR=$runtime"
    [[ -f "$dir/alsa/hook.conf" ]] && echo "SORVANE_PIPEWIRE_ALSA_HOOK=$dir/alsa/hook.conf"
    ;;
  *)
    echo "usage: $0 start|stop|restart-pulse|env [DIR]" >&2
    exit 2
    ;;
esac

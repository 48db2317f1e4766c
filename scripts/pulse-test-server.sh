#!/usr/bin/env bash
# A private PulseAudio server for the real-time audio tests.
#   scripts/pulse-test-server.sh start [DIR]   start it (does nothing when ours already runs)
#   scripts/pulse-test-server.sh stop  [DIR]   stop the server this script started in DIR
#   scripts/pulse-test-server.sh env   [DIR]   print the environment a client needs
# DIR (default $SORVANE_PULSE_DIR, else /tmp/sorvane-pulse-<uid>) holds the server's runtime and
# state files, its socket DIR/native, its pid file and its log. Nothing is shared with a desktop's
# own server: clients reach ours only through PULSE_SERVER=unix:DIR/native.
# The server has one null sink "sorvane_null"; its monitor "sorvane_null.monitor" is a capture
# source paced in real time, fed with paplay. It runs as root too (pulseaudio warns about that).
# SORVANE_PULSE_EXIT_IDLE=<seconds> lets a throw-away server end by itself once no client has used it
# for that long (a test's private server then goes away even when the test dies); by default the
# server never exits when idle.
set -euo pipefail

command=${1:-}
dir=${2:-${SORVANE_PULSE_DIR:-${TMPDIR:-/tmp}/sorvane-pulse-$(id -u)}}
mkdir -p "$dir"
dir=$(cd "$dir" && pwd)  # absolute: clients reach the socket from any working directory
socket="$dir/native"
pidfile="$dir/server.pid"

server_env() {
  export PULSE_RUNTIME_PATH="$dir/runtime"
  export PULSE_STATE_PATH="$dir/state"
  export PULSE_CONFIG_PATH="$dir/config"
  export PULSE_SERVER="unix:$socket"
}

# The pid of our server when it runs: the recorded pid must be alive and still be a pulseaudio.
running_pid() {
  [[ -f "$pidfile" ]] || return 1
  local pid
  pid=$(<"$pidfile")
  [[ "$pid" =~ ^[0-9]+$ ]] || return 1
  [[ -r "/proc/$pid/comm" ]] || return 1
  [[ "$(<"/proc/$pid/comm")" == pulseaudio* ]] || return 1
  echo "$pid"
}

case "$command" in
  start)
    mkdir -p "$dir/runtime" "$dir/state" "$dir/config"
    chmod 700 "$dir" "$dir/runtime"
    if pid=$(running_pid); then
      echo "pulse test server already runs (pid $pid, $socket)"
      exit 0
    fi
    rm -f "$socket" "$pidfile"
    server_env
    # Daemonised, never exits when idle, no default script: only the modules named here. No shared
    # memory with the clients: this pulseaudio aborts now and then (an assertion in
    # memblock_replace_import) when a client that sent audio in memfd blocks goes away while the
    # server still holds them, which ended the server in the middle of the suite; over the socket
    # the audio is copied instead. No CPU limiter either, which a loaded machine could trip. Each
    # start logs into a new file (daemon.log, then numbered ones), so a run's log survives the next.
    idle=${SORVANE_PULSE_EXIT_IDLE:--1}
    [[ "$idle" =~ ^-?[0-9]+$ ]] || idle=-1
    pulseaudio --daemonize=yes --exit-idle-time="$idle" -n \
      --use-pid-file=no --disallow-exit=yes --system=no --no-cpu-limit=yes --disable-shm=yes \
      --log-target="newfile:$dir/daemon.log" \
      --load="module-null-sink sink_name=sorvane_null rate=44100 channels=2" \
      --load="module-native-protocol-unix socket=$socket auth-anonymous=1" \
      2>>"$dir/server.log" || { echo "pulseaudio failed to start; see $dir/server.log and daemon.log*" >&2; exit 1; }
    # Wait until the server answers on its socket, then record its pid.
    for _ in $(seq 1 100); do
      if [[ -S "$socket" ]] && pactl info >/dev/null 2>&1; then
        pid=$(pactl info 2>/dev/null | sed -n 's/^Server PID: *//p' || true)
        if [[ -z "$pid" ]]; then
          pid=$(fuser "$socket" 2>/dev/null | tr -d ' ' || true)
        fi
        if [[ -z "$pid" ]]; then
          # Fall back to the pulseaudio process whose environment names our socket directory.
          for p in $(pgrep -x pulseaudio || true); do
            if tr '\0' '\n' <"/proc/$p/environ" 2>/dev/null | grep -qx "PULSE_SERVER=unix:$socket"; then
              pid=$p
            fi
          done
        fi
        echo "$pid" >"$pidfile"
        pactl set-default-sink sorvane_null >/dev/null 2>&1 || true
        pactl set-default-source sorvane_null.monitor >/dev/null 2>&1 || true
        echo "pulse test server started (pid $pid, $socket)"
        exit 0
      fi
      sleep 0.1
    done
    echo "pulse test server did not answer on $socket; see $dir/server.log and daemon.log*" >&2
    exit 1
    ;;
  stop)
    if ! pid=$(running_pid); then
      rm -f "$pidfile"
      echo "pulse test server not running"
      exit 0
    fi
    kill -TERM "$pid" 2>/dev/null || true
    for _ in $(seq 1 50); do
      [[ -d "/proc/$pid" ]] || break
      sleep 0.1
    done
    [[ -d "/proc/$pid" ]] && kill -KILL "$pid" 2>/dev/null || true
    rm -f "$pidfile" "$socket"
    echo "pulse test server stopped"
    ;;
  env)
    echo "PULSE_SERVER=unix:$socket"
    ;;
  *)
    echo "usage: $0 start|stop|env [DIR]" >&2
    exit 2
    ;;
esac

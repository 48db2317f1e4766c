# Sourced by the scripts that run the real program (screenshots, the program benchmark): a scratch
# folder with a fresh program folder in it, the PulseAudio test server and a cleanup on exit.
#   sorvane_scratch_program BUILD_DIR NAME
# sets work (the scratch folder), prog (the program folder: the program, Tools/, Codecs/, Common/
# and a registry.ini naming them; the caller writes Sorvane.ini), drive C's folder $work/driveC, and
# pids (processes the cleanup ends); exports the test server's address and a private runtime folder.
sorvane_scratch_program() {
  local build=$1 name=$2
  work=$(mktemp -d "/tmp/sorvane-$name.XXXXXX")
  pids=()
  trap sorvane_scratch_cleanup EXIT
  prog="$work/program"
  mkdir -p "$prog" "$work/driveC" "$work/run"
  chmod 700 "$work/run"
  cp -r "$build/bin/Sorvane" "$build/bin/Tools" "$build/bin/Codecs" "$build/bin/Common" "$prog/"
  printf '[HKEY_CLASSES_ROOT\\Software\\RealNetworks\\Preferences\\DT_Codecs]\n@=%s/Codecs/\n\n[HKEY_CLASSES_ROOT\\Software\\RealNetworks\\Preferences\\DT_Common]\n@=%s/Common/\n' \
    "$prog" "$prog" >"$prog/registry.ini"
  scripts/pulse-test-server.sh start "$work/pulse" >/dev/null
  export PULSE_SERVER="unix:$work/pulse/native" XDG_RUNTIME_DIR="$work/run" JACK_NO_START_SERVER=1
}

sorvane_scratch_cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  scripts/pulse-test-server.sh stop "$work/pulse" >/dev/null 2>&1 || true
  rm -rf "$work"
}

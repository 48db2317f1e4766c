#!/usr/bin/env bash
# Installs the Debian packages Sorvane needs to build, run and test, when any is missing.
# Quiet when everything is already there.
set -euo pipefail

packages=(
  cmake ninja-build g++ pkg-config
  qt6-base-dev qt6-base-dev-tools
  portaudio19-dev libasound2-dev
  libpulse-dev  # capture straight from a PulseAudio source when a sound server runs
  libavcodec-dev libavformat-dev libswresample-dev libavutil-dev
  libssl-dev
  libgtest-dev libgmock-dev libbenchmark-dev
  ffmpeg sox alsa-utils pulseaudio pulseaudio-utils libasound2-plugins xvfb faketime
  x11-apps x11-utils xdotool  # scripts/screenshots.sh: xwd, xwininfo and the menu clicks under Xvfb
  jwm  # scripts/screenshots.sh: a desktop's window manager (frames, task bar, full screen); it brings no
       # fonts (openbox's and fluxbox's image library pulls in fonts that would change what "Arial" is)
  imagemagick  # scripts/screenshots.sh: xwd images to PNG
  locales  # locale sources for localedef: the decimal-comma tests generate de_DE.UTF-8
  dbus-daemon  # a private bus with a stand-in logind for the power-off tests
  e2fsprogs mount  # mkfs.ext4 and mount -o loop: drive tests mount a disk image of their own
  libfuse3-dev fuse3  # the hanging-disk tests: a FUSE file system whose calls can be held (platform/tests/hangfs)
  mediainfo  # a third independent reader of the durations in cut-off recordings
  fonts-dejavu-core  # Debian's default sans font: the text-fit tests measure the windows' texts in it
  libxcb1-dev  # Quenchup sees whether an X display can be reached before it starts Qt
  # The PipeWire test server (scripts/pipewire-test-server.sh): its daemon, WirePlumber, and the
  # modules with its PulseAudio service. Not pipewire-pulse, whose service would take the desktop's
  # PulseAudio socket, nor pipewire-alsa, which would make PipeWire the ALSA default of the whole
  # machine and which excludes pulseaudio; the tests take its plugin from its package file (below).
  pipewire pipewire-bin wireplumber libpipewire-0.3-modules libspa-0.2-modules
)
# The UPS test runs Network UPS Tools' daemons from a private configuration of its own. Installing
# them starts nothing (nut.conf says MODE=none). nut-client excludes every other UPS monitor
# (apcupsd, ...), so a machine that has one keeps it and that test skips.
other_ups_monitors=$(dpkg-query -W -f='${Package} ${Status} ${Provides}\n' 2>/dev/null \
  | awk '/install ok installed/ && /ups-monitor/ && $1 != "nut-client" { print $1 }')
if [[ -z "$other_ups_monitors" ]]; then
  packages+=(nut-server nut-client)
fi
if [[ "${1:-}" == "--sanitize" ]]; then
  packages+=(clang libclang-rt-14-dev)
fi

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done

# apcupsd's event script for the UPS test, as its package ships it. apcupsd itself is not installed:
# it excludes nut-client, and its package starts the daemon. Only the package file is fetched, once;
# the test unpacks apccontrol from it.
package_files=${XDG_CACHE_HOME:-${HOME:-/tmp}/.cache}/sorvane/debs
if ! dpkg-query -W -f='${Status}' apcupsd 2>/dev/null | grep -q "install ok installed" \
  && ! compgen -G "$package_files/apcupsd_*.deb" >/dev/null; then
  mkdir -p "$package_files"
  as_root=()
  [[ $(id -u) -ne 0 ]] && as_root=(sudo)
  (cd "$package_files" && { apt-get download -qq apcupsd 2>/dev/null \
    || { "${as_root[@]}" apt-get update -qq && apt-get download -qq apcupsd 2>/dev/null; }; }) \
    || echo "Could not fetch apcupsd's package file; the apcupsd test will skip." >&2
fi

# PipeWire's ALSA plugin for the PipeWire test server, of the installed PipeWire's version: only the
# package file is fetched; the test server unpacks the plugin into its own folder.
fetch_pipewire_alsa() {
  local version
  version=$(dpkg-query -W -f='${Version}' libpipewire-0.3-0 2>/dev/null || true)
  [[ -n "$version" ]] || return 0
  for deb in "$package_files"/pipewire-alsa_*.deb; do
    [[ -f "$deb" && "$(dpkg-deb -f "$deb" Version 2>/dev/null)" == "$version" ]] && return 0
  done
  mkdir -p "$package_files"
  local as_root=()
  [[ $(id -u) -ne 0 ]] && as_root=(sudo)
  (cd "$package_files" && { apt-get download -qq "pipewire-alsa=$version" 2>/dev/null \
    || { "${as_root[@]}" apt-get update -qq && apt-get download -qq "pipewire-alsa=$version" 2>/dev/null; }; }) \
    || echo "Could not fetch pipewire-alsa's package file; the PipeWire tests of ALSA's default device will skip." >&2
}

if [[ ${#missing[@]} -eq 0 ]]; then
  fetch_pipewire_alsa
  exit 0
fi

echo "Installing missing packages: ${missing[*]}"
sudo_cmd=()
[[ $(id -u) -ne 0 ]] && sudo_cmd=(sudo)
export DEBIAN_FRONTEND=noninteractive
"${sudo_cmd[@]}" apt-get update -qq
# The suite needs PulseAudio and PipeWire side by side: an install that would remove a package (as
# pipewire-pulse and pipewire-alsa remove pulseaudio on some set-ups) is not made.
removed=$("${sudo_cmd[@]}" apt-get install -s -qq --no-install-recommends "${missing[@]}" 2>/dev/null \
  | awk '$1 == "Remv" { print $2 }' | tr '\n' ' ')
if [[ -n "$removed" ]]; then
  echo "Installing ${missing[*]} would remove: $removed; install by hand what can stay together." >&2
  exit 1
fi
"${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
for p in pulseaudio pipewire; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" \
    || { echo "$p is not installed after the install; the sound-server tests need it." >&2; exit 1; }
done
fetch_pipewire_alsa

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
  imagemagick  # scripts/screenshots.sh: xwd images to PNG
  locales  # locale sources for localedef: the decimal-comma tests generate de_DE.UTF-8
  dbus-daemon  # a private bus with a stand-in logind for the power-off tests
  e2fsprogs mount  # mkfs.ext4 and mount -o loop: drive tests mount a disk image of their own
  mediainfo  # a third independent reader of the durations in cut-off recordings
  fonts-dejavu-core  # Debian's default sans font: the text-fit tests measure the windows' texts in it
)
if [[ "${1:-}" == "--sanitize" ]]; then
  packages+=(clang libclang-rt-14-dev)
fi

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
[[ ${#missing[@]} -eq 0 ]] && exit 0

echo "Installing missing packages: ${missing[*]}"
sudo_cmd=()
[[ $(id -u) -ne 0 ]] && sudo_cmd=(sudo)
export DEBIAN_FRONTEND=noninteractive
"${sudo_cmd[@]}" apt-get update -qq
"${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null

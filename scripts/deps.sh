#!/usr/bin/env bash
# Installs what building and testing need on Debian 12, skipping what is already there, and the
# front-end's packages from ui/package-lock.json.
set -euo pipefail
cd "$(dirname "$0")/.."

pkgs=(
  build-essential cmake ninja-build pkg-config clang clang-format libclang-rt-14-dev
  gnome-keyring dbus-bin dbus-daemon
  libgtk-3-dev libwebkit2gtk-4.1-dev webkit2gtk-driver
  libsqlite3-dev libicu-dev libavformat-dev libavcodec-dev libavutil-dev libswresample-dev
  libtag1-dev libcurl4-openssl-dev libsdl2-dev libzip-dev libsamplerate0-dev libsoxr-dev libsecret-1-dev libssl-dev libgdk-pixbuf-2.0-dev
  nlohmann-json3-dev libboost-dev libgtest-dev libgmock-dev libbenchmark-dev
  xvfb xauth x11-utils xdotool openbox python3 python3-pil zlib1g-dev unzip ffmpeg sox ca-certificates
  # commands the tests and benches run
  sqlite3 openssl
  # the peers of the CPU figures, and classic skins made by others (folders of bitmaps) that the
  # view tests zip
  mpd audacious audacious-plugins-data
  # country flags in the stations view
  fonts-noto-color-emoji
  # a second program's equalizer preset files, for a round trip in the library tests
  audacious-dev
  # symbols the visualizer's toolbar writes (the full-screen sign)
  fonts-symbola
  # a sound server that an engine test starts after the program
  pulseaudio
  # a real streaming server for the live-station tests
  icecast2
)
missing=()
for p in "${pkgs[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "ok installed" || missing+=("$p")
done
command -v node >/dev/null || missing+=(nodejs npm)

if [ ${#missing[@]} -gt 0 ]; then
  sudo=""
  [ "$(id -u)" -eq 0 ] || sudo="sudo"
  echo "installing: ${missing[*]}"
  $sudo env DEBIAN_FRONTEND=noninteractive apt-get update -qq
  $sudo env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

if [ -f ui/package-lock.json ] && { [ ! -d ui/node_modules ] || [ ui/package-lock.json -nt ui/node_modules/.package-lock.json ]; }; then
  (cd ui && npm ci --no-audit --no-fund)
fi

#!/usr/bin/env bash
# Installs what is missing, builds the player and starts it.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/deps.sh
# A folder of its own, so that the test build's options never leak into this one, nor back.
cmake -S . -B build-play -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVD_TESTS=OFF -DVD_BENCH=OFF \
  -DVD_WERROR=OFF -DVD_BUILD_UI=ON -DVD_FUZZ=OFF
cmake --build build-play --target varno-durav
exec ./build-play/varno-durav "$@"

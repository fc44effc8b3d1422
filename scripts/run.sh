#!/usr/bin/env bash
# Sets up this machine, builds the game and runs it. Arguments go to the game.
# Without VELMORA_ASSETS the game runs on the demo zone that the build writes to
# build/demo_zone; a set VELMORA_ASSETS (even an empty one) is passed through untouched.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/setup.sh
cmake -S . -B build -G Ninja >/dev/null
if [ -z "${VELMORA_ASSETS+set}" ]; then
  cmake --build build -j "${JOBS:-$(nproc)}" --target velmora_game demo_zone
  export VELMORA_ASSETS="$PWD/build/demo_zone"
else
  cmake --build build -j "${JOBS:-$(nproc)}" --target velmora_game
fi
exec build/src/velmora_game "$@"

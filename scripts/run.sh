#!/usr/bin/env bash
# Sets up this machine, builds the game and runs it. Arguments go to the game.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/setup.sh
cmake -S . -B build -G Ninja >/dev/null
cmake --build build -j "${JOBS:-$(nproc)}" --target velmora_game
exec build/src/velmora_game "$@"

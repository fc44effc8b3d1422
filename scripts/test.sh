#!/usr/bin/env bash
# Sets up this machine, builds everything and runs every test. Ends with ctest's summary.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/setup.sh
JOBS=${JOBS:-$(nproc)}

# The fuzz targets need clang's libFuzzer; they get a tree of their own, and ctest
# runs each one briefly as a smoke test.
cmake -S . -B build-fuzz -G Ninja -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
  -DVELMORA_FUZZ=ON -DVELMORA_TESTS=OFF -DVELMORA_BENCH=OFF >/dev/null
cmake --build build-fuzz -j "$JOBS" --target fuzz_targets

cmake -S . -B build -G Ninja -DVELMORA_FUZZ_DIR="$PWD/build-fuzz" >/dev/null
cmake --build build -j "$JOBS"
cd build
ctest -j "$JOBS" --output-on-failure

#!/usr/bin/env bash
# Installs every Debian 12 package that building, testing and running the game need.
# Safe to run again: apt-get skips what is already there.
set -euo pipefail

PACKAGES=(
  # toolchain
  build-essential cmake ninja-build pkg-config git clang libclang-rt-14-dev
  # tests and benchmarks
  libgtest-dev libgmock-dev libbenchmark-dev
  # window, input, audio
  libsdl2-dev
  # OpenGL 3.3 core through libepoxy; Mesa for software and headless (EGL surfaceless) rendering
  libepoxy-dev libegl-dev libgl-dev libegl1 libegl-mesa0 libgl1-mesa-dri libglx-mesa0
  # maths, images, textures
  libglm-dev libstb-dev libsquish-dev libjpeg62-turbo-dev
  # data access and updating
  libcurl4-openssl-dev nlohmann-json3-dev libarchive-dev libssl-dev libicu-dev ca-certificates
  # logging, errors
  libspdlog-dev libfmt-dev libexpected-dev
  # text
  libfreetype-dev fonts-dejavu-core
  # windowed smoke tests on a virtual display
  xvfb xauth x11-utils
  # keys pressed in the game's window by the end-to-end tests
  xdotool
)

missing=()
for p in "${PACKAGES[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "ok installed" || missing+=("$p")
done

if [ ${#missing[@]} -gt 0 ]; then
  SUDO=""
  [ "$(id -u)" -eq 0 ] || SUDO="sudo"
  export DEBIAN_FRONTEND=noninteractive
  $SUDO apt-get update -qq
  $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi

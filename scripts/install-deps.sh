#!/usr/bin/env bash
# Installs the Debian packages that building and testing Tarvex needs.
# Idempotent: installs only what is missing, never asks.
set -euo pipefail

packages=(
  cmake ninja-build g++ pkg-config
  libgtest-dev libgmock-dev libbenchmark-dev
  libjpeg62-turbo-dev libjpeg-turbo-progs
  libx11-dev libxext-dev xvfb x11-apps
  iproute2
  libgstrtspserver-1.0-dev gstreamer1.0-plugins-good gstreamer1.0-plugins-base
  aravis-tools-cli
  libopencv-imgproc-dev
)

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if ((${#missing[@]})); then
  sudo=""
  [ "$(id -u)" -eq 0 ] || sudo="sudo"
  export DEBIAN_FRONTEND=noninteractive
  $sudo apt-get update -qq
  $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}" </dev/null
fi

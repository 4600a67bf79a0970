#!/usr/bin/env bash
# The demo on a fresh Debian machine: installs what is missing, builds the
# release preset, then runs tarvex-demo against simulated cameras on loopback
# for a few seconds (live view in an X window when DISPLAY is set). Exits 0
# when frames arrived from every camera.
#
#   bash scripts/demo.sh [seconds] [further tarvex-demo options]
#   e.g. bash scripts/demo.sh 10 --simulate=4 --size 1920x1080
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-5}
shift || true
bash scripts/install-deps.sh
cmake --preset release
cmake --build --preset release --target tarvex tarvex-demo
args=("$@")
have_simulate=0
for a in "${args[@]}"; do
  case "$a" in --simulate*) have_simulate=1 ;; esac
done
((have_simulate)) || args=(--simulate "${args[@]}")
exec build/release/examples/tarvex-demo --seconds "$seconds" "${args[@]}"

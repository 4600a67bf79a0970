#!/usr/bin/env bash
# The demo on a fresh Debian machine: installs what is missing, builds the
# release preset's library, the demo program and the simulated camera
# (build/release/tools/camsim/tarvex-camsim, for running cameras by hand),
# then runs tarvex-demo against simulated cameras on loopback for a few
# seconds (live view in an X window when DISPLAY is set). Exits with the
# demo's status: 0 when frames arrived from every camera.
#
#   bash scripts/demo.sh [seconds] [further tarvex-demo options]
#   e.g. bash scripts/demo.sh 10 --simulate=4 --size 1920x1080
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=5
if (($#)) && [[ $1 =~ ^[0-9]+([.][0-9]+)?$ ]]; then
  seconds=$1
  shift
fi
bash scripts/install-deps.sh
cmake --preset release
cmake --build --preset release --target tarvex tarvex-demo tarvex-camsim
args=("$@")
chose_cameras=0
for a in "${args[@]}"; do
  case "$a" in --simulate*|--camera*|--discover*) chose_cameras=1 ;; esac
done
((chose_cameras)) || args=(--simulate "${args[@]}")
exec build/release/examples/tarvex-demo --seconds "$seconds" "${args[@]}"

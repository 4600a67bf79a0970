#!/usr/bin/env bash
# Installs what is missing, builds the release preset and runs every test
# (arguments go to ctest, e.g. -L unit). Tests labelled net skip themselves
# unless run as root.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
cmake --preset release
cmake --build --preset release
ctest --preset release "$@"

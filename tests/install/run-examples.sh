#!/usr/bin/env bash
# Runs the C examples, built against the staged install, against the
# simulated camera program on a loopback address: live_view connects by
# address and must save a snapshot; receive_files must receive the file the
# simulator announces, byte for byte. check.sh runs this inside a network
# namespace of its own where it can, so that no port of the machine is used.
#
#   run-examples.sh CAMSIM LIVE_VIEW RECEIVE_FILES WORKDIR ADDRESS
set -euo pipefail
camsim=$1 live_view=$2 receive_files=$3 work=$4 address=$5
fail() { echo "install check: $*" >&2; exit 1; }

if [ -n "${TARVEX_EXAMPLES_NETNS:-}" ]; then
  ip link set lo up
fi

mkdir -p "$work/announced" "$work/received"
head -c 5000 /dev/urandom >"$work/announced/clip.bin"

"$camsim" -a "$address" --file "/mnt/sd/clip.bin=$work/announced/clip.bin" --announce >"$work/camsim.log" 2>&1 &
sim=$!
trap 'kill "$sim" 2>/dev/null; wait "$sim" 2>/dev/null || true' EXIT
# Ready once it says so.
for _ in $(seq 100); do
  grep -q '^serving' "$work/camsim.log" && break
  kill -0 "$sim" 2>/dev/null || { cat "$work/camsim.log"; fail "the simulator did not start"; }
  sleep 0.1
done
grep -q '^serving' "$work/camsim.log" || fail "the simulator did not start in 10 s"

timeout 60 "$live_view" "$address" --seconds 2 --snapshot "$work/snapshot.jpg" >"$work/live_view.log" 2>&1 ||
  { cat "$work/live_view.log"; fail "live_view failed"; }
grep -q 'frames received' "$work/live_view.log" || { cat "$work/live_view.log"; fail "live_view printed no frame count"; }
[ "$(head -c 2 "$work/snapshot.jpg" | od -An -tx1 | tr -d ' ')" = ffd8 ] || fail "live_view's snapshot is no JPEG file"

timeout 90 "$receive_files" "$address" "$work/received" --seconds 20 --count 1 >"$work/receive_files.log" 2>&1 ||
  { cat "$work/receive_files.log"; fail "receive_files failed"; }
cmp -s "$work/announced/clip.bin" "$work/received/clip.bin" || fail "receive_files did not receive the announced file whole"
echo "install check: the examples ran against the simulator at $address"

#!/usr/bin/env bash
# docs/demo.png: the demo with four simulated cameras on loopback, shown on a
# virtual X server of its own (Xvfb) and read back with xwd. Run
# scripts/demo.sh once first (it builds the demo); converting the picture
# needs ImageMagick's convert (Debian: imagemagick).
#
#   bash scripts/demo-screenshot.sh [output.png]
set -euo pipefail
cd "$(dirname "$0")/.."
out=${1:-docs/demo.png}
demo=build/release/examples/tarvex-demo
[ -x "$demo" ] || { echo "demo-screenshot: no $demo; run scripts/demo.sh first" >&2; exit 1; }
for tool in Xvfb xwd convert; do
  command -v "$tool" >/dev/null || { echo "demo-screenshot: needs $tool (xvfb, x11-apps, imagemagick)" >&2; exit 1; }
done

work=$(mktemp -d)
xvfb=
demo_pid=
cleanup() {
  [ -z "$demo_pid" ] || kill "$demo_pid" 2>/dev/null || true
  [ -z "$xvfb" ] || kill "$xvfb" 2>/dev/null || true
  wait 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

# The server picks a free display number and writes it to the fifo.
mkfifo "$work/display"
Xvfb -displayfd 3 -screen 0 1280x800x24 -nolisten tcp 3>"$work/display" >"$work/xvfb.log" 2>&1 &
xvfb=$!
read -r -t 20 number <"$work/display" || { cat "$work/xvfb.log" >&2; exit 1; }
export DISPLAY=":$number"

"$demo" --simulate=4 --seconds 30 >"$work/demo.log" 2>&1 &
demo_pid=$!
# Every camera has reported a frame rate from received frames at least twice:
# the labels show a measured rate and the pictures are live.
for _ in $(seq 100); do
  (($(grep -c "frames received (+[1-9]" "$work/demo.log" || true) >= 8)) && break
  kill -0 "$demo_pid" 2>/dev/null || { cat "$work/demo.log" >&2; exit 1; }
  sleep 0.2
done
sleep 1
xwd -silent -name tarvex-demo -out "$work/demo.xwd"
convert "$work/demo.xwd" -strip "$out"
echo "demo-screenshot: wrote $out"

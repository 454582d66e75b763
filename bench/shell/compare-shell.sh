#!/usr/bin/env bash
# The desktop shell against a bare WebKitGTK window (bench/shell/bare_window), on a private
# Xvfb display with openbox, against kavro-world on loopback:
#  1. start-up: process start to the launcher page's "launcher-ready" message reaching the
#     program, and the resident memory of the program and its engine processes 3 s later;
#     fresh profiles, the two programs in turn, the order swapped every round;
#  2. big bodies: one page reads a 200 MiB data file from the shell's local copy and a 200 MiB
#     page through the shell's pass-through, and the same bytes from nginx; the same page in the
#     bare window reads them from kavro-world and nginx directly;
#  3. a page full of assets: one page fetches 2,000 data files of 8-256 KiB, 16 at a time, from
#     the shell's local copy and from nginx; the same page in the bare window from its own scheme
#     (mapped files) and nginx.
# Usage: bench/shell/compare-shell.sh [BUILD_DIR] [ROUNDS] [FETCH_ROUNDS] [ASSET_ROUNDS]
# (ASSET_ROUNDS 0 leaves the third part out.)
# Needs: the Kavro, kavro-world and bare_window targets built in BUILD_DIR; xvfb-run, openbox,
# xdotool, xprop, nginx.
set -euo pipefail
build=${1:-build/default}
rounds=${2:-10}
fetch_rounds=${3:-5}
asset_rounds=${4:-10}
here=$(dirname "$0")
for program in "$build/Kavro.app/Contents/MacOS/Kavro" "$build/tools/world/kavro-world" "$build/bench/shell/bare_window"; do
  [ -x "$program" ] || { echo "missing $program: build the Kavro, kavro-world and bare_window targets" >&2; exit 1; }
done
for tool in xvfb-run openbox xdotool xprop nginx; do
  command -v "$tool" >/dev/null || { echo "missing $tool: apt-get install xvfb openbox xdotool x11-utils nginx-light" >&2; exit 1; }
done
echo "== start-up and memory (load average now: $(cut -d' ' -f1-3 /proc/loadavg)) =="
xvfb-run -a -s "-screen 0 1920x1080x24 -nolisten tcp" python3 "$here/shell_bench.py" startup "$build" --rounds "$rounds"
echo "== 200 MiB bodies (load average now: $(cut -d' ' -f1-3 /proc/loadavg)) =="
xvfb-run -a -s "-screen 0 1920x1080x24 -nolisten tcp" python3 "$here/shell_bench.py" fetch "$build" --rounds "$fetch_rounds"
if [ "$asset_rounds" -gt 0 ]; then
  echo "== a page full of assets (load average now: $(cut -d' ' -f1-3 /proc/loadavg)) =="
  xvfb-run -a -s "-screen 0 1920x1080x24 -nolisten tcp" python3 "$here/shell_bench.py" assets "$build" --rounds "$asset_rounds"
fi

#!/usr/bin/env bash
# A newcomer's wait: the time from `tools/run` on a fresh clone to Kavro's first window, with an
# empty compiler cache (CCACHE_DISABLE=1). Clones this repository at COMMIT (default HEAD) into a
# temporary folder, runs its tools/run on a private Xvfb display and waits for a window named
# "Kavro"; prints the seconds, the build steps ninja ran and the machine's load before and after.
#
#   bench/first-window.sh [COMMIT]
set -euo pipefail
repo=$(cd "$(dirname "$0")/.." && pwd)
commit=${1:-HEAD}
work=$(mktemp -d /tmp/kavro-first-window-XXXXXX)
cleanup() {
  [ -n "${run:-}" ] && kill -- -"$run" 2>/dev/null || true
  [ -n "${xvfb:-}" ] && kill "$xvfb" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

git clone -q --no-checkout "$repo" "$work/kavro"
git -C "$work/kavro" checkout -q "$(git -C "$repo" rev-parse "$commit")"

display=:$((500 + $$ % 300))
Xvfb "$display" -screen 0 1280x1024x24 -nolisten tcp >/dev/null 2>&1 &
xvfb=$!
sleep 1

echo "load before: $(cut -d' ' -f1-3 /proc/loadavg)"
start=$(date +%s.%N)
# A process group of its own, so that the run, its world and Kavro end together.
(cd "$work/kavro" && DISPLAY=$display CCACHE_DISABLE=1 setsid tools/run >"$work/run.log" 2>&1) &
run=$!
until DISPLAY=$display xdotool search --onlyvisible --name '^Kavro$' >/dev/null 2>&1; do
  if ! kill -0 "$run" 2>/dev/null; then
    cat "$work/run.log"
    echo "tools/run ended before a window showed" >&2
    exit 1
  fi
  sleep 0.5
done
end=$(date +%s.%N)
echo "load after: $(cut -d' ' -f1-3 /proc/loadavg)"
steps=$(grep -c '^\[[0-9]*/[0-9]*\]' "$work/run.log" || true)
echo "commit $(git -C "$work/kavro" rev-parse --short HEAD): first window after $(echo "$end - $start" | bc) s, $steps build steps"

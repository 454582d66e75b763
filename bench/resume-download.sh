#!/bin/sh
# A 200 MB file whose connection kavro-world cuts five times (every 33 MB of each answer), downloaded with the
# kept file going on each time, against one clean download; then the same file under
# the caps KavroDownloadLimit sets. Prints the figures bench/README.md records.
# Usage: bench/resume-download.sh [BUILD_DIR]   (default build/default)
set -eu
build=${1:-build/default}
world=$build/tools/world/kavro-world
tool=$build/bench/kavro-download
work=$(mktemp -d)
trap 'kill $server 2>/dev/null || true; rm -rf "$work"' EXIT
mkdir -p "$work/src/data" "$work/dl"
echo '{"game":"Quilm"}' > "$work/src/world.json"
head -c 200000000 /dev/urandom > "$work/src/data/big.bin"
"$world" make "$work/src" "$work/w" > /dev/null
port=$((18000 + $$ % 1000))
"$world" serve "$work/w" --port "$port" --cut /kavro-data/big.bin=33000000:5 > "$work/serve.log" 2>&1 &
server=$!
sleep 1
url=http://127.0.0.1:$port/kavro-data/big.bin
echo "cut five times, going on:"
"$tool" "$url" "$work/dl" --resume "$work/dl/big.part"
rm -f "$work/dl/kavro-download.bin"
echo "clean:"
"$tool" "$url" "$work/dl"
rm -f "$work/dl/kavro-download.bin"
# About ten seconds at each cap.
for limit in 5000000 20000000; do
  echo "capped at $limit bytes a second ($((limit * 10)) bytes):"
  head -c $((limit * 10)) "$work/src/data/big.bin" > "$work/w/data/capped.bin"
  "$tool" "http://127.0.0.1:$port/kavro-data/capped.bin" "$work/dl" --limit "$limit"
  rm -f "$work/dl/kavro-download.bin"
done

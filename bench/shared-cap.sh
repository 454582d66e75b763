#!/bin/sh
# Six data files and an update downloaded at once under one KavroDownloadLimit, from kavro-world on
# loopback: all of them together should keep within 10% of the cap. Before the cap was shared,
# each download had it to itself and seven ran at about seven times the cap.
# Usage: bench/shared-cap.sh [BUILD_DIR]   (default build/default)
set -eu
build=${1:-build/default}
world=$build/tools/world/kavro-world
tool=$build/bench/kavro-shared-cap
work=$(mktemp -d)
trap 'kill $server 2>/dev/null || true; rm -rf "$work"' EXIT
mkdir -p "$work/src/data" "$work/src/download" "$work/dl"
echo '{"game":"Quilm"}' > "$work/src/world.json"
port=$((19000 + $$ % 1000))
# About ten seconds at each cap: seven files of cap * 10 / 7 bytes each.
for cap in 1000000 5000000 20000000; do
  size=$((cap * 10 / 7))
  rm -rf "$work/w"
  for i in 1 2 3 4 5 6; do head -c "$size" /dev/urandom > "$work/src/data/file$i.bin"; done
  head -c "$size" /dev/urandom > "$work/src/download/kavro-mac.zip"
  "$world" make "$work/src" "$work/w" > /dev/null
  "$world" serve "$work/w" --port "$port" > "$work/serve.log" 2>&1 &
  server=$!
  sleep 1
  base=http://127.0.0.1:$port
  "$tool" "$cap" "$work/dl" "$base/download/kavro-mac.zip" \
    "$base/kavro-data/file1.bin" "$base/kavro-data/file2.bin" "$base/kavro-data/file3.bin" \
    "$base/kavro-data/file4.bin" "$base/kavro-data/file5.bin" "$base/kavro-data/file6.bin"
  kill "$server"
  wait "$server" 2>/dev/null || true
done

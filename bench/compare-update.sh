#!/usr/bin/env bash
# A 200 MiB update download with its verification, side by side in one run against one
# kavro-world: `kavro-download` (the session's download, hashed as it is written, the
# self-update's path) against `curl -o FILE` followed by `openssl dgst -sha256 FILE`.
# Each side runs ROUNDS times, alternately; the best of each is compared.
# Usage: bench/compare-update.sh [BUILD_DIR] [ROUNDS]
set -euo pipefail
build=${1:-build/default}
rounds=${2:-3}
here=$(dirname "$0")
work=$(mktemp -d /var/tmp/kavro-update-XXXXXX)
server_pid=
trap '[ -n "$server_pid" ] && kill $server_pid 2>/dev/null; rm -rf "$work"' EXIT

size=$((200 << 20))
"$here/make_data_world.sh" "$build" "$work/world" 1 "$size"
port=$((20000 + RANDOM % 20000))
"$build/tools/world/kavro-world" serve "$work/world" --port "$port" >/dev/null 2>&1 &
server_pid=$!
for _ in $(seq 100); do curl -sf "http://127.0.0.1:$port/api/hello" >/dev/null && break; sleep 0.1; done
url="http://127.0.0.1:$port/kavro-data/packs/f1.bin"
expected=$(openssl dgst -sha256 -r "$work/world/data/packs/f1.bin" | cut -d' ' -f1)

best_curl= best_kavro=
for round in $(seq "$rounds"); do
  mkdir -p "$work/curl" "$work/kavro"
  start=$(date +%s.%N)
  curl -sf --no-progress-meter -o "$work/curl/update.zip" "$url"
  got=$(openssl dgst -sha256 -r "$work/curl/update.zip" | cut -d' ' -f1)
  end=$(date +%s.%N)
  [ "$got" = "$expected" ] || { echo "curl: wrong digest" >&2; exit 1; }
  curl_s=$(echo "$end - $start" | bc)

  line=$("$build/bench/kavro-download" "$url" "$work/kavro")
  kavro_s=$(echo "$line" | sed 's/.*"seconds":\([0-9.]*\).*/\1/')
  echo "$line" | grep -q "\"sha256\":\"$expected\"" || { echo "kavro-download: wrong digest: $line" >&2; exit 1; }
  printf 'round %d: curl -o + openssl dgst %.3f s; kavro-download %.3f s; %s\n' "$round" "$curl_s" "$kavro_s" "$line"
  rm -rf "$work/curl" "$work/kavro"
  if [ -z "$best_curl" ] || (( $(echo "$curl_s < $best_curl" | bc) )); then best_curl=$curl_s; fi
  if [ -z "$best_kavro" ] || (( $(echo "$kavro_s < $best_kavro" | bc) )); then best_kavro=$kavro_s; fi
done
printf 'best: curl -o + openssl dgst %.3f s (%.0f MB/s); kavro-download %.3f s (%.0f MB/s): %.2fx\n' \
  "$best_curl" "$(echo "$size / $best_curl / 1000000" | bc -l)" "$best_kavro" \
  "$(echo "$size / $best_kavro / 1000000" | bc -l)" "$(echo "$best_curl / $best_kavro" | bc -l)"

#!/usr/bin/env bash
# Data synchronisation figures, side by side in one run against one kavro-world:
#  1. 2,000 files of 4 KB: download starts per second (the pump allows 30 a second).
#  2. 16 files of 64 MB: the warden's sync against `curl --parallel --parallel-max 6` fetching
#     the same files followed by `openssl dgst -sha256` over them; peak memory of the sync.
#     ROUNDS runs of each, taking turns; the best of each is compared. The sync flushes every file
#     before placing it and the peer flushes nothing, so the disk's time to write 1 GiB with a
#     flush is measured in the same run.
# Usage: [WORK_ROOT=/var/tmp] [SMALL=1] bench/compare-sync.sh [BUILD_DIR] [ROUNDS]
# WORK_ROOT=/dev/shm puts every file in memory, which shows the figures without the disk.
set -euo pipefail
build=${1:-build/default}
rounds=${2:-1}
here=$(dirname "$0")
work=$(mktemp -d "${WORK_ROOT:-/var/tmp}/kavro-sync-XXXXXX")
server_pid=
trap '[ -n "$server_pid" ] && kill $server_pid 2>/dev/null; rm -rf "$work"' EXIT

serve() {  # world folder, port
  "$build/tools/world/kavro-world" serve "$1" --port "$2" >/dev/null 2>&1 &
  server_pid=$!
  for _ in $(seq 100); do curl -sf "http://127.0.0.1:$2/api/hello" >/dev/null && return; sleep 0.1; done
  echo "kavro-world did not start" >&2; exit 1
}

port=$((20000 + RANDOM % 20000))
if [ "${SMALL:-1}" = 1 ]; then
  echo "== 2,000 files of 4 KB =="
  "$here/make_data_world.sh" "$build" "$work/small" 2000 4096
  serve "$work/small" "$port"
  "$build/bench/kavro-sync" "http://127.0.0.1:$port" "$work/sync-small" 2>/dev/null
  kill $server_pid; wait $server_pid 2>/dev/null || true
fi

echo "== 16 files of 64 MB =="
"$here/make_data_world.sh" "$build" "$work/big" 16 $((64 << 20))
port=$((port + 1))
serve "$work/big" "$port"
urls=()
for i in $(seq 16); do urls+=(-o "$work/curl/f$i.bin" "http://127.0.0.1:$port/kavro-data/packs/f$i.bin"); done
best_curl= best_sync=
for round in $(seq "$rounds"); do
  mkdir -p "$work/curl"
  start=$(date +%s.%N)
  curl -sf --no-progress-meter --parallel --parallel-max 6 "${urls[@]}"
  openssl dgst -sha256 "$work"/curl/*.bin >/dev/null
  end=$(date +%s.%N)
  curl_s=$(echo "$end - $start" | bc)
  printf 'round %d: curl --parallel 6 + openssl dgst: %.2f s (%.1f MB/s)\n' "$round" "$curl_s" \
    "$(echo "16 * 67108864 / $curl_s / 1000000" | bc -l)"
  rm -rf "$work/curl" "$work/sync-big" "$work/sync-big.defaults.ini"
  line=$("$build/bench/kavro-sync" "http://127.0.0.1:$port" "$work/sync-big" 2>/dev/null)
  echo "round $round: kavro-sync: $line"
  sync_s=$(echo "$line" | sed 's/.*"seconds":\([0-9.]*\).*/\1/')
  if [ -z "$best_curl" ] || (( $(echo "$curl_s < $best_curl" | bc) )); then best_curl=$curl_s; fi
  if [ -z "$best_sync" ] || (( $(echo "$sync_s < $best_sync" | bc) )); then best_sync=$sync_s; fi
done
printf 'best: curl + openssl %.2f s, kavro-sync %.2f s: %.2fx\n' "$best_curl" "$best_sync" \
  "$(echo "$best_curl / $best_sync" | bc -l)"
rm -rf "$work/sync-big"
start=$(date +%s.%N)
dd if=/dev/zero of="$work/flush" bs=1M count=1024 conv=fsync status=none
end=$(date +%s.%N)
rm -f "$work/flush"
printf 'the disk under %s: 1 GiB written and flushed (dd conv=fsync) in %.2f s\n' "$work" "$(echo "$end - $start" | bc)"

#!/usr/bin/env bash
# Side by side, in one run: the shell's streamed file digest against `openssl dgst -sha256` and
# `sha256sum` on one 1 GiB file, and the shell's gzip inflate against `gzip -dc` on a 50 MB JSON
# shard. Prints the best of N wall-clock times and the peak resident memory of each.
# Usage: bench/compare-util.sh [BUILD_DIR] [RUNS]
set -euo pipefail
build=${1:-build/default}
runs=${2:-5}
work=$(mktemp -d /var/tmp/kavro-bench-XXXXXX)
trap 'rm -rf "$work"' EXIT

best() {  # best wall time (s) and the peak RSS (KiB) of that run, over $runs runs of "$@"
  local best_t= best_m=
  for _ in $(seq "$runs"); do
    local line t m
    /usr/bin/time -f '%e %M' -o "$work/time" "$@" >/dev/null 2>&1
    line=$(tail -n1 "$work/time")
    t=${line% *}; m=${line#* }
    if [ -z "$best_t" ] || awk "BEGIN{exit !($t < $best_t)}"; then best_t=$t; best_m=$m; fi
  done
  echo "$best_t $best_m"
}

row() {  # name, then the command
  local name=$1; shift
  read -r t m < <(best "$@")
  printf '%-34s %8s s %10s KiB\n' "$name" "$t" "$m"
  eval "${name//[^a-zA-Z0-9]/_}_t=$t"
}

head -c $((1 << 30)) /dev/urandom > "$work/big.bin"
head -c $((64 << 20)) /dev/urandom > "$work/small.bin"
python3 "$(dirname "$0")/make_shard.py" 50 > "$work/shard.json"
gzip -6 -k "$work/shard.json"

echo "== SHA-256 of a 1 GiB file (best of $runs) =="
row "kavro-sha256" "$build/bench/kavro-sha256" "$work/big.bin"
row "openssl dgst -sha256" openssl dgst -sha256 "$work/big.bin"
row "sha256sum" sha256sum "$work/big.bin"
awk "BEGIN{printf \"speed relative to openssl: %.2fx\\n\", $openssl_dgst__sha256_t / $kavro_sha256_t}"
echo "== memory of the file digest, 64 MiB file vs 1 GiB file =="
row "kavro-sha256 (64 MiB)" "$build/bench/kavro-sha256" "$work/small.bin"

runs=$((runs * 5))  # inflate runs are short: more of them for a steadier best
echo "== inflate a $(du -m "$work/shard.json" | cut -f1) MB JSON shard from $(du -k "$work/shard.json.gz" | cut -f1) KB gzip (best of $runs) =="
row "kavro-gunzip" "$build/bench/kavro-gunzip" "$work/shard.json.gz"
row "gzip -dc" gzip -dc "$work/shard.json.gz"
awk "BEGIN{printf \"speed relative to gzip -dc: %.2fx\\n\", $gzip__dc_t / $kavro_gunzip_t}"

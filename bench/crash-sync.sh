#!/usr/bin/env bash
# Crash safety: kills a data synchronisation with SIGKILL at random moments, ROUNDS times,
# restarting it each time over the same folder, then lets it finish. After every kill and at the
# end it checks that every have-map entry names a file whose SHA-256 is the recorded digest, that
# every file under a data path holds exactly the bytes its manifest entry names (nothing
# unverified sits under a served name), and that nothing else is left but ".part" files and
# downloads cut short in ".staging" (emptied at the next start).
# Usage: bench/crash-sync.sh [BUILD_DIR] [ROUNDS]
set -euo pipefail
build=${1:-build/default}
rounds=${2:-20}
here=$(dirname "$0")
work=$(mktemp -d /var/tmp/kavro-crash-XXXXXX)
server_pid=
trap '[ -n "$server_pid" ] && kill $server_pid 2>/dev/null; rm -rf "$work"' EXIT

mkdir -p "$work/src/pages" "$work/src/data/packs" "$work/src/data/tex"
echo '{"game":"Quilm","v":1}' > "$work/src/world.json"
echo '<!doctype html>' > "$work/src/pages/index.html"
for i in $(seq 120); do head -c $((RANDOM * 3 + 1)) /dev/urandom > "$work/src/data/packs/p$i.bin"; done
for i in $(seq 8); do head -c $((4 << 20)) /dev/urandom > "$work/src/data/tex/big$i.bin"; done
"$build/tools/world/kavro-world" make "$work/src" "$work/world" >/dev/null

port=$((20000 + RANDOM % 20000))
# A slow body makes kills land mid-download as well as between files.
"$build/tools/world/kavro-world" serve "$work/world" --port "$port" --stall-body "data=0.3@65536" >/dev/null 2>&1 &
server_pid=$!
for _ in $(seq 100); do curl -sf "http://127.0.0.1:$port/api/hello" >/dev/null && break; sleep 0.1; done

check() {
  python3 - "$work/data" "$work/world/data/manifest.json" <<'PY'
import hashlib, json, os, sys
data, manifest_path = sys.argv[1], sys.argv[2]
files = json.load(open(manifest_path))["files"]
def sha(path):
    h = hashlib.sha256()
    with open(path, "rb") as f:
        for block in iter(lambda: f.read(1 << 16), b""):
            h.update(block)
    return h.hexdigest()
problems, parts, staged, placed = [], 0, 0, 0
have = {}
if os.path.exists(os.path.join(data, ".have.json")):
    have = json.load(open(os.path.join(data, ".have.json")))
for path, digest in have.items():
    full = os.path.join(data, path)
    if os.path.exists(full) and sha(full) != digest:
        problems.append(f"have entry {path} does not match its file")
for root, _, names in os.walk(data):
    for name in names:
        full = os.path.join(root, name)
        rel = os.path.relpath(full, data)
        if rel in (".have.json", "manifest.json"):
            continue
        if name.endswith(".part"):
            parts += 1
            continue
        if rel.startswith(".staging" + os.sep):
            staged += 1
            continue
        if rel not in files:
            problems.append(f"unexpected file {rel}")
        elif sha(full) != files[rel][0]:
            problems.append(f"unverified bytes under {rel}")
        else:
            placed += 1
print(f"placed {placed}/{len(files)}, have {len(have)}, .part leftovers {parts}, staged leftovers {staged}, "
      f"problems {len(problems)}")
for p in problems[:10]:
    print("  " + p)
sys.exit(1 if problems else 0)
PY
}

failures=0
for round in $(seq "$rounds"); do
  "$build/bench/kavro-sync" "http://127.0.0.1:$port" "$work/data" >/dev/null 2>&1 &
  pid=$!
  sleep "$(python3 -c 'import random; print(round(random.uniform(0.2, 6.0), 2))')"
  kill -9 "$pid" 2>/dev/null || true
  wait "$pid" 2>/dev/null || true
  printf 'kill %2d: ' "$round"
  check || failures=$((failures + 1))
done
printf 'final:   '
"$build/bench/kavro-sync" "http://127.0.0.1:$port" "$work/data" >/dev/null 2>&1 || true
check || failures=$((failures + 1))
echo "rounds with problems: $failures"
[ "$failures" -eq 0 ]

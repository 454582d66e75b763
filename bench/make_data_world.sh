#!/usr/bin/env bash
# Makes a world whose data is COUNT random files of SIZE bytes. Usage: make_data_world.sh BUILD OUT COUNT SIZE
set -euo pipefail
build=$1 out=$2 count=$3 size=$4
src=$(mktemp -d /var/tmp/kavro-src-XXXXXX)
trap 'rm -rf "$src"' EXIT
mkdir -p "$src/pages" "$src/data/packs"
echo '{"game":"Quilm","v":1,"shell":{"min":"1.0","latest":"1.2"}}' > "$src/world.json"
echo '<!doctype html><title>Quilm</title>' > "$src/pages/index.html"
if [ "$size" -ge 1048576 ]; then
  for i in $(seq "$count"); do head -c "$size" /dev/urandom > "$src/data/packs/f$i.bin"; done
else
  python3 - "$src/data/packs" "$count" "$size" <<'PY'
import os, sys
folder, count, size = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
for i in range(count):
    with open(os.path.join(folder, f"f{i}.bin"), "wb") as f:
        f.write(os.urandom(size))
PY
fi
"$build/tools/world/kavro-world" make "$src" "$out" >/dev/null

#!/usr/bin/env bash
# Side by side, in one run: the updater's in-process unpack (kavro-unzip) against `bsdtar -xf` on
# the same zip archive of a bundle of about 290 MB (200 MB zipped): two large programs, 150 MB of
# incompressible media and 1,500 small text files. Each run unpacks into a new empty folder on the
# same file system; the folder is removed between runs, outside the timing. Prints the best of N
# wall-clock times (the two tools take turns), the peak resident memory of that run, and the best
# CPU time (user + system), which other work on the machine disturbs less than the wall clock.
# Usage: bench/compare-unzip.sh [BUILD_DIR] [RUNS]
set -euo pipefail
build=$(realpath "${1:-build/default}")
runs=${2:-5}
work=$(mktemp -d /var/tmp/kavro-bench-XXXXXX)
trap 'rm -rf "$work"' EXIT

bundle=$work/src/Kavro.app
mkdir -p "$bundle/Contents/MacOS" "$bundle/Contents/Frameworks" "$bundle/Contents/Resources/media" \
         "$bundle/Contents/Resources/pages"
cp /usr/lib/x86_64-linux-gnu/libwebkit2gtk-4.1.so.0 "$bundle/Contents/MacOS/Kavro"
chmod 755 "$bundle/Contents/MacOS/Kavro"
cp /usr/lib/x86_64-linux-gnu/libjavascriptcoregtk-4.1.so.0 "$bundle/Contents/Frameworks/libjsc.so"
ln -s Frameworks/libjsc.so "$bundle/Contents/libjsc.so"
for i in $(seq 15); do head -c $((10 << 20)) /dev/urandom > "$bundle/Contents/Resources/media/m$i.bin"; done
python3 - "$bundle/Contents/Resources/pages" <<'PY'
import random, sys
random.seed(7)
words = "stone grass water sand wood leaf ore coal iron gold chunk world block light shadow".split()
for i in range(1500):
    n = random.randint(2_000, 30_000)
    text = " ".join(random.choice(words) for _ in range(n // 6))
    open(f"{sys.argv[1]}/p{i}.html", "w").write(f"<p>{text}</p>\n")
PY
printf '<plist><dict><key>CFBundleShortVersionString</key><string>1.3</string></dict></plist>\n' \
  > "$bundle/Contents/Info.plist"
(cd "$work/src" && bsdtar --format zip -cf "$work/update.zip" Kavro.app)
echo "archive: $(du -m "$work/update.zip" | cut -f1) MB, unpacked: $(du -sm "$bundle" | cut -f1) MB," \
     "$(find "$bundle" | wc -l) entries"

time_one() {  # wall time (s), peak RSS (KiB) and CPU time (s) of one unpack into a fresh folder
  rm -rf "$work/out" && mkdir "$work/out" && sync
  /usr/bin/time -f '%e %M %U %S' -o "$work/time" "$@" >/dev/null 2>&1
  tail -n1 "$work/time" | awk '{printf "%s %s %.2f\n", $1, $2, $3 + $4}'
}

better() { awk "BEGIN{exit !($1 < $2)}"; }

same() {  # the unpacked tree holds what was packed
  diff -r --no-dereference "$bundle" "$work/out/Kavro.app" >/dev/null || { echo "$1: different tree"; exit 1; }
}

kavro_t= kavro_m= kavro_c= bsdtar_t= bsdtar_m= bsdtar_c=
for round in $(seq "$runs"); do
  read -r t m c < <(time_one "$build/bench/kavro-unzip" "$work/update.zip" "$work/out")
  [ "$round" -gt 1 ] || same kavro-unzip
  if [ -z "$kavro_t" ] || better "$t" "$kavro_t"; then kavro_t=$t; kavro_m=$m; fi
  if [ -z "$kavro_c" ] || better "$c" "$kavro_c"; then kavro_c=$c; fi
  read -r t m c < <(time_one bsdtar -xf "$work/update.zip" -C "$work/out")
  [ "$round" -gt 1 ] || same bsdtar
  if [ -z "$bsdtar_t" ] || better "$t" "$bsdtar_t"; then bsdtar_t=$t; bsdtar_m=$m; fi
  if [ -z "$bsdtar_c" ] || better "$c" "$bsdtar_c"; then bsdtar_c=$c; fi
done

echo "== unpack the bundle archive (best of $runs, taking turns) =="
printf '%-14s %6s s wall %10s KiB %6s s CPU\n' "kavro-unzip" "$kavro_t" "$kavro_m" "$kavro_c"
printf '%-14s %6s s wall %10s KiB %6s s CPU\n' "bsdtar -xf" "$bsdtar_t" "$bsdtar_m" "$bsdtar_c"
awk "BEGIN{printf \"speed relative to bsdtar: %.2fx wall, %.2fx CPU\\n\", $bsdtar_t / $kavro_t, $bsdtar_c / $kavro_c}"

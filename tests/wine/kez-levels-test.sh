#!/usr/bin/env bash
# Installers made by kez.exe at every level (and with PPM everywhere, and a 64 MB model)
# from a tree of text, 32-bit code, a bitmap, a wave file and compressed data: the module
# extracts each of them to the same bytes.
set -u
: "${QUILLO_WINE_RUN:?}" "${QUILLO_WINEPREFIX:?}" "${QUILLO_MODULE:?}" "${QUILLO_KEZ:?}"
work=$PWD/work/kez_levels
rm -rf "$work"
mkdir -p "$work/tree/bin" "$work/tree/art"
. "$(dirname "$0")/lib.sh"
kez_seconds=300

# The module itself as 32-bit code, compressed data.
cp "$QUILLO_MODULE" "$work/tree/bin/module.exe"
head -c 60000 /dev/urandom | gzip -9 >"$work/tree/data.gz"
# Text that does not repeat itself (where PPM wins), a 24-bit bitmap and a 16-bit stereo
# wave file.
python3 - "$work/tree/art" <<'EOF'
import math, random, struct, sys
d = sys.argv[1]
random.seed(7)
words = ("the installer copies every file of the archive into the folder that the user chose and "
         "reports each error with its number when a file cannot be written or read").split()
lines = [" ".join(random.choice(words) for _ in range(12)) for _ in range(3000)]
open(d + "/../readme.txt", "w").write("\r\n".join(lines))
w, h = 160, 100
rows = b"".join(bytes(v & 255 for x in range(w) for v in (x * 2 + y, y * 3 + int(20 * math.sin(x / 9)), x + 2 * y)) for y in range(h))
open(d + "/logo.bmp", "wb").write(b"BM" + struct.pack("<IHHI", 54 + len(rows), 0, 0, 54) +
    struct.pack("<IiiHHIIiiII", 40, w, h, 1, 24, 0, len(rows), 2835, 2835, 0, 0) + rows)
pcm = b"".join(struct.pack("<hh", int(6000 * math.sin(i / 17) + 2000 * math.sin(i / 5.3)),
                           int(5000 * math.sin(i / 23))) for i in range(40000))
open(d + "/chime.wav", "wb").write(b"RIFF" + struct.pack("<I", 36 + len(pcm)) + b"WAVEfmt " +
    struct.pack("<IHHIIHH", 16, 1, 2, 44100, 176400, 4, 16) + b"data" + struct.pack("<I", len(pcm)) + pcm)
EOF

n=0
while read -r options; do
  n=$((n + 1))
  # -v: the closing line on how the streams were coded, checked below
  # shellcheck disable=SC2086
  kez sfx -v --module "$(win "$QUILLO_MODULE")" -o "$(win "$work/setup$n.exe")" $options "$(win "$work/tree")" >"$work/kez$n.txt"
  check "installer made with $options" test -s "$work/setup$n.exe"
  "$QUILLO_WINE_RUN" "$QUILLO_WINEPREFIX" 300 "$work/setup$n.exe" -s1 "-d$(win "$work/out$n")"
  check "installer made with $options exits 0" test $? -eq 0
  check "installer made with $options extracted the same bytes" diff -r "$work/tree" "$work/out$n/tree"
done <<'EOF'
--level 1
--level 2 --solid
--level 3
--level 4 --solid
--level 5
--level 5 --solid
--method ppm --solid --ppm-order 16 --ppm-memory 64
EOF
check "PPM was used at level 5" grep -q 'PPM order' "$work/kez6.txt"
check "filters were used at level 5" grep -q 'calls.*RGB filter.*audio filter' "$work/kez6.txt"
[ $failures -eq 0 ]

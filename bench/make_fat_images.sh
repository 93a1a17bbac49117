#!/usr/bin/env bash
# A 2 GiB FAT32 volume (mkfs.fat, 4 KiB clusters) holding 5,000 files of text in 50 folders,
# their sizes spread evenly on a log scale from 1 KiB to 1.25 MiB (about 920 MB in all), and
# qemu-img's compressed images of it: qcow2 with zlib clusters, qcow2 with zstd clusters, and a
# streamOptimized VMDK (all 64 KiB clusters or grains).
#   bench/make_fat_images.sh FOLDER [FILES]   (FILES: 5000 unless given)
#   zoziri-scan -j 1 FOLDER/zlib.qcow2   against
#   sh -c 'qemu-img convert -O raw FOLDER/zlib.qcow2 FOLDER/out.raw && 7z t FOLDER/out.raw'
set -euo pipefail
folder=$1
files=${2:-5000}
mkdir -p "$folder/tree"
python3 - "$folder/tree" "$files" <<'PY'
import math, os, random, sys
tree, files = sys.argv[1], int(sys.argv[2])
r = random.Random(25)
words = ["".join(r.choice("etaoinshrdlucmfwypvbgkqjxz") for _ in range(r.randint(2, 10)))
         for _ in range(5000)]
blob = " ".join(r.choice(words) for _ in range(1_500_000)).encode()
for k in range(files):
    size = int(math.exp(r.uniform(math.log(1024), math.log(1280 << 10))))
    start = r.randint(0, len(blob) - size)
    folder = f"{tree}/D{k // 100:02d}"
    os.makedirs(folder, exist_ok=True)
    with open(f"{folder}/F{k:05d}.TXT", "wb") as out:
        out.write(blob[start:start + size])
PY
export MTOOLS_SKIP_CHECK=1 PATH="$PATH:/usr/sbin:/sbin"
rm -f "$folder/fat32.img"
mkfs.fat -F 32 -s 8 -C "$folder/fat32.img" $((2 << 20)) >/dev/null
mcopy -s -i "$folder/fat32.img" "$folder"/tree/* ::/
rm -rf "$folder/tree"
qemu-img convert -c -O qcow2 "$folder/fat32.img" "$folder/zlib.qcow2"
qemu-img convert -c -O qcow2 -o compression_type=zstd "$folder/fat32.img" "$folder/zstd.qcow2"
qemu-img convert -O vmdk -o subformat=streamOptimized "$folder/fat32.img" "$folder/stream.vmdk"

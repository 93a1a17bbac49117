#!/bin/sh
# Writes chd_fuzzer's seeds into corpus/chd, and two into corpus/mount: a 64 KiB FAT12 volume
# with two files as chdman's hard-disk CHDs (its default codecs, none, and each codec alone), a
# small ISO as a CD CHD of each CD codec, each after the 0 that makes the fuzzer read it as a
# CHD; and one raw deflate and one raw LZMA stream (Python's zlib and lzma, LZMA's properties as
# chdman sets them) for the codecs alone. The raw CD's sectors come from
# tests/support/chd_fixtures.py. Small on purpose: the fuzzers mutate whole inputs.
set -eu
root=$(cd "$(dirname "$0")" && pwd)/corpus/chd
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"
export MTOOLS_SKIP_CHECK=1
mkdir -p "$root"

printf 'a game\r\n' >game.exe
seq 1 5000 >numbers.txt
PATH="$PATH:/usr/sbin:/sbin" mkfs.fat -C -n SEED volume.img 64 >/dev/null
mcopy -i volume.img game.exe numbers.txt ::/
seed() {  # name chd
  { printf '\000'; cat "$2"; } >"$root/$1"
}
# The mount fuzzer, which takes every format of the table, has two of them as they are.
mkdir -p "$root/../mount"
for codec in default none zlib lzma huff flac; do
  options=$([ $codec = default ] && true || echo "-c $codec")
  chdman createhd -f $options -i volume.img -o $codec.chd >/dev/null 2>&1
  seed hd-$codec $codec.chd
  case $codec in default | zlib) cp $codec.chd "$root/../mount/chd-$codec.chd" ;; esac
done
mkdir disc && cp numbers.txt disc/ && genisoimage -quiet -o cd.iso disc
printf 'FILE "cd.iso" BINARY\n  TRACK 01 MODE1/2048\n    INDEX 01 00:00:00\n' >cd.cue
# The same sectors raw, so that the CD codecs drop and rebuild their sync and ECC.
python3 "$root/../../../tests/support/chd_fixtures.py" raw-cd cd.iso cd.bin
printf 'FILE "cd.bin" BINARY\n  TRACK 01 MODE1/2352\n    INDEX 01 00:00:00\n' >raw.cue
for codec in cdzl cdlz cdfl; do
  chdman createcd -f -c $codec -i cd.cue -o $codec.chd >/dev/null 2>&1
  seed cd-$codec $codec.chd
done
chdman createcd -f -c cdzl -i raw.cue -o raw.chd >/dev/null 2>&1
seed cd-raw raw.chd
python3 - "$root" <<'PY'
import lzma, sys, zlib
root = sys.argv[1]
data = b"".join(b"%d\n" % k for k in range(2000))[:4096]
packer = zlib.compressobj(9, zlib.DEFLATED, -15)
open(root + "/codec-zlib", "wb").write(b"\x01\x0f\xff" + packer.compress(data) + packer.flush())
raw = lzma.compress(data, format=lzma.FORMAT_RAW,
                    filters=[{"id": lzma.FILTER_LZMA1, "dict_size": 4096, "lc": 3, "lp": 0, "pb": 2}])
open(root + "/codec-lzma", "wb").write(b"\x02\x0f\xff" + raw)
PY

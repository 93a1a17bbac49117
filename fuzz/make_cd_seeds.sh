#!/bin/sh
# Writes the CD seeds into corpus/{iso,raw_sectors,mount}: a disc of two files and a folder by
# genisoimage, plain, with Joliet names and with Rock Ridge's, the plain one also in High
# Sierra's layout and with a file in two extents, and as raw sectors of each mode, by the
# tests' own writer (tests/support/make_cd.py); and a cue sheet. Unpadded, so the seeds are small.
set -eu
here=$(cd "$(dirname "$0")" && pwd)
root=$here/corpus
make_cd="/usr/bin/python3 $here/../tests/support/make_cd.py"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"
mkdir -p t/DIR "$root/iso" "$root/raw_sectors" "$root/mount"
printf 'a game\r\n' >t/GAME.EXE
seq 1 1500 >t/DIR/NUMBERS.TXT
export TZ=UTC
genisoimage -quiet -no-pad -o "$root/iso/plain" t
genisoimage -quiet -no-pad -J -o "$root/iso/joliet" t
genisoimage -quiet -no-pad -R -o "$root/iso/rock_ridge" t
$make_cd hsf "$root/iso/plain" "$root/iso/high_sierra"
seq 1 1000 >t/SPLIT.TXT
genisoimage -quiet -no-pad -o split.iso t
$make_cd split split.iso "$root/iso/two_extents" SPLIT.TXT
cp "$root/iso/plain" "$root/mount/iso"
for mode in mode1 mode2 mode2_2336; do
  $make_cd raw $mode "$root/iso/plain" "$root/raw_sectors/$mode"
done
printf 'FILE "DISC.BIN" BINARY\r\n  TRACK 01 MODE1/2352\r\n    INDEX 01 00:00:00\r\n  TRACK 02 AUDIO\r\n    INDEX 00 00:10:00\r\n    INDEX 01 00:12:00\r\n' >"$root/raw_sectors/cue"

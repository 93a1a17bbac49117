#!/usr/bin/env python3
"""Writes inflate_diff_fuzzer's seeds: small raw deflate streams by Python's zlib (stored,
fixed and dynamic blocks, text and repeats), each behind the fuzzer's seven bytes of size, read
sizes and flags, some declared short or long and some cut short, so that every way a member
can end is there from the start."""
import os
import sys
import zlib

folder = sys.argv[1] if len(sys.argv) > 1 else os.path.join(os.path.dirname(__file__), "corpus", "inflate_diff")
os.makedirs(folder, exist_ok=True)


def deflate(data, level=6, strategy=zlib.Z_DEFAULT_STRATEGY):
    packer = zlib.compressobj(level, zlib.DEFLATED, -15, 9, strategy)
    return packer.compress(data) + packer.flush()


def seed(name, stream, size, pattern=0, flags=0, lead=0, failing=0):
    header = bytes([size & 0xff, (size >> 8) & 0xff, (size >> 16) & 0x3f, pattern, flags, lead, failing])
    with open(os.path.join(folder, name), "wb") as out:
        out.write(header + stream)


text = b"".join(b"line %d of a DOS-era README, with some words again and again\r\n" % n for n in range(60))
noise = bytes((n * 2654435761 >> 13) & 0xff for n in range(1500))
streams = {
    "stored": (deflate(noise, 0), len(noise)),
    "fixed": (deflate(b"abcabcabcabd" * 20, 9, zlib.Z_FIXED), 240),
    "dynamic": (deflate(text, 9), len(text)),
    "repeats": (deflate(b"\0" * 3000, 9, zlib.Z_RLE), 3000),
}
for name, (stream, size) in streams.items():
    seed(name, stream, size, pattern=4)
seed("dynamic-bytewise", *streams["dynamic"], pattern=0)
seed("dynamic-short", streams["dynamic"][0], streams["dynamic"][1] - 1, pattern=3)
seed("dynamic-long", streams["dynamic"][0], streams["dynamic"][1] + 1, pattern=5)
seed("dynamic-cut", streams["dynamic"][0][:-9], streams["dynamic"][1], pattern=2)
seed("fixed-trailing", streams["fixed"][0] + b"PK\x07\x08", 240, pattern=6)
seed("fixed-after-stored", *streams["fixed"], pattern=4, flags=1, lead=37)
seed("dynamic-copied", *streams["dynamic"], pattern=0x13, flags=8, lead=200)
seed("dynamic-failing-read", *streams["dynamic"], pattern=4, flags=5, lead=255, failing=1)
# A distance back past the start: a fixed block with the match 'length 3, distance 1' first.
seed("far-distance", bytes([0x03, 0x02, 0x00]), 3, pattern=4)

#!/usr/bin/env python3
# A 160 MiB FAT16 image (mkfs.fat, 4 KiB clusters) holding HALVES.DAT, a protected 64 MiB file
# whose clusters alternate between the two halves of the data area (cluster k in the first
# half when k is even, in the second when odd): its chain leaps across the FAT at every step.
# The same bytes are written beside it as the host file halves.dat.
#   bench/make_fat_halves.py   (in an empty folder)
#   zoziri-scan -j 1 halves.img   against   zoziri-scan -j 1 halves.dat
import os, struct, subprocess, zlib

env = dict(os.environ, MTOOLS_SKIP_CHECK="1", PATH=os.environ["PATH"] + ":/usr/sbin:/sbin")
subprocess.run(["mkfs.fat", "-F", "16", "-S", "512", "-s", "8", "-C", "halves.img",
                str(160 << 10)], check=True, env=env, stdout=subprocess.DEVNULL)
open("one", "wb").write(b"x")
subprocess.run(["mcopy", "-i", "halves.img", "one", "::HALVES.DAT"], check=True, env=env)
os.remove("one")
img = bytearray(open("halves.img", "rb").read())
bps, spc, reserved, fats, root_entries = struct.unpack_from("<HBHBH", img, 11)
total = struct.unpack_from("<H", img, 19)[0] or struct.unpack_from("<I", img, 32)[0]
fat_size = struct.unpack_from("<H", img, 22)[0]
bpc = bps * spc
fat = reserved * bps
root = fat + fats * fat_size * bps
data = root + root_entries * 32
count = (total - data // bps) // spc
def at_cluster(c):
    return data + (c - 2) * bpc
entry = next(a for a in range(root, data, 32) if img[a:a + 11] == b"HALVES  DAT")
old = struct.unpack_from("<H", img, entry + 26)[0]
size = 64 << 20
n = size // bpc
half = count // 2
clusters = [100 + k // 2 + (half if k % 2 else 0) for k in range(n)]
assert max(clusters) < count + 2
content = bytearray(os.urandom(size))
for k, c in enumerate(clusters):
    img[at_cluster(c):at_cluster(c) + bpc] = content[k * bpc:(k + 1) * bpc]
for copy in range(fats):
    base = fat + copy * fat_size * bps
    struct.pack_into("<H", img, base + old * 2, 0)
    for k, c in enumerate(clusters):
        struct.pack_into("<H", img, base + c * 2, clusters[k + 1] if k + 1 < n else 0xFFFF)
register = ~zlib.crc32(bytes(content)) & 0xFFFFFFFF
struct.pack_into("<H", img, entry + 22, register & 0xFFFF)
struct.pack_into("<H", img, entry + 24, register >> 16)
struct.pack_into("<H", img, entry + 26, clusters[0])
struct.pack_into("<I", img, entry + 28, size)
open("halves.img", "wb").write(img)
open("halves.dat", "wb").write(content)

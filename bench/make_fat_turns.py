#!/usr/bin/env python3
# A 1 GiB FAT32 image (mkfs.fat) holding ROT.DAT, a protected 32 MiB file of text whose clusters
# take turns among REGIONS places of the data area (cluster k in place k % REGIONS), deflated
# by zip -1 into rot.zip: the case where reads of a deflated image jump among many places.
#   bench/make_fat_turns.py REGIONS SECTORS_PER_CLUSTER   (in an empty folder)
#   zoziri rot.zip/big.img/ROT.DAT
import os, random, struct, subprocess, sys, zlib

regions = int(sys.argv[1]) if len(sys.argv) > 1 else 64
sectors = sys.argv[2] if len(sys.argv) > 2 else "1"
env = dict(os.environ, MTOOLS_SKIP_CHECK="1", PATH=os.environ["PATH"] + ":/usr/sbin:/sbin")
subprocess.run(["mkfs.fat", "-F", "32", "-s", sectors, "-C", "big.img", str(1 << 20)],
               check=True, env=env, stdout=subprocess.DEVNULL)
open("one", "wb").write(b"x")
subprocess.run(["mcopy", "-i", "big.img", "one", "::ROT.DAT"], check=True, env=env)
img = bytearray(open("big.img", "rb").read())
bps, spc, reserved, fats = struct.unpack_from("<HBHB", img, 11)
total, fat_size = struct.unpack_from("<I", img, 32)[0], struct.unpack_from("<I", img, 36)[0]
root = struct.unpack_from("<I", img, 44)[0]
bpc = bps * spc
fat = reserved * bps
data = fat + fats * fat_size * bps
count = (total - data // bps) // spc
def at_cluster(c):
    return data + (c - 2) * bpc
entry = next(a for a in range(at_cluster(root), at_cluster(root) + bpc, 32)
             if img[a:a + 11] == b"ROT     DAT")
old = struct.unpack_from("<H", img, entry + 26)[0] | struct.unpack_from("<H", img, entry + 20)[0] << 16
size = 32 << 20
n = size // bpc
span = (count - 100) // regions
clusters = [100 + (k % regions) * span + k // regions for k in range(n)]
random.seed(5)
words = [b"GAME ", b"LEVEL ", b"SCORE ", b"PLAYER ", b"\r\n", b"DOS ", b"MONSTER ", b"KEY "]
content = bytearray()
while len(content) < size:
    content += random.choice(words)
del content[size:]
for k, c in enumerate(clusters):
    img[at_cluster(c):at_cluster(c) + bpc] = content[k * bpc:(k + 1) * bpc]
for copy in range(fats):
    base = fat + copy * fat_size * bps
    struct.pack_into("<I", img, base + old * 4, 0)
    for k, c in enumerate(clusters):
        struct.pack_into("<I", img, base + c * 4, clusters[k + 1] if k + 1 < n else 0x0FFFFFFF)
register = ~zlib.crc32(bytes(content)) & 0xFFFFFFFF
struct.pack_into("<HH", img, entry + 20, clusters[0] >> 16, register & 0xFFFF)
struct.pack_into("<H", img, entry + 24, register >> 16)
struct.pack_into("<H", img, entry + 26, clusters[0] & 0xFFFF)
struct.pack_into("<I", img, entry + 28, size)
open("big.img", "wb").write(img)
subprocess.run(["zip", "-q", "-1", "rot.zip", "big.img"], check=True)
os.remove("big.img")
os.remove("one")

#!/usr/bin/env python3
"""What the CHD tests need that no tool writes.

raw-cd ISO BIN: the ISO's 2048-byte sectors as MODE1/2352 sectors (sync, header, EDC, ECC),
which bchunk must turn back into the same ISO before a test uses them.

chd KIND OUT: a small version 5 hard-disk CHD of 4 KiB hunks with a compressed map written
here: deflated hunks, a stored one and copies of other hunks ("good", which chdman verify must
pass), or one whose map is hostile ("past-end": a hunk beyond the file; "loop": two hunks that
copy each other; "bad-crc": the map's CRC-16 wrong). v4 OUT, v3 OUT: the same disk as a version 4 or 3 CHD.
"""
import hashlib
import struct
import sys
import zlib

HUNK = 4096


def edc(data):
    crc = 0
    for byte in data:
        crc ^= byte
        for _ in range(8):
            crc = (crc >> 1) ^ (0xD8018001 if crc & 1 else 0)
    return crc


def ecc_block(sector, major_count, minor_count, major_mult, minor_inc, parity_at):
    gf_mul2 = [((i << 1) ^ (0x11D if i & 0x80 else 0)) & 0xFF for i in range(256)]
    gf_div3 = [0] * 256
    for i in range(256):
        gf_div3[i ^ gf_mul2[i]] = i
    size = major_count * minor_count
    for major in range(major_count):
        index = (major >> 1) * major_mult + (major & 1)
        a = b = 0
        for _ in range(minor_count):
            byte = sector[12 + index]
            index += minor_inc
            if index >= size:
                index -= size
            a = gf_mul2[a ^ byte]
            b ^= byte
        a = gf_div3[gf_mul2[a] ^ b]
        sector[parity_at + major] = a
        sector[parity_at + major + major_count] = a ^ b


def raw_sector(lba, data):
    sector = bytearray(2352)
    sector[0:12] = b"\x00" + b"\xff" * 10 + b"\x00"
    frames = lba + 150
    bcd = lambda v: (v // 10) << 4 | v % 10
    sector[12:16] = bytes([bcd(frames // 4500), bcd(frames // 75 % 60), bcd(frames % 75), 1])
    sector[16:2064] = data
    sector[2064:2068] = struct.pack("<I", edc(sector[0:2064]))
    ecc_block(sector, 86, 24, 2, 86, 0x81C)
    ecc_block(sector, 52, 43, 86, 88, 0x8C8)
    return bytes(sector)


def raw_cd(iso, out):
    data = open(iso, "rb").read()
    with open(out, "wb") as bin_file:
        for lba in range(len(data) // 2048):
            bin_file.write(raw_sector(lba, data[lba * 2048:(lba + 1) * 2048]))


class Bits:
    def __init__(self):
        self.bits = []

    def put(self, value, count):
        for k in range(count - 1, -1, -1):
            self.bits.append(value >> k & 1)

    def bytes(self):
        padded = self.bits + [0] * (-len(self.bits) % 8)
        return bytes(int("".join(map(str, padded[k:k + 8])), 2) for k in range(0, len(padded), 8))


def crc16(data):
    crc = 0xFFFF
    for byte in data:
        crc ^= byte << 8
        for _ in range(8):
            crc = ((crc << 1) ^ 0x1021 if crc & 0x8000 else crc << 1) & 0xFFFF
    return crc


def disk_hunks():
    """Four hunks: text, noise, the text again, zeros."""
    text = b"".join(b"line %d\r\n" % k for k in range(600))[:HUNK]
    noise = hashlib.sha256(b"noise").digest() * (HUNK // 32)
    noise = bytes(b ^ (k * 7 & 0xFF) for k, b in enumerate(noise))
    return [text, noise, text, bytes(HUNK)]


def v5(kind):
    hunks = disk_hunks()
    # Hunk 0 deflated, 1 stored, 2 a copy of 0, 3 deflated (zeros), then a copy of 3.
    plan = [("zlib", 0), ("none", 1), ("self", 0), ("zlib", 3), ("self", 3)]
    if kind == "loop":
        plan = [("zlib", 0), ("self", 2), ("self", 1), ("zlib", 3)]
    data = [hunks[0], hunks[1], hunks[0], hunks[3], hunks[3]][:len(plan)]
    if kind == "loop":
        data = [hunks[0], hunks[0], hunks[0], hunks[3]]
    header_size = 124
    body = b""
    entries = []
    for what, which in plan:
        if what == "zlib":
            packer = zlib.compressobj(9, zlib.DEFLATED, -15)
            packed = packer.compress(data[which] if which < len(data) else hunks[which]) + packer.flush()
            entries.append((0, len(packed), header_size + len(body), crc16(data[len(entries)])))
            body += packed
        elif what == "none":
            entries.append((4, HUNK, header_size + len(body), crc16(data[len(entries)])))
            body += data[len(entries) - 1]
        else:
            entries.append((5, 0, which, 0))
    first = header_size
    if kind == "past-end":
        first += 1 << 20
        entries = [(t, l, o + (1 << 20) if t in (0, 4) else o, c) for t, l, o, c in entries]
    bits = Bits()
    for _ in range(16):  # every type's code 4 bits long: type k is coded as k
        bits.put(4, 4)
    for kind_code, _, _, _ in entries:
        bits.put(kind_code, 4)
    for kind_code, length, offset, crc in entries:
        if kind_code == 0:
            bits.put(length, 24)
            bits.put(crc, 16)
        elif kind_code == 4:
            bits.put(crc, 16)
        else:
            bits.put(offset, 16)
    raw_map = b"".join(bytes([t]) + length.to_bytes(3, "big") + offset.to_bytes(6, "big") +
                       crc.to_bytes(2, "big") for t, length, offset, crc in entries)
    map_crc = crc16(raw_map) ^ (1 if kind == "bad-crc" else 0)
    packed_map = bits.bytes()
    map_offset = header_size + len(body)
    map_header = struct.pack(">I", len(packed_map)) + first.to_bytes(6, "big") + struct.pack(
        ">HBBBB", map_crc, 24, 16, 0, 0)
    logical = b"".join(data)
    raw_sha1 = hashlib.sha1(logical).digest()
    header = b"MComprHD" + struct.pack(">II", header_size, 5) + b"zlib" + bytes(12)
    header += struct.pack(">QQQII", len(logical), map_offset, 0, HUNK, 512)
    header += raw_sha1 + hashlib.sha1(raw_sha1).digest() + bytes(20)
    return header + body + map_header + packed_map


def v34(version):
    data = disk_hunks()
    header_size = 108 if version == 4 else 120
    end_cookie = b"EndOfListCookie\x00"
    at = header_size + 16 * len(data) + len(end_cookie)
    body = b""
    entries = b""
    for index, hunk in enumerate(data):
        if index == 2:  # a copy of hunk 0
            entries += struct.pack(">QIHBB", 0, zlib.crc32(hunk), 0, 0, 4)
            continue
        packer = zlib.compressobj(9, zlib.DEFLATED, -15)
        packed = packer.compress(hunk) + packer.flush()
        kind, stored = (1, packed) if index != 1 else (2, hunk)
        entries += struct.pack(">QIHBB", at + len(body), zlib.crc32(hunk), len(stored) & 0xFFFF,
                               len(stored) >> 16, kind)
        body += stored
    logical = b"".join(data)
    raw_sha1 = hashlib.sha1(logical).digest()
    header = b"MComprHD" + struct.pack(">IIIII", header_size, version, 0, 1, len(data))
    if version == 4:
        header += struct.pack(">QQI", len(logical), 0, HUNK)
        header += hashlib.sha1(raw_sha1).digest() + bytes(20) + raw_sha1
    else:
        header += struct.pack(">QQ", len(logical), 0) + hashlib.md5(logical).digest() + bytes(16)
        header += struct.pack(">I", HUNK) + raw_sha1 + bytes(20)
    return header + entries + end_cookie + body


def main():
    if sys.argv[1] == "raw-cd":
        raw_cd(sys.argv[2], sys.argv[3])
    elif sys.argv[1] in ("v3", "v4"):
        open(sys.argv[2], "wb").write(v34(int(sys.argv[1][1])))
    else:
        open(sys.argv[3], "wb").write(v5(sys.argv[2]))


if __name__ == "__main__":
    main()

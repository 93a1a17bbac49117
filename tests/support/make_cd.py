#!/usr/bin/env python3
"""CD images that no tool here writes, made from an ISO 9660 image that genisoimage wrote.

  make_cd.py raw MODE ISO BIN [--no-ecc]   the ISO's sectors as raw sectors (--no-ecc: EDC and
                                           ECC left zero, for benchmarks): MODE is mode1
                                           (2352 bytes), mode2 (2352 bytes, XA form 1) or
                                           mode2_2336 (the subheader and the data)
  make_cd.py hsf ISO OUT                   the ISO rewritten in High Sierra's layout
  make_cd.py split ISO OUT NAME            the file NAME of the root in two extents (level 3)
  make_cd.py dates ISO                     each root file's ISO name and record date fields
                                           (years since 1900, month, day, hour, minute,
                                           second, GMT offset), by pycdlib
  make_cd.py list ISO iso|joliet|rr        the listing by pycdlib (python3-pycdlib), each
                                           folder's entries in the disc's order, then its folders

Each is confirmed by an independent reader in the test that uses it (bchunk, isoinfo, 7z).
"""

import struct
import sys

SECTOR = 2048
SYNC = b"\x00" + b"\xff" * 10 + b"\x00"


def tables():
    forward = [0] * 256
    backward = [0] * 256
    edc = [0] * 256
    for i in range(256):
        j = ((i << 1) ^ (0x11D if i & 0x80 else 0)) & 0xFF
        forward[i] = j
        backward[i ^ j] = i
        value = i
        for _ in range(8):
            value = (value >> 1) ^ (0xD8018001 if value & 1 else 0)
        edc[i] = value
    return forward, backward, edc


FORWARD, BACKWARD, EDC = tables()


def edc_of(data):
    value = 0
    for byte in data:
        value = (value >> 8) ^ EDC[(value ^ byte) & 0xFF]
    return value


def ecc_block(sector, major_count, minor_count, major_mult, minor_inc, dest):
    """The P or Q parity of ECMA-130 over the sector from its header on, written at dest."""
    size = major_count * minor_count
    for major in range(major_count):
        index = (major >> 1) * major_mult + (major & 1)
        a = b = 0
        for _ in range(minor_count):
            value = sector[12 + index]
            index += minor_inc
            if index >= size:
                index -= size
            a ^= value
            b ^= value
            a = FORWARD[a]
        a = BACKWARD[FORWARD[a] ^ b]
        sector[dest + major] = a
        sector[dest + major + major_count] = a ^ b


def both(buffer, offset, value):
    """A 32-bit field both-endian: little-endian, then big-endian."""
    struct.pack_into("<I", buffer, offset, value)
    struct.pack_into(">I", buffer, offset + 4, value)


def bcd(value):
    return (value // 10) << 4 | value % 10


def header(lba, mode):
    frames = lba + 150
    return bytes([bcd(frames // 4500), bcd(frames // 75 % 60), bcd(frames % 75), mode])


def raw_sector(lba, data, mode, ecc):
    if mode == "mode1":
        sector = bytearray(SYNC + header(lba, 1) + data + bytes(4 + 8 + 276))
        if ecc:
            struct.pack_into("<I", sector, 2064, edc_of(sector[0:2064]))
            ecc_block(sector, 86, 24, 2, 86, 2076)
            ecc_block(sector, 52, 43, 86, 88, 2248)
        return bytes(sector)
    subheader = bytes([0, 0, 0x08, 0]) * 2  # file 0, channel 0, submode "data", form 1
    sector = bytearray(SYNC + header(lba, 2) + subheader + data + bytes(4 + 276))
    if ecc:
        struct.pack_into("<I", sector, 2072, edc_of(sector[16:2072]))
        # The parity of a form 1 sector is computed as if its header were zero.
        kept = sector[12:16]
        sector[12:16] = bytes(4)
        ecc_block(sector, 86, 24, 2, 86, 2076)
        ecc_block(sector, 52, 43, 86, 88, 2248)
        sector[12:16] = kept
    if mode == "mode2_2336":
        return bytes(sector[16:])
    return bytes(sector)


def make_raw(mode, iso_path, bin_path, ecc):
    with open(iso_path, "rb") as iso, open(bin_path, "wb") as out:
        lba = 0
        while True:
            data = iso.read(SECTOR)
            if not data:
                break
            out.write(raw_sector(lba, data.ljust(SECTOR, b"\0"), mode, ecc))
            lba += 1


def records(image, extent, size):
    """Every directory record of a folder: (offset in the image, record bytes)."""
    start = extent * SECTOR
    for sector in range(start, start + size, SECTOR):
        offset = 0
        while offset < SECTOR and image[sector + offset] != 0:
            length = image[sector + offset]
            yield sector + offset, bytes(image[sector + offset : sector + offset + length])
            offset += length


def walk(image, extent, size, seen):
    for index, (offset, record) in enumerate(records(image, extent, size)):
        yield offset, record
        if index < 2 or not record[25] & 2:
            continue
        child = struct.unpack_from("<I", record, 2)[0]
        if child not in seen:
            seen.add(child)
            yield from walk(image, child, struct.unpack_from("<I", record, 10)[0], seen)


def make_high_sierra(iso_path, out_path):
    image = bytearray(open(iso_path, "rb").read())
    pvd = image[16 * SECTOR : 17 * SECTOR]
    assert pvd[0:6] == b"\x01CD001"
    root = struct.unpack_from("<I", pvd, 158)[0]
    root_size = struct.unpack_from("<I", pvd, 166)[0]
    # Every record keeps its flags a byte earlier: no time zone byte before them.
    for offset, record in list(walk(image, root, root_size, {root})):
        image[offset + 24] = record[25]
        image[offset + 25] = 0
    hsf = bytearray(SECTOR)
    both(hsf, 0, 16)
    hsf[8:15] = b"\x01CDROM\x01"
    hsf[16:148] = pvd[8:140]  # identifiers, space size, set, block size, path table size
    hsf[148:152] = pvd[140:144]  # the L path table
    hsf[164:168] = pvd[148:152]  # the M path table
    root_record = bytearray(pvd[156:190])
    root_record[24] = root_record[25]
    root_record[25] = 0
    hsf[180:214] = root_record
    image[16 * SECTOR : 17 * SECTOR] = hsf
    terminator = bytearray(SECTOR)
    both(terminator, 0, 17)
    terminator[8:15] = b"\xffCDROM\x01"
    image[17 * SECTOR : 18 * SECTOR] = terminator
    open(out_path, "wb").write(image)


def make_split(iso_path, out_path, name):
    """The root's file NAME as two records: its first sector, then the rest (more follows)."""
    image = bytearray(open(iso_path, "rb").read())
    pvd = image[16 * SECTOR : 17 * SECTOR]
    root = struct.unpack_from("<I", pvd, 158)[0]
    root_size = struct.unpack_from("<I", pvd, 166)[0]
    wanted = name.encode() + b";1"
    for offset, record in records(image, root, root_size):
        if record[33 : 33 + record[32]] != wanted:
            continue
        extent, size = struct.unpack_from("<I", record, 2)[0], struct.unpack_from("<I", record, 10)[0]
        assert size > SECTOR
        first = bytearray(record)
        both(first, 2, extent)
        both(first, 10, SECTOR)
        first[25] |= 0x80
        second = bytearray(record)
        both(second, 2, extent + 1)
        both(second, 10, size - SECTOR)
        sector = offset // SECTOR * SECTOR
        end = offset
        while end < sector + SECTOR and image[end] != 0:
            end += image[end]
        used = bytes(image[offset + len(record) : end])
        # Records are whole in their sector: the sector must have room for one more.
        assert offset + 2 * len(record) + len(used) <= sector + SECTOR
        block = bytes(first) + bytes(second) + used
        image[offset : offset + len(block)] = block
        open(out_path, "wb").write(image)
        return
    raise SystemExit("no " + name + " in the root")


def listing(iso_path, names):
    import pycdlib  # python3-pycdlib, Debian's: run this with /usr/bin/python3

    disc = pycdlib.PyCdlib()
    disc.open(iso_path)

    def name_of(child):
        if names == "rr" and child.rock_ridge is not None:
            return child.rock_ridge.name().decode()
        text = child.file_identifier()
        text = text.decode("utf-16-be") if names == "joliet" else text.decode("latin-1")
        text = text.split(";")[0]
        return text[:-1] if text.endswith(".") else text

    def folder(path, prefix):
        key = "joliet_path" if names == "joliet" else ("rr_path" if names == "rr" else "iso_path")
        children = [c for c in disc.list_children(**{key: path}) if not (c.is_dot() or c.is_dotdot())]
        for child in children:
            print(prefix + name_of(child) + ("/" if child.is_dir() else ""))
        for child in children:
            if child.is_dir():
                name = name_of(child)
                inner = path.rstrip("/") + "/" + (name if names != "iso" else child.file_identifier().decode())
                folder(inner, prefix + name + "/")

    folder("/", "")


def dates(iso_path):
    import pycdlib  # python3-pycdlib

    disc = pycdlib.PyCdlib()
    disc.open(iso_path)
    for child in disc.list_children(iso_path="/"):
        if child.is_dot() or child.is_dotdot() or child.is_dir():
            continue
        d = child.date
        fields = [d.years_since_1900, d.month, d.day_of_month, d.hour, d.minute, d.second, d.gmtoffset]
        print(child.file_identifier().decode().split(";")[0], *fields)


def main():
    if sys.argv[1] == "raw":
        make_raw(sys.argv[2], sys.argv[3], sys.argv[4], "--no-ecc" not in sys.argv)
    elif sys.argv[1] == "hsf":
        make_high_sierra(sys.argv[2], sys.argv[3])
    elif sys.argv[1] == "dates":
        dates(sys.argv[2])
    elif sys.argv[1] == "list":
        listing(sys.argv[2], sys.argv[3])
    elif sys.argv[1] == "split":
        make_split(sys.argv[2], sys.argv[3], sys.argv[4])
    else:
        raise SystemExit(__doc__)


if __name__ == "__main__":
    main()

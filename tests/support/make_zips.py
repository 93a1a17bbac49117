#!/usr/bin/env python3
"""Writes the ZIP archives that the ZIP reader's tests read, into the folder given.

Info-ZIP zip and Python's zipfile make them; only what neither writes (a name stored in code
page 437, a ZIP64 entry whose every field overflows) is put together here by hand. Every
member's date and time is 2001-09-09 01:46:40, as the tests expect.
"""
import io
import os
import random
import struct
import subprocess
import sys
import zipfile

OUT = sys.argv[1]
WHEN = (2001, 9, 9, 1, 46, 40)


def path(name):
    return os.path.join(OUT, name)


def noise(size, seed):
    return random.Random(seed).randbytes(size)


def lines(size):
    text = b"".join(b"line %d of a protected file\r\n" % k for k in range(size // 20 + 1))
    return text[:size]


def put(name, data):
    os.makedirs(os.path.dirname(path(name)), exist_ok=True)
    with open(path(name), "wb") as out:
        out.write(data)


def info(name, method=zipfile.ZIP_DEFLATED):
    member = zipfile.ZipInfo(name, WHEN)
    member.compress_type = method
    return member


def info_zip(archive, *arguments, cwd):
    environment = dict(os.environ, TZ="UTC0")
    subprocess.run(["zip", "-q", "-X", archive, *arguments], cwd=cwd, env=environment,
                   check=True)


def info_zip_piped(archive, data):
    """zip from a pipe into a pipe: it cannot seek back, so it writes data descriptors."""
    made = subprocess.run(["zip", "-q", "-", "-"], input=data, stdout=subprocess.PIPE,
                          env=dict(os.environ, TZ="UTC0"), check=True)
    with open(archive, "wb") as out:
        out.write(made.stdout)


def touch_tree(root):
    for folder, folders, files in os.walk(root):
        for name in folders + files:
            os.utime(os.path.join(folder, name), (1000000000, 1000000000))  # WHEN, in UTC


def tools():
    """Info-ZIP's archives: stored and deflated members, folders, ZIP64, a password, a pipe."""
    tree = path("tree")
    put("tree/STORED.BIN", noise(100000, 1))
    put("tree/TEXT.TXT", lines(300000))
    put("tree/NOISE.DAT", noise(200000, 2))
    put("tree/EMPTY.TXT", b"")
    put("tree/SUB/INNER.TXT", lines(1000))
    put("tree/SUB/DEEP/LEAF.TXT", lines(77))
    touch_tree(tree)
    info_zip(path("tools.zip"), "-r", "-n", ".BIN", "STORED.BIN", "TEXT.TXT", "NOISE.DAT",
             "EMPTY.TXT", "SUB", cwd=tree)
    info_zip(path("zip64.zip"), "-fz", "-n", ".BIN", "STORED.BIN", "TEXT.TXT", cwd=tree)
    info_zip(path("encrypted.zip"), "-P", "secret", "-n", ".BIN", "TEXT.TXT", "STORED.BIN",
             cwd=tree)
    info_zip_piped(path("streamed.zip"), lines(50000))


def names():
    """Names as DOS archivers and others store them."""
    archive = path("names.zip")
    with zipfile.ZipFile(archive, "w") as out:
        out.writestr(info("Über.txt"), b"utf-8 name")  # zipfile sets the UTF-8 flag
        out.writestr(info("MXDCHEN.TXT"), b"cp437 name")  # renamed below
        out.writestr(info("DIR\\BACK.TXT"), b"backslash")
        out.writestr(info("/ROOTED.TXT"), b"rooted")
        out.writestr(info("./DOT.TXT"), b"dot")
        out.writestr(info("../ESCAPE.TXT"), b"escape")
        out.writestr(info("IMPLIED/A/B.TXT"), b"implied folders")
        out.writestr(info("BOTH"), b"member and folder")
        out.writestr(info("BOTH/X.TXT"), b"below")
        out.writestr(info("EMPTYDIR/", zipfile.ZIP_STORED), b"")
        out.writestr(info("DUP.TXT"), b"first")
        out.writestr(info("dup.txt"), b"second")
        out.writestr(info("SAME.TXT"), b"one")
        out.writestr(info("SAME.TXT"), b"two")
        for k in range(4):
            out.writestr(info("RAW%d.BIN" % k, zipfile.ZIP_STORED), b"raw %d" % k)
    # Separators and dots where one eight-byte step of a name meets the next.
    with zipfile.ZipFile(path("word_names.zip"), "w") as out:
        out.writestr(info("ABCDEFG//H.TXT"), b"double slash")
        out.writestr(info("ABCDEFGH/./I.TXT"), b"dot component")
        out.writestr(info("ABCDEFG/.HIDDEN"), b"dotted name")
        out.writestr(info("ABCDEFGHIJKLMNO/../ESCAPE.TXT"), b"escape")
        out.writestr(info("ABCDEFGHIJKLMNOP/Q.TXT"), b"plain")
        out.writestr(info("ABCDEFGHIJKLMNO\\R.TXT"), b"backslash")
    with open(archive, "rb") as source:
        data = source.read()
    # a-umlaut in code page 437, in the local header and the central directory alike.
    with open(archive, "wb") as target:
        target.write(data.replace(b"MXDCHEN.TXT", b"M\x84DCHEN.TXT"))


def methods():
    with zipfile.ZipFile(path("methods.zip"), "w") as out:
        out.writestr(info("BZIP2.TXT", zipfile.ZIP_BZIP2), lines(5000))
        out.writestr(info("LZMA.TXT", zipfile.ZIP_LZMA), lines(5000))
        out.writestr(info("PLAIN.TXT"), lines(5000))


def comments():
    # The comment holds an end record of its own, which must not be taken for the archive's.
    fake = b"PK\x05\x06" + struct.pack("<HHHHIIH", 0, 0, 1, 1, 46, 0x41414141, 0)
    with zipfile.ZipFile(path("comment.zip"), "w") as out:
        out.writestr(info("README.TXT"), lines(3000))
        out.comment = b"made for the tests " + fake + b" and on"
    with zipfile.ZipFile(path("long_comment.zip"), "w") as out:
        out.writestr(info("README.TXT"), lines(3000))
        out.comment = b"#" * 65535
    # The end record at every place within the eight and 32 bytes the search passes over at once.
    for length in range(41):
        with zipfile.ZipFile(path("comment_%d.zip" % length), "w") as out:
            out.writestr(info("README.TXT"), lines(100))
            out.comment = b"#" * length
    # Nothing but the end record, at the archive's first byte.
    with zipfile.ZipFile(path("empty.zip"), "w"):
        pass


class Pipe:
    """A stream that cannot seek, so zipfile writes data descriptors."""

    def __init__(self, target):
        self.target = target

    def write(self, data):
        return self.target.write(data)

    def flush(self):
        self.target.flush()


def descriptors():
    with open(path("descriptors.zip"), "wb") as target:
        with zipfile.ZipFile(Pipe(target), "w") as out:
            out.writestr(info("PIPED.TXT"), lines(70000))
            out.writestr(info("PIPED.BIN", zipfile.ZIP_STORED), noise(3000, 3))


def big_directory():
    """A central directory many buffers long, with comments longer than a buffer inside."""
    with zipfile.ZipFile(path("big_directory.zip"), "w") as out:
        for k in range(3000):
            member = info("FOLDER%02d/%s%05d.TXT" % (k % 7, "N" * 80, k), zipfile.ZIP_STORED)
            if k % 500 == 1:
                member.comment = b"c" * 65535
            out.writestr(member, b"%d" % k)


def long_entry():
    # An entry whose name and extra field (of a kind no reader knows) are 40,000 bytes each:
    # more than one read of the directory holds, between two short ones.
    with zipfile.ZipFile(path("long_entry.zip"), "w") as out:
        out.writestr(info("BEFORE.TXT"), b"before")
        long = info("L" * 40000 + ".TXT")
        long.extra = struct.pack("<HH", 0xCAFE, 39996) + b"e" * 39996
        out.writestr(long, b"long entry")
        out.writestr(info("AFTER.TXT"), b"after")


def handmade_zip64():
    """One stored member whose sizes and local header offset all sit in the ZIP64 field."""
    body = b"zip64 in every field"
    name = b"BIG.TXT"
    dos_time = (WHEN[3] << 11) | (WHEN[4] << 5) | (WHEN[5] // 2)
    dos_date = ((WHEN[0] - 1980) << 9) | (WHEN[1] << 5) | WHEN[2]
    prefix = b"\0" * 100  # data before the first member, as a self-extractor has
    local = struct.pack("<IHHHHHIIIHH", 0x04034B50, 45, 0, 0, dos_time, dos_date, 0,
                        len(body), len(body), len(name), 0) + name
    extra = struct.pack("<HHQQQ", 1, 24, len(body), len(body), len(prefix))
    central_offset = len(prefix) + len(local) + len(body)
    central = struct.pack("<IHHHHHHIIIHHHHHII", 0x02014B50, 45, 45, 0, 0, dos_time, dos_date,
                          0, 0xFFFFFFFF, 0xFFFFFFFF, len(name), len(extra), 0, 0, 0, 0,
                          0xFFFFFFFF) + name + extra
    end64_offset = central_offset + len(central)
    end64 = struct.pack("<IQHHIIQQQQ", 0x06064B50, 44, 45, 45, 0, 0, 1, 1, len(central),
                        central_offset)
    locator = struct.pack("<IIQI", 0x07064B50, 0, end64_offset, 1)
    end = struct.pack("<IHHHHIIH", 0x06054B50, 0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF, 0xFFFFFFFF,
                      0xFFFFFFFF, 0)
    with open(path("handmade64.zip"), "wb") as out:
        out.write(prefix + local + body + central + end64 + locator + end)


def libarchive():
    """libarchive's archive whose folders only DOS's attribute marks (see its README)."""
    import binascii
    here = os.path.join(os.path.dirname(os.path.abspath(__file__)), "zip_fixtures_libarchive")
    data = b""
    with open(os.path.join(here, "test_read_format_zip_msdos.zip.uu"), "rb") as text:
        for line in text:
            if line.startswith(b"begin ") or line.strip() in (b"", b"end"):
                continue
            data += binascii.a2b_uu(line)
    with open(path("msdos.zip"), "wb") as out:
        out.write(data)


def end_record(data):
    return data.rfind(b"PK\x05\x06")


def made(members):
    """A zipfile archive of stored members, as bytes."""
    buffer = io.BytesIO()
    with zipfile.ZipFile(buffer, "w") as out:
        for name, data in members:
            out.writestr(info(name, zipfile.ZIP_STORED), data)
    return buffer.getvalue()


def misleading():
    """Archives whose extractors disagree with a reader that trusts one record over another."""
    # The directory gives sizes shorter than the local header does, by which unzip extracts.
    data = bytearray(made([("A.TXT", b"read by the local header")]))
    struct.pack_into("<II", data, data.rfind(b"PK\x01\x02") + 20, 5, 5)
    put("sizes_differ.zip", bytes(data))
    # A self-extractor whose offsets were not moved by its stub, which holds a decoy entry at
    # the offset the end record states; unzip shifts by the stub and reads the real member.
    real = made([("A.TXT", b"the real member, after the stub")])
    stated = struct.unpack_from("<I", real, end_record(real) + 16)[0]
    decoy = made([("A.TXT", b"decoy")])
    directory = decoy.rfind(b"PK\x01\x02")
    stub = decoy[:directory] + b"\0" * (stated - directory) + decoy[directory:end_record(decoy)]
    put("sfx_decoy.zip", stub + b"\0" * 64 + real)
    # One deflated member listed three times: unzip refuses overlapping members.
    buffer = io.BytesIO()
    with zipfile.ZipFile(buffer, "w") as out:
        out.writestr(info("A.BIN"), bytes(100000))
    data = buffer.getvalue()
    entry = data[data.rfind(b"PK\x01\x02"):end_record(data)]
    entries = b"".join(entry.replace(b"A.BIN", name) for name in (b"A.BIN", b"B.BIN", b"C.BIN"))
    end = bytearray(data[end_record(data):])
    struct.pack_into("<HHI", end, 8, 3, 3, len(entries))
    put("overlap.zip", data[:data.rfind(b"PK\x01\x02")] + entries + bytes(end))
    # A whole archive in the outer one's comment, one byte after it: unzip reads the inner one,
    # 7-Zip the outer one.
    with zipfile.ZipFile(path("inner_comment.zip"), "w") as out:
        out.writestr(info("A.TXT", zipfile.ZIP_STORED), b"outer")
        out.comment = made([("A.TXT", b"inner")]) + b"!"


tools()
names()
methods()
comments()
descriptors()
big_directory()
long_entry()
handmade_zip64()
libarchive()
misleading()

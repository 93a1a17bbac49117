// Disk images and archives built to mislead, through the real binary: what each must give, and
// what it gave before these cases were mended.
#include <algorithm>
#include <cstdio>

#include "tests/e2e/container_fixtures.h"
#include "tests/e2e/e2e.h"

namespace zoziri_test {
namespace {

class HostileContainers : public E2e {
 protected:
  void Sh(const std::string& command) { RunIn(dir_, command); }

  void ExpectOutcome(const std::string& name, int status) {
    const RunResult run = Run({name});
    const std::string line = status == 0   ? PassedLine(name)
                             : status == 2 ? NotFoundLine(name)
                                           : ModifiedLine(name);
    EXPECT_EQ(run.screen, Banner + line) << name;
    EXPECT_EQ(run.status, status) << name;
  }

  void ExpectRuntimeError(const std::string& name, int code, RunResult run) {
    EXPECT_EQ(run.screen, Banner) << name;
    EXPECT_EQ(ParseReport(run.out).code, code) << name << ": " << run.out;
    EXPECT_EQ(run.status, code) << name;
  }

  // Runs a Python script in the scratch folder, for the archives zipfile writes and patches.
  void Python(const std::string& script) {
    ASSERT_TRUE(WriteFile(Path("make.py"), script));
    Sh("python3 make.py");
  }

  // The first cluster of the FAT entry with `short_name` (bytes 26 and 27).
  std::uint32_t ClusterOf(const std::string& image, const std::string& short_name) {
    const std::string bytes = ReadAll(Path(image));
    for (std::size_t at = 0; at + 32 <= bytes.size(); at += 32) {
      if (bytes.compare(at, 11, short_name) == 0 && bytes[at + 11] != 0x0F) {
        return static_cast<unsigned char>(bytes[at + 26]) |
               static_cast<unsigned char>(bytes[at + 27]) << 8;
      }
    }
    ADD_FAILURE() << short_name;
    return 0;
  }

  // A floppy with a protected GAME.EXE in the root and the folder SUB.
  std::string FloppyWithSub() {
    Sh("mkfs.fat -C disk.ima 1440");
    const std::string game = NoDateContent(20000, 3);
    EXPECT_TRUE(WriteFile(Path("game.exe"), game));
    Sh("mcopy -i disk.ima game.exe ::GAME.EXE && mmd -i disk.ima ::SUB");
    PatchFatEntry(Path("disk.ima"), "GAME    EXE", StampField, RegisterOf(game));
    return Path("disk.ima");
  }
};

// A read of the image that fails while the way is looked for is the image's failure, reported
// as a host file's failing read is, not "not found".
TEST_F(HostileContainers, AReadFaultWhileRecognisingIsTheHostFilesFailure) {
  ASSERT_TRUE(WriteFile(Path("game.exe"), NoDateContent(3000, 7)));
  Sh("zip -q -0 games.zip game.exe");
  const std::string archive = Path("games.zip");
  const RunResult run =
      RunWithFaults(archive, "read:1:5,read:2:5,read:3:5,read:4:5", {}, archive + "/GAME.EXE");
  ExpectRuntimeError(archive + "/GAME.EXE", 161, run);
}

// A whole archive in the comment of another: unzip and Python take the inner one, a reader
// that searches from the end the outer one. Neither is read.
TEST_F(HostileContainers, AnArchiveHiddenInAnothersCommentIsNeither) {
  Python(R"(import io, zipfile
inner = io.BytesIO()
with zipfile.ZipFile(inner, "w") as z:
    z.writestr("A.TXT", "inner")
with zipfile.ZipFile("outer.zip", "w") as z:
    z.writestr("A.TXT", "outer")
    z.comment = inner.getvalue()
with zipfile.ZipFile("nested.zip", "w") as z:
    z.writestr("B.TXT", "first")
    z.writestr("INNER.ZIP", inner.getvalue())
)");
  ExpectOutcome(Path("outer.zip") + "/A.TXT", 2);
  // An archive stored as the last member of another is no such case.
  ExpectOutcome(Path("nested.zip") + "/INNER.ZIP/A.TXT", 3);
}

// Archives whose records tell two stories, each member stamped so that the story a reader
// trusting the wrong record tells passes: the local header's sizes longer than the directory's,
// which unzip extracts by; a stub holding a decoy entry where the directory's offset points
// before the stub is counted; one member listed three times; an archive in the comment, a byte
// before the end. Each passed; now only what unzip extracts is read, and the rest not found.
TEST_F(HostileContainers, ZipRecordsThatTellTwoStoriesPassNothing) {
  const std::string real = NoDateContent(3000, 5);
  const std::string decoy = real.substr(0, 1000);
  ASSERT_TRUE(WriteFile(Path("real.bin"), real));
  Python("STAMP = " + std::to_string(RegisterOf(decoy)) + R"(
import io, struct, zipfile
real = open("real.bin", "rb").read()
def made(members):
    buffer = io.BytesIO()
    with zipfile.ZipFile(buffer, "w") as z:
        for name, data in members:
            z.writestr(zipfile.ZipInfo(name, (1990, 1, 1, 0, 0, 0)), data)
    return bytearray(buffer.getvalue())
def stamp_all(data, stamp):
    for signature, at in ((b"PK\x03\x04", 10), (b"PK\x01\x02", 12)):
        k = data.find(signature)
        while k >= 0:
            struct.pack_into("<I", data, k + at, stamp)
            k = data.find(signature, k + 1)
    return data
data = stamp_all(made([("A.TXT", real)]), STAMP)
struct.pack_into("<II", data, data.rfind(b"PK\x01\x02") + 20, 1000, 1000)
open("sizes.zip", "wb").write(data)
outer = made([("A.TXT", real)])
stated = struct.unpack_from("<I", outer, outer.rfind(b"PK\x05\x06") + 16)[0]
inner = stamp_all(made([("A.TXT", real[:1000])]), STAMP)
directory = inner.rfind(b"PK\x01\x02")
stub = inner[:directory] + bytes(stated - directory) + inner[directory:inner.rfind(b"PK\x05\x06")]
open("sfx.exe", "wb").write(stub + outer)
data = stamp_all(made([("A.TXT", real[:1000])]), STAMP)
entry = data[data.rfind(b"PK\x01\x02"):data.rfind(b"PK\x05\x06")]
end = bytearray(data[data.rfind(b"PK\x05\x06"):])
struct.pack_into("<HHI", end, 8, 3, 3, 3 * len(entry))
open("three.zip", "wb").write(data[:data.rfind(b"PK\x01\x02")] + entry * 3 + end)
data = stamp_all(made([("A.TXT", real[:1000])]), STAMP)
comment = made([("A.TXT", b"inner")]) + b"!"
data[-2:] = struct.pack("<H", len(comment))
open("comment.zip", "wb").write(data + comment)
)");
  ExpectOutcome(Path("sizes.zip") + "/A.TXT", 2);
  ExpectOutcome(Path("sfx.exe") + "/A.TXT", 3);
  ExpectOutcome(Path("three.zip") + "/A.TXT", 2);
  ExpectOutcome(Path("comment.zip") + "/A.TXT", 2);
}

// "A.TXT\0EVIL" is written by extractors as A.TXT, so it is the later A.TXT, and it counts.
TEST_F(HostileContainers, ANameEndsAtItsNul) {
  const std::string content = NoDateContent(3000, 4);
  ASSERT_TRUE(WriteFile(Path("game.bin"), content));
  Python(
      "import zipfile\nwith zipfile.ZipFile('nul.zip', 'w') as z:\n"
      "    z.writestr(zipfile.ZipInfo('A.TXT', (1990, 1, 1, 0, 0, 0)), b'decoy')\n"
      "    z.writestr(zipfile.ZipInfo('A.TXT#EVIL', (1990, 1, 1, 0, 0, 0)),"
      " open('game.bin', 'rb').read())\n"
      "data = open('nul.zip', 'rb').read().replace(b'A.TXT#EVIL', b'A.TXT\\0EVIL')\n"
      "stamp = " +
      std::to_string(RegisterOf(content)) +
      "\n"
      "import struct\n"
      "at = data.rfind(b'PK\\x01\\x02')\n"
      "data = data[:at + 12] + struct.pack('<I', stamp) + data[at + 16:]\n"
      "at = data.rfind(b'PK\\x03\\x04')\n"  // the local header gives the same stamp
      "data = data[:at + 10] + struct.pack('<I', stamp) + data[at + 14:]\n"
      "open('nul.zip', 'wb').write(data)\n");
  ExpectOutcome(Path("nul.zip") + "/A.TXT", 0);
}

// Info-ZIP's Unicode Path field names the member when its CRC is that of the stored name.
TEST_F(HostileContainers, UnicodePathNamesTheMember) {
  Python(R"(import struct, zipfile, zlib
def unicode_path(stored, name):
    body = b"\x01" + struct.pack("<I", zlib.crc32(stored)) + name.encode()
    return struct.pack("<HH", 0x7075, len(body)) + body
with zipfile.ZipFile("unicode.zip", "w") as z:
    info = zipfile.ZipInfo("OLD.TXT", (1990, 1, 1, 0, 0, 0))
    info.extra = unicode_path(b"OLD.TXT", "NEW.TXT")
    z.writestr(info, "renamed")
    stale = zipfile.ZipInfo("KEPT.TXT", (1990, 1, 1, 0, 0, 0))
    stale.extra = unicode_path(b"SOMETHING ELSE", "LOST.TXT")
    z.writestr(stale, "kept")
)");
  ExpectOutcome(Path("unicode.zip") + "/NEW.TXT", 3);
  ExpectOutcome(Path("unicode.zip") + "/OLD.TXT", 2);
  ExpectOutcome(Path("unicode.zip") + "/KEPT.TXT", 3);  // the field's CRC is another name's
  ExpectOutcome(Path("unicode.zip") + "/LOST.TXT", 2);
}

// A deflate stream that uses a code deflate leaves unused (literal/length 286, distance 30) or a
// block header that asks for more codes than deflate has: unzip and 7-Zip refuse the member, and
// so must the check, whatever a lenient inflater would make of it (here, with 286 as a match of
// 258, exactly the content the stamp was set for). A small member and one past a MiB each meet
// the inflater of their size.
TEST_F(HostileContainers, AStreamWithACodeDeflateLeavesUnusedIsCorrupt) {
  Python(R"(import struct, zlib
class Bits:
    def __init__(self): self.bits = []
    def put(self, value, count): self.bits += [(value >> k) & 1 for k in range(count)]
    def code(self, value, count): self.bits += [(value >> k) & 1 for k in reversed(range(count))]
    def data(self):
        out = bytearray((len(self.bits) + 7) // 8)
        for k, bit in enumerate(self.bits): out[k // 8] |= bit << (k % 8)
        return bytes(out)
def fixed(bits, symbol):
    if symbol < 144: bits.code(0x30 + symbol, 8)
    elif symbol < 256: bits.code(0x190 + symbol - 144, 9)
    elif symbol < 280: bits.code(symbol - 256, 7)
    else: bits.code(0xC0 + symbol - 280, 8)
def stored(length):
    out = b""
    while length > 0:
        part = min(length, 65535)
        out += b"\x00" + struct.pack("<HH", part, part ^ 0xFFFF) + b"a" * part
        length -= part
    return out
def write(zipname, stream, content):
    crc = zlib.crc32(content)
    register = crc ^ 0xFFFFFFFF
    head = struct.pack("<HHHIII", 8, register & 0xFFFF, register >> 16, crc, len(stream),
                       len(content))
    name = b"A.TXT"
    local = b"PK\x03\x04" + struct.pack("<HH", 20, 0) + head + struct.pack("<HH", 5, 0) + name
    central = (b"PK\x01\x02" + struct.pack("<HHH", 20, 20, 0) + head +
               struct.pack("<HHHHHII", 5, 0, 0, 0, 0, 0, 0) + name)
    end = b"PK\x05\x06" + struct.pack("<HHHHIIH", 0, 0, 1, 1, len(central),
                                       len(local) + len(stream), 0)
    open(zipname, "wb").write(local + stream + central + end)
for prefix, size in (("small", 0), ("large", 2 << 20)):
    # 4 literals, then 286 with distance code 0: 258 more, one back
    bits = Bits(); bits.put(1, 1); bits.put(1, 2)
    for _ in range(4): fixed(bits, 97)
    fixed(bits, 286); bits.code(0, 5); fixed(bits, 256)
    write(prefix + "-length.zip", stored(size) + bits.data(), b"a" * (size + 262))
    # a match of 3 at distance code 30, 32769 back: past a small member's start
    bits = Bits(); bits.put(1, 1); bits.put(1, 2)
    fixed(bits, 97); fixed(bits, 257); bits.code(30, 5); bits.put(0, 13); fixed(bits, 256)
    write(prefix + "-distance.zip", stored(size) + bits.data(), b"a" * (size + 4))
    # a dynamic block header asking for 287 literal/length codes
    bits = Bits(); bits.put(1, 1); bits.put(2, 2); bits.put(30, 5); bits.put(0, 5)
    bits.put(15, 4)
    for _ in range(19): bits.put(3, 3)
    write(prefix + "-header.zip", stored(size) + bits.data() + bytes(64), b"a" * (size + 4))
)");
  for (const char* size : {"small", "large"}) {
    for (const char* fault : {"length", "distance", "header"}) {
      const std::string archive = Path(std::string(size) + "-" + fault + ".zip");
      SCOPED_TRACE(archive);
      // The format's own tools refuse it.
      EXPECT_NE(std::system(("unzip -tqq '" + archive + "' >/dev/null 2>&1").c_str()), 0);
      EXPECT_NE(std::system(("7z t '" + archive + "' >/dev/null 2>&1").c_str()), 0);
      ExpectRuntimeError(archive + "/A.TXT", 154, Run({archive + "/A.TXT"}));
    }
  }
}

// The image rewritten in place while a member is read: what was read may be neither the old
// content nor the new.
TEST_F(HostileContainers, AnImageChangedDuringTheCheckIsModified) {
  MakeFloppy(dir_, "disk1.ima");
  const std::string image = Path("disk1.ima");
  const std::string member = image + "/GAMES/GAME.EXE";
  ASSERT_EQ(RunWithFaults(image, "", {}, member).status, 0);
  const std::string reads = Trace();
  const auto count = std::count(reads.begin(), reads.end(), '\n');
  const RunResult run =
      RunWithFaults(image, "read:" + std::to_string(count) + ":touch", {}, member);
  EXPECT_EQ(run.screen, Banner + ModifiedLine(member));
  EXPECT_EQ(run.status, 3);
}

// A FAT folder whose entry points back at a folder above it: a path round the loop ends.
TEST_F(HostileContainers, AFolderThatLeadsBackEndsTheWay) {
  const std::string image = FloppyWithSub();
  Sh("mmd -i disk.ima ::SUB/LOOP");
  Sh("mcopy -i disk.ima game.exe ::SUB/GAME.EXE");
  const std::uint32_t sub = ClusterOf("disk.ima", "SUB        ");
  PatchFatEntry(image, "LOOP       ", 26, sub);
  ExpectOutcome(image + "/SUB/GAME.EXE", 3);
  ExpectOutcome(image + "/SUB/LOOP/GAME.EXE", 2);
  std::string deep = image + "/SUB";
  for (int k = 0; k < 2000; ++k) deep += "/LOOP";
  ExpectOutcome(deep + "/GAME.EXE", 2);
}

// A subfolder entry whose cluster is 0 is the root, as DOS and mtools read it.
TEST_F(HostileContainers, ASubfolderOfClusterZeroIsTheRoot) {
  const std::string image = FloppyWithSub();
  PatchFatEntry(image, "SUB        ", 26, 0);
  ExpectOutcome(image + "/SUB/GAME.EXE", 0);
  ExpectOutcome(image + "/SUB/SUB/GAME.EXE", 2);  // and the root is entered once
}

// After a file, a separator or "." asks for a folder, which a file is not, as the host answers
// "file/".
TEST_F(HostileContainers, ATrailingSeparatorAfterAFileIsNotFound) {
  const std::string image = FloppyWithSub();
  Sh("zip -q t.zip game.exe");
  ExpectOutcome(Path("t.zip") + "/GAME.EXE/", 2);
  ExpectOutcome(image + "/GAME.EXE/", 2);
  // The shown path resolves the dot; the answer still knows it was there.
  const RunResult dot = Run({image + "/GAME.EXE/."});
  EXPECT_EQ(dot.screen, Banner + NotFoundLine(image + "/GAME.EXE"));
  EXPECT_EQ(dot.status, 2);
  EXPECT_EQ(Run({image + "/SUB/../GAME.EXE"}).status, 0);
}

// Imaging tools often drop a floppy's trailing empty sectors: the volume is still read, and a
// file that needs a missing sector reads short.
TEST_F(HostileContainers, AFloppyMissingItsLastSectorsIsRead) {
  const std::string image = FloppyWithSub();
  const std::string big = NoDateContent(1200000, 5);
  ASSERT_TRUE(WriteFile(Path("big.dat"), big));
  Sh("mcopy -i disk.ima big.dat ::BIG.DAT");
  PatchFatEntry(image, "BIG     DAT", StampField, RegisterOf(big));
  Sh("truncate -s 1000000 disk.ima");
  ExpectOutcome(image + "/GAME.EXE", 0);
  ExpectRuntimeError(image + "/BIG.DAT", 100, Run({image + "/BIG.DAT"}));
}

// A deflated image far larger than memory is entered with the memory of a few chunks and its
// access points; memory that runs out while it is inflated is runtime error 8, not an abort.
TEST_F(HostileContainers, ADeflatedImageTakesBoundedMemory) {
  if (UnderWrapper()) GTEST_SKIP() << "valgrind needs address space of its own";
#if defined(ZOZIRI_SANITIZED)
  GTEST_SKIP() << "AddressSanitizer maps its shadow memory beyond any such limit";
#endif
  Sh("truncate -s 300M big.img && mkfs.fat -F 32 big.img >/dev/null");
  ASSERT_TRUE(WriteFile(Path("fill.dat"), std::string(250 << 20, 'z')));
  Sh("mcopy -i big.img fill.dat ::FILL.DAT && rm fill.dat");
  const std::string last = NoDateContent(1000, 6);
  ASSERT_TRUE(WriteFile(Path("last.dat"), last));
  Sh("mcopy -i big.img last.dat ::LAST.DAT");
  PatchFatEntry(Path("big.img"), "LAST    DAT", StampField, RegisterOf(last));
  Sh("zip -q -1 images.zip big.img && rm big.img");
  const std::string name = Path("images.zip") + "/big.img/LAST.DAT";
  RunOptions options;
  options.address_space_limit = 64L << 20;
  const RunResult run = Run({name}, options);
  EXPECT_EQ(run.screen, Banner + PassedLine(name));
  EXPECT_EQ(run.status, 0);
  options.address_space_limit = 30L << 20;
  ExpectRuntimeError(name, 8, Run({name}, options));
}

}  // namespace
}  // namespace zoziri_test

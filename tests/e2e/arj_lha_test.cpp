// Members of ARJ and LHA archives checked through the real binary: archives that arj and jlha
// write, each member's stamp then set to what a protected file holds (its CRC register, which
// is no date) and the header's own check made to hold again, as a DOS archiver would have
// stored a protected file.
#include <cstdint>
#include <string>

#include "platform/containers/archives/arj_records.h"
#include "platform/containers/archives/lha_records.h"
#include "tests/e2e/container_fixtures.h"
#include "tests/e2e/e2e.h"

namespace zoziri_test {
namespace {

namespace containers = platform::containers;

std::size_t Byte(const std::string& bytes, std::size_t at) {
  return static_cast<unsigned char>(bytes[at]);
}

// The header of the member stored under `name`: an ARJ basic header holds its name after the
// first header's size; an LHA level 0 header holds it at a fixed place.
std::size_t ArjHeaderOf(const std::string& archive, const std::string& name) {
  for (std::size_t at = 0;
       at + containers::ArjHeaderStart + containers::ArjFixedPart < archive.size(); ++at) {
    if (Byte(archive, at) != containers::ArjId0 || Byte(archive, at + 1) != containers::ArjId1) {
      continue;
    }
    const std::size_t basic = at + containers::ArjHeaderStart;
    const std::size_t first = Byte(archive, basic + containers::ArjFirstHeaderSize);
    if (archive.compare(basic + first, name.size() + 1, name.c_str(), name.size() + 1) == 0) {
      return at;
    }
  }
  return std::string::npos;
}

std::size_t LhaHeaderOf(const std::string& archive, const std::string& name) {
  for (std::size_t at = 0; at + containers::LhaName + name.size() < archive.size(); ++at) {
    if (archive[at + containers::LhaMethodId] == '-' &&
        archive[at + containers::LhaMethodId + 4] == '-' &&
        Byte(archive, at + containers::LhaNameLength) == name.size() &&
        archive.compare(at + containers::LhaName, name.size(), name) == 0) {
      return at;
    }
  }
  return std::string::npos;
}

// The level 0 or 1 header whose stored name, up to a NUL, is `name`.
std::size_t LhaHeaderNamed(const std::string& archive, const std::string& name) {
  for (std::size_t at = 0; at + containers::LhaName + name.size() < archive.size(); ++at) {
    const std::size_t length = Byte(archive, at + containers::LhaNameLength);
    if (archive[at + containers::LhaMethodId] == '-' &&
        archive[at + containers::LhaMethodId + 4] == '-' && length >= name.size() &&
        archive.compare(at + containers::LhaName, name.size(), name) == 0 &&
        (length == name.size() || archive[at + containers::LhaName + name.size()] == '\0')) {
      return at;
    }
  }
  return std::string::npos;
}

void PutLe32(std::string& bytes, std::size_t at, std::uint32_t value) {
  for (int k = 0; k < 4; ++k) bytes[at + k] = static_cast<char>(value >> (8 * k));
}

class ArjLha : public E2e {
 protected:
  void Sh(const std::string& command) { RunIn(dir_, command); }

  void ExpectOutcome(const std::string& name, int status) {
    const RunResult run = Run({Path(name)});
    const std::string line = status == 0   ? PassedLine(Path(name))
                             : status == 2 ? NotFoundLine(Path(name))
                                           : ModifiedLine(Path(name));
    EXPECT_EQ(run.screen, Banner + line) << name;
    EXPECT_EQ(run.status, status) << name;
  }

  // GAME.EXE protected (its stamp no date), DOS/CHANGED.EXE one byte off its stamp.
  void WriteTree() {
    game_ = NoDateContent(120000, 21);
    std::string changed = game_;
    changed[60000] = static_cast<char>(changed[60000] ^ 1);
    Sh("mkdir -p tree/DOS");
    ASSERT_TRUE(WriteFile(Path("tree/GAME.EXE"), game_));
    ASSERT_TRUE(WriteFile(Path("tree/DOS/CHANGED.EXE"), changed));
  }

  // Stamps a member of an ARJ archive as a DOS host stores it, the header's CRC-32 again right.
  void StampArj(std::string& archive, const std::string& name) {
    const std::size_t header = ArjHeaderOf(archive, name);
    ASSERT_NE(header, std::string::npos) << name;
    const std::size_t size = Byte(archive, header + containers::ArjBasicSizeAt) |
                             Byte(archive, header + containers::ArjBasicSizeAt + 1) << 8;
    const std::size_t basic = header + containers::ArjHeaderStart;
    archive[basic + containers::ArjHostOs] = containers::ArjHostDos;
    PutLe32(archive, basic + containers::ArjStamp, RegisterOf(game_));
    // CRC-32 is the complement of the register.
    PutLe32(archive, basic + size, ~RegisterOf(archive.substr(basic, size)));
  }

  // Stamps a member of a level 0 LHA archive, its header's sum again right.
  void StampLha(std::string& archive, const std::string& name) {
    StampLhaHeader(archive, LhaHeaderOf(archive, name), RegisterOf(game_));
  }

  // Stamps the member of the level 0 or 1 LHA header at `header`, its sum again right.
  static void StampLhaHeader(std::string& archive, std::size_t header, std::uint32_t stamp) {
    ASSERT_NE(header, std::string::npos);
    PutLe32(archive, header + containers::LhaStamp, stamp);
    unsigned sum = 0;
    const std::size_t end =
        Byte(archive, header + containers::LhaBaseSize) + containers::LhaSizeAndChecksum;
    for (std::size_t k = containers::LhaSizeAndChecksum; k < end; ++k) {
      sum += static_cast<unsigned>(Byte(archive, header + k));
    }
    archive[header + containers::LhaBaseChecksum] = static_cast<char>(sum);
  }

  std::string game_;
};

TEST_F(ArjLha, ArjMembersPassWithTheirStampAsStored) {
  WriteTree();
  for (const char* method : {"0", "1", "4"}) {
    SCOPED_TRACE(method);
    const std::string name = std::string("m") + method + ".arj";
    Sh(std::string("cd tree && arj a -y -r -m") + method + " ../" + name + " GAME.EXE DOS");
    std::string archive = ReadAll(Path(name));
    StampArj(archive, "GAME.EXE");
    StampArj(archive, "DOS/CHANGED.EXE");
    ASSERT_TRUE(WriteFile(Path(name), archive));
    Sh("arj t -y " + name);
    ExpectOutcome(name + "/GAME.EXE", 0);
    ExpectOutcome(name + "/game.exe", 0);
    ExpectOutcome(name + "/dos/CHANGED.EXE", 3);
    ExpectOutcome(name + "/DOS/NONE.EXE", 2);
  }
}

TEST_F(ArjLha, LhaMembersPassWithTheirStampAsStored) {
  WriteTree();
  for (const char* method : {"o5", "o7", "z"}) {
    SCOPED_TRACE(method);
    const std::string name = std::string("l") + method + ".lzh";
    Sh(std::string("cd tree && jlha a0") + method + " ../" + name + " GAME.EXE DOS");
    std::string archive = ReadAll(Path(name));
    StampLha(archive, "GAME.EXE");
    StampLha(archive, "DOS\\CHANGED.EXE");
    ASSERT_TRUE(WriteFile(Path(name), archive));
    Sh("lhasa t " + name);
    ExpectOutcome(name + "/GAME.EXE", 0);
    ExpectOutcome(name + "/Dos/Changed.exe", 3);
    ExpectOutcome(name + "/DOS/NONE.EXE", 2);
  }
}

// Archivers on Unix keep a file's time as seconds since 1970 (LHA's level 2 headers, ARJ with
// host OS Unix): a protected host file archived as it is passes inside the archive, its time
// read as the host file's is.
TEST_F(ArjLha, UnixTimesOfProtectedFilesPassUnpatched) {
  Sh("mkdir -p tree/DOS");
  ASSERT_TRUE(WriteProtected(Path("tree/GAME.EXE"), ProtectableContent(70000, 31)));
  ASSERT_TRUE(WriteProtected(Path("tree/DOS/TOOL.EXE"), ProtectableContent(3000, 32)));
  Sh("cd tree && jlha a2o6 ../unix.lzh GAME.EXE DOS");
  Sh("cd tree && arj a -y -r -m2 ../unix.arj GAME.EXE DOS");
  for (const std::string name : {"unix.lzh", "unix.arj"}) {
    SCOPED_TRACE(name);
    ExpectOutcome(name + "/GAME.EXE", 0);
    ExpectOutcome(name + "/dos/tool.exe", 0);
  }
}

// An archive stored whole inside another is the other's member, whichever format is tried
// first: a ZIP as the last member of an LHA archive (its end record near the end), an ARJ
// stored in a ZIP (its main header in the first 64 KiB).
TEST_F(ArjLha, ArchivesStoredInArchivesAreMembers) {
  WriteTree();
  MakeZip(dir_, "tree/GAMES.ZIP",
          ZipMember(dir_, "GAME.EXE", "game", game_, RegisterOf(game_), Stored));
  Sh("cd tree && jlha a0z ../outer.lzh GAMES.ZIP");
  Sh("cd tree && arj a -y -m0 ../inner.arj GAME.EXE");
  std::string arj = ReadAll(Path("inner.arj"));
  StampArj(arj, "GAME.EXE");
  ASSERT_TRUE(WriteFile(Path("inner.arj"), arj));
  Sh("zip -q -0 outer.zip inner.arj");
  ExpectOutcome("outer.lzh/GAMES.ZIP/GAME.EXE", 0);
  ExpectOutcome("outer.zip/inner.arj/GAME.EXE", 0);
}

TEST_F(ArjLha, SelfExtractingArchivesAreEntered) {
  WriteTree();
  Sh("cd tree && jlha a0o5 ../games.lzh GAME.EXE");
  Sh("cd tree && arj a -y -m1 ../games.arj GAME.EXE");
  for (const std::string name : {"games.lzh", "games.arj"}) {
    std::string archive = ReadAll(Path(name));
    if (name == "games.lzh") {
      StampLha(archive, "GAME.EXE");
    } else {
      StampArj(archive, "GAME.EXE");
    }
    ASSERT_TRUE(
        WriteFile(Path("sfx-" + name + ".exe"), "MZ" + std::string(6000, '\x90') + archive));
    ExpectOutcome("sfx-" + name + ".exe/GAME.EXE", 0);
  }
}

// Archives of lhasa's test suite, from archivers no tool here is (tests/fixtures/lhasa says
// which), each member's stamp set to the register of what lhasa (or 7-Zip, where the installed
// lhasa does not list the archive) extracts of it, as a DOS archiver stores a protected file.
TEST_F(ArjLha, ArchivesOfOtherArchiversPassAsTheirToolsExtractThem) {
  const struct {
    const char* archive;
    const char* stored;  // the name in its header
    const char* member;
    const char* tool;
  } cases[] = {
      {"larc333/initial.lzs", "initial.bin", "initial.bin", "lhasa"},
      {"morphos_lha_2717/h0_metadata.lzh", "metadata.txt", "metadata.txt", "lhasa"},
      {"morphos_lha_2717/h1_metadata.lzh", "metadata.txt", "metadata.txt", "lhasa"},
      {"lh2_222/easubdir.lzh", "subdir\\subdir2\\hello.txt", "subdir/subdir2/hello.txt", "lhasa"},
      {"explzh_723/declha_sfx_unicode.exe", "gpl-2", "gpl-2", "7z"},
  };
  for (const auto& test : cases) {
    SCOPED_TRACE(test.archive);
    const std::string fixture = std::string(ZOZIRI_LHASA_FIXTURES) + "/" + test.archive;
    const bool lhasa = std::string(test.tool) == "lhasa";
    const std::string extract = lhasa ? "lhasa pq" : "7z x -so";
    // In a shell of its own: RunIn sends the command's own output away.
    Sh("sh -c \"" + extract + " '" + fixture + "' '" + test.member + "' > extracted\"");
    std::string archive = ReadAll(fixture);
    StampLhaHeader(archive, LhaHeaderNamed(archive, test.stored),
                   RegisterOf(ReadAll(Path("extracted"))));
    const std::string name = std::string("x") + (lhasa ? ".lzh" : ".exe");
    ASSERT_TRUE(WriteFile(Path(name), archive));
    Sh(lhasa ? "lhasa t " + name : "7z t " + name);
    ExpectOutcome(name + "/" + test.member, 0);
  }
  // Level 2 headers keep seconds since 1970, these of no protected file: read, and modified.
  for (const char* path : {"lha_osk_201/h2_lh5.lzh/gpl-2", "lharc_atari_313a/h2_lz5.lzh/GPL2"}) {
    const std::string text = path;
    const std::size_t slash = text.rfind('/');
    ASSERT_TRUE(WriteFile(
        Path("h2.lzh"), ReadAll(std::string(ZOZIRI_LHASA_FIXTURES) + "/" + text.substr(0, slash))));
    ExpectOutcome("h2.lzh" + text.substr(slash), 3);
  }
}

}  // namespace
}  // namespace zoziri_test

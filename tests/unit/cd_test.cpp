// CD images, read by the ISO 9660 kind and the raw sector layer directly: discs by genisoimage,
// whose record fields pycdlib reads independently (tests/support/make_cd.py dates and list);
// High Sierra and a file of two extents by make_cd.py (the second confirmed by 7z); hostile
// records patched into a real disc; and cue sheets over raw sectors by make_cd.py, whose
// MODE1 output bchunk turns back into the same disc.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "platform/containers/core/format.h"
#include "platform/dos_codes.h"
#include "platform/dos_stamp.h"
#include "tests/support/fat_images.h"

namespace platform::containers {}

namespace {

namespace cd = platform::containers;
using zoziri_test::ReadBytes;
using zoziri_test::Shell;
using zoziri_test::WriteBytes;

const std::string MakeCd = std::string("/usr/bin/python3 ") + ZOZIRI_MAKE_CD;

class CdTest : public testing::Test {
 protected:
  void TearDown() override { Shell("rm -rf '" + dir_ + "'"); }
  std::string Path(const std::string& name) const { return dir_ + "/" + name; }
  bool Run(const std::string& command) const {
    return Shell("cd '" + dir_ + "' && " + command + " >/dev/null 2>&1");
  }
  std::string Output(const std::string& command) const {
    return Shell("cd '" + dir_ + "' && " + command + " >out.txt 2>/dev/null")
               ? ReadBytes(Path("out.txt"))
               : "failed: " + command;
  }
  // t/ with FILE.TXT, DIR/INNER.TXT and ZED.TXT.
  void MakeTree() const {
    ASSERT_TRUE(Run("mkdir -p t/DIR"));
    ASSERT_TRUE(WriteBytes(Path("t/FILE.TXT"), zoziri_test::NoiseBytes(5000, 1)));
    ASSERT_TRUE(WriteBytes(Path("t/DIR/INNER.TXT"), "inner file\r\n"));
    ASSERT_TRUE(WriteBytes(Path("t/ZED.TXT"), zoziri_test::NoiseBytes(9000, 2)));
  }

  std::string dir_ = zoziri_test::MakeTempFolder();
};

// A disc in memory, mounted by the kind.
struct Disc {
  std::string bytes;
  cd::MemoryState memory;
  cd::Owned state = cd::NoState();
  int error = 0;
  bool found = false;

  explicit Disc(std::string image) : bytes(std::move(image)) {
    memory = {reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size()};
    error = cd::IsoKind.mount(cd::MemorySource(memory), state, found);
  }
  cd::Entry Root() const { return cd::IsoKind.root(state.get()); }
  int List(const cd::Entry& folder, std::vector<cd::Entry>& entries) const {
    const auto collect = [](void* context, const cd::Entry& entry) {
      static_cast<std::vector<cd::Entry>*>(context)->push_back(entry);
      return true;
    };
    return cd::IsoKind.list(state.get(), folder, collect, &entries);
  }
  int Find(const cd::Entry& folder, std::string_view name, cd::Entry& entry) const {
    return cd::IsoKind.find(state.get(), folder, name, entry);
  }
  // The file's content, or "error N".
  std::string Read(const cd::Entry& file) const {
    cd::Content content;
    if (const int failed = cd::IsoKind.open(state.get(), file, content)) {
      return "error " + std::to_string(failed);
    }
    std::string text(content.size, '\0');
    if (const int failed = cd::ReadExact(content.stored, 0, text.data(), text.size())) {
      return "error " + std::to_string(failed);
    }
    return text;
  }
  // Every path, a folder's entries before its folders', as make_cd.py list prints them.
  std::string Listing(const cd::Entry& folder, const std::string& prefix = "") const {
    std::vector<cd::Entry> entries;
    if (const int failed = List(folder, entries)) return "error " + std::to_string(failed);
    std::string text;
    for (const auto& entry : entries)
      text += prefix + entry.name + (entry.folder ? "/" : "") + "\n";
    for (const auto& entry : entries) {
      if (entry.folder) text += Listing(entry, prefix + entry.name + "/");
    }
    return text;
  }
};

// The record's local fields, packed as DOS packs them, with the time zone byte ignored; a date
// DOS cannot hold never matches. The fields are pycdlib's reading of each record.
TEST_F(CdTest, RecordDatesPackAsTheirLocalFields) {
  ASSERT_TRUE(Run("mkdir -p t"));
  const char* dates[] = {"1979-12-31 23:59:59", "1980-01-01 00:00:00", "1995-07-04 13:37:59",
                         "2024-02-29 23:59:58", "2107-12-31 23:59:59", "2108-01-01 00:00:00"};
  for (std::size_t k = 0; k < std::size(dates); ++k) {
    const std::string name = "t/F" + std::to_string(k) + ".DAT";
    ASSERT_TRUE(WriteBytes(Path(name), "file " + std::to_string(k)));
    ASSERT_TRUE(Run(std::string("TZ=EST5 touch -d '") + dates[k] + "' " + name));
  }
  for (const char* options : {"", "-J", "-R"}) {
    SCOPED_TRACE(options);
    ASSERT_TRUE(Run(std::string("TZ=EST5 genisoimage -quiet ") + options + " -o disc.iso t"));
    const Disc disc(ReadBytes(Path("disc.iso")));
    ASSERT_TRUE(disc.found);
    std::istringstream fields(Output(MakeCd + " dates disc.iso"));
    std::string name;
    int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0, offset = 0;
    int seen = 0;
    while (fields >> name >> year >> month >> day >> hour >> minute >> second >> offset) {
      SCOPED_TRACE(name);
      ++seen;
      // EST5 is -20 quarters of an hour (genisoimage gets 2108's wrong): never 0, never used.
      EXPECT_NE(offset, 0);
      cd::Entry entry;
      ASSERT_EQ(disc.Find(disc.Root(), name, entry), 0);
      const bool dos_date = year >= 80 && year <= 207;
      EXPECT_EQ(entry.form, dos_date ? cd::StampForm::Dos : cd::StampForm::None);
      if (dos_date) {
        EXPECT_EQ(entry.stamp,
                  platform::PackDosDateTime(1900 + year, month, day, hour, minute, second));
      }
    }
    EXPECT_EQ(seen, static_cast<int>(std::size(dates)));
  }
}

// Names as pycdlib gives them: the ISO names less ";1", Joliet's when the disc has both trees,
// Rock Ridge's when it has only those.
TEST_F(CdTest, NamesFromJolietOrRockRidge) {
  ASSERT_TRUE(
      Run("mkdir -p 't/Sub Folder' && echo one >'t/a long name.text' && "
          "echo two >'t/Sub Folder/MixedCase.Readme' && echo three >t/PLAIN.TXT"));
  const struct {
    const char* options;
    const char* names;
  } cases[] = {{"", "iso"}, {"-J", "joliet"}, {"-R", "rr"}, {"-J -R", "joliet"}};
  for (const auto& each : cases) {
    SCOPED_TRACE(each.options);
    ASSERT_TRUE(Run(std::string("genisoimage -quiet ") + each.options + " -o disc.iso t"));
    const Disc disc(ReadBytes(Path("disc.iso")));
    ASSERT_TRUE(disc.found);
    EXPECT_EQ(disc.Listing(disc.Root()), Output(MakeCd + " list disc.iso " + each.names));
  }
}

// Folders deeper than ISO 9660's eight levels: kept in place (-D), or moved into rr_moved and
// linked back by Rock Ridge (CL, the moved one marked RE): the path is the one on the host.
TEST_F(CdTest, FoldersToAnyDepth) {
  ASSERT_TRUE(Run("mkdir -p t/A/B/C/D/E/F/G/H/I/J"));
  ASSERT_TRUE(WriteBytes(Path("t/A/B/C/D/E/F/G/H/I/J/DEEP.TXT"), "deep\n"));
  for (const char* options : {"-D", "-R"}) {
    SCOPED_TRACE(options);
    ASSERT_TRUE(Run(std::string("genisoimage -quiet ") + options + " -o disc.iso t"));
    const Disc disc(ReadBytes(Path("disc.iso")));
    ASSERT_TRUE(disc.found);
    cd::Entry at = disc.Root();
    for (const char* name : {"A", "B", "C", "D", "E", "F", "G", "H", "I", "J", "DEEP.TXT"}) {
      cd::Entry next;
      ASSERT_EQ(disc.Find(at, name, next), 0) << name;
      at = next;
    }
    EXPECT_EQ(disc.Read(at), "deep\n");
  }
}

// High Sierra keeps a record's flags a byte earlier and no time zone byte: the same disc in its
// layout reads as the disc it was made from, names, stamps and contents. No reader here takes
// High Sierra, so the source disc stands for it.
TEST_F(CdTest, HighSierraReadsAsTheDiscItWasMadeFrom) {
  MakeTree();
  ASSERT_TRUE(Run("genisoimage -quiet -o disc.iso t && " + MakeCd + " hsf disc.iso hsf.iso"));
  const Disc iso(ReadBytes(Path("disc.iso")));
  const Disc hsf(ReadBytes(Path("hsf.iso")));
  ASSERT_TRUE(iso.found);
  ASSERT_TRUE(hsf.found);
  EXPECT_EQ(hsf.Listing(hsf.Root()), iso.Listing(iso.Root()));
  for (const char* path : {"FILE.TXT", "ZED.TXT"}) {
    cd::Entry in_iso;
    cd::Entry in_hsf;
    ASSERT_EQ(iso.Find(iso.Root(), path, in_iso), 0);
    ASSERT_EQ(hsf.Find(hsf.Root(), path, in_hsf), 0);
    EXPECT_EQ(in_hsf.stamp, in_iso.stamp);
    EXPECT_EQ(hsf.Read(in_hsf), ReadBytes(Path(std::string("t/") + path)));
  }
  cd::Entry dir;
  ASSERT_EQ(hsf.Find(hsf.Root(), "dir", dir), 0);
  EXPECT_TRUE(dir.folder);
}

// A file in two extents (ISO level 3: the first record says more follows) is one file, its
// extents read in turn; 7z extracts the same bytes.
TEST_F(CdTest, AFileOfTwoExtentsIsReadWhole) {
  MakeTree();
  ASSERT_TRUE(Run("genisoimage -quiet -o disc.iso t && " + MakeCd +
                  " split disc.iso split.iso ZED.TXT && 7z x -so split.iso ZED.TXT >zed.out && "
                  "cmp zed.out t/ZED.TXT"));
  const Disc disc(ReadBytes(Path("split.iso")));
  ASSERT_TRUE(disc.found);
  EXPECT_EQ(disc.Listing(disc.Root()), "DIR/\nFILE.TXT\nZED.TXT\nDIR/INNER.TXT\n");
  cd::Entry zed;
  ASSERT_EQ(disc.Find(disc.Root(), "ZED.TXT", zed), 0);
  EXPECT_EQ(zed.size, 9000U);
  EXPECT_EQ(disc.Read(zed), ReadBytes(Path("t/ZED.TXT")));
}

// Records patched into a real disc: each fault refuses the folder that holds it, or leaves out
// the record that loops.
TEST_F(CdTest, HostileRecords) {
  MakeTree();
  ASSERT_TRUE(Run("genisoimage -quiet -o disc.iso t"));
  const std::string image = ReadBytes(Path("disc.iso"));
  const std::size_t file = image.find("FILE.TXT;1") - 33;
  const std::size_t dir = image.find(std::string("\x03"
                                                 "DIR",
                                                 4)) -
                          32;
  const std::string root_extent = image.substr(16 * 2048 + 156 + 2, 8);
  const struct {
    const char* fault;
    std::size_t at;
    std::string bytes;
    const char* root_listing;
  } cases[] = {
      {"a record shorter than its fixed part", file, std::string(1, '\x14'), "error 154"},
      {"a name longer than its record", file + 32, std::string(1, '\x60'), "error 154"},
      {"a last record saying more follows", image.find("ZED.TXT;1") - 33 + 25,
       std::string(1, '\x80'), "error 154"},
      {"a folder that is the root", dir + 2, root_extent, "FILE.TXT\nZED.TXT\n"},
      {"a folder of 4 GiB", dir + 10, std::string(8, '\xFF'), "DIR/\nFILE.TXT\nZED.TXT\nerror 154"},
      {"an interleaved file", file + 26, std::string("\x01\x01", 2),
       "DIR/\nFILE.TXT\nZED.TXT\nDIR/INNER.TXT\n"},
  };
  for (const auto& each : cases) {
    SCOPED_TRACE(each.fault);
    std::string patched = image;
    patched.replace(each.at, each.bytes.size(), each.bytes);
    const Disc disc(patched);
    ASSERT_EQ(disc.error, 0);
    ASSERT_TRUE(disc.found);
    EXPECT_EQ(disc.Listing(disc.Root()), each.root_listing);
    cd::Entry entry;
    if (disc.Find(disc.Root(), "FILE.TXT", entry) == 0) {
      // Read whole, but for an interleaved one, which cannot be decoded.
      EXPECT_EQ(disc.Read(entry),
                each.at == file + 26 ? "error 5" : zoziri_test::NoiseBytes(5000, 1));
    }
  }
}

// A record whose length takes it past the end of its sector: the last record of a full first
// sector of the root, lengthened by what is left of the sector and two bytes more.
TEST_F(CdTest, ARecordRunningPastItsSectorRefusesTheFolder) {
  ASSERT_TRUE(
      Run("mkdir -p t && for k in $(seq 10 70); do echo $k >t/F$k.TXT; done && "
          "genisoimage -quiet -o disc.iso t"));
  std::string image = ReadBytes(Path("disc.iso"));
  const auto root = static_cast<std::size_t>(
      cd::Le32(reinterpret_cast<const unsigned char*>(image.data()) + 16 * 2048 + 158));
  const std::size_t start = root * 2048;
  std::size_t last = start;
  for (std::size_t at = start; at < start + 2048 && image[at] != 0;
       at += static_cast<unsigned char>(image[at])) {
    last = at;
  }
  const std::size_t end = last + static_cast<unsigned char>(image[last]);
  ASSERT_LT(start + 2048 - end, 60U);  // the sector is full
  image[last] = static_cast<char>(static_cast<unsigned char>(image[last]) + start + 2048 - end + 2);
  const Disc disc(image);
  ASSERT_TRUE(disc.found);
  EXPECT_EQ(disc.Listing(disc.Root()), "error 154");
  cd::Entry entry;
  EXPECT_EQ(disc.Find(disc.Root(), "NOPE.TXT", entry), platform::DataError);
}

// The files a cue sheet names, from memory.
struct Files {
  std::map<std::string, std::string> bytes;
  std::vector<cd::MemoryState> held{16};
  std::size_t opened = 0;
};

int OpenFile(void* context, std::string_view name, cd::Owned& state, cd::Source& file) {
  auto& files = *static_cast<Files*>(context);
  const auto found = files.bytes.find(std::string(name));
  if (found == files.bytes.end() || files.opened == files.held.size())
    return platform::FileNotFound;
  state = cd::NoState();
  cd::MemoryState& memory = files.held[files.opened++];
  memory = {reinterpret_cast<const unsigned char*>(found->second.data()), found->second.size()};
  file = cd::MemorySource(memory);
  return 0;
}

// The bytes the layer presents of `image`, with `files` beside it; "not found" when it takes
// none.
std::string Presented(const std::string& image, Files& files) {
  cd::MemoryState memory{reinterpret_cast<const unsigned char*>(image.data()), image.size()};
  cd::LayerContext context;
  context.related = {OpenFile, &files};
  cd::Owned state = cd::NoState();
  cd::Source inner;
  bool found = false;
  if (const int error =
          cd::RawSectorsLayer.open(cd::MemorySource(memory), context, state, inner, found)) {
    return "error " + std::to_string(error);
  }
  if (!found) return "not found";
  std::string bytes(inner.size, '\0');
  // In pieces that cross sectors, as the checker's 65535-byte blocks do.
  for (std::size_t at = 0; at < bytes.size(); at += 65535) {
    const std::size_t piece = std::min<std::size_t>(65535, bytes.size() - at);
    if (const int error = cd::ReadExact(inner, at, bytes.data() + at, piece)) {
      return "error " + std::to_string(error);
    }
  }
  return bytes;
}

TEST_F(CdTest, BareSectorsByTheirSyncAndMode) {
  MakeTree();
  ASSERT_TRUE(Run("genisoimage -quiet -o disc.iso t && for m in mode1 mode2 mode2_2336; do " +
                  MakeCd + " raw $m disc.iso $m.bin; done"));
  const std::string iso = ReadBytes(Path("disc.iso"));
  Files none;
  for (const char* mode : {"mode1", "mode2", "mode2_2336"}) {
    SCOPED_TRACE(mode);
    EXPECT_TRUE(Presented(ReadBytes(Path(std::string(mode) + ".bin")), none) == iso);
  }
  // A first sector of mode 0, or of MODE2 form 2 (its submode's bit 5), is no data track.
  for (const std::size_t at : {std::size_t{15}, std::size_t{18}}) {
    std::string bin = ReadBytes(Path(at == 15 ? "mode1.bin" : "mode2.bin"));
    bin[at] = at == 15 ? '\0' : '\x28';
    EXPECT_EQ(Presented(bin, none), "not found") << at;
  }
}

// The first data track of a sheet, where it starts in its file: after the audio before it in
// the same file, at the start of a file of its own; audio and CD-i alone give nothing.
TEST_F(CdTest, CueSheetsGiveTheirFirstDataTrack) {
  MakeTree();
  ASSERT_TRUE(Run("genisoimage -quiet -o disc.iso t && " + MakeCd +
                  " raw mode1 disc.iso data.bin && " + MakeCd +
                  " raw mode2_2336 disc.iso short.bin && printf 'FILE \"data.bin\" BINARY\\n  "
                  "TRACK 01 MODE1/2352\\n    INDEX 01 00:00:00\\n' >data.cue && "
                  "bchunk data.bin data.cue back && cmp back01.iso disc.iso"));
  const std::string iso = ReadBytes(Path("disc.iso"));
  const std::string data = ReadBytes(Path("data.bin"));
  const std::string audio = zoziri_test::NoiseBytes(300 * 2352, 4);
  Files files;
  files.bytes = {{"data.bin", data},          {"audio.bin", audio},
                 {"mixed.bin", audio + data}, {"data_then_audio.bin", data + audio},
                 {"disc.iso", iso},           {"short.bin", ReadBytes(Path("short.bin"))}};
  const std::size_t sectors = iso.size() / 2048;
  const auto two = [](std::size_t value) {
    return (value < 10 ? "0" : "") + std::to_string(value);
  };
  const std::string data_end =
      two(sectors / 75 / 60) + ":" + two(sectors / 75 % 60) + ":" + two(sectors % 75);
  const struct {
    std::string sheet;
    bool takes;
  } cases[] = {
      {"FILE \"data.bin\" BINARY\n TRACK 01 MODE1/2352\n  INDEX 01 00:00:00\n", true},
      {"\xEF\xBB\xBFREM made by hand\r\nfile data.bin binary\r\n track 1 mode1/2352\r\n"
       "  index 1 00:00:00\r\n",
       true},
      {"FILE \"mixed.bin\" BINARY\n TRACK 01 AUDIO\n  INDEX 01 00:00:00\n TRACK 02 MODE1/2352\n"
       "  INDEX 00 00:02:00\n  INDEX 01 00:04:00\n",
       true},
      {"FILE \"data_then_audio.bin\" BINARY\n TRACK 01 MODE1/2352\n  INDEX 01 00:00:00\n"
       " TRACK 02 AUDIO\n  INDEX 01 " +
           data_end + "\n",
       true},
      {"FILE \"audio.bin\" BINARY\n TRACK 01 AUDIO\n  INDEX 01 00:00:00\n"
       "FILE \"data.bin\" BINARY\n TRACK 02 MODE1/2352\n  INDEX 01 00:00:00\n",
       true},
      {"FILE \"disc.iso\" BINARY\n TRACK 01 MODE1/2048\n  INDEX 01 00:00:00\n", true},
      {"FILE \"short.bin\" BINARY\n TRACK 01 MODE2/2336\n  INDEX 01 00:00:00\n", true},
      {"FILE \"audio.bin\" BINARY\n TRACK 01 AUDIO\n  INDEX 01 00:00:00\n", false},
      {"FILE \"data.bin\" BINARY\n TRACK 01 CDI/2352\n  INDEX 01 00:00:00\n", false},
      {"FILE \"data.bin\" BINARY\n TRACK 01 MODE1/2352\n  INDEX 01 00:00:00\n  FROB\n", false},
      {"FILE \"data.bin\" BINARY\n TRACK 01 MODE1/2352\n", false},
  };
  for (const auto& each : cases) {
    SCOPED_TRACE(each.sheet);
    files.opened = 0;
    const std::string presented = Presented(each.sheet, files);
    if (each.takes) {
      EXPECT_TRUE(presented == iso) << presented.substr(0, 40);
    } else {
      EXPECT_EQ(presented, "not found");
    }
  }
}

}  // namespace

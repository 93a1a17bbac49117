// What every registered format must do, one test a behaviour and one row a format: each row
// makes its container with the tools of the field, holding the same three files and a folder
// (where the format has folders), and says how the field's own lister lists it. A new format
// adds a row here.
#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "platform/containers/core/format.h"
#include "platform/containers/core/walk.h"
#include "platform/platform.h"
#include "tests/support/fat_images.h"

namespace {

namespace containers = platform::containers;
using zoziri_test::Shell;

struct FormatCase {
  const char* name;
  // Shell commands that turn the files a.txt, b.txt and c.txt of the current folder into the
  // container `box` holding FILE.TXT, DIR/INNER.TXT and ZED.TXT, in that order.
  const char* make;
  // Prints the listing of `box` as the field's own tool gives it, one path a line, a folder
  // with a trailing '/', mtools' "::/" taken off.
  const char* list;
  bool depth_first;  // the lister descends into a folder where it lists it (unzip), else after
  // Where INNER.TXT is: "DIR/INNER.TXT", or "INNER.TXT" in a container that has no folders
  // (an ARC), whose row puts it at the root.
  const char* inner = "DIR/INNER.TXT";
};

constexpr const char* CdTool = "/usr/bin/python3 " ZOZIRI_MAKE_CD;

constexpr const char* MakeFloppy =
    "mkfs.fat -C vol.img 1440 && mcopy -i vol.img a.txt ::FILE.TXT && mmd -i vol.img ::DIR && "
    "mcopy -i vol.img b.txt ::DIR/INNER.TXT && mcopy -i vol.img c.txt ::ZED.TXT";
// The same floppy in 32 KiB clusters: a layer that keeps the compressed cluster or grain it
// unpacked last (64 KiB) reads ZED.TXT from another one than the folder that the lookup read.
constexpr const char* MakeWideFloppy =
    "mkfs.fat -C -s 64 vol.img 1440 && mcopy -i vol.img a.txt ::FILE.TXT && mmd -i vol.img ::DIR "
    "&& mcopy -i vol.img b.txt ::DIR/INNER.TXT && mcopy -i vol.img c.txt ::ZED.TXT";
constexpr const char* ListFloppy = "mdir -/ -b -i vol.img :: | sed 's|^::/||'";
// The floppy filled to its last cluster, a ZIP the last file (unzip finds it in the image): a
// container inside another one's bytes is one of its members, and the image stays an image.
constexpr const char* FillWithZip =
    "mkdir -p z && printf 'last file\\n' > z/LAST.TXT && (cd z && zip -q ../last.zip LAST.TXT) && "
    "free=$(mdir -i vol.img :: | sed -n 's/ bytes free$//p' | tr -d ' ') && "
    "head -c $((free - ($(stat -c %s last.zip) + 511) / 512 * 512)) /dev/zero > FILLER && "
    "mcopy -i vol.img FILLER ::FILLER && mcopy -i vol.img last.zip ::LAST.ZIP && "
    "mdir -i vol.img :: | grep -q ' 0 bytes free$'";

// The same three files as a disc by genisoimage; CDTOOL is tests/support/make_cd.py, whose
// raw sectors bchunk turns back into the disc, and whose listing is pycdlib's.
#define CD_TREE \
  "mkdir -p t/DIR && cp a.txt t/FILE.TXT && cp b.txt t/DIR/INNER.TXT && cp c.txt t/ZED.TXT && "
#define BCHUNK_BACK(mode)                          \
  "printf 'FILE \"box\" BINARY\\n  TRACK 01 " mode \
  "\\n    INDEX 01 00:00:00\\n' >box.cue && "      \
  "bchunk box box.cue back >/dev/null && CDTOOL list back01.iso iso"

void PrintTo(const FormatCase& format, std::ostream* out) { *out << format.name; }

const FormatCase Formats[] = {
    {"FAT", "{ MAKE; } && cp vol.img box", ListFloppy, false},
    {"VHD", "{ MAKE; } && qemu-img convert -f raw -O vpc -o subformat=fixed vol.img box",
     ListFloppy, false},
    // The volume read from the file's start, its footer after it: a ZIP ending in the volume.
    {"VHDZipLast",
     "{ MAKE; } && { FILL; } && qemu-img convert -f raw -O vpc -o subformat=fixed vol.img box && "
     "{ unzip -tq box || [ $? -eq 1 ]; }",
     ListFloppy, false},
    {"VHDDynamic", "{ MAKE; } && qemu-img convert -f raw -O vpc -o subformat=dynamic vol.img box",
     ListFloppy, false},
    {"VDI", "{ MAKE; } && qemu-img convert -f raw -O vdi vol.img box", ListFloppy, false},
    {"Qcow2", "{ MAKE; } && qemu-img convert -f raw -O qcow2 vol.img box", ListFloppy, false},
    {"Qcow2Deflated", "{ WIDE; } && qemu-img convert -f raw -O qcow2 -c vol.img box", ListFloppy,
     false},
    {"VmdkSparse", "{ MAKE; } && qemu-img convert -f raw -O vmdk vol.img box", ListFloppy, false},
    {"VmdkStream",
     "{ WIDE; } && qemu-img convert -f raw -O vmdk -o subformat=streamOptimized vol.img box",
     ListFloppy, false},
    {"VHDX", "{ MAKE; } && qemu-img convert -f raw -O vhdx vol.img box", ListFloppy, false},
    {"VHDXFixed", "{ MAKE; } && qemu-img convert -f raw -O vhdx -o subformat=fixed vol.img box",
     ListFloppy, false},
    {"IMD", "{ MAKE; } && dsktrans -itype raw -otype imd -format pcw1440 vol.img box", ListFloppy,
     false},
    {"TD0", "{ MAKE; } && dsktrans -itype raw -otype tele -format pcw1440 vol.img box", ListFloppy,
     false},
    {"CHD", "{ MAKE; } && chdman createhd -i vol.img -o box", ListFloppy, false},
    {"ChdPlain", "{ MAKE; } && chdman createhd -c none -i vol.img -o box", ListFloppy, false},
    {"MBR",
     "truncate -s 4M box && echo 'start=2048, type=6' | sfdisk -q box && "
     "mkfs.fat --offset 2048 box 1024 && mcopy -i box@@1048576 a.txt ::FILE.TXT && "
     "mmd -i box@@1048576 ::DIR && mcopy -i box@@1048576 b.txt ::DIR/INNER.TXT && "
     "mcopy -i box@@1048576 c.txt ::ZED.TXT",
     "mdir -/ -b -i box@@1048576 :: | sed 's|^::/||'", false},
    {"ZIP",
     "mkdir -p t/DIR && cp a.txt t/FILE.TXT && cp b.txt t/DIR/INNER.TXT && cp c.txt t/ZED.TXT && "
     "(cd t && zip -q ../box.zip FILE.TXT DIR DIR/INNER.TXT ZED.TXT) && mv box.zip box",
     "unzip -Z1 box", true},
    {"ARC",
     "cp a.txt FILE.TXT && cp b.txt INNER.TXT && cp c.txt ZED.TXT && "
     "arc a box.arc FILE.TXT INNER.TXT ZED.TXT && mv box.arc box",
     "arc l box | awk 'NR > 2 && !/^ *====/ && !/^Total/ { print $1 }'", false, "INNER.TXT"},
    // arj adds a folder's own entry only for a name it matched with a wildcard.
    {"ARJ",
     "mkdir -p t/DIR && cp a.txt t/FILE.TXT && cp b.txt t/DIR/INNER.TXT && cp c.txt t/ZED.TXT && "
     "(cd t && arj a -y -a1 -m1 ../box.arj FILE.TXT 'DI?' 'DIR/*' ZED.TXT) && mv box.arj box",
     "lsar box | tail -n +2", true},
    {"LHA",
     "mkdir -p t/DIR && cp a.txt t/FILE.TXT && cp b.txt t/DIR/INNER.TXT && cp c.txt t/ZED.TXT && "
     "(cd t && jlha a2 ../box.lzh FILE.TXT DIR ZED.TXT) && mv box.lzh box",
     "lsar box | tail -n +2", true},
    {"ISO", CD_TREE "genisoimage -quiet -o box t", "CDTOOL list box iso", false},
    {"Joliet", CD_TREE "genisoimage -quiet -J -o box t", "CDTOOL list box joliet", false},
    {"RockRidge", CD_TREE "genisoimage -quiet -R -o box t", "CDTOOL list box rr", false},
    // No tool here reads High Sierra: its listing is that of the disc it was made from.
    {"HighSierra", CD_TREE "genisoimage -quiet -o iso t && CDTOOL hsf iso box",
     "CDTOOL list iso iso", false},
    {"BinMode1", CD_TREE "genisoimage -quiet -o iso t && CDTOOL raw mode1 iso box",
     BCHUNK_BACK("MODE1/2352"), false},
    {"BinMode2", CD_TREE "genisoimage -quiet -o iso t && CDTOOL raw mode2 iso box",
     BCHUNK_BACK("MODE2/2352"), false},
    {"Bin2336", CD_TREE "genisoimage -quiet -o iso t && CDTOOL raw mode2_2336 iso box",
     "CDTOOL list iso iso", false},
};

bool HasFolders(const FormatCase& format) { return std::string(format.inner) == "DIR/INNER.TXT"; }

std::string Replace(std::string text, const std::string& from, const std::string& to) {
  for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at)) {
    text.replace(at, from.size(), to);
    at += to.size();
  }
  return text;
}

// Reads through to `plain`, but every read after the first `good` fails with ReadFault.
struct Faulty {
  containers::Source plain;
  int good = 0;
  int reads = 0;
};
int ReadFaulty(void* state, std::uint64_t offset, char* into, std::size_t count, std::size_t& got) {
  auto& faulty = *static_cast<Faulty*>(state);
  if (faulty.reads++ >= faulty.good) return platform::ReadFault;
  return containers::ReadAt(faulty.plain, offset, into, count, got);
}

class Conformance : public testing::TestWithParam<FormatCase> {
 protected:
  void SetUp() override {
    const std::string make = Replace(
        Replace(Replace(Replace(GetParam().make, "MAKE", MakeFloppy), "WIDE", MakeWideFloppy),
                "FILL", FillWithZip),
        "CDTOOL", CdTool);
    ASSERT_TRUE(zoziri_test::WriteBytes(Path("a.txt"), std::string(5000, 'a')));
    ASSERT_TRUE(zoziri_test::WriteBytes(Path("b.txt"), "inner file\r\n"));
    ASSERT_TRUE(zoziri_test::WriteBytes(Path("c.txt"), zoziri_test::NoiseBytes(9000, 3)));
    ASSERT_TRUE(Shell("cd '" + dir_ + "' && export MTOOLS_SKIP_CHECK=1 PATH=\"$PATH:/sbin\" && " +
                      make + " >/dev/null 2>&1"));
    bytes_ = zoziri_test::ReadBytes(Path("box"));
    memory_ = {reinterpret_cast<const unsigned char*>(bytes_.data()), bytes_.size()};
    source_ = containers::MemorySource(memory_);
  }
  void TearDown() override { Shell("rm -rf '" + dir_ + "'"); }

  std::string Path(const std::string& name) const { return dir_ + "/" + name; }

  int Mount(const containers::Source& source, containers::Mount& mount, bool& found) const {
    bool drive_taken = false;
    return containers::MountSource(source, {}, -1, mount, found, drive_taken);
  }

  containers::Mount Mounted() const {
    containers::Mount mount;
    bool found = false;
    EXPECT_EQ(Mount(source_, mount, found), 0);
    EXPECT_TRUE(found);
    return mount;
  }

  // The member at `path`, read to its end; "error N" when that fails.
  static std::string Content(const containers::Mount& mount, const std::string& path) {
    containers::MemberReader reader;
    if (const int error = containers::OpenPath(mount, containers::SplitInside(path), 0, reader)) {
      return "error " + std::to_string(error);
    }
    std::string content(reader.content.size, '\0');
    std::size_t done = 0;
    while (done < content.size()) {
      std::size_t got = 0;
      if (const int error =
              containers::ReadFrom(reader, content.data() + done, content.size() - done, got)) {
        return "error " + std::to_string(error);
      }
      if (got == 0) return "error 100";
      done += got;
    }
    return content;
  }

  std::string dir_ = zoziri_test::MakeTempFolder();
  std::string bytes_;
  containers::MemoryState memory_;
  containers::Source source_;
};

INSTANTIATE_TEST_SUITE_P(All, Conformance, testing::ValuesIn(Formats),
                         [](const auto& test) { return std::string(test.param.name); });

TEST_P(Conformance, RecognisedAndItsMembersFound) {
  const containers::Mount mount = Mounted();
  ASSERT_NE(mount, nullptr);
  EXPECT_EQ(Content(mount, "FILE.TXT"), std::string(5000, 'a'));
  EXPECT_EQ(Content(mount, Replace(GetParam().inner, "INNER", "inner")), "inner file\r\n");
  EXPECT_EQ(Content(mount, "ZED.TXT"), zoziri_test::NoiseBytes(9000, 3));
}

TEST_P(Conformance, WhatIsNotThereOrIsAFolder) {
  const containers::Mount mount = Mounted();
  ASSERT_NE(mount, nullptr);
  EXPECT_EQ(Content(mount, "NOPE.TXT"), "error 2");
  EXPECT_EQ(Content(mount, "NOPE/FILE.TXT"), "error 3");
  EXPECT_EQ(Content(mount, "DIR"), HasFolders(GetParam()) ? "error 5" : "error 2");
  EXPECT_EQ(Content(mount, "FILE.TXT/X"), "error 3");  // a file that holds no container
  containers::Entry dir;
  if (!HasFolders(GetParam())) {
    EXPECT_EQ(containers::FindIn(mount, containers::RootOf(mount), "DIR", dir),
              platform::FileNotFound);
    return;
  }
  ASSERT_EQ(containers::FindIn(mount, containers::RootOf(mount), "DIR", dir), 0);
  EXPECT_TRUE(dir.folder);
}

// Every folder listed as the field's own tool lists it, names and order.
TEST_P(Conformance, ListedInTheContainersOwnOrder) {
  const containers::Mount mount = Mounted();
  ASSERT_NE(mount, nullptr);
  struct Walk {
    const containers::Mount* mount;
    bool depth_first;
    std::string text;
    void Folder(const containers::Entry& folder, const std::string& prefix) {
      std::vector<containers::Entry> entries;
      const auto collect = [](void* context, const containers::Entry& entry) {
        static_cast<std::vector<containers::Entry>*>(context)->push_back(entry);
        return true;
      };
      ASSERT_EQ(containers::ListIn(*mount, folder, collect, &entries), 0);
      for (const auto& entry : entries) {
        text += prefix + entry.name + (entry.folder ? "/" : "") + "\n";
        if (entry.folder && depth_first) Folder(entry, prefix + entry.name + "/");
      }
      for (const auto& entry : entries) {
        if (entry.folder && !depth_first) Folder(entry, prefix + entry.name + "/");
      }
    }
  } walk{&mount, GetParam().depth_first, ""};
  walk.Folder(containers::RootOf(mount), "");
  ASSERT_TRUE(Shell("cd '" + dir_ + "' && export MTOOLS_SKIP_CHECK=1 && (" +
                    Replace(GetParam().list, "CDTOOL", CdTool) + ") > listed 2>/dev/null"));
  EXPECT_EQ(walk.text, zoziri_test::ReadBytes(Path("listed")));
}

// A read that fails while the format is being recognised is the failure of the mount, never
// "no container"; a read that fails later is the failure of that read.
TEST_P(Conformance, ReadFaultsAreKeptApartFromNoContainer) {
  Faulty faulty{source_, 0};
  const containers::Source failing{ReadFaulty, &faulty, source_.size};
  containers::Mount mount;
  bool found = false;
  EXPECT_EQ(Mount(failing, mount, found), platform::ReadFault);

  // As many good reads as the mount and the lookup need, and no more.
  Faulty counting{source_, 1 << 30};
  const containers::Source counted{ReadFaulty, &counting, source_.size};
  ASSERT_EQ(Mount(counted, mount, found), 0);
  containers::MemberReader reader;
  ASSERT_EQ(containers::OpenPath(mount, containers::SplitInside("ZED.TXT"), 0, reader), 0);
  counting.good = counting.reads;
  char byte = 0;
  std::size_t got = 0;
  EXPECT_EQ(containers::ReadFrom(reader, &byte, 1, got), platform::ReadFault);
}

// A ZIP appended to a container, its offsets mended by zip -A or left for unzip to mend: unzip
// extracts the ZIP's member while the first container's own tools read theirs, so the file is
// no container at all. The same bytes of noise appended leave the container as it was.
class Appended : public Conformance {
 protected:
  bool Found(const std::string& name) {
    const std::string bytes = zoziri_test::ReadBytes(Path(name));
    containers::MemoryState memory{reinterpret_cast<const unsigned char*>(bytes.data()),
                                   bytes.size()};
    containers::Mount mount;
    bool found = false;
    EXPECT_EQ(Mount(containers::MemorySource(memory), mount, found), 0);
    if (found) {
      EXPECT_EQ(Content(mount, "FILE.TXT"), std::string(5000, 'a'));
    }
    return found;
  }
};

// The kinds that hold their own start: a ZIP is found from the end of the bytes.
std::vector<FormatCase> Firsts() {
  std::vector<FormatCase> firsts;
  for (const std::string name : {"FAT", "ARC", "ARJ", "LHA"}) {
    for (const FormatCase& format : Formats) {
      if (format.name == name) firsts.push_back(format);
    }
  }
  return firsts;
}

INSTANTIATE_TEST_SUITE_P(All, Appended, testing::ValuesIn(Firsts()),
                         [](const auto& test) { return std::string(test.param.name); });

TEST_P(Appended, AZipAfterTheContainerMakesTwo) {
  ASSERT_TRUE(Shell("cd '" + dir_ +
                    "' && mkdir -p e && printf 'appended\\n' > e/FILE.TXT && "
                    "(cd e && zip -q ../evil.zip FILE.TXT) && cat box evil.zip > joined && "
                    "cp joined mended && zip -qA mended && unzip -tq mended >/dev/null && "
                    "{ unzip -p joined FILE.TXT > by_unzip 2>/dev/null || [ $? -eq 1 ]; } && "
                    "unzip -p mended FILE.TXT > by_unzip_mended"));
  EXPECT_EQ(zoziri_test::ReadBytes(Path("by_unzip")), "appended\n");
  EXPECT_EQ(zoziri_test::ReadBytes(Path("by_unzip_mended")), "appended\n");
  EXPECT_FALSE(Found("joined"));
  EXPECT_FALSE(Found("mended"));

  const std::string zip = zoziri_test::ReadBytes(Path("evil.zip"));
  ASSERT_TRUE(
      zoziri_test::WriteBytes(Path("noise"), bytes_ + zoziri_test::NoiseBytes(zip.size(), 7)));
  EXPECT_TRUE(Found("noise"));
}

// No format takes noise, text or nothing for itself.
TEST(Formats, NoneTakesWhatIsNone) {
  const std::string noise = zoziri_test::NoiseBytes(1 << 16, 5);
  const std::string text(20000, 'T');
  for (const std::string* bytes : {&noise, &text}) {
    containers::MemoryState memory{reinterpret_cast<const unsigned char*>(bytes->data()),
                                   bytes->size()};
    const containers::Source source = containers::MemorySource(memory);
    for (const containers::Format& format : containers::Formats()) {
      SCOPED_TRACE(format.name);
      containers::Owned state = containers::NoState();
      bool found = true;
      if (format.kind != nullptr) {
        EXPECT_EQ(format.kind->mount(source, state, found), 0);
      } else {
        containers::LayerContext context;
        containers::Source inner;
        EXPECT_EQ(format.layer->open(source, context, state, inner, found), 0);
      }
      EXPECT_FALSE(found);
    }
  }
}

}  // namespace

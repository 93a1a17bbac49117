// The floppy image layers, ImageDisk and TeleDisk (normal and advanced compression), against
// dsktrans and floptool.
#include "tests/unit/disk_layers.h"

namespace {

using namespace zoziri_test::disk_layers;  // NOLINT(google-build-using-namespace): the suite's own

// A 1.44 MB FAT12 floppy with a file, turned by dsktrans into ImageDisk's or TeleDisk's format,
// which floptool reads back to the same raw floppy; the layer must too.
class FloppyLayers : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(Shell("mkfs.fat -C " + Quote(Path("floppy.img")) + " 1440"));
    ASSERT_TRUE(zoziri_test::WriteBytes(Path("numbers.txt"), zoziri_test::NoiseBytes(100000, 3)));
    ASSERT_TRUE(Shell("cd " + Quote(dir_) + " && mcopy -m -i floppy.img numbers.txt ::/"));
    raw_ = ReadBytes(Path("floppy.img"));
  }
  void TearDown() override { Shell("rm -rf " + Quote(dir_)); }

  // dsktrans's image of the floppy in `type`, confirmed by floptool's reading of it.
  std::string Made(const std::string& type, const std::string& floptool_format,
                   const std::string& name) {
    EXPECT_TRUE(Shell("dsktrans -itype raw -otype " + type + " -format pcw1440 " +
                      Quote(Path("floppy.img")) + " " + Quote(Path(name))));
    EXPECT_TRUE(Shell("floptool flopconvert " + floptool_format + " pc " + Quote(Path(name)) + " " +
                      Quote(Path(name + ".img"))));
    EXPECT_TRUE(ReadBytes(Path(name + ".img")) == raw_);
    return ReadBytes(Path(name));
  }

  // The TeleDisk image of the floppy made one of advanced compression by our own writer,
  // confirmed by floptool's reading of it as the raw floppy.
  std::string Advanced(const std::string& name) {
    const std::string image = zoziri_test::Td0Advanced(Made("tele", "td0", name + ".normal"));
    EXPECT_EQ(image.substr(0, 2), "td");
    EXPECT_TRUE(zoziri_test::WriteBytes(Path(name), image));
    EXPECT_TRUE(Shell("floptool flopconvert td0 pc " + Quote(Path(name)) + " " +
                      Quote(Path(name + ".img"))));
    EXPECT_TRUE(ReadBytes(Path(name + ".img")) == raw_);
    return image;
  }

  std::string Path(const std::string& name) const { return dir_ + "/" + name; }

  std::string dir_ = zoziri_test::MakeTempFolder();
  std::string raw_;
};

TEST_F(FloppyLayers, ImageDiskReadsAsTheRawFloppy) {
  const std::string image = Made("imd", "imd", "floppy.imd");
  ASSERT_LT(image.size(), raw_.size() / 2);  // the empty sectors are stored as one byte
  Opened opened;
  Open(containers::ImdLayer, dir_, image, opened);
  ASSERT_EQ(opened.error, 0);
  ASSERT_TRUE(opened.found);
  EXPECT_EQ(opened.inner.size, raw_.size());
  EXPECT_TRUE(ReadWhole(opened.inner, 4096 + 3) == raw_);
}

// The first track's first record marked unreadable: the boot sector fails as a drive's CRC
// error does, the sectors after it still read.
// TeleDisk's normal compression keeps a sector raw, as repeated 2-byte patterns or run-length
// encoded; dsktrans writes every sector one of the last two ways. Advanced compression packs
// all that in one LZHUF stream after the header.
TEST_F(FloppyLayers, TeleDiskReadsAsTheRawFloppy) {
  const std::string normal = Made("tele", "td0", "floppy.td0");
  const struct {
    const char* name;
    std::string bytes;
  } images[] = {{"normal", normal}, {"advanced", Advanced("advanced.td0")}};
  for (const auto& [name, image] : images) {
    SCOPED_TRACE(name);
    ASSERT_LT(image.size(), raw_.size() / 2);
    Opened opened;
    Open(containers::Td0Layer, dir_, image, opened);
    ASSERT_EQ(opened.error, 0);
    ASSERT_TRUE(opened.found);
    EXPECT_EQ(opened.inner.size, raw_.size());
    EXPECT_TRUE(ReadWhole(opened.inner, 4096 + 3) == raw_);
  }
  EXPECT_LT(images[1].bytes.size(), normal.size());
}

// Images that are no TeleDisk image this reads: the header's CRC broken, an advanced stream
// cut short in its first track or corrupt from its start, one that decodes to more than a
// floppy holds (a whole image followed by zeros, which but for the bound would read), and
// advanced compression of Teledisk 1.x, which was LZW.
TEST_F(FloppyLayers, TeleDiskThatIsNotWholeIsNotFound) {
  const std::string normal = Made("tele", "td0", "floppy.td0");
  const std::string advanced = Advanced("advanced.td0");
  std::string crc_broken = normal;
  crc_broken[5] ^= 1;
  std::string corrupt = advanced;
  corrupt[12 + 2] ^= 0x5A;
  std::string version_1 = normal;
  version_1[4] = 15;
  const struct {
    const char* name;
    std::string bytes;
  } cases[] = {
      {"header CRC", crc_broken},
      {"cut short", advanced.substr(0, 12 + 64)},
      {"corrupt", corrupt},
      {"more than a floppy",
       zoziri_test::Td0Advanced(normal + std::string(containers::MaxTd0Decoded, '\0'))},
      {"Teledisk 1.x", zoziri_test::Td0Advanced(version_1)},
  };
  for (const auto& [name, bytes] : cases) {
    SCOPED_TRACE(name);
    Opened opened;
    Open(containers::Td0Layer, dir_, bytes, opened);
    EXPECT_EQ(opened.error, 0);
    EXPECT_FALSE(opened.found);
  }
}

// The decoder on a stream of -lh1-'s code: all of it within the bound, none of it past; cut
// short, the bytes before the cut and never one more.
TEST(Td0Advanced, DecodesWithinItsBoundAndEndsWhereTheStreamEnds) {
  const std::string content = zoziri_test::NoiseBytes(3000, 5) + std::string(5000, 'a');
  const std::vector<unsigned char> stream = zoziri_test::EncodeLh1(content);
  const auto decode = [&](std::size_t stored, std::size_t most, std::string& decoded) {
    containers::MemoryState memory{stream.data(), stored};
    std::unique_ptr<unsigned char[]> bytes;
    std::size_t size = 0;
    bool fits = false;
    EXPECT_EQ(
        containers::DecodeTd0Advanced(containers::MemorySource(memory), most, bytes, size, fits),
        0);
    decoded.assign(reinterpret_cast<const char*>(bytes.get()), size);
    return fits;
  };
  std::string decoded;
  EXPECT_TRUE(decode(stream.size(), content.size(), decoded));
  EXPECT_TRUE(decoded == content);
  EXPECT_FALSE(decode(stream.size(), content.size() - 1, decoded));
  EXPECT_TRUE(decode(stream.size() / 2, content.size(), decoded));
  EXPECT_GT(decoded.size(), 1000U);
  EXPECT_LT(decoded.size(), content.size());
  EXPECT_TRUE(decoded == content.substr(0, decoded.size()));
  EXPECT_TRUE(decode(0, content.size(), decoded));
  EXPECT_EQ(decoded, "");
}

TEST_F(FloppyLayers, ImageDiskSectorThatWasUnreadableIsADataError) {
  std::string image = Made("imd", "imd", "floppy.imd");
  const std::size_t tracks = image.find('\x1A') + 1;
  const std::size_t first_record = tracks + 5 + static_cast<unsigned char>(image[tracks + 3]);
  ASSERT_EQ(image[first_record], '\x01');  // stored whole
  image.erase(first_record + 1, 512);
  image[first_record] = '\0';
  Opened opened;
  Open(containers::ImdLayer, dir_, image, opened);
  ASSERT_TRUE(opened.found);
  std::vector<char> sector(512);
  std::size_t got = 0;
  EXPECT_EQ(containers::ReadAt(opened.inner, 0, sector.data(), sector.size(), got),
            platform::DataError);
  EXPECT_EQ(containers::ReadAt(opened.inner, 512, sector.data(), sector.size(), got), 0);
  EXPECT_EQ(got, 512U);
  EXPECT_TRUE(std::string_view(sector.data(), 512) == std::string_view(raw_).substr(512, 512));
}

TEST_F(FloppyLayers, ImageDiskWithoutItsCommentEndIsNotFound) {
  std::string image = Made("imd", "imd", "floppy.imd");
  const struct {
    const char* name;
    std::string bytes;
  } cases[] = {
      {"no end mark", image.substr(0, image.find('\x1A'))},
      {"another magic", "IMX" + image.substr(3)},
      {"a mode past 5",
       image.substr(0, image.find('\x1A') + 1) + "\x09" + image.substr(image.find('\x1A') + 2)},
  };
  for (const auto& [name, bytes] : cases) {
    SCOPED_TRACE(name);
    Opened opened;
    Open(containers::ImdLayer, dir_, bytes, opened);
    EXPECT_EQ(opened.error, 0);
    EXPECT_FALSE(opened.found);
  }
}

}  // namespace

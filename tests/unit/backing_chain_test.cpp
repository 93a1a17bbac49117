// Images over other files: qcow2 backing files, differencing VHDs and VMDK deltas over their
// parents, found beside the image by the names it keeps, and never elsewhere; chains of 16
// files and no more; a stated backing format obeyed.
#include "tests/unit/disk_layers.h"

namespace {

using namespace zoziri_test::disk_layers;  // NOLINT(google-build-using-namespace): the suite's own

// The formats whose overlays qemu-img makes over a parent and qemu-io writes into, each with the
// bottom of its chains, made from the raw disk where it is not the raw disk itself.
struct OverlayFormat {
  const char* name;  // qemu-img's, and the files' extension
  const containers::Layer* layer;
  const char* bottom;
  const char* bottom_format;
  const char* bottom_options;  // how qemu-img converts the raw disk into `bottom`; none: it is
};

constexpr OverlayFormat OverlayFormats[] = {
    {"qcow2", &containers::Qcow2Layer, "disk.raw", "raw", nullptr},
    {"vmdk", &containers::VmdkLayer, "base.vmdk", "vmdk", "-O vmdk -o subformat=monolithicSparse"},
};

void PrintTo(const OverlayFormat& format, std::ostream* out) { *out << format.name; }

class Overlays : public DiskLayers, public testing::WithParamInterface<OverlayFormat> {};

// An overlay on the bottom that qemu-io changed one sector of, and an overlay on that one:
// unwritten clusters or grains come from the files below, opened by the names the overlays
// keep; without them beside it, an overlay is no image.
TEST_P(Overlays, ReadTheirParentsBelowWhatTheyChanged) {
  const OverlayFormat& format = GetParam();
  const std::string extension = format.name;
  if (format.bottom_options != nullptr) Convert(format.bottom_options, format.bottom);
  const std::string overlay = "overlay." + extension;
  const std::string top = "top." + extension;
  ASSERT_TRUE(Shell("cd " + Quote(dir_) + " && qemu-img create -f " + extension + " -b " +
                    format.bottom + " -F " + format.bottom_format + " " + overlay +
                    " && qemu-io -c 'write -P 0x55 1049088 512' " + overlay +
                    " && qemu-img create -f " + extension + " -b " + overlay + " -F " + extension +
                    " " + top + " && qemu-io -c 'write -P 0xAA 4096 1024' " + top));
  std::string changed = raw_;
  changed.replace(1049088, 512, std::string(512, '\x55'));
  const struct {
    std::string name;
    std::vector<std::string> asked;
    std::string expected;
  } levels[] = {
      {overlay, {format.bottom}, changed},
      {top, {overlay, format.bottom}, std::string(changed).replace(4096, 1024, 1024, '\xAA')},
  };
  for (const auto& [name, asked, expected] : levels) {
    SCOPED_TRACE(name);
    Opened opened;
    Open(*format.layer, dir_, ReadBytes(Path(name)), opened);
    ASSERT_EQ(opened.error, 0);
    ASSERT_TRUE(opened.found);
    EXPECT_EQ(opened.folder.asked, asked);
    const std::string whole = ReadWhole(opened.inner);
    EXPECT_TRUE(whole == QemuReads(name));
    EXPECT_NE(whole, raw_);
    EXPECT_EQ(whole.substr(1049088, 512), std::string(512, '\x55'));
    EXPECT_EQ(whole.substr(1049088 + 512, 4096), raw_.substr(1049088 + 512, 4096));
    EXPECT_TRUE(whole == expected);
  }
  Opened missing;
  Open(*format.layer, "/nonexistent", ReadBytes(Path(overlay)), missing);
  EXPECT_EQ(missing.error, 0);
  EXPECT_FALSE(missing.found);
}

INSTANTIATE_TEST_SUITE_P(Formats, Overlays, testing::ValuesIn(OverlayFormats),
                         [](const auto& test) { return std::string(test.param.name); });

// A qcow2 image whose backing file is itself: the chain ends, and the image is not read.
TEST_F(DiskLayers, QcowBackingChainThatComesBackIsNotFound) {
  ASSERT_TRUE(Shell("cd " + Quote(dir_) +
                    " && qemu-img create -f qcow2 -b loop-b.qcow2 -F qcow2 -u loop-a.qcow2 24M"
                    " && qemu-img create -f qcow2 -b loop-a.qcow2 -F qcow2 -u loop-b.qcow2 24M"));
  Opened opened;
  Open(containers::Qcow2Layer, dir_, ReadBytes(Path("loop-a.qcow2")), opened);
  EXPECT_EQ(opened.error, 0);
  EXPECT_FALSE(opened.found);
  EXPECT_LE(opened.folder.asked.size(), 16U);
}

// qemu-img writes no differencing VHD (nor reads one as such): the test writes one of its own
// over a dynamic parent that qemu-img made, as Virtual PC lays one out, and 7-Zip confirms it.
// Block 0 holds two sectors of its own (their bitmap bits set) among sectors of 0xEE whose bits are
// clear; the rest comes from the parent.
struct Child {
  std::string bytes;
  static constexpr std::uint64_t OwnSector = 2049;
};

std::uint32_t ByteSum(const std::string& bytes, std::size_t at, std::size_t size) {
  std::uint32_t sum = 0;
  for (std::size_t k = 0; k < size; ++k) sum += static_cast<unsigned char>(bytes[at + k]);
  return sum;
}

std::string Utf16Le(std::string_view text) {
  std::string units;
  for (const char c : text) units += std::string{c, '\0'};
  return units;
}

// `locators`: (platform code, path) pairs; `parent_id` the id the child names.
std::string DifferencingVhd(const std::string& parent, std::string_view parent_id,
                            const std::vector<std::pair<std::string, std::string>>& locators) {
  const std::string parent_footer = parent.substr(0, 512);
  const std::uint64_t size = Be64At(parent_footer, 48);
  constexpr std::uint64_t BlockSize = 2 << 20;
  const std::uint64_t entries = (size + BlockSize - 1) / BlockSize;
  const std::size_t table_at = 1536 + 512 * locators.size();
  const std::size_t block_at = table_at + (entries * 4 + 511) / 512 * 512;
  std::string image(block_at + 512 + BlockSize, '\0');
  std::string footer = parent_footer;
  PutBe32(footer, 60, 4);                      // differencing
  footer.replace(68, 16, "zoziri-child-id!");  // its own id
  PutBe32(footer, 64, 0);
  PutBe32(footer, 64, ~ByteSum(footer, 0, 512));
  image.replace(0, 512, footer);
  std::string header(1024, '\0');
  header.replace(0, 8, "cxsparse");
  PutBe64(header, 8, ~std::uint64_t{0});
  PutBe64(header, 16, table_at);
  PutBe32(header, 24, 0x00010000);
  PutBe32(header, 28, static_cast<std::uint32_t>(entries));
  PutBe32(header, 32, static_cast<std::uint32_t>(BlockSize));
  header.replace(40, 16, parent_id);
  for (std::size_t k = 0; k < locators.size(); ++k) {
    const auto& [code, path] = locators[k];
    const std::string data = code[0] == 'W' ? Utf16Le(path) : path;
    const std::size_t entry = 576 + 24 * k;
    header.replace(entry, 4, code);
    PutBe32(header, entry + 4, 512);
    PutBe32(header, entry + 8, static_cast<std::uint32_t>(data.size()));
    PutBe64(header, entry + 16, 1536 + 512 * k);
    image.replace(1536 + 512 * k, data.size(), data);
  }
  PutBe32(header, 36, ~ByteSum(header, 0, 1024));
  image.replace(512, 1024, header);
  for (std::uint64_t k = 0; k < entries; ++k) PutBe32(image, table_at + 4 * k, 0xFFFFFFFF);
  PutBe32(image, table_at, static_cast<std::uint32_t>(block_at / 512));
  image[block_at + Child::OwnSector / 8] = static_cast<char>(0xC0 >> (Child::OwnSector % 8));
  std::fill(image.begin() + static_cast<std::ptrdiff_t>(block_at + 512), image.end(), '\xEE');
  image.replace(block_at + 512 + Child::OwnSector * 512, 1024, std::string(1024, '\x55'));
  return image + footer;
}

TEST_F(DiskLayers, DifferencingVhdTakesWhatItDoesNotHoldFromItsParent) {
  const std::string parent = Convert("-O vpc -o subformat=dynamic", "parent.vhd");
  const std::string id = parent.substr(68, 16);
  const std::string image =
      DifferencingVhd(parent, id, {{"W2ku", "C:\\nowhere\\parent.vhd"}, {"W2ru", ".\\parent.vhd"}});
  ASSERT_TRUE(zoziri_test::WriteBytes(Path("child.vhd"), image));
  // 7-Zip reads differencing VHDs with their parents: the independent reader of this one.
  ASSERT_TRUE(Shell("cd " + Quote(dir_) + " && 7z x -tvhd -so child.vhd >child.7z.raw"));
  const std::string by_7z = ReadBytes(Path("child.7z.raw"));
  std::string expected = raw_;
  expected.replace(Child::OwnSector * 512, 1024, std::string(1024, '\x55'));
  Opened opened;
  Open(containers::DynamicVhdLayer, dir_, image, opened);
  ASSERT_EQ(opened.error, 0);
  ASSERT_TRUE(opened.found);
  EXPECT_EQ(opened.folder.asked.front(), "./parent.vhd");  // the relative locator first
  const std::string whole = ReadWhole(opened.inner, 4096 + 511);
  ASSERT_GE(whole.size(), raw_.size());
  EXPECT_TRUE(std::string_view(whole).substr(0, raw_.size()) == expected);
  EXPECT_TRUE(whole == by_7z);
}

// A parent that is missing leaves the child no image; one of another id is a parent that
// differs, which the child says.
TEST_F(DiskLayers, DifferencingVhdWithoutItsParentIsNotFound) {
  const std::string parent = Convert("-O vpc -o subformat=dynamic", "parent2.vhd");
  const std::string id = parent.substr(68, 16);
  const std::string child_id = "zoziri-child-id!";
  const struct {
    const char* name;
    std::string image;
    int error;
  } cases[] = {
      {"no such file", DifferencingVhd(parent, id, {{"W2ru", ".\\missing.vhd"}}), 0},
      {"another id", DifferencingVhd(parent, "0123456789abcdef", {{"W2ru", ".\\parent2.vhd"}}),
       platform::ParentDiffers},
      {"itself", DifferencingVhd(parent, child_id, {{"W2ru", ".\\self.vhd"}}), 0},
  };
  for (const auto& [name, image, error] : cases) {
    SCOPED_TRACE(name);
    ASSERT_TRUE(zoziri_test::WriteBytes(Path("self.vhd"), image));
    Opened opened;
    Open(containers::DynamicVhdLayer, dir_, image, opened);
    EXPECT_EQ(opened.error, error);
    EXPECT_FALSE(opened.found);
  }
}

// A VMDK delta disk names its parent's content id: a parent whose id is not the one the child
// names is not its parent, and the child says so. (qcow2 keeps no id of its backing file.)
TEST_F(DiskLayers, VmdkDeltaDiskOverAParentOfAnotherIdSaysItDiffers) {
  Convert("-O vmdk -o subformat=monolithicSparse", "base.vmdk");
  ASSERT_TRUE(Shell("cd " + Quote(dir_) +
                    " && qemu-img create -f vmdk -b base.vmdk -F vmdk delta.vmdk"
                    " && qemu-io -c 'write -P 0x55 1049088 512' delta.vmdk"));
  std::string image = ReadBytes(Path("delta.vmdk"));
  Opened opened;
  Open(containers::VmdkLayer, dir_, image, opened);
  ASSERT_EQ(opened.error, 0);
  ASSERT_TRUE(opened.found);
  const std::size_t parent_cid = image.find("parentCID=");
  ASSERT_NE(parent_cid, std::string::npos);
  image[parent_cid + 10] = image[parent_cid + 10] == '0' ? '1' : '0';
  Opened other;
  Open(containers::VmdkLayer, dir_, image, other);
  EXPECT_EQ(other.error, platform::ParentDiffers);
  EXPECT_FALSE(other.found);
}

TEST(ImageNames, OnlyANameWithNoFolderInItIsBesideTheImage) {
  const struct {
    std::string_view name;
    bool beside;
  } cases[] = {
      {"base.qcow2", true},
      {"./base.qcow2", true},
      {".\\parent.vhd", true},
      {"././base.vmdk", true},
      {"...", true},
      {"../base.qcow2", false},
      {"/etc/passwd", false},
      {"C:\\disk.vhd", false},
      {"c:disk.vhd", false},
      {"sub/base.qcow2", false},
      {"sub\\base.vhd", false},
      {"./../base.qcow2", false},
      {"base.qcow2/", false},
      {"..", false},
      {".", false},
      {"./", false},
      {"", false},
      {std::string_view("a\0/../b", 7), false},
      {"//server/share/x", false},
  };
  for (const auto& [name, beside] : cases) {
    SCOPED_TRACE(std::string(name));
    EXPECT_EQ(containers::NamesAFileBeside(name), beside);
  }
}

// Images in a folder of their own that name a file elsewhere: each read by qemu-img through
// that name, which the platform does not follow, for any format. The image is then unreadable,
// with that reason, rather than no image or an image over a file it must not read.
TEST_F(DiskLayers, ImagesNamingAFileOutsideTheirFolderAreRefused) {
  ASSERT_TRUE(Shell("mkdir -p " + Quote(Path("inner"))));
  const std::string secret = Path("disk.raw");
  Convert("-O vmdk -o subformat=monolithicSparse", "outer-base.vmdk");
  Convert("-O vmdk -o subformat=monolithicFlat", "outer-flat.vmdk");
  const std::string vhd_parent = Convert("-O vpc -o subformat=dynamic", "outer-parent.vhd");
  ASSERT_TRUE(Shell("cd " + Quote(Path("inner")) +
                    " && qemu-img create -f qcow2 -b ../disk.raw -F raw above.qcow2" +
                    " && qemu-img create -f qcow2 -b " + Quote(secret) + " -F raw absolute.qcow2" +
                    " && qemu-img create -f vmdk -b ../outer-base.vmdk -F vmdk above.vmdk"));
  std::string descriptor = ReadBytes(Path("outer-flat.vmdk"));
  const std::string extent = "\"outer-flat-flat.vmdk\"";
  ASSERT_NE(descriptor.find(extent), std::string::npos);
  descriptor.replace(descriptor.find(extent), extent.size(),
                     "\"" + Path("outer-flat-flat.vmdk") + "\"");
  ASSERT_TRUE(zoziri_test::WriteBytes(Path("inner/extent.vmdk"), descriptor));
  const std::string id = vhd_parent.substr(68, 16);
  ASSERT_TRUE(zoziri_test::WriteBytes(
      Path("inner/absolute.vhd"),
      DifferencingVhd(vhd_parent, id, {{"W2ku", Path("outer-parent.vhd")}})));
  ASSERT_TRUE(
      zoziri_test::WriteBytes(Path("inner/above.vhd"),
                              DifferencingVhd(vhd_parent, id, {{"W2ru", "..\\outer-parent.vhd"}})));
  for (const char* name : {"above.qcow2", "absolute.qcow2", "above.vmdk", "extent.vmdk",
                           "absolute.vhd", "above.vhd"}) {
    SCOPED_TRACE(name);
    const std::string image = Path("inner/" + std::string(name));
    // qemu-img reads it through that name; the VHDs are DifferencingVhd's, which 7-Zip
    // confirmed above (qemu-img takes no differencing VHD).
    if (std::string_view(name).find(".vhd") == std::string_view::npos) {
      EXPECT_TRUE(Shell("qemu-img compare -F raw " + Quote(image) + " " + Quote(secret)));
    }
    containers::HostMount mounted;
    bool found = true;
    bool taken = false;
    EXPECT_EQ(containers::MountHostFile(image, -1, mounted, found, taken),
              platform::NamesFileElsewhere);
    EXPECT_FALSE(found);
  }
  EXPECT_EQ(scan::ReasonFor(platform::NamesFileElsewhere, scan::Origin::Host),
            "names a file outside its own folder");
  // The same images beside what they name are read.
  containers::HostMount mounted;
  bool found = false;
  bool taken = false;
  ASSERT_TRUE(Shell("cd " + Quote(dir_) +
                    " && qemu-img create -f qcow2 -b disk.raw -F raw beside.qcow2 >/dev/null"));
  EXPECT_EQ(containers::MountHostFile(Path("beside.qcow2"), -1, mounted, found, taken), 0);
  EXPECT_TRUE(found);
}

// A chain of 16 files is read and one of 17 is not, whether its bottom is raw or qcow2, and for
// VMDK delta disks too; qemu-img reads all of them.
TEST_F(DiskLayers, ChainOfSixteenFilesIsReadAndOfSeventeenIsTooLong) {
  ASSERT_TRUE(Shell("mkdir -p " + Quote(Path("chain"))));
  const std::string folder = Path("chain");
  const auto sh = [&](const std::string& command) {
    return Shell("cd " + Quote(folder) + " && " + command + " >/dev/null");
  };
  ASSERT_TRUE(sh("cp ../disk.raw r1.raw && qemu-img create -f qcow2 q1.qcow2 24M"));
  ASSERT_TRUE(sh("qemu-img convert -f raw -O vmdk ../disk.raw v1.vmdk"));
  for (int k = 2; k <= 17; ++k) {
    const std::string n = std::to_string(k);
    const std::string below = std::to_string(k - 1);
    ASSERT_TRUE(sh("qemu-img create -f qcow2 -b " +
                   (k == 2 ? "r1.raw -F raw" : "r" + below + ".qcow2 -F qcow2") + " r" + n +
                   ".qcow2"));
    ASSERT_TRUE(sh("qemu-img create -f qcow2 -b q" + below + ".qcow2 -F qcow2 q" + n + ".qcow2"));
    ASSERT_TRUE(sh("qemu-img create -f vmdk -b v" + below + ".vmdk -F vmdk v" + n + ".vmdk"));
  }
  const struct {
    const char* name;
    const containers::Layer* layer;
    int error;
  } cases[] = {
      {"r16.qcow2", &containers::Qcow2Layer, 0},
      {"r17.qcow2", &containers::Qcow2Layer, platform::ChainTooLong},
      {"q16.qcow2", &containers::Qcow2Layer, 0},
      {"q17.qcow2", &containers::Qcow2Layer, platform::ChainTooLong},
      {"v16.vmdk", &containers::VmdkLayer, 0},
      {"v17.vmdk", &containers::VmdkLayer, platform::ChainTooLong},
  };
  for (const auto& made : cases) {
    SCOPED_TRACE(made.name);
    EXPECT_TRUE(
        Shell("qemu-img info --backing-chain " + Quote(folder + "/" + made.name) + " >/dev/null"));
    Opened opened;
    Open(*made.layer, folder, ReadBytes(folder + "/" + made.name), opened);
    EXPECT_EQ(opened.error, made.error);
    EXPECT_EQ(opened.found, made.error == 0);
    if (opened.found && made.name[0] != 'q') {
      EXPECT_TRUE(ReadWhole(opened.inner).substr(0, raw_.size()) == raw_);
    }
  }
}

// A raw backing file is read raw, whatever it holds: over a qcow2 file, the disk is that file's
// bytes, as qemu-img reads it, and no qcow2 image is looked for in them. A backing format this
// reader does not read leaves the overlay unread rather than read as something else.
TEST_F(DiskLayers, StatedBackingFormatIsObeyed) {
  Convert("-O qcow2", "inside.qcow2");
  Convert("-O vmdk", "inside.vmdk");
  ASSERT_TRUE(
      Shell("cd " + Quote(dir_) +
            " && qemu-img create -f qcow2 -b inside.qcow2 -F raw raw-over.qcow2 >/dev/null" +
            " && qemu-img create -f qcow2 -b inside.vmdk -F vmdk vmdk-over.qcow2 >/dev/null"));
  Opened opened;
  Open(containers::Qcow2Layer, dir_, ReadBytes(Path("raw-over.qcow2")), opened);
  ASSERT_EQ(opened.error, 0);
  ASSERT_TRUE(opened.found);
  const std::string whole = ReadWhole(opened.inner);
  EXPECT_TRUE(whole == QemuReads("raw-over.qcow2"));
  EXPECT_EQ(whole.substr(0, 4), "QFI\xfb");
  for (const containers::Layer* layer : AllLayers) {
    containers::LayerContext context;
    context.related = {OpenInFolder, &opened.folder};
    containers::Owned state = containers::NoState();
    containers::Source inner;
    bool found = true;
    EXPECT_EQ(layer->open(opened.inner, context, state, inner, found), 0);
    EXPECT_FALSE(found);
  }
  Opened vmdk;
  Open(containers::Qcow2Layer, dir_, ReadBytes(Path("vmdk-over.qcow2")), vmdk);
  EXPECT_EQ(vmdk.error, 0);
  EXPECT_FALSE(vmdk.found);
  EXPECT_TRUE(vmdk.folder.asked.empty());
}

}  // namespace

// Compressed images read as zoziri-scan reads the FAT volume inside: each folder listed, each
// file read front to back and then looked at as a container. Every compressed cluster is then
// decoded once, told by the reads the layer makes of its image file: a cluster decoded again
// reads its compressed bytes again.
#include <map>

#include "platform/containers/core/walk.h"
#include "tests/unit/disk_layers.h"

namespace {

using namespace zoziri_test::disk_layers;  // NOLINT(google-build-using-namespace): the suite's own

// How many times the layer read from each offset of its image file.
struct ReadsByOffset {
  containers::Source file;
  std::map<std::uint64_t, int> reads;
  bool counting = false;
};

int ReadByOffset(void* state, std::uint64_t offset, char* into, std::size_t count,
                 std::size_t& got) {
  auto& counted = *static_cast<ReadsByOffset*>(state);
  if (counted.counting) ++counted.reads[offset];
  return containers::ReadAt(counted.file, offset, into, count, got);
}

// Text of words, which deflate and zstd compress, in files of up to 1.25 MiB.
std::string Words(std::size_t size, std::uint32_t seed) {
  std::string text;
  std::uint32_t state = seed;
  while (text.size() < size) {
    state = state * 1103515245U + 12345U;
    const std::size_t length = 2 + (state >> 16) % 9;
    for (std::size_t k = 0; k < length; ++k) {
      text += static_cast<char>('a' + (state >> (k % 4 * 4)) % 26);
    }
    text += ' ';
  }
  text.resize(size);
  return text;
}

struct Walked {
  std::map<std::string, std::string> files;  // each file's path and the bytes read of it
  int failure = 0;
};

bool Collect(void* context, const containers::Entry& entry) {
  static_cast<std::vector<containers::Entry>*>(context)->push_back(entry);
  return true;
}

// The files below `folder`, in the scan's order: each read whole in the scan's 256 KiB pieces,
// then mounted to see whether it is a container.
void Walk(const containers::Mount& mount, const containers::Entry& folder, const std::string& path,
          Walked& walked) {
  std::vector<containers::Entry> entries;
  if (const int error = containers::ListIn(mount, folder, Collect, &entries)) {
    walked.failure = error;
    return;
  }
  for (const containers::Entry& entry : entries) {
    const std::string name = path + "/" + entry.name;
    if (entry.folder) {
      Walk(mount, entry, name, walked);
      continue;
    }
    containers::MemberReader reader;
    std::string& bytes = walked.files[name];
    std::string block(256 << 10, '\0');
    int error = containers::OpenIn(mount, entry, reader);
    for (std::size_t got = 1; error == 0 && got > 0;) {
      error = containers::ReadFrom(reader, block.data(), block.size(), got);
      bytes.append(block, 0, got);
    }
    containers::Mount inner;
    bool found = false;
    bool taken = false;
    if (error == 0) error = containers::MountMember(mount, entry, -1, inner, found, taken);
    if (error != 0) walked.failure = error;
  }
}

TEST(DecodedClusters, AScanOfTheVolumeDecodesEachClusterOnce) {
  const std::string dir = zoziri_test::MakeTempFolder();
  const std::string q = Quote(dir);
  const std::size_t sizes[] = {1000, 200 << 10, 1280 << 10, 700 << 10, 37000, 1 << 20, 3000};
  std::map<std::string, std::string> written;
  ASSERT_TRUE(Shell("mkdir " + q + "/A " + q + "/B"));
  for (std::size_t k = 0; k < 2 * std::size(sizes); ++k) {
    const std::string name = (k % 2 == 0 ? "/A/F" : "/B/F") + std::to_string(k) + ".TXT";
    written[name] = Words(sizes[k % std::size(sizes)], static_cast<std::uint32_t>(k));
    ASSERT_TRUE(zoziri_test::WriteBytes(dir + name, written[name]));
  }
  // A FAT32 volume of 512-byte clusters, whose FAT spans several of the image's clusters.
  ASSERT_TRUE(Shell("cd " + q +
                    " && PATH=\"$PATH:/usr/sbin:/sbin\" mkfs.fat -F 32 -s 1 -C fat.img" +
                    " 49152 && mcopy -s -i fat.img A B ::/" +
                    " && qemu-img convert -c -O qcow2 fat.img zlib.qcow2" +
                    " && qemu-img convert -c -O qcow2 -o compression_type=zstd fat.img zstd.qcow2" +
                    " && qemu-img convert -O vmdk -o subformat=streamOptimized fat.img s.vmdk"));
  for (const char* image_name : {"zlib.qcow2", "zstd.qcow2", "s.vmdk"}) {
    SCOPED_TRACE(image_name);
    if (!HasZstd && std::string_view(image_name) == "zstd.qcow2") continue;
    const std::string image = ReadBytes(dir + "/" + image_name);
    containers::MemoryState memory{reinterpret_cast<const unsigned char*>(image.data()),
                                   image.size()};
    ReadsByOffset counted;
    counted.file = containers::MemorySource(memory);
    const containers::Source file = {ReadByOffset, &counted, image.size()};
    containers::Mount mount;
    bool found = false;
    bool taken = false;
    ASSERT_EQ(containers::MountSource(file, {}, -1, mount, found, taken), 0);
    ASSERT_TRUE(found);
    counted.counting = true;
    Walked walked;
    Walk(mount, containers::RootOf(mount), "", walked);
    EXPECT_EQ(walked.failure, 0);
    EXPECT_TRUE(walked.files == written);
    // The clusters of 9 MiB of files were read, and none of them twice.
    EXPECT_GT(counted.reads.size(), 50U);
    for (const auto& [offset, reads] : counted.reads) EXPECT_EQ(reads, 1) << "offset " << offset;
  }
  Shell("rm -rf " + q);
}

}  // namespace

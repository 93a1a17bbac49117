// What the FAT reader's tests share: an image in memory whose reads are counted, and a fixture
// with a folder of its own where mkfs.fat and mtools make volumes.
#pragma once

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <utility>

#include "platform/containers/core/source.h"
#include "tests/support/fat_images.h"

namespace zoziri_test::fat_fixture {

namespace containers = platform::containers;
using zoziri_test::Shell;

// An image in memory whose reads are counted, those of the data area apart.
struct Image {
  std::string bytes;
  containers::MemoryState memory;
  containers::Source plain;
  containers::Source counted;
  std::uint64_t data_start = ~std::uint64_t{0};
  int reads = 0;
  int data_reads = 0;
  int scattered_reads = 0;
};

inline int CountedRead(void* state, std::uint64_t offset, char* into, std::size_t count,
                       std::size_t& got) {
  auto& image = *static_cast<Image*>(state);
  ++image.reads;
  if (offset >= image.data_start) ++image.data_reads;
  return containers::ReadAt(image.plain, offset, into, count, got);
}

// A scattered read counted as the one request it is.
inline int CountedSpans(void* state, std::uint64_t offset, const containers::SourceSpan* spans,
                        std::size_t count, std::size_t& got) {
  auto& image = *static_cast<Image*>(state);
  ++image.reads;
  ++image.scattered_reads;
  if (offset >= image.data_start) ++image.data_reads;
  return containers::ReadSpans(image.plain, offset, spans, count, got);
}

inline std::unique_ptr<Image> Load(std::string bytes) {
  auto image = std::make_unique<Image>();
  image->bytes = std::move(bytes);
  image->memory = {reinterpret_cast<const unsigned char*>(image->bytes.data()),
                   image->bytes.size()};
  image->plain = containers::MemorySource(image->memory);
  image->counted = {CountedRead, image.get(), image->bytes.size()};
  return image;
}

inline std::string Quote(const std::string& text) { return "'" + text + "'"; }

class FatTest : public testing::Test {
 protected:
  void TearDown() override {
    if (!dir_.empty()) Shell("rm -rf " + Quote(dir_));
  }
  std::string Path(const std::string& name) const { return dir_ + "/" + name; }

  // A host file with `content`, copied by mcopy into the image (at `offset`) as `destination`.
  void Put(const std::string& image, const std::string& destination, const std::string& content,
           std::uint64_t offset = 0) {
    const std::string host = Path("host.tmp");
    ASSERT_TRUE(zoziri_test::WriteBytes(host, content));
    ASSERT_TRUE(Shell("mcopy -i " + Quote(image + "@@" + std::to_string(offset)) + " " +
                      Quote(host) + " " + Quote("::" + destination)));
  }
  void MakeFolder(const std::string& image, const std::string& folder) {
    ASSERT_TRUE(Shell("mmd -i " + Quote(image) + " " + Quote("::" + folder)));
  }
  std::string Format(const std::string& options, int kib) {
    const std::string image = Path("volume.img");
    Shell("rm -f " + Quote(image));
    EXPECT_TRUE(Shell("mkfs.fat -C " + options + " " + Quote(image) + " " + std::to_string(kib)));
    return image;
  }
  std::string Floppy() { return Format("", 1440); }

  std::string dir_ = zoziri_test::MakeTempFolder();
};

}  // namespace zoziri_test::fat_fixture

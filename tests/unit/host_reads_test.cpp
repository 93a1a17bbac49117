// The host's scattered read: a file's bytes from one offset on, laid into spans apart in memory.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "platform/system.h"
#include "tests/support/fat_images.h"

namespace {

namespace host = platform::host;

// More spans than one request of the system takes, of lengths that cross its chunks unevenly,
// each left a gap apart in memory; and a read that runs past the file's end stops there.
TEST(HostReadSpans, FillsEachSpanInTurnAndStopsAtTheEnd) {
  const std::string folder = zoziri_test::MakeTempFolder();
  const std::string name = folder + "/spans.bin";
  const std::string content = zoziri_test::NoiseBytes(5000, 7);
  ASSERT_TRUE(zoziri_test::WriteBytes(name, content));
  std::intptr_t handle = host::NoHandle;
  ASSERT_EQ(host::OpenForReading(name, handle), 0);
  const struct {
    std::uint64_t offset;
    std::size_t spans;
    std::size_t length;
  } cases[] = {{0, 1, 5000}, {3, 300, 13}, {17, 70, 1}, {4000, 40, 31}, {4999, 3, 2}, {5000, 2, 8}};
  for (const auto& test : cases) {
    SCOPED_TRACE(test.offset);
    std::string memory(test.spans * (test.length + 5), '-');
    std::vector<host::ReadSpan> spans;
    for (std::size_t k = 0; k < test.spans; ++k) {
      spans.push_back({memory.data() + k * (test.length + 5), test.length});
    }
    std::size_t got = 0;
    ASSERT_EQ(host::ReadSpansAt(handle, test.offset, spans.data(), spans.size(), got), 0);
    const std::string expected = content.substr(test.offset, test.spans * test.length);
    EXPECT_EQ(got, expected.size());
    std::string read;
    for (std::size_t k = 0; k < test.spans; ++k) {
      read += memory.substr(k * (test.length + 5), test.length);
      EXPECT_EQ(memory.substr(k * (test.length + 5) + test.length, 5), "-----") << k;
    }
    EXPECT_EQ(read.substr(0, got), expected);
    EXPECT_EQ(read.substr(got), std::string(read.size() - got, '-'));
  }
  EXPECT_EQ(host::CloseFile(handle), 0);
  std::remove(name.c_str());
  std::remove(folder.c_str());
}

}  // namespace

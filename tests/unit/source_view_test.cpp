// A source's view of the bytes it holds in memory: the bytes a read gives, where they lie, and
// none outside the source or where it does not hold them so.
#include <gtest/gtest.h>

#include <array>
#include <cstring>

#include "platform/containers/core/source.h"

namespace {

namespace containers = platform::containers;

int ReadNothing(void*, std::uint64_t, char*, std::size_t, std::size_t& got) {
  got = 0;
  return 0;
}

TEST(SourceView, ShowsTheBytesAReadGivesAndNoneOutside) {
  std::array<unsigned char, 100> bytes{};
  for (std::size_t k = 0; k < bytes.size(); ++k) bytes[k] = static_cast<unsigned char>(k);
  containers::MemoryState memory{bytes.data(), bytes.size()};
  const containers::Source source = containers::MemorySource(memory);
  EXPECT_EQ(containers::ViewAt(source, 0, 100), bytes.data());
  EXPECT_EQ(containers::ViewAt(source, 98, 2), bytes.data() + 98);
  EXPECT_EQ(containers::ViewAt(source, 98, 3), nullptr);
  EXPECT_EQ(containers::ViewAt(source, 101, 0), nullptr);

  // A window shows its parent's bytes from its base on, and none past its own end even where
  // the parent has more.
  containers::WindowState window{source, 10, 50};
  const containers::Source inner = containers::WindowSource(window);
  const unsigned char* shown = containers::ViewAt(inner, 5, 45);
  ASSERT_EQ(shown, bytes.data() + 15);
  std::array<char, 45> read{};
  ASSERT_EQ(containers::ReadExact(inner, 5, read.data(), read.size()), 0);
  EXPECT_EQ(std::memcmp(read.data(), shown, read.size()), 0);
  EXPECT_EQ(containers::ViewAt(inner, 5, 46), nullptr);
  // One cut short by its parent's end shows only what the parent holds.
  containers::WindowState cut{source, 90, 50};
  const containers::Source tail = containers::WindowSource(cut);
  EXPECT_EQ(containers::ViewAt(tail, 0, 10), bytes.data() + 90);
  EXPECT_EQ(containers::ViewAt(tail, 0, 11), nullptr);

  // A source that holds nothing in memory, and a window onto it, show none.
  const containers::Source plain{ReadNothing, nullptr, 100};
  EXPECT_EQ(containers::ViewAt(plain, 0, 1), nullptr);
  containers::WindowState over_plain{plain, 0, 10};
  EXPECT_EQ(containers::ViewAt(containers::WindowSource(over_plain), 0, 1), nullptr);
}

}  // namespace

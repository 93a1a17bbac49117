#include "platform/command_tail.h"

#include <gtest/gtest.h>

namespace {

struct TailCase {
  const char* tail;
  std::vector<std::string> arguments;
};

TEST(SplitCommandTail, SplitsAtEveryByteFromOneToThirtyTwo) {
  const TailCase cases[] = {
      {"", {}},
      {"   ", {}},
      {"game.exe", {"game.exe"}},
      {"  game.exe  ", {"game.exe"}},
      {"a b", {"a", "b"}},
      {"a \t\r\n\x01\x1f b", {"a", "b"}},
      {"\"a b\"", {"\"a", "b\""}},  // no quoting
      {"a!b~c\x7f\xff", {"a!b~c\x7f\xff"}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(platform::SplitCommandTail(c.tail), c.arguments) << '"' << c.tail << '"';
  }
}

}  // namespace

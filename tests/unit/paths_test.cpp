#include <gtest/gtest.h>

#include "platform/posix/posix.h"

namespace {

struct PathCase {
  const char* name;
  const char* cwd;
  const char* expanded;
};

TEST(ExpandPathIn, CompletesAndNormalisesWithoutTouchingTheDisk) {
  const PathCase cases[] = {
      {"game.exe", "/home/ann", "/home/ann/game.exe"},
      {"Game.EXE", "/home/ann", "/home/ann/Game.EXE"},  // case is kept
      {"game.exe", "/", "/game.exe"},
      {"game.exe", "", "/game.exe"},                 // getcwd failed
      {"game.exe", "(unreachable)/x", "/game.exe"},  // not a usable base
      {"./a/../b/./game.exe", "/home/ann", "/home/ann/b/game.exe"},
      {"../game.exe", "/home/ann", "/home/game.exe"},
      {"../../../../game.exe", "/home/ann", "/game.exe"},  // never above the root
      {"/..", "/home", "/"},
      {"/../x", "/home", "/x"},
      {"/a/..", "/home", "/"},
      {".", "/home/ann", "/home/ann"},
      {".", "/", "/"},
      {"..", "/", "/"},
      {"a//b///c", "/w", "/w/a/b/c"},
      {"//a", "/w", "/a"},
      {"dir/", "/w", "/w/dir/"},  // a trailing slash stays
      {"dir/./", "/w", "/w/dir/"},
      {"...", "/w", "/w/..."},  // only "." and ".." are special
      {".hidden/..x/x..", "/w", "/w/.hidden/..x/x.."},
      {"/abs/x", "/ignored", "/abs/x"},
      {"", "/w", "/w/"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(platform::posix::ExpandPathIn(c.name, c.cwd), c.expanded)
        << "name \"" << c.name << "\" in \"" << c.cwd << '"';
    // An expanded path is its own expansion.
    EXPECT_EQ(platform::posix::ExpandPathIn(c.expanded, "/elsewhere"), c.expanded);
  }
}

}  // namespace

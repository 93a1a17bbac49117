#include <gtest/gtest.h>

#include <string_view>
#include <utility>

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

// Symbolic links for the reader: each path on the left is a link to the target on the right.
constexpr std::pair<std::string_view, std::string_view> Links[] = {
    {"/w/evil", "other/sub"}, {"/w/abs", "/srv/data/x"},    {"/w/hop", "evil"},
    {"/w/up", ".."},          {"/w/loop", "loop"},          {"/w/ping", "pong"},
    {"/w/pong", "/w/ping"},   {"/w/evil/in", "../deep/er"},
};

bool ReadTableLink(const std::string& path, std::string& target) {
  for (const auto& [link, to] : Links) {
    if (path == link) {
      target = to;
      return true;
    }
  }
  return false;
}

TEST(ExpandPathIn, AppliesADotDotAfterALinkToWhatTheLinkLeadsTo) {
  const PathCase cases[] = {
      {"evil/../game.exe", "/w", "/w/other/game.exe"},
      {"evil/x/../../game.exe", "/w", "/w/other/game.exe"},  // x is no link
      {"./evil/./../game.exe", "/w", "/w/other/game.exe"},
      {"evil/..", "/w", "/w/other"},
      {"evil/../", "/w", "/w/other/"},
      {"/w/evil/../game.exe", "/ignored", "/w/other/game.exe"},
      {"abs/../y", "/w", "/srv/data/y"},            // an absolute target
      {"hop/../y", "/w", "/w/other/y"},             // a link to a link
      {"up/../z", "/w", "/z"},                      // a target that is ".." itself
      {"evil/in/../q", "/w", "/w/other/deep/q"},    // a link reached through a link
      {"evil/game.exe", "/w", "/w/evil/game.exe"},  // no ".." after it: as typed
      {"evil", "/w", "/w/evil"},
      {"loop/../x", "/w", "/w/x"},  // a cycle: after 40 links, the text alone
      {"ping/../x", "/w", "/w/x"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(platform::posix::ExpandPathIn(c.name, c.cwd, ReadTableLink), c.expanded)
        << "name \"" << c.name << "\" in \"" << c.cwd << '"';
  }
}

TEST(ExpandPathIn, FollowsACycleOfLinksFortyTimesAndNoMore) {
  static int reads = 0;
  const platform::posix::LinkReader counting = [](const std::string& path, std::string& target) {
    ++reads;
    return ReadTableLink(path, target);
  };
  EXPECT_EQ(platform::posix::ExpandPathIn("loop/../x", "/w", counting), "/w/x");
  EXPECT_EQ(reads, 40);
}

}  // namespace

#include "checker/shown_path.h"

#include <gtest/gtest.h>

namespace {

TEST(ShownPath, MasksWhatATerminalWouldActOn) {
  const std::pair<std::string, std::string> cases[] = {
      {"/home/ann/game.exe", "/home/ann/game.exe"},
      {"/a\x1b]0;owned\x07/b", "/a?]0;owned?/b"},
      {std::string("/a\0b", 4), "/a?b"},
      {"/tab\there\r\n", "/tab?here??"},
      {"/del\x7f", "/del?"},
      {"/raw-csi\x9b"
       "31m",
       "/raw-csi?31m"},  // a raw C1 byte
      {"/utf8-csi\xc2\x9b"
       "31m",
       "/utf8-csi?31m"},                   // the same control, UTF-8 encoded
      {"/nbsp\xc2\xa0", "/nbsp\xc2\xa0"},  // U+00A0 is no control
      {"/caf\xc3\xa9/\xe2\x82\xac/\xf0\x9f\x98\x80", "/caf\xc3\xa9/\xe2\x82\xac/\xf0\x9f\x98\x80"},
      {"/bad\xc3(\xff\xc2", "/bad\xc3(\xff\xc2"},    // invalid UTF-8 that is no control stays
      {"/overlong\xe0\x82\x81", "/overlong\xe0??"},  // U+0081 spelt overlong: raw C1 bytes
      {"/overlong\xf0\x80\x82\x81", "/overlong\xf0???"},
      {"/surrogate\xed\xa0\x80", "/surrogate\xed\xa0?"},
      {"/gnp\xe2\x80\xae.exe", "/gnp?.exe"},                 // U+202E, right-to-left override
      {"/two\xe2\x80\xa8lines\xe2\x80\xa9", "/two?lines?"},  // U+2028, U+2029
      {"/\xe2\x80\x8e\xe2\x80\x8f\xd8\x9c", "/???"},         // U+200E, U+200F, U+061C
      {"/\xe2\x80\xaa\xe2\x80\xab\xe2\x80\xac\xe2\x80\xad", "/????"},    // U+202A to U+202D
      {"/\xe2\x81\xa6\xe2\x81\xa7\xe2\x81\xa8\xe2\x81\xa9", "/????"},    // U+2066 to U+2069
      {"/\xe2\x80\xa7\xe2\x80\xaf\xe2\x81\xa5\xe2\x81\xaa\xe2\x80\x8d",  // their neighbours
       "/\xe2\x80\xa7\xe2\x80\xaf\xe2\x81\xa5\xe2\x81\xaa\xe2\x80\x8d"},
  };
  for (const auto& [path, shown] : cases) EXPECT_EQ(checker::ShownPath(path), shown);
}

}  // namespace

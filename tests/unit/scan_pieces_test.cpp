// zoziri-scan's pure pieces: a stamp read as a date or as the field that makes it none, name
// patterns as DOS compares names, JSON strings from names that may be no UTF-8, and the
// command line.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/dos_stamp.h"
#include "scan/glob.h"
#include "scan/lines.h"
#include "scan/not_entered.h"
#include "scan/options.h"
#include "scan/output.h"
#include "scan/stamp_text.h"

namespace {

TEST(ScanStamp, ADateOrTheFieldOutOfRange) {
  struct Case {
    std::uint32_t stamp;
    bool is_date;
    const char* text;
  };
  const Case cases[] = {
      {platform::PackDosDateTime(2024, 5, 1, 12, 0, 0), true, "2024-05-01 12:00:00"},
      {platform::PackDosDateTime(1980, 1, 1, 0, 0, 0), true, "1980-01-01 00:00:00"},
      {platform::PackDosDateTime(2107, 12, 31, 23, 59, 58), true, "2107-12-31 23:59:58"},
      {platform::PackDosDateTime(2024, 2, 29, 1, 2, 4), true, "2024-02-29 01:02:04"},
      {0x8FFD21C4, false, "month 15"},  // README's example
      {platform::PackDosDateTime(2000, 15, 1, 0, 0, 0), false, "month 15"},
      {platform::PackDosDateTime(2000, 0, 1, 0, 0, 0), false, "month 0"},
      {0, false, "month 0"},
      {platform::PackDosDateTime(2000, 4, 0, 0, 0, 0), false, "day 0"},
      {platform::PackDosDateTime(2000, 4, 31, 0, 0, 0), false, "day 31 of a month of 30"},
      {platform::PackDosDateTime(2100, 2, 29, 0, 0, 0), false, "day 29 of a month of 28"},
      {platform::PackDosDateTime(2000, 2, 29, 0, 0, 0), true, "2000-02-29 00:00:00"},
      {platform::PackDosDateTime(2000, 1, 1, 24, 0, 0), false, "hour 24"},
      {platform::PackDosDateTime(2000, 1, 1, 23, 60, 0), false, "minute 60"},
      {platform::PackDosDateTime(2000, 1, 1, 23, 59, 60), false, "seconds 60"},
  };
  for (const Case& c : cases) {
    const scan::StampReading reading = scan::ReadStamp(c.stamp);
    EXPECT_EQ(reading.is_date, c.is_date) << std::hex << c.stamp;
    EXPECT_EQ(reading.text, c.text) << std::hex << c.stamp;
    EXPECT_EQ(scan::StampIsDate(c.stamp), c.is_date) << std::hex << c.stamp;
    if (c.is_date) {
      std::string added = "stamp is ";
      scan::AddDate(added, c.stamp);
      EXPECT_EQ(added, std::string("stamp is ") + c.text) << std::hex << c.stamp;
    }
  }
}

TEST(ScanLines, ModifiedLinesTellTheStampAndShowThePathSafely) {
  struct Case {
    const char* path;
    bool stamped;
    std::uint32_t stamp;
    const char* line;
  };
  const Case cases[] = {
      {"d/a.txt", false, 0, "modified   d/a.txt   the stamp cannot be had\n"},
      {"d/a.txt", true, platform::PackDosDateTime(2024, 5, 1, 12, 0, 2),
       "modified   d/a.txt   stamp is 2024-05-01 12:00:02: perhaps never protected\n"},
      {"d/a.txt", true, 0x8FFD21C4,
       "modified   d/a.txt   stamp 0x8FFD21C4 is no date (month 15): it held a register, and the "
       "content changed\n"},
      {"\x1b[31mred\x7f ~", false, 0, "modified   ?[31mred? ~   the stamp cannot be had\n"},
      {"tab\there/caf\xc3\xa9\xc2\x85", false, 0,
       "modified   tab?here/caf\xc3\xa9?   the stamp cannot be had\n"},
  };
  for (const Case& c : cases) {
    scan::Result result;
    result.path = c.path;
    result.outcome = scan::Outcome::Modified;
    result.stamped = c.stamped;
    result.stamp = c.stamp;
    EXPECT_EQ(scan::TextLine(result), c.line) << c.path;
  }
}

TEST(ScanGlob, StarsQuestionMarksAndDosCase) {
  struct Case {
    const char* pattern;
    const char* name;
    bool matches;
  };
  const Case cases[] = {
      {"*.exe", "GAME.EXE", true},
      {"*.EXE", "game.exe", true},
      {"*.exe", "GAME.EXE.BAK", false},
      {"game.???", "GAME.EXE", true},
      {"game.???", "GAME.EX", false},
      {"*", "", true},
      {"?", "", false},
      {"*a*b*c*", "xxaxxbxxcxx", true},
      {"*a*b*c*", "xxaxxcxxbxx", false},
      {"\xc3\xa9*", "\xc3\x89T\xc3\x89", false},
      {"a**b", "ab", true},
      {"*.dat?", "TheLongSaga.data", true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(scan::MatchesGlob(c.pattern, c.name), c.matches) << c.pattern << " " << c.name;
  }
  // Backtracking stays linear in the name for each star: this would take ages if it were not.
  EXPECT_FALSE(scan::MatchesGlob(std::string(30, '*') + "b", std::string(100000, 'a')));
}

TEST(ScanJson, NamesThatAreNoUtf8AndControls) {
  struct Case {
    std::string text;
    std::string json;
    bool valid;
  };
  const std::vector<Case> cases = {
      {"games/GAME.EXE", "\"games/GAME.EXE\"", true},
      {"a\"b\\c", "\"a\\\"b\\\\c\"", true},
      {"tab\there\n", "\"tab\\u0009here\\u000a\"", true},
      {"caf\xc3\xa9", "\"caf\xc3\xa9\"", true},
      {"bad\xff.exe", "\"bad\\ufffd.exe\"", false},
      {"\xc0\xaf", "\"\\ufffd\\ufffd\"", false},             // an overlong '/'
      {"\xed\xa0\x80", "\"\\ufffd\\ufffd\\ufffd\"", false},  // a surrogate
      {"c1\xc2\x85", "\"c1\\u0085\"", true},                 // NEL: valid, and escaped
      {"cut\xe2\x82", "\"cut\\ufffd\\ufffd\"", false},
      {"a\xe2\x80\xa8"
       "b\xe2\x80\xa9",
       "\"a\\u2028b\\u2029\"", true},  // JavaScript's line ends
      {"gnp\xe2\x80\xae.exe", "\"gnp\\u202e.exe\"", true},
      {"\xe2\x81\xa6\xe2\x81\xa9\xe2\x80\xaf", "\"\\u2066\\u2069\xe2\x80\xaf\"", true},
  };
  for (const Case& c : cases) {
    bool valid = true;
    EXPECT_EQ(scan::JsonString(c.text, valid), c.json) << c.text;
    EXPECT_EQ(valid, c.valid) << c.text;
  }
  scan::Result result;
  result.path = "bad\xff.exe";
  result.reason = "not found";
  EXPECT_EQ(scan::JsonLine(result),
            "{\"path\": \"bad\\ufffd.exe\", \"path_hex\": \"626164ff2e657865\", \"result\": "
            "\"unreadable\", \"stamp\": null, \"register\": null, \"stamp_is_date\": null, "
            "\"stamp_date\": null, \"size\": null, \"reason\": \"not found\", \"host_file\": "
            "\"bad\\ufffd.exe\", \"not_entered\": null}\n");
  scan::Result member;
  member.path = "disk.img/GAMES/GAME.EXE";
  member.host_length = 8;
  member.outcome = scan::Outcome::Passed;
  member.not_entered = "tar archive";
  EXPECT_TRUE(scan::JsonLine(member).ends_with(
      "\"host_file\": \"disk.img\", \"not_entered\": \"tar archive\"}\n"));
  EXPECT_EQ(scan::TextLine(member),
            "passed     disk.img/GAMES/GAME.EXE   not entered: tar archive\n");
  EXPECT_EQ(scan::TextLine(result), "unreadable bad\xff.exe   not found\n");
  result.path = "gnp\xe2\x80\xae.exe\xe2\x80\xa8";
  EXPECT_EQ(scan::TextLine(result), "unreadable gnp?.exe?   not found\n");
}

TEST(ScanOptions, TheCommandLineAsGnuToolsTakeIt) {
  struct Case {
    std::vector<std::string> arguments;
    const char* error;  // "" when it parses
    unsigned jobs;
    std::size_t paths;
  };
  const std::vector<Case> cases = {
      {{"a"}, "", 0, 1},
      {{"-j", "4", "a", "b"}, "", 4, 2},
      {{"-j8", "a"}, "", 8, 1},
      {{"--jobs=256", "a"}, "", 256, 1},
      {{"--jobs", "3", "a"}, "", 3, 1},
      {{"-qL", "a"}, "", 0, 1},
      {{"--", "-q"}, "", 0, 1},
      {{"-"}, "", 0, 1},
      {{}, "no PATH given", 0, 0},
      {{"-j", "0", "a"}, "invalid number of jobs: '0'", 0, 1},
      {{"-j", "257", "a"}, "invalid number of jobs: '257'", 0, 1},
      {{"-j"}, "option requires an argument -- 'j'", 0, 0},
      {{"-x", "a"}, "invalid option -- 'x'", 0, 0},
      {{"--jsonl", "a"}, "unrecognized option '--jsonl'", 0, 0},
      {{"--json=yes", "a"}, "option '--json' doesn't allow an argument", 0, 0},
      {{"--include"}, "option '--include' requires an argument", 0, 0},
  };
  for (const Case& c : cases) {
    scan::Options options;
    const std::string error = scan::ParseOptions(c.arguments, options);
    const std::string shown = c.arguments.empty() ? "(none)" : c.arguments.front();
    EXPECT_EQ(error, c.error) << shown;
    if (error.empty()) {
      EXPECT_EQ(options.jobs, c.jobs) << shown;
      EXPECT_EQ(options.paths.size(), c.paths) << shown;
    }
  }
  scan::Options options;
  ASSERT_EQ(scan::ParseOptions({"--include", "*.exe", "--include=*.com", "--exclude", "setup*",
                                "-q", "--json", "-L", "x"},
                               options),
            "");
  EXPECT_TRUE(options.quiet && options.json && options.follow_links);
  EXPECT_TRUE(scan::IsSelected(options, "GAME.EXE"));
  EXPECT_TRUE(scan::IsSelected(options, "play.COM"));
  EXPECT_FALSE(scan::IsSelected(options, "SETUP.EXE"));
  EXPECT_FALSE(scan::IsSelected(options, "README.TXT"));
}

// Formats zoziri does not read, told by the first bytes their own tools check; anything short
// of a whole signature, or at another place, is none of them.
TEST(ScanNotEntered, FormatsToldByTheirFirstBytes) {
  const auto at = [](std::size_t offset, std::string_view bytes) {
    return std::string(offset, 'x') + std::string(bytes) + std::string(64, '\0');
  };
  using namespace std::string_view_literals;
  const std::vector<std::pair<std::string, std::string_view>> cases = {
      {at(0, "7z\xBC\xAF\x27\x1C"sv), "7-Zip archive"},
      {at(0, "Rar!\x1A\x07\x00"sv), "RAR archive"},
      {at(0, "Rar!\x1A\x07\x01\x00"sv), "RAR archive"},
      {at(257, "ustar"), "tar archive"},
      {at(256, "ustar"), ""},
      {at(0, "\x1F\x8B\x08"sv), "gzip file"},
      {at(0, "\x1F\x8B\x07"sv), ""},
      {at(0, "BZh91AY&SY"), "bzip2 file"},
      {at(0, "BZh1\x17\x72\x45\x38\x50\x90"sv), "bzip2 file"},  // an empty stream's end
      {at(0, "BZh01AY&SY"), ""},
      {at(0,
          "\xFD"
          "7zXZ\x00"sv),
       "xz file"},
      {at(0, "\x28\xB5\x2F\xFD"sv), "zstd file"},
      {at(0, "MSCF\x00\x00\x00\x00"sv), "CAB archive"},
      {at(0, "SIT!"), "StuffIt archive"},
      {at(0, "StuffIt (c)1997"), "StuffIt archive"},
      {at(0, "ZOO 2.10 Archive.\x1A\x00\x00\xDC\xA7\xC4\xFD"sv), "ZOO archive"},
      {at(2, "-pm2-"), "PMarc archive"},
      {at(2, "-lh5-"), ""},    // LHA, which zoziri reads
      {"7z\xBC\xAF\x27", ""},  // cut short
      {"", ""},
  };
  for (const auto& [first, name] : cases) {
    EXPECT_EQ(scan::FormatNotEntered(first), name) << first.substr(0, 24);
  }
}

// A list is cut into consecutive shards whose sizes differ by at most one, which together hold
// every name once, in order; empty names name nothing.
TEST(ScanOptions, ListsCutIntoShards) {
  std::string list;
  for (int k = 0; k < 10; ++k) list += "name" + std::to_string(k) + "\n\n";
  std::vector<std::string> joined;
  std::vector<std::size_t> sizes;
  for (unsigned shard = 1; shard <= 3; ++shard) {
    scan::Options options;
    ASSERT_EQ(
        scan::ParseOptions({"--files-from", "-", "--shard", std::to_string(shard) + "/3"}, options),
        "");
    const std::vector<std::string> names = scan::ListedNames(list, options);
    sizes.push_back(names.size());
    joined.insert(joined.end(), names.begin(), names.end());
  }
  EXPECT_EQ(sizes, (std::vector<std::size_t>{3, 3, 4}));
  scan::Options whole;
  ASSERT_EQ(scan::ParseOptions({"--files-from=-"}, whole), "");
  EXPECT_EQ(joined, scan::ListedNames(list, whole));
  EXPECT_EQ(joined.size(), 10U);
  scan::Options nul;
  ASSERT_EQ(scan::ParseOptions({"-0", "--files-from", "x"}, nul), "");
  EXPECT_EQ(scan::ListedNames(std::string("a\nb\0\0c", 6), nul),
            (std::vector<std::string>{"a\nb", "c"}));
  for (const char* bad : {"0/3", "4/3", "3", "/3", "1/", "a/b", "1/0"}) {
    scan::Options options;
    EXPECT_NE(scan::ParseOptions({"--files-from", "x", "--shard", bad}, options), "") << bad;
  }
}

// The progress line: the totals marked as growing while the walk goes on, an ETA only once it
// is over, and the name cut at the front, at a character's start, to the terminal's width.
TEST(ScanProgress, TotalsEtaAndTheNameCutToTheWidth) {
  scan::Output output;
  output.columns = 60;
  output.files_known = 50;
  output.files_done = 3;
  output.bytes_known = 200ULL << 20;
  output.bytes_done = 10ULL << 20;
  output.current = "tree/disk.img/GAMES/LONG-NAME/\x01\xc3\xa9t\xc3\xa9.EXE";
  std::size_t width = 0;
  EXPECT_EQ(scan::ProgressText(output, 2.0, width),
            "3/50+ files, 10.0/200.0+ MiB, 5.0 MiB/s  ...G-NAME/?\xc3\xa9t\xc3\xa9.EXE");
  EXPECT_EQ(width, 59U);
  output.walk_done = true;
  EXPECT_EQ(scan::ProgressText(output, 2.0, width),
            "3/50 files, 10.0/200.0 MiB, 5.0 MiB/s, ETA 0:38  ...\xc3\xa9t\xc3\xa9.EXE");
  EXPECT_EQ(width, 59U);
  output.columns = 30;  // no room for a name
  EXPECT_EQ(scan::ProgressText(output, 0.2, width), "3/50 files, 10.0/200.0 MiB");
  output.bytes_done = 9000ULL << 20;  // past the total: no ETA
  output.columns = 0;
  output.current = "a.exe";
  EXPECT_EQ(scan::ProgressText(output, 4000.0, width),
            "3/50 files, 9000.0/200.0 MiB, 2.2 MiB/s  a.exe");
}

}  // namespace

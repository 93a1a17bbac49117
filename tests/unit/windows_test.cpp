// The Windows platform's pure pieces: path expansion, error codes, the program name's end.
#include <gtest/gtest.h>

#include "platform/windows/win32.h"

namespace {

using platform::windows::ExpandDosPath;

struct PathCase {
  const char* name;
  const char* base;  // the folder a relative name starts from
  const char* expanded;
};

TEST(ExpandDosPath, FollowsTheDosAlgorithmWithItsMends) {
  const PathCase cases[] = {
      {"game.exe", "C:\\GAMES", "C:\\GAMES\\GAME.EXE"},
      {"game.exe", "C:\\", "C:\\GAME.EXE"},
      {"game.exe", "", "C:\\GAME.EXE"},  // no current directory to be had
      {".\\sub\\..\\game.exe", "C:\\GAMES", "C:\\GAMES\\GAME.EXE"},
      {"..\\..\\..\\game.exe", "C:\\GAMES", "C:\\GAME.EXE"},  // never above the root
      {"\\x\\.", "D:\\WORK", "D:\\X"},
      {"d:x", "D:\\WORK", "D:\\WORK\\X"},  // the drive's own current directory
      {"e:x", "D:\\WORK", "E:\\X"},        // another drive's, when it cannot be had
      {"c:", "C:\\GAMES", "C:\\GAMES\\"},
      {"c:\\..", "C:\\GAMES", "C:\\"},
      {"a/b/../c", "C:\\W", "C:\\W\\A\\C"},  // '/' counts as '\'
      {"\\\\server\\share\\dir\\..\\..\\..\\x", "C:\\", "\\\\SERVER\\SHARE\\X"},
      {"//server/share", "C:\\", "\\\\SERVER\\SHARE\\"},
      {"x.txt", "\\\\server\\share\\dir", "\\\\SERVER\\SHARE\\DIR\\X.TXT"},
      {"caf\xc3\xa9", "C:\\", "C:\\CAF\xc3\xa9"},  // only a to z change case
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ExpandDosPath(c.name, c.base), c.expanded) << c.name << " from " << c.base;
  }
}

TEST(ExtendedLengthName, KeepsDeviceNamesApartFromUnc) {
  using platform::windows::ExtendedLengthName;
  const std::pair<const wchar_t*, const wchar_t*> cases[] = {
      {L"C:\\games\\game.exe", L"\\\\?\\C:\\games\\game.exe"},
      {L"\\\\server\\share\\x", L"\\\\?\\UNC\\server\\share\\x"},
      {L"\\\\.\\Z:\\dir\\p1", L"\\\\?\\Z:\\dir\\p1"},  // the same device namespace, unbounded
      {L"\\\\?\\Z:\\dir\\p1", L"\\\\?\\Z:\\dir\\p1"},
      {L"\\\\?\\UNC\\server\\share", L"\\\\?\\UNC\\server\\share"},
  };
  for (const auto& [full, api] : cases) EXPECT_EQ(ExtendedLengthName(full), api);
}

TEST(DosCodeForWindowsError, KeepsDosCodesAndShiftsCriticalErrors) {
  const std::pair<std::uint32_t, int> cases[] = {
      {2, 2},    {3, 3},   {4, 4},     {5, 5},     {18, 18},    {19, 150}, {21, 152},
      {31, 162}, {32, 32}, {255, 255}, {256, 162}, {1224, 162}, {0, 162},
  };
  for (const auto& [code, dos] : cases) {
    EXPECT_EQ(platform::windows::DosCodeForWindowsError(code), dos) << code;
  }
}

TEST(SkipProgramName, FollowsTheWindowsRules) {
  using platform::windows::SkipProgramName;
  EXPECT_EQ(SkipProgramName(L"zoziri.exe game.exe"), L" game.exe");
  EXPECT_EQ(SkipProgramName(L"\"C:\\My Tools\\zoziri.exe\" a b"), L" a b");
  EXPECT_EQ(SkipProgramName(L"zoziri\ta"), L"\ta");
  EXPECT_EQ(SkipProgramName(L"zoziri"), L"");
  EXPECT_EQ(SkipProgramName(L"\"unclosed name"), L"");
}

}  // namespace

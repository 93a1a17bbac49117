// The program's own texts, written exactly as they stand.
#pragma once

#include <string_view>

namespace checker {

inline constexpr std::string_view Title = "ZOZIRI v1.0 - VUD Protection checking utility";
inline constexpr std::string_view Attribution =
    "              Checks files whose date and time stamp holds their CRC-32";
inline constexpr std::string_view Usage = "   Usage:  ZOZIRI.EXE  [File-To-Check]";
inline constexpr std::string_view LeadIn = "  ";
inline constexpr std::string_view NotFound = " not found!";
inline constexpr std::string_view Modified = " is modified!";
inline constexpr std::string_view Passed = " passed integrity check!";

// Exit statuses a script can test.
inline constexpr int StatusPassed = 0;
inline constexpr int StatusUsage = 1;
inline constexpr int StatusNotFound = 2;
inline constexpr int StatusModified = 3;

}  // namespace checker

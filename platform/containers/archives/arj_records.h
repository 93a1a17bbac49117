// An ARJ archive's headers and where their fields lie, as ARJ's technical notes lay them out.
// Each header starts with the id and the basic header's size; the offsets of the basic header's
// fields count from its first byte, right after those.
#pragma once

#include <cstddef>

namespace platform::containers {

inline constexpr unsigned char ArjId0 = 0x60;
inline constexpr unsigned char ArjId1 = 0xEA;
inline constexpr std::size_t ArjBasicSizeAt = 2;  // 2, from the header's start
inline constexpr std::size_t ArjHeaderStart = 4;  // the id and the basic header's size
inline constexpr std::size_t ArjCrcSize = 4;      // the CRC-32 after the basic header
inline constexpr std::size_t ArjMaxBasicHeader = 2600;
inline constexpr std::size_t ArjFixedPart = 30;  // the least that the first header size counts

// The basic header.
inline constexpr std::size_t ArjFirstHeaderSize = 0;  // 1: the fixed part and extra data
inline constexpr std::size_t ArjArchiverVersion = 1;  // 1
inline constexpr std::size_t ArjHostOs = 3;           // 1
inline constexpr std::size_t ArjFlags = 4;            // 1
inline constexpr std::size_t ArjMethod = 5;           // 1
inline constexpr std::size_t ArjFileType = 6;         // 1
inline constexpr std::size_t ArjStamp = 8;            // 4: DOS time low, date high, or Unix
inline constexpr std::size_t ArjCompressedSize = 12;  // 4
inline constexpr std::size_t ArjOriginalSize = 16;    // 4
// The name follows the first header size's bytes, NUL-ended, then the comment.

inline constexpr unsigned char ArjFlagGarbled = 0x01;
inline constexpr unsigned char ArjFlagVolume = 0x04;   // continues in the next volume
inline constexpr unsigned char ArjFlagExtFile = 0x08;  // continues from the previous volume

inline constexpr unsigned char ArjTypeBinary = 0;
inline constexpr unsigned char ArjTypeText = 1;
inline constexpr unsigned char ArjTypeMain = 2;
inline constexpr unsigned char ArjTypeFolder = 3;
inline constexpr unsigned char ArjTypeVolumeLabel = 4;

inline constexpr unsigned char ArjHostDos = 0;
inline constexpr unsigned char ArjHostUnix = 2;

}  // namespace platform::containers

// An LHA archive's headers and where their fields lie, for header levels 0 to 3. Every offset
// counts from the header's first byte.
#pragma once

#include <cstddef>

namespace platform::containers {

// Every level.
inline constexpr std::size_t LhaMethodId = 2;  // 5: "-lh5-"
inline constexpr std::size_t LhaMethodIdSize = 5;
inline constexpr std::size_t LhaCompressedSize = 7;  // 4: level 1 counts its extensions too
inline constexpr std::size_t LhaOriginalSize = 11;   // 4
inline constexpr std::size_t LhaStamp = 15;          // 4: levels 0, 1 DOS time low, date high
inline constexpr std::size_t LhaLevel = 20;          // 1
inline constexpr std::size_t LhaPrefix = 24;         // enough to tell the level and its size

// Levels 0 and 1.
inline constexpr std::size_t LhaBaseSize = 0;      // 1: the header's bytes after these two
inline constexpr std::size_t LhaBaseChecksum = 1;  // 1: their sum
inline constexpr std::size_t LhaSizeAndChecksum = 2;
inline constexpr std::size_t LhaNameLength = 21;  // 1
inline constexpr std::size_t LhaName = 22;        // then the CRC-16 (2); level 1: OS (1), the
                                                  // first extension's size (2)

// Levels 2 and 3: extensions within the header, each its type, data, the next one's size.
inline constexpr std::size_t Lha2TotalSize = 0;        // 2
inline constexpr std::size_t LhaOsId = 23;             // 1: the writer's system
inline constexpr std::size_t Lha2FirstExtension = 24;  // 2
inline constexpr std::size_t Lha2Fixed = 26;
inline constexpr std::size_t Lha3WordSize = 0;         // 2: 4
inline constexpr std::size_t Lha3TotalSize = 24;       // 4
inline constexpr std::size_t Lha3FirstExtension = 28;  // 4
inline constexpr std::size_t Lha3Fixed = 32;

inline constexpr unsigned char LhaExtensionCrc = 0x00;  // the header's CRC-16
inline constexpr unsigned char LhaExtensionName = 0x01;
inline constexpr unsigned char LhaExtensionFolder = 0x02;
inline constexpr unsigned char LhaPathSeparator = 0xFF;  // between folder names
inline constexpr unsigned char LhaOs9 = 'K';             // OS-9/68k

}  // namespace platform::containers

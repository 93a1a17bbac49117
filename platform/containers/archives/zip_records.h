// The records of a ZIP archive and where their fields lie, as PKWARE's APPNOTE lays them out.
// Every offset counts from the record's signature.
#pragma once

#include <cstddef>
#include <cstdint>

namespace platform::containers {

inline constexpr std::uint32_t EndSignature = 0x06054B50;           // "PK\5\6"
inline constexpr std::uint32_t Zip64EndSignature = 0x06064B50;      // "PK\6\6"
inline constexpr std::uint32_t Zip64LocatorSignature = 0x07064B50;  // "PK\6\7"
inline constexpr std::uint32_t CentralSignature = 0x02014B50;       // "PK\1\2"
inline constexpr std::uint32_t LocalSignature = 0x04034B50;         // "PK\3\4"

// The end of central directory record.
inline constexpr std::size_t EndSize = 22;
inline constexpr std::size_t EndThisDisk = 4;          // 2
inline constexpr std::size_t EndDirectoryDisk = 6;     // 2
inline constexpr std::size_t EndEntries = 10;          // 2: on all disks
inline constexpr std::size_t EndDirectorySize = 12;    // 4
inline constexpr std::size_t EndDirectoryOffset = 16;  // 4
inline constexpr std::size_t EndCommentLength = 20;    // 2
inline constexpr std::size_t MaxCommentSize = 65535;

// The ZIP64 end of central directory locator, and the record it points to.
inline constexpr std::size_t Zip64LocatorSize = 20;
inline constexpr std::size_t Zip64LocatorRecord = 8;  // 8: the ZIP64 end record's offset
inline constexpr std::size_t Zip64EndSize = 56;
inline constexpr std::size_t Zip64EndThisDisk = 16;         // 4
inline constexpr std::size_t Zip64EndDirectoryDisk = 20;    // 4
inline constexpr std::size_t Zip64EndEntries = 32;          // 8
inline constexpr std::size_t Zip64EndDirectorySize = 40;    // 8
inline constexpr std::size_t Zip64EndDirectoryOffset = 48;  // 8

// A central directory entry.
inline constexpr std::size_t CentralEntrySize = 46;
inline constexpr std::size_t CentralMadeBy = 4;           // 2: the version low, the host high
inline constexpr std::size_t CentralFlags = 8;            // 2
inline constexpr std::size_t CentralMethod = 10;          // 2
inline constexpr std::size_t CentralStamp = 12;           // 4: time low, date high
inline constexpr std::size_t CentralCompressedSize = 20;  // 4
inline constexpr std::size_t CentralSize = 24;            // 4
inline constexpr std::size_t CentralNameLength = 28;      // 2
inline constexpr std::size_t CentralExtraLength = 30;     // 2
inline constexpr std::size_t CentralCommentLength = 32;   // 2
inline constexpr std::size_t CentralAttributes = 38;      // 4: the host's, DOS's in the low byte
inline constexpr std::size_t CentralLocalHeader = 42;     // 4

// A local file header.
inline constexpr std::size_t LocalHeaderSize = 30;
inline constexpr std::size_t LocalFlags = 6;            // 2
inline constexpr std::size_t LocalMethod = 8;           // 2
inline constexpr std::size_t LocalStamp = 10;           // 4: time low, date high
inline constexpr std::size_t LocalCompressedSize = 18;  // 4
inline constexpr std::size_t LocalSize = 22;            // 4
inline constexpr std::size_t LocalNameLength = 26;      // 2
inline constexpr std::size_t LocalExtraLength = 28;     // 2

inline constexpr std::uint16_t FlagEncrypted = 1U << 0;
inline constexpr std::uint16_t FlagDescriptor = 1U << 3;  // the sizes follow the data
inline constexpr std::uint16_t FlagUtf8 = 1U << 11;
inline constexpr std::uint16_t Zip64ExtraId = 0x0001;
inline constexpr std::uint16_t UnicodePathExtraId = 0x7075;  // Info-ZIP's UTF-8 name
inline constexpr std::uint32_t Zip64Marker = 0xFFFFFFFF;

// Hosts whose external attributes hold DOS's attribute byte, and its folder bit.
inline constexpr std::uint8_t HostDos = 0;
inline constexpr std::uint8_t HostHpfs = 6;
inline constexpr std::uint8_t HostNtfs = 11;
inline constexpr std::uint8_t HostVfat = 14;
inline constexpr std::uint32_t DosFolderAttribute = 0x10;

}  // namespace platform::containers

// Where the fields of a FAT boot sector and of a directory entry lie, by the names Microsoft's
// FAT documentation (and FatFs after it) gives them.
#pragma once

#include <cstddef>

namespace platform::containers {

// The BIOS parameter block of DOS 2.0 and later, and FAT32's extension of it.
inline constexpr std::size_t BPB_BytsPerSec = 11;  // 2 bytes
inline constexpr std::size_t BPB_SecPerClus = 13;  // 1
inline constexpr std::size_t BPB_RsvdSecCnt = 14;  // 2
inline constexpr std::size_t BPB_NumFATs = 16;     // 1
inline constexpr std::size_t BPB_RootEntCnt = 17;  // 2
inline constexpr std::size_t BPB_TotSec16 = 19;    // 2
inline constexpr std::size_t BPB_Media = 21;       // 1
inline constexpr std::size_t BPB_FATSz16 = 22;     // 2
inline constexpr std::size_t BPB_TotSec32 = 32;    // 4
inline constexpr std::size_t BPB_FATSz32 = 36;     // 4, FAT32
inline constexpr std::size_t BPB_ExtFlags = 40;    // 2, FAT32: mirroring and the active FAT
inline constexpr std::size_t BPB_RootClus = 44;    // 4, FAT32

// A 32-byte directory entry, and a VFAT long-name piece laid over one.
inline constexpr std::size_t DIR_Name = 0;         // 11: base and extension, blank-padded
inline constexpr std::size_t DIR_Attr = 11;        // 1
inline constexpr std::size_t DIR_FstClusHI = 20;   // 2, FAT32
inline constexpr std::size_t DIR_WrtTime = 22;     // 2
inline constexpr std::size_t DIR_WrtDate = 24;     // 2
inline constexpr std::size_t DIR_FstClusLO = 26;   // 2
inline constexpr std::size_t DIR_FileSize = 28;    // 4
inline constexpr std::size_t LDIR_Ord = 0;         // 1: sequence, 0x40 on the last piece
inline constexpr std::size_t LDIR_Type = 12;       // 1: 0
inline constexpr std::size_t LDIR_Chksum = 13;     // 1: of the short name
inline constexpr std::size_t LDIR_FstClusLO = 26;  // 2: 0

}  // namespace platform::containers

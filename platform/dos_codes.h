// The error numbers of the platform: the DOS codes its services answer with, whatever system
// they run on, and the runtime's own numbers beside them. One definition each, for the shared
// services, the systems below them and the containers alike.
#pragma once

namespace platform {

inline constexpr int FileNotFound = 2;
inline constexpr int PathNotFound = 3;
inline constexpr int TooManyOpenFiles = 4;
inline constexpr int AccessDenied = 5;
inline constexpr int InvalidHandle = 6;
inline constexpr int NotEnoughMemory = 8;
inline constexpr int ReadPastEnd = 100;     // a read came back with fewer bytes than asked
inline constexpr int FileNotOpen = 103;     // an operation on a record that is not open
inline constexpr int CriticalBase = 150;    // + the critical-error code
inline constexpr int DriveNotReady = 152;   // CriticalBase + 2
inline constexpr int DataError = 154;       // CriticalBase + 4: the data failed its own check
inline constexpr int WriteFault = 160;      // CriticalBase + 10: the console refused a write
inline constexpr int ReadFault = 161;       // CriticalBase + 11: the device failed a read
inline constexpr int GeneralFailure = 162;  // CriticalBase + 12: anything else
inline constexpr int HeapOverflow = 203;
inline constexpr int BreakStatus = 255;  // the status after Ctrl-C

// Why a disk image that was recognised cannot be read, where no DOS code says it: zoziri answers
// the first three as "not found" and the last as AccessDenied, as for any container it does not
// read; zoziri-scan names each. Far above every DOS code, so that none is ever taken for one.
inline constexpr int NamesFileElsewhere = 4101;  // names a file not beside it: a folder, `..`
inline constexpr int ParentDiffers = 4102;       // its parent is not the disk it was made over
inline constexpr int ChainTooLong = 4103;        // more parents or backing files than are read
inline constexpr int NoDecoderBuiltIn = 4104;    // compressed by a method this build lacks (zstd)

}  // namespace platform

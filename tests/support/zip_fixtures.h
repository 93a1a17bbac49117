// ZIP archives for the reader's tests: made by Info-ZIP zip and Python's zipfile at test time
// (make_zips.py), held in memory, and patched where a test needs what no tool writes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/containers/archives/zip_records.h"
#include "platform/containers/core/source.h"

namespace zoziri_test {

// Makes every archive into a new temporary folder and answers it; "" when that failed.
std::string MakeZipFixtures();
void RemoveTree(const std::string& folder);

std::vector<unsigned char> ReadArchiveBytes(const std::string& path);

inline constexpr std::size_t NoEntry = static_cast<std::size_t>(-1);

// The offset of the last central directory entry, or local header, whose stored name is
// `name` byte for byte.
std::size_t CentralEntryOf(const std::vector<unsigned char>& archive, std::string_view name);
std::size_t LocalHeaderOf(const std::vector<unsigned char>& archive, std::string_view name);
// The offset of the end-of-central-directory record: the last signature in the archive.
std::size_t EndRecordOf(const std::vector<unsigned char>& archive);

// An archive of `count` empty stored members named by their number in four hex digits, as
// zipfile writes it (no ZIP64 record below 65536 members). Made here because the tests make
// their fixtures in every test's process, and zipfile takes seconds for this many.
std::vector<unsigned char> ManyEmptyMembers(std::size_t count);

void PutLe16(std::vector<unsigned char>& bytes, std::size_t at, std::uint16_t value);
void PutLe32(std::vector<unsigned char>& bytes, std::size_t at, std::uint32_t value);

// Offsets within a central directory entry, as the reader names them.
using platform::containers::CentralCompressedSize;
using platform::containers::CentralLocalHeader;
using platform::containers::CentralSize;
using platform::containers::CentralStamp;

// Bytes held in memory as a source; it stays put, so the source stays valid. Its reads, and the
// bytes they asked for, are counted.
struct HeldBytes {
  std::vector<unsigned char> bytes;
  platform::containers::MemoryState state;
  platform::containers::Source plain;
  platform::containers::Source source;
  int reads = 0;
  std::uint64_t read_bytes = 0;
};
std::unique_ptr<HeldBytes> Hold(std::vector<unsigned char> bytes);

}  // namespace zoziri_test

// The protection tool's half, for fixtures: content whose CRC-32 register is a date and time
// that exists in the local time zone, and a last-write time that holds it.
#pragma once

#include <cstdint>
#include <string>

namespace zoziri_test {

// The register the checker computes over `content`: preset all ones, no final complement.
std::uint32_t RegisterOf(const std::string& content);

// Does `stamp`, read as a packed DOS date and time, name a moment of local time that a file's
// mtime can hold and that packs back to the same stamp?
bool IsRepresentable(std::uint32_t stamp);

// `size` pseudo-random bytes (from `seed`) whose register IsRepresentable; the last four bytes
// are the ones varied, so size must be at least 4. Size 0 gives "".
std::string ProtectableContent(std::size_t size, std::uint32_t seed);

// `size` pseudo-random bytes (from `seed`, size at least 4) whose register is `reg`, whatever
// stamp that is: the last four bytes are worked out backwards from it.
std::string ContentWithRegister(std::size_t size, std::uint32_t reg, std::uint32_t seed);

// Varies the last four bytes of `tail` until the register of a file that is `reg` after what
// comes before the tail, then the tail, IsRepresentable; answers that register.
std::uint32_t MakeRepresentable(std::uint32_t reg, std::string& tail);

// Sets the file's mtime to the local time that `stamp` names; false if it names none.
bool SetStamp(const std::string& path, std::uint32_t stamp);

// Writes `content` to `path`, replacing what was there.
bool WriteFile(const std::string& path, const std::string& content);

// Writes `content` to `path` and stamps the file with its register.
bool WriteProtected(const std::string& path, const std::string& content);

// A protected file of `zeros` zero bytes, a hole that takes no disk, then `tail` bytes;
// answers its stamp, or 0 when the file could not be made.
inline constexpr std::uint64_t FourGibibytes = 4ULL << 30;
std::uint32_t WriteSparseProtected(const std::string& path, std::uint64_t zeros, std::size_t tail);

}  // namespace zoziri_test

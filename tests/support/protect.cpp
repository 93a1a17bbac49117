#include "tests/support/protect.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <ctime>
#include <fstream>
#include <random>
#include <vector>

#include "checker/crc32.h"
#include "checker/integrity.h"

namespace zoziri_test {

namespace {

bool LocalTimeOf(std::uint32_t stamp, std::time_t& when) {
  std::tm local{};
  local.tm_sec = static_cast<int>(stamp & 0x1FU) * 2;
  local.tm_min = static_cast<int>((stamp >> 5) & 0x3FU);
  local.tm_hour = static_cast<int>((stamp >> 11) & 0x1FU);
  local.tm_mday = static_cast<int>((stamp >> 16) & 0x1FU);
  local.tm_mon = static_cast<int>((stamp >> 21) & 0x0FU) - 1;
  local.tm_year = static_cast<int>(stamp >> 25) + 80;
  local.tm_isdst = -1;
  std::tm asked = local;
  when = std::mktime(&local);
  // mktime normalises what does not exist (31 April, 25:00, a time skipped by summer time); such
  // a stamp cannot be held.
  return when != -1 && local.tm_sec == asked.tm_sec && local.tm_min == asked.tm_min &&
         local.tm_hour == asked.tm_hour && local.tm_mday == asked.tm_mday &&
         local.tm_mon == asked.tm_mon && local.tm_year == asked.tm_year;
}

// One byte of the register's step: (reg >> 8) ^ Step(low byte of reg ^ input byte).
std::uint32_t Step(std::uint32_t index) {
  const unsigned char zero = 0;
  return checker::AdvanceCrc32Bytewise(index, &zero, 1);
}

// The table entry whose top byte is `top`: each of the 256 has a top byte of its own.
std::uint32_t IndexWithTop(std::uint32_t top) {
  for (std::uint32_t index = 0; index < 256; ++index) {
    if (Step(index) >> 24 == top) return index;
  }
  return 0;
}

}  // namespace

std::string ContentWithRegister(std::size_t size, std::uint32_t reg, std::uint32_t seed) {
  std::string content = ProtectableContent(size, seed);
  const std::size_t last = size - 4;
  // Four steps back from `reg`: the top byte of each register names the table entry that made
  // it, and the entries alone fix the register four bytes on.
  std::uint32_t indexes[4] = {};
  std::uint32_t back = reg;
  for (int k = 3; k >= 0; --k) {
    indexes[k] = IndexWithTop(back >> 24);
    back = (back ^ Step(indexes[k])) << 8;
  }
  // Then forward from the register before them: each byte is what makes its step use its entry.
  std::uint32_t forward = checker::AdvanceCrc32Bytewise(
      0xFFFFFFFF, reinterpret_cast<const unsigned char*>(content.data()), last);
  for (std::size_t k = 0; k < 4; ++k) {
    content[last + k] = static_cast<char>((forward ^ indexes[k]) & 0xFFU);
    forward = (forward >> 8) ^ Step(indexes[k]);
  }
  return content;
}

std::uint32_t RegisterOf(const std::string& content) {
  return checker::AdvanceCrc32Bytewise(
      0xFFFFFFFF, reinterpret_cast<const unsigned char*>(content.data()), content.size());
}

bool IsRepresentable(std::uint32_t stamp) {
  std::time_t when = 0;
  return LocalTimeOf(stamp, when);
}

std::uint32_t MakeRepresentable(std::uint32_t reg, std::string& tail) {
  const std::size_t last = tail.size() - 4;
  const std::uint32_t before =
      checker::AdvanceCrc32Bytewise(reg, reinterpret_cast<const unsigned char*>(tail.data()), last);
  for (std::uint32_t variant = 0;; ++variant) {
    for (std::size_t k = 0; k < 4; ++k) tail[last + k] = static_cast<char>(variant >> (8 * k));
    const std::uint32_t after = checker::AdvanceCrc32Bytewise(
        before, reinterpret_cast<const unsigned char*>(tail.data() + last), 4);
    if (IsRepresentable(after)) return after;
  }
}

std::string ProtectableContent(std::size_t size, std::uint32_t seed) {
  std::mt19937 random(seed);
  std::string content(size, '\0');
  for (auto& byte : content) byte = static_cast<char>(random());
  if (size >= 4) MakeRepresentable(0xFFFFFFFF, content);
  return content;
}

bool SetStamp(const std::string& path, std::uint32_t stamp) {
  std::time_t when = 0;
  if (!LocalTimeOf(stamp, when)) return false;
  const timespec times[2] = {{when, 0}, {when, 0}};
  return utimensat(AT_FDCWD, path.c_str(), times, 0) == 0;
}

bool WriteFile(const std::string& path, const std::string& content) {
  std::ofstream file(path, std::ios::binary | std::ios::trunc);
  file.write(content.data(), static_cast<std::streamsize>(content.size()));
  file.close();
  return !file.fail();
}

bool WriteProtected(const std::string& path, const std::string& content) {
  return WriteFile(path, content) && SetStamp(path, RegisterOf(content));
}

std::uint32_t WriteSparseProtected(const std::string& path, std::uint64_t zeros,
                                   std::size_t tail_size) {
  const std::vector<unsigned char> block(checker::MaxBlock, 0);
  std::uint32_t reg = 0xFFFFFFFF;
  for (std::uint64_t left = zeros; left > 0;) {
    const auto count = static_cast<std::uint16_t>(std::min<std::uint64_t>(left, checker::MaxBlock));
    reg = checker::AdvanceCrc32(reg, block.data(), count);
    left -= count;
  }
  std::string tail(tail_size, 't');
  const std::uint32_t stamp = MakeRepresentable(reg, tail);
  const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return 0;
  const bool written = pwrite(fd, tail.data(), tail.size(), static_cast<off_t>(zeros)) ==
                       static_cast<ssize_t>(tail.size());
  return close(fd) == 0 && written && SetStamp(path, stamp) ? stamp : 0;
}

}  // namespace zoziri_test

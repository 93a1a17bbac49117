// The ZIP reader and the inflater on any bytes taken for an archive: every name the central
// directory seems to hold is walked from the root, and every member found is read to its end
// both ways a member can be read, which must agree.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "platform/containers/inflate.h"
#include "platform/containers/names.h"
#include "platform/containers/zip.h"
#include "platform/platform.h"

namespace {

namespace zip = platform::containers;

void Require(bool holds) {
  if (!holds) std::abort();
}

constexpr std::size_t Block = 65535;
constexpr std::uint64_t ReadLimit = 1 << 20;  // keeps a bomb's size field from taking the run
constexpr std::size_t MaxNames = 16;

// Names as a central directory would hold them, found by their signatures alone, so that the
// reader's own scan is not trusted to find its keys; and a few that the seeds hold.
std::vector<std::string> NamesIn(std::string_view input) {
  std::vector<std::string> names = {"A.TXT", "SUB", "SUB/B.TXT", "-"};
  for (std::size_t at = 0; at + 46 <= input.size() && names.size() < MaxNames; ++at) {
    if (input.compare(at, 4, "PK\1\2") != 0) continue;
    const auto* fixed = reinterpret_cast<const unsigned char*>(input.data() + at);
    const std::size_t length = zip::Le16(fixed + 28);
    if (length > input.size() - at - 46) continue;
    const std::string_view raw = input.substr(at + 46, length);
    names.push_back((zip::Le16(fixed + 8) & 0x800) != 0 ? std::string(raw) : zip::Cp437ToUtf8(raw));
  }
  return names;
}

int Walk(const zip::ZipArchive& archive, const std::string& name, zip::ZipEntry& found) {
  found = zip::ZipRoot();
  std::size_t start = 0;
  while (start < name.size()) {
    std::size_t stop = name.find_first_of("/\\", start);
    if (stop == std::string::npos) stop = name.size();
    if (stop > start) {
      const zip::ZipEntry folder = found;
      if (!found.folder) return platform::FileNotFound;
      const std::string_view component(name.data() + start, stop - start);
      if (const int error = zip::FindInZipFolder(archive, folder, component, found)) return error;
      Require(found.folder || found.prefix.empty());
    }
    start = stop + 1;
  }
  return 0;
}

// Reads the member as the checker does, in blocks, to at most ReadLimit bytes.
int ReadStreaming(const zip::Source& data, const zip::ZipEntry& member, std::string& content) {
  const std::uint64_t wanted = std::min(member.size, ReadLimit);
  zip::Inflater inflater;
  if (member.method == 8) {
    if (const int error = zip::StartInflate(data, member.size, inflater)) return error;
  }
  std::vector<char> block(Block);
  while (content.size() < wanted) {
    std::size_t got = 0;
    const std::size_t count =
        static_cast<std::size_t>(std::min<std::uint64_t>(Block, wanted - content.size()));
    const int error = member.method == 8
                          ? zip::InflateSome(*inflater, block.data(), count, got)
                          : zip::ReadAt(data, content.size(), block.data(), count, got);
    if (error != 0) return error;
    Require(got <= count);
    if (got == 0) return platform::ReadPastEnd;
    content.append(block.data(), got);
  }
  return 0;
}

void ReadMember(const zip::ZipArchive& archive, const zip::ZipEntry& member) {
  std::uint64_t offset = 0;
  const int located = zip::LocateZipData(archive, member, offset);
  if (located != 0) {
    Require(located == platform::AccessDenied || located == platform::FileNotFound);
    return;
  }
  Require(member.method == 0 || member.method == 8);
  Require(offset <= archive.archive.size);
  const zip::WindowState window{archive.archive, offset, member.compressed_size};
  const zip::Source data = zip::WindowSource(window);
  std::string streamed;
  const int streaming = ReadStreaming(data, member, streamed);
  Require(streamed.size() <= member.size);
  if (member.method != 8) return;
  std::vector<unsigned char> whole;
  const int inflated = zip::InflateWhole(data, member.size, ReadLimit, whole);
  Require(whole.size() <= member.size && whole.size() <= ReadLimit);
  if (inflated == 0) {
    Require(whole.size() == member.size);
    Require(streaming == 0 &&
            std::equal(whole.begin(), whole.end(), streamed.begin(), streamed.end(),
                       [](unsigned char a, char b) { return a == static_cast<unsigned char>(b); }));
  } else if (member.size <= ReadLimit) {
    Require(inflated == streaming);
  } else {
    Require(inflated == platform::FileNotFound);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const zip::MemoryState memory{data, size};
  const zip::Source source = zip::MemorySource(memory);
  zip::ZipArchive archive;
  if (!zip::OpenZip(source, archive)) return 0;
  Require(archive.directory_offset <= size &&
          archive.directory_size <= size - archive.directory_offset);
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  for (const std::string& name : NamesIn(input)) {
    zip::ZipEntry found;
    if (Walk(archive, name, found) != 0 || found.folder) continue;
    ReadMember(archive, found);
  }
  return 0;
}

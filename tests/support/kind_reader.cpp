#include "tests/support/kind_reader.h"

#include <stdlib.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "platform/platform.h"

namespace zoziri_test {

namespace fs = std::filesystem;
using platform::containers::Content;
using platform::containers::Decoder;
using platform::containers::Entry;

namespace {

void Write(const fs::path& path, const std::string& text) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << text;
}

// Text that LZ coders find matches in, near and far.
std::string Prose(std::size_t size) {
  static const char* const words[] = {"checker ", "archive ", "member ",  "window ",
                                      "stamp ",   "folder ",  "header\n", "CRC-32 "};
  std::string text;
  std::uint32_t state = 12345;
  while (text.size() < size) {
    state = state * 1103515245U + 12345U;
    text += words[(state >> 16) % 8];
  }
  text.resize(size);
  return text;
}

// Bytes no coder shrinks much, with a few long repeats far apart.
std::string Noise(std::size_t size) {
  std::string bytes(size, '\0');
  std::uint32_t state = 2463534242U;
  for (char& c : bytes) {
    state ^= state << 13;
    state ^= state >> 17;
    state ^= state << 5;
    c = static_cast<char>(state >> 24);
  }
  for (std::size_t at = 40000; at + 3000 < size; at += 50000) {
    std::copy_n(bytes.begin() + static_cast<std::ptrdiff_t>(at - 30000), 3000,
                bytes.begin() + static_cast<std::ptrdiff_t>(at));
  }
  return bytes;
}

}  // namespace

std::string MakeArchiveTree(const std::string& label) {
  std::string folder = (fs::temp_directory_path() / ("zoziri-" + label + "-XXXXXX")).string();
  if (mkdtemp(folder.data()) == nullptr) return "";
  const fs::path tree = fs::path(folder) / "tree";
  Write(tree / "PROSE.TXT", Prose(20000));
  Write(tree / "NOISE.BIN", Noise(90000));
  Write(tree / "LARGE.TXT", Prose(150000) + Noise(30000) + Prose(100000));
  Write(tree / "EMPTY.TXT", "");
  Write(tree / "SUB" / "INNER.TXT", "inner file\n");
  Write(tree / "SUB" / "DEEP" / "LEAF.TXT", Prose(3000));
  fs::create_directories(tree / "HOLLOW");
  return folder;
}

namespace {

int ReadCounted(void* state, std::uint64_t offset, char* into, std::size_t count,
                std::size_t& got) {
  auto& counted = *static_cast<CountedSource*>(state);
  const int error = platform::containers::ReadAt(counted.inner, offset, into, count, got);
  counted.bytes += got;
  return error;
}

}  // namespace

platform::containers::Source Counted(CountedSource& counted) {
  return {ReadCounted, &counted, counted.inner.size};
}

bool RunIn(const std::string& folder, const std::string& command) {
  const std::string line = "cd '" + folder + "' && " + command + " >/dev/null 2>&1";
  return std::system(line.c_str()) == 0;
}

int Mount(const platform::containers::Kind& kind, std::vector<unsigned char> bytes,
          MountedKind& mounted) {
  mounted.state = platform::containers::NoState();
  mounted.kind = &kind;
  mounted.bytes = std::move(bytes);
  mounted.memory = {mounted.bytes.data(), mounted.bytes.size()};
  mounted.source = platform::containers::MemorySource(mounted.memory);
  mounted.found = false;
  return kind.mount(mounted.source, mounted.state, mounted.found);
}

int FindPath(MountedKind& mounted, const std::string& path, Entry& found) {
  found = mounted.kind->root(mounted.state.get());
  std::size_t start = 0;
  while (start < path.size()) {
    std::size_t stop = path.find('/', start);
    if (stop == std::string::npos) stop = path.size();
    const Entry folder = found;
    if (const int error = mounted.kind->find(mounted.state.get(), folder,
                                             path.substr(start, stop - start), found)) {
      return error;
    }
    start = stop + 1;
  }
  return 0;
}

int ReadEntry(MountedKind& mounted, const Entry& file, std::string& content, std::size_t copy_at) {
  content.clear();
  Content opened;
  if (const int error = mounted.kind->open(mounted.state.get(), file, opened)) return error;
  Decoder decoder;
  if (opened.decode != nullptr) {
    if (const int error = opened.decode(opened.stored, opened.size, opened.variant, decoder)) {
      return error;
    }
  }
  std::string block(65535, '\0');
  bool copied = copy_at == 0 || opened.decode == nullptr;
  while (content.size() < opened.size) {
    if (!copied && content.size() >= copy_at) {
      if (decoder.copy == nullptr) return platform::GeneralFailure;
      Decoder copy;
      if (const int error = decoder.copy(decoder.state.get(), copy)) return error;
      decoder = std::move(copy);
      copied = true;
    }
    const std::size_t most = copied ? block.size() : std::min(block.size(), copy_at);
    const auto count =
        static_cast<std::size_t>(std::min<std::uint64_t>(most, opened.size - content.size()));
    std::size_t got = 0;
    const int error =
        opened.decode != nullptr
            ? platform::containers::ReadDecoded(decoder, block.data(), count, got)
            : platform::containers::ReadAt(opened.stored, content.size(), block.data(), count, got);
    if (error != 0) return error;
    if (got > count) return platform::GeneralFailure;
    if (got == 0) return platform::ReadPastEnd;
    content.append(block.data(), got);
  }
  return 0;
}

std::string ContentOf(MountedKind& mounted, const std::string& path, std::size_t copy_at) {
  Entry file;
  if (const int error = FindPath(mounted, path, file)) return "error " + std::to_string(error);
  std::string content;
  if (const int error = ReadEntry(mounted, file, content, copy_at)) {
    return "error " + std::to_string(error);
  }
  return content;
}

std::vector<std::string> NamesIn(MountedKind& mounted, const std::string& path) {
  std::vector<std::string> names;
  Entry folder;
  if (FindPath(mounted, path, folder) != 0) return names;
  mounted.kind->list(
      mounted.state.get(), folder,
      [](void* context, const Entry& entry) {
        static_cast<std::vector<std::string>*>(context)->push_back(entry.name +
                                                                   (entry.folder ? "/" : ""));
        return true;
      },
      &names);
  return names;
}

std::string FileText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::vector<unsigned char> AfterStub(const std::vector<unsigned char>& archive, std::size_t stub) {
  std::vector<unsigned char> bytes(stub + archive.size(), 0x90);
  bytes[0] = 'M';
  bytes[1] = 'Z';
  std::copy(archive.begin(), archive.end(), bytes.begin() + static_cast<std::ptrdiff_t>(stub));
  return bytes;
}

std::vector<unsigned char> AfterProgram(const std::vector<unsigned char>& archive,
                                        std::size_t image, std::size_t stub) {
  std::vector<unsigned char> bytes = AfterStub(archive, stub);
  constexpr std::size_t Page = 512;
  const std::size_t last = image % Page;                // bytes used of the last page, 0 for all
  const std::size_t pages = (image + Page - 1) / Page;  // the last one counted
  bytes[2] = static_cast<unsigned char>(last);
  bytes[3] = static_cast<unsigned char>(last >> 8);
  bytes[4] = static_cast<unsigned char>(pages);
  bytes[5] = static_cast<unsigned char>(pages >> 8);
  return bytes;
}

}  // namespace zoziri_test

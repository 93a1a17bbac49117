// read_layer FORMAT IMAGE [memory]: reads the disk that a layer presents front to back in 1 MiB
// pieces and prints the seconds it took and the bytes it read; FORMAT "raw" reads the file
// itself, the figure each layer is held to. Files the image names are opened beside it. Best of
// three runs, so that the file is in the page cache for each. With "memory" the image is read
// into memory first, which leaves the page cache's own costs out and the layer's in.
#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "platform/containers/core/format.h"
#include "platform/dos_codes.h"

namespace {

namespace containers = platform::containers;

struct HostFile {
  int handle = -1;
  HostFile() = default;
  HostFile(const HostFile&) = delete;
  HostFile& operator=(const HostFile&) = delete;
  ~HostFile() {
    if (handle >= 0) close(handle);
  }
};

int ReadHost(void* state, std::uint64_t offset, char* into, std::size_t count, std::size_t& got) {
  const auto& file = *static_cast<const HostFile*>(state);
  const ssize_t done = pread(file.handle, into, count, static_cast<off_t>(offset));
  if (done < 0) return platform::ReadFault;
  got = static_cast<std::size_t>(done);
  return 0;
}

bool OpenHost(const std::string& path, HostFile& file, containers::Source& source) {
  file.handle = open(path.c_str(), O_RDONLY);
  if (file.handle < 0) return false;
  const off_t size = lseek(file.handle, 0, SEEK_END);
  if (size < 0) return false;
  source = {ReadHost, &file, static_cast<std::uint64_t>(size)};
  return true;
}

int OpenBeside(void* context, std::string_view name, containers::Owned& state,
               containers::Source& file) {
  const auto& folder = *static_cast<const std::string*>(context);
  HostFile* host = containers::Make<HostFile>(state);
  if (host == nullptr) return platform::NotEnoughMemory;
  const std::string path = name.front() == '/' ? std::string(name) : folder + std::string(name);
  return OpenHost(path, *host, file) ? 0 : platform::FileNotFound;
}

const containers::Layer* LayerNamed(std::string_view name) {
  if (name == "vhd") return &containers::DynamicVhdLayer;
  if (name == "vdi") return &containers::VdiLayer;
  if (name == "qcow2") return &containers::Qcow2Layer;
  if (name == "vmdk") return &containers::VmdkLayer;
  if (name == "vhdx") return &containers::VhdxLayer;
  if (name == "chd") return &containers::ChdLayer;
  return nullptr;
}

// Seconds to read `source` whole, or a negative number when a read fails or falls short.
double ReadWhole(const containers::Source& source) {
  std::vector<char> buffer(1 << 20);
  const auto start = std::chrono::steady_clock::now();
  for (std::uint64_t at = 0; at < source.size;) {
    std::size_t got = 0;
    if (containers::ReadAt(source, at, buffer.data(), buffer.size(), got) != 0 || got == 0) {
      return -1;
    }
    at += got;
  }
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3 && (argc != 4 || std::strcmp(argv[3], "memory") != 0)) {
    static_cast<void>(
        std::fprintf(stderr, "usage: read_layer raw|vhd|vdi|qcow2|vmdk|vhdx IMAGE [memory]\n"));
    return 1;
  }
  const std::string format = argv[1];
  const std::string path = argv[2];
  HostFile file;
  containers::Source image;
  if (!OpenHost(path, file, image)) return 2;
  std::vector<unsigned char> bytes;
  containers::MemoryState memory;
  if (argc == 4) {
    bytes.resize(image.size);
    if (containers::ReadExact(image, 0, bytes.data(), bytes.size()) != 0) return 3;
    memory = {bytes.data(), bytes.size()};
    image = containers::MemorySource(memory);
  }
  containers::Source inner = image;
  containers::Owned state = containers::NoState();
  if (format != "raw") {
    const containers::Layer* layer = LayerNamed(format);
    std::string folder = path.substr(0, path.rfind('/') + 1);
    containers::LayerContext context;
    context.related = {OpenBeside, &folder};
    bool found = false;
    if (layer == nullptr || layer->open(image, context, state, inner, found) != 0 || !found) {
      static_cast<void>(std::fprintf(stderr, "%s: no %s image\n", path.c_str(), format.c_str()));
      return 2;
    }
  }
  double best = -1;
  for (int run = 0; run < 3; ++run) {
    const double seconds = ReadWhole(inner);
    if (seconds < 0) return 3;
    if (best < 0 || seconds < best) best = seconds;
  }
  static_cast<void>(std::printf("%s %s %llu bytes %.4f s %.0f MiB/s\n", format.c_str(),
                                path.c_str(), static_cast<unsigned long long>(inner.size), best,
                                static_cast<double>(inner.size) / best / (1 << 20)));
  return 0;
}

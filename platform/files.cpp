// File records: what is the same on every system. Opening, closing, the raw read, the size and
// the stamp come from the system, or from the container a member lives in; the loop, the
// checks and Ctrl-C are the same for both.
#include "platform/host_mount.h"
#include "platform/platform.h"
#include "platform/services.h"
#include "platform/system.h"

namespace platform {

namespace {

bool IsOpen(const FileRecord& file) { return file.handle != host::NoHandle; }

// What FileRecord::backing holds: a host file, or a member of a disk image or an archive.
constexpr std::uint8_t HostFile = 0;
constexpr std::uint8_t ContainerMember = 1;

bool InContainer(const FileRecord& file) { return file.backing == ContainerMember; }

int CloseBacking(std::uint8_t backing, std::intptr_t handle) {
  return backing == ContainerMember ? containers::CloseMember(handle) : host::CloseFile(handle);
}

int ReadBacking(const FileRecord& file, char* into, std::size_t count, std::size_t& got) {
  return InContainer(file) ? containers::ReadMember(file.handle, into, count, got)
                           : host::ReadSome(file.handle, into, count, got);
}

int SizeOfBacking(const FileRecord& file, std::int64_t& size) {
  if (!InContainer(file)) return host::QuerySize(file.handle, size);
  return containers::MemberSize(file.handle, size);
}

bool StampOfBacking(const FileRecord& file, std::uint32_t& stamp) {
  if (!InContainer(file)) return host::QueryStamp(file.handle, stamp);
  return containers::MemberStamp(file.handle, stamp);
}

// Whether `name` can only mean a folder: it ends in a separator, "." or "..". The shown path
// resolves the dots away, and the way inside a container must still know.
bool MeansAFolder(std::string_view name) {
  const std::string_view separators = host::PathSeparators();
  const std::size_t last = name.find_last_of(separators);
  const std::string_view tail = last == std::string_view::npos ? name : name.substr(last + 1);
  return last != std::string_view::npos && (tail.empty() || tail == "." || tail == "..");
}

// A name the host cannot open because a component on its way is no folder may go on inside a
// disk image or an archive; the way is the path as it is shown, so the result line names what
// was checked.
int OpenHostOrMember(FileRecord& file, std::intptr_t& handle) {
  const int error = host::OpenForReading(file.name, handle);
  file.backing = HostFile;
  if (error != PathNotFound) return error;
  file.backing = ContainerMember;
  std::string way = ExpandPath(file.name);
  if (MeansAFolder(file.name) && host::PathSeparators().find(way.back()) == std::string::npos) {
    way += host::PathSeparators().front();
  }
  return containers::OpenMember(way, error, handle);
}

// Position and size answer 0 after a failure that checking left pending.
std::int64_t PositionOf(FileRecord& file, const void* site) {
  if (!IsOpen(file)) {
    Fail(FileNotOpen, site);
    return 0;
  }
  // Only ReadBlock moves this handle's position, so counting what it read answers exactly what
  // a seek would, without a system call per block.
  return file.offset / file.record_size;
}

std::int64_t SizeOf(FileRecord& file, const void* site) {
  if (!IsOpen(file)) {
    Fail(FileNotOpen, site);
    return 0;
  }
  // Asked of the file only when the size known so far says the end has been reached: a file
  // that grew is then read on to its new end, and one cut short shows as a short read. A cached
  // 1 GiB file would otherwise cost one fstat for each of its 16,385 blocks.
  if (file.known_size < 0 || file.offset >= file.known_size) {
    std::int64_t size = 0;
    if (const int error = SizeOfBacking(file, size)) {
      Fail(error, site);
      return 0;
    }
    file.known_size = size;
  }
  return file.known_size / file.record_size;
}

}  // namespace

void Bind(FileRecord& file, std::string_view name) {
  // The whole name: cut short, it could open another file and report it under this one.
  file.name.assign(name);
  file.handle = host::NoHandle;
}

[[gnu::noinline]] void OpenExisting(FileRecord& file, std::uint32_t record_size) {
  const void* site = __builtin_return_address(0);
  std::intptr_t handle = host::NoHandle;
  if (const int error = OpenHostOrMember(file, handle)) return Fail(error, site);
  file.handle = handle;
  file.offset = 0;
  file.known_size = -1;
  file.record_size = record_size == 0 ? 1 : record_size;
}

[[gnu::noinline]] void Close(FileRecord& file) {
  const void* site = __builtin_return_address(0);
  if (!IsOpen(file)) return Fail(FileNotOpen, site);
  const std::intptr_t handle = file.handle;
  file.handle = host::NoHandle;  // closed whatever the system answers: a retry is never safe
  if (const int error = CloseBacking(file.backing, handle)) Fail(error, site);
}

[[gnu::noinline]] std::int64_t FilePos(FileRecord& file) {
  return PositionOf(file, __builtin_return_address(0));
}

[[gnu::noinline]] std::int64_t FileSize(FileRecord& file) {
  return SizeOf(file, __builtin_return_address(0));
}

[[gnu::noinline]] bool Eof(FileRecord& file) {
  const void* site = __builtin_return_address(0);
  return PositionOf(file, site) >= SizeOf(file, site);
}

[[gnu::noinline]] void ReadBlock(FileRecord& file, void* buffer, std::size_t count) {
  const void* site = __builtin_return_address(0);
  if (count == 0) return;
  if (!IsOpen(file)) return Fail(FileNotOpen, site);
  // Ctrl-C is honoured before each block, so a long check can be stopped.
  HonourBreak();
  auto* into = static_cast<char*>(buffer);
  std::size_t wanted = count * file.record_size;
  while (wanted > 0) {
    std::size_t got = 0;
    const int error = ReadBacking(file, into, wanted, got);
    if (error == host::Interrupted) {
      HonourBreak();
      continue;
    }
    if (error != 0) return Fail(error, site);
    if (got == 0) return Fail(ReadPastEnd, site);
    into += got;
    file.offset += static_cast<std::int64_t>(got);
    wanted -= got;
  }
}

bool GetFileStamp(const FileRecord& file, std::uint32_t& stamp) {
  return IsOpen(file) && StampOfBacking(file, stamp);
}

}  // namespace platform

// The way into containers on any bytes: mounted as every format of the table may take them (as
// they are, and with the drive letter D:), every folder listed down to a small depth, every
// name listed found again as what the listing said, and every file read front to back, twice,
// and entered as a container in turn; each name at the root, and the name in lower case, is
// found by a fresh mount's first lookup as after the listing. Everything stays in bounds and
// ends; a file never gives more than its size, and the same bytes both times.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "platform/containers/core/walk.h"
#include "platform/dos_codes.h"

namespace {

namespace containers = platform::containers;

void Require(bool holds) {
  if (!holds) std::abort();
}

// Enough to reach every structure of a small image, few enough to keep each run short.
constexpr std::size_t MaxEntries = 24;
constexpr std::size_t MaxFileBytes = 1 << 18;
constexpr std::size_t Block = 4096;
constexpr int MaxDepth = 3;

bool Collect(void* context, const containers::Entry& entry) {
  auto& listed = *static_cast<std::vector<containers::Entry>*>(context);
  listed.push_back(entry);
  return listed.size() < MaxEntries;
}

// Front to back in blocks, up to the first short read or MaxFileBytes; "" after a failure.
std::string ReadForward(const containers::Mount& mount, const containers::Entry& file,
                        bool& failed) {
  failed = true;
  containers::MemberReader reader;
  if (containers::OpenIn(mount, file, reader) != 0) return {};
  std::string content;
  std::vector<char> buffer(Block);
  while (content.size() < MaxFileBytes) {
    std::size_t got = 0;
    if (containers::ReadFrom(reader, buffer.data(), Block, got) != 0) return content;
    Require(got <= Block);
    content.append(buffer.data(), got);
    if (got == 0) break;
  }
  Require(content.size() <= file.size);
  failed = false;
  return content;
}

void Walk(const containers::Mount& mount, const containers::Entry& folder, int depth);

void Enter(const containers::Mount& mount, const containers::Entry& file, int depth) {
  for (const int drive : {-1, 1}) {
    containers::Mount inner;
    bool found = false;
    bool drive_taken = false;
    if (containers::MountMember(mount, file, drive, inner, found, drive_taken) != 0 || !found) {
      continue;
    }
    Walk(inner, containers::RootOf(inner), depth + 1);
  }
}

void Walk(const containers::Mount& mount, const containers::Entry& folder, int depth) {
  if (depth > MaxDepth) return;
  std::vector<containers::Entry> listed;
  if (containers::ListIn(mount, folder, Collect, &listed) != 0) return;
  for (const containers::Entry& entry : listed) {
    // Found again; a FAT folder may hold two entries of one name, and a lookup finds the first.
    // A file that is malformed before it is read (larger than its FAT volume) is listed, and
    // refused alike by the lookup and the open, unless an earlier entry has its name.
    containers::Entry found;
    const int error = containers::FindIn(mount, folder, entry.name, found);
    if (error != 0) {
      containers::MemberReader reader;
      Require(
          error == platform::FileNotFound &&
          (entry.shadowed || (!entry.folder && containers::OpenIn(mount, entry, reader) == error)));
      continue;
    }
    if (entry.folder) {
      Walk(mount, entry, depth + 1);
      continue;
    }
    bool failed = false;
    const std::string first = ReadForward(mount, entry, failed);
    bool failed_again = false;
    const std::string second = ReadForward(mount, entry, failed_again);
    Require(failed == failed_again && first == second);
    Enter(mount, entry, depth);
  }
}

// `name` with A to Z made a to z, which a lookup that folds case finds as the name itself.
std::string Lowered(std::string name) {
  for (char& c : name) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return name;
}

// The first lookup at the root of a fresh mount may go a way of its own (a ZIP passes over its
// directory once, with no index): it answers every name listed, and the name in lower case, as
// a lookup after the listing does.
void LookUpAfresh(const containers::Source& bytes, int drive, const containers::Mount& mount) {
  std::vector<containers::Entry> listed;
  if (containers::ListIn(mount, containers::RootOf(mount), Collect, &listed) != 0) return;
  for (const containers::Entry& entry : listed) {
    for (const std::string& name : {entry.name, Lowered(entry.name)}) {
      containers::Entry known;
      const int answer = containers::FindIn(mount, containers::RootOf(mount), name, known);
      containers::Mount fresh;
      bool found = false;
      bool drive_taken = false;
      Require(containers::MountSource(bytes, {}, drive, fresh, found, drive_taken) == 0 && found);
      containers::Entry first;
      Require(containers::FindIn(fresh, containers::RootOf(fresh), name, first) == answer);
      Require(answer != 0 || (first.folder == known.folder && first.size == known.size &&
                              first.stamp == known.stamp));
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  containers::MemoryState memory{data, size};
  const containers::Source bytes = containers::MemorySource(memory);
  for (const int drive : {-1, 1}) {
    containers::Mount mount;
    bool found = false;
    bool drive_taken = false;
    if (containers::MountSource(bytes, {}, drive, mount, found, drive_taken) != 0 || !found) {
      continue;
    }
    Walk(mount, containers::RootOf(mount), 0);
    LookUpAfresh(bytes, drive, mount);
  }
  return 0;
}

// The host's side of the way into containers: the host file a path passes through, the files
// an image names beside it, the handles of open members, and the container the probe opened,
// kept for the check.
#include "platform/host_mount.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "platform/containers/core/walk.h"
#include "platform/system.h"

namespace platform::containers {

// Every format's recogniser reads a few bytes at the start of the file, and the VHD footers its
// last sector: the host file keeps both from its opening, so that telling what a file holds
// costs two reads rather than one a format.
constexpr std::size_t HeadKept = 4096;
constexpr std::size_t TailKept = 512;

// The host file a way starts in, shared by every member opened through it. What it keeps is
// read once at the opening and never changed, so that workers may share it.
struct HostFile {
  std::intptr_t handle = host::NoHandle;
  host::FileIdentity identity;
  std::array<char, HeadKept> head;
  std::size_t head_size = 0;
  std::array<char, TailKept> tail;
  std::size_t tail_size = 0;
  // The reads made of it, the kept bytes' as the first, and how many of them a query of its
  // identity made after them found it unchanged: bytes all read before such a query are bytes
  // of the file as mounted, and need no query of their own.
  mutable std::atomic<std::uint64_t> reads{1};
  mutable std::atomic<std::uint64_t> confirmed{0};
  // While the formats are told: the whole content as the caller read it, of identity.size
  // bytes. Gone before the file is shared.
  const unsigned char* whole = nullptr;

  HostFile() = default;
  HostFile(const HostFile&) = delete;
  HostFile& operator=(const HostFile&) = delete;
  ~HostFile() {
    if (handle != host::NoHandle) (void)host::CloseFile(handle);
  }
};

// The files an image names, opened beside it: at most MaxRelated of them for one way, and
// never one already open on it, so that a chain of parents that loops ends.
constexpr std::size_t MaxRelated = 16;
struct RelatedFiles {
  std::string folder;  // the host file's folder, with its separator
  std::array<host::FileIdentity, MaxRelated + 1> opened{};  // the host file's first
  std::size_t count = 0;
};

namespace {

// Serves a read that lies wholly within bytes kept from `start` on.
bool FromKept(const char* kept, std::uint64_t start, std::size_t size, std::uint64_t offset,
              char* into, std::size_t count) {
  if (offset < start || offset - start > size || count > size - (offset - start)) return false;
  std::memcpy(into, kept + (offset - start), count);
  return true;
}

int ReadHost(void* state, std::uint64_t offset, char* into, std::size_t count, std::size_t& got) {
  const auto& file = *static_cast<const HostFile*>(state);
  if (file.whole != nullptr) {
    const std::uint64_t size = file.identity.size;
    got =
        offset < size ? static_cast<std::size_t>(std::min<std::uint64_t>(count, size - offset)) : 0;
    if (got > 0) std::memcpy(into, file.whole + offset, got);
    return 0;
  }
  const std::uint64_t tail_start = file.identity.size - file.tail_size;
  int error = 0;
  if (FromKept(file.head.data(), 0, file.head_size, offset, into, count) ||
      FromKept(file.tail.data(), tail_start, file.tail_size, offset, into, count)) {
    got = count;
  } else {
    error = host::ReadAt(file.handle, offset, into, count, got);
  }
  // Counted once the bytes are had, so that a query that sees the count comes after them.
  file.reads.fetch_add(1);
  return error;
}

// The caller's bytes while the formats are told from them; none after.
const unsigned char* ViewHost(void* state, std::uint64_t offset, std::size_t count) {
  const auto& file = *static_cast<const HostFile*>(state);
  const std::uint64_t size = file.identity.size;
  if (file.whole == nullptr || offset > size || count > size - offset) return nullptr;
  return file.whole + offset;
}

// A scattered read goes to the file whole: the kept bytes serve the recognisers' small reads.
int ReadSpansOfHandle(const HostFile& file, std::uint64_t offset, const SourceSpan* spans,
                      std::size_t count, std::size_t& got) {
  got = 0;
  for (std::size_t first = 0; first < count;) {
    // 256 spans hold the pieces of any one read of a FAT file (a 65535-byte block of 512-byte
    // clusters has at most 129), so each is one request.
    std::array<host::ReadSpan, 256> chunk;
    std::size_t used = 0;
    std::size_t wanted = 0;
    for (; used < chunk.size() && first + used < count; ++used) {
      chunk[used] = {spans[first + used].into, spans[first + used].length};
      wanted += chunk[used].length;
    }
    std::size_t read = 0;
    if (const int error = host::ReadSpansAt(file.handle, offset + got, chunk.data(), used, read)) {
      return error;
    }
    got += read;
    if (read < wanted) break;
    first += used;
  }
  return 0;
}

int ReadHostSpans(void* state, std::uint64_t offset, const SourceSpan* spans, std::size_t count,
                  std::size_t& got) {
  const auto& file = *static_cast<const HostFile*>(state);
  if (file.whole != nullptr) {
    // The caller's bytes, span by span, as a plain read takes them.
    got = 0;
    for (std::size_t k = 0; k < count; ++k) {
      std::size_t taken = 0;
      (void)ReadHost(state, offset + got, spans[k].into, spans[k].length, taken);
      got += taken;
      if (taken < spans[k].length) break;
    }
    return 0;
  }
  const int error = ReadSpansOfHandle(file, offset, spans, count, got);
  // Counted as a plain read is, so that a query of the file's identity after a member's check
  // is not passed over for bytes read this way.
  file.reads.fetch_add(1);
  return error;
}

// Reads what the file keeps of its start and its end; a file cut short since its size was had
// keeps only what it still holds.
int ReadKept(HostFile& file) {
  const std::uint64_t size = file.identity.size;
  const auto head = static_cast<std::size_t>(std::min<std::uint64_t>(size, HeadKept));
  if (const int error = host::ReadAt(file.handle, 0, file.head.data(), head, file.head_size)) {
    return error;
  }
  if (file.head_size < head || size <= HeadKept) return 0;
  const auto tail = static_cast<std::size_t>(std::min<std::uint64_t>(size - HeadKept, TailKept));
  std::size_t got = 0;
  if (const int error = host::ReadAt(file.handle, size - tail, file.tail.data(), tail, got)) {
    return error;
  }
  file.tail_size = got == tail ? tail : 0;
  return 0;
}

// What the file keeps of its start and end, taken from its whole content.
void KeepFromWhole(HostFile& file, const WholeContent& whole) {
  file.head_size = std::min(whole.size, HeadKept);
  std::memcpy(file.head.data(), whole.bytes, file.head_size);
  if (whole.size <= HeadKept) return;
  file.tail_size = std::min(whole.size - HeadKept, TailKept);
  std::memcpy(file.tail.data(), whole.bytes + (whole.size - file.tail_size), file.tail_size);
}

// The host file open as `handle`, which `state` takes over whatever this answers; with
// `whole`, its content as the caller read it.
int AdoptHostFile(std::intptr_t handle, const WholeContent* whole, Owned& state, Source& bytes) {
  auto* file = Make<HostFile>(state);
  if (file == nullptr) {
    (void)host::CloseFile(handle);
    return NotEnoughMemory;
  }
  file->handle = handle;
  if (whole != nullptr && whole->bytes != nullptr && whole->size == whole->identity.size) {
    file->identity = whole->identity;
    KeepFromWhole(*file, *whole);
    file->whole = whole->bytes;
  } else {
    if (const int error = host::QueryIdentity(file->handle, file->identity)) return error;
    if (const int error = ReadKept(*file)) return error;
  }
  bytes = {ReadHost, file, file->identity.size, host::ReadsSpansAtOnce() ? ReadHostSpans : nullptr,
           ViewHost};
  return 0;
}

int OpenHostFile(const std::string& name, Owned& state, Source& bytes) {
  std::intptr_t handle = host::NoHandle;
  if (const int error = host::OpenForReading(name, handle)) return error;
  return AdoptHostFile(handle, nullptr, state, bytes);
}

}  // namespace

bool NamesAFileBeside(std::string_view name) {
  while (name.size() > 2 && name[0] == '.' && (name[1] == '/' || name[1] == '\\')) {
    name.remove_prefix(2);
  }
  constexpr std::string_view Elsewhere("/\\:\0", 4);
  return !name.empty() && name != "." && name != ".." &&
         name.find_first_of(Elsewhere) == std::string_view::npos;
}

namespace {

// The one way to the files an image names, for every format: only a file beside the image is
// opened. An image is data from anywhere; a name that could reach any file the user may read
// would show that file's bytes through the registers of the members laid over it.
int OpenRelated(void* context, std::string_view name, Owned& state, Source& file) {
  auto& related = *static_cast<RelatedFiles*>(context);
  if (!NamesAFileBeside(name)) return NamesFileElsewhere;
  if (related.count > MaxRelated) return FileNotFound;
  if (const int error = OpenHostFile(related.folder + std::string(name), state, file)) return error;
  const auto& identity = static_cast<HostFile*>(state.get())->identity;
  for (std::size_t k = 0; k < related.count; ++k) {
    const host::FileIdentity& seen = related.opened[k];
    if (seen.device == identity.device && seen.file == identity.file) return FileNotFound;
  }
  related.opened[related.count++] = identity;
  return 0;
}

// The regular files beside the image, each with its first bytes: a folder of a collection may
// hold thousands, so the names are bounded, and each file is opened, read once and closed.
constexpr std::size_t MaxBeside = 65536;
constexpr std::size_t MaxBesideHead = 4096;

bool KeepBesideName(void* context, std::string_view name, host::EntryType type) {
  auto& names = *static_cast<std::vector<std::string>*>(context);
  if (type == host::EntryType::File || type == host::EntryType::Link) names.emplace_back(name);
  return names.size() < MaxBeside;
}

int ListBeside(void* context, std::size_t head, BesideVisitor visit, void* visit_context) {
  const auto& related = *static_cast<const RelatedFiles*>(context);
  std::vector<std::string> names;
  host::Folder folder;
  host::FileIdentity identity;
  const std::string path = related.folder.empty() ? std::string(".") : related.folder;
  if (const int error = host::OpenFolder(nullptr, path, true, folder, identity)) return error;
  const int listed = host::ListFolder(folder, KeepBesideName, &names);
  host::CloseFolder(folder);
  if (listed != 0) return listed;
  std::array<unsigned char, MaxBesideHead> bytes{};
  head = std::min(head, bytes.size());
  for (const std::string& name : names) {
    std::intptr_t handle = host::NoHandle;
    if (host::OpenForReading(related.folder + name, handle) != 0) continue;
    std::size_t got = 0;
    const int error = host::ReadAt(handle, 0, reinterpret_cast<char*>(bytes.data()), head, got);
    (void)host::CloseFile(handle);
    if (error == 0 && !visit(visit_context, name, bytes.data(), got)) break;
  }
  return 0;
}

// An open member, and the host file its way starts in.
struct Member {
  std::shared_ptr<HostFile> host_file;  // kept by the outermost level; shared for the stamp
  host::FileIdentity identity;          // as it was when the member was opened
  MemberReader reader;
  int failed_read = 0;  // the code of a read that failed on the way, which every use answers
};

// The answers about a name, as against the failures of the reads that looked for it.
bool AnswersTheName(int error) {
  return error == FileNotFound || error == PathNotFound || error == AccessDenied ||
         error == TooManyOpenFiles || error == InvalidHandle;
}

// A disk image refused for what it names is, to zoziri, a file that holds no container it reads,
// and a cluster compressed by a method this build lacks is a member it cannot decode: the DOS
// answers, which zoziri-scan tells apart by the codes themselves.
int AsDosCode(int error, int host_error) {
  if (error == NamesFileElsewhere || error == ParentDiffers || error == ChainTooLong) {
    return host_error;
  }
  return error == NoDecoderBuiltIn ? AccessDenied : error;
}

// The way the probe opened, kept for the check that follows, when the host file is the same
// file unchanged: nothing is inflated or indexed twice.
struct Kept {
  std::string path;
  std::shared_ptr<HostFile> host_file;
  std::shared_ptr<RelatedFiles> related;
  Mount mount;
  Entry entry;
};

// The state of the platform's one way into containers: few records are ever open at once (the
// probe's, then the check's).
struct Ways {
  std::array<std::unique_ptr<Member>, 4> members;
  Kept kept;
};
Ways ways;

int Reuse(const Kept& kept, const std::string& path, Member& member) {
  host::FileIdentity now;
  if (kept.mount == nullptr || kept.path != path ||
      host::QueryIdentity(kept.host_file->handle, now) != 0 || !(now == kept.host_file->identity)) {
    return FileNotFound;
  }
  member.host_file = kept.host_file;
  member.identity = now;
  return OpenIn(kept.mount, kept.entry, member.reader);
}

int OpenWay(const std::string& path, std::size_t inside, int host_error, Member& member,
            Kept& kept) {
  const PathInside way = SplitInside(std::string_view(path).substr(inside));
  const int drive = way.parts.empty() ? -1 : DriveIndex(way.parts.front());
  HostMount mounted;
  bool found = false;
  bool drive_taken = false;
  if (const int error =
          MountHostFile(path.substr(0, inside - 1), drive, mounted, found, drive_taken)) {
    return error;
  }
  // A host file that holds no container is what the host said it was.
  if (!found) return host_error;
  if (const int error = OpenPath(mounted.mount, way, drive_taken ? 1 : 0, member.reader)) {
    return error;
  }
  member.host_file = mounted.file;
  member.identity = mounted.file->identity;
  kept = {path, mounted.file, mounted.related, member.reader.mount, member.reader.entry};
  return 0;
}

Member* Find(std::intptr_t handle) {
  if (handle < 0 || static_cast<std::size_t>(handle) >= ways.members.size()) return nullptr;
  return ways.members[static_cast<std::size_t>(handle)].get();
}

}  // namespace

std::size_t FindContainerFile(std::string_view path, std::string& name) {
  const std::string_view separators = host::PathSeparators();
  for (std::size_t at = 1; at < path.size(); ++at) {
    if (separators.find(path[at]) == std::string_view::npos) continue;
    name.assign(path.substr(0, at));
    std::intptr_t handle = host::NoHandle;
    const int error = host::OpenForReading(name, handle);
    if (error == 0) {
      (void)host::CloseFile(handle);
      return at + 1;
    }
    // A folder on the way refuses to open as a file; anything else ends the search.
    if (error != AccessDenied) return 0;
  }
  return 0;
}

int MountHostFile(const std::string& name, int drive, HostMount& mounted, bool& found,
                  bool& drive_taken) {
  found = false;
  drive_taken = false;
  std::intptr_t handle = host::NoHandle;
  if (const int error = host::OpenForReading(name, handle)) return error;
  return MountOpenHostFile(name, handle, drive, mounted, found, drive_taken);
}

int MountOpenHostFile(const std::string& name, std::intptr_t handle, int drive, HostMount& mounted,
                      bool& found, bool& drive_taken, const WholeContent* whole) {
  found = false;
  drive_taken = false;
  Owned host_state = NoState();
  Source bytes;
  if (const int error = AdoptHostFile(handle, whole, host_state, bytes)) return error;
  auto related = std::make_shared<RelatedFiles>();
  related->folder = name.substr(0, name.find_last_of(host::PathSeparators()) + 1);
  auto* file = static_cast<HostFile*>(host_state.get());
  related->opened[related->count++] = file->identity;
  // The outermost level's bytes read through the host file, which the members share.
  std::shared_ptr<HostFile> host_file(static_cast<HostFile*>(host_state.release()));
  const Related offered{OpenRelated, related.get(), ListBeside};
  Mount mount;
  const int error = MountSource(bytes, offered, drive, mount, found, drive_taken);
  // The caller's bytes are its own again: a container found reads its members from the file.
  host_file->whole = nullptr;
  if (error != 0) return error;
  if (found) mounted = {std::move(host_file), std::move(related), std::move(mount)};
  return 0;
}

// A ZIP of thousands of tiny members is read a few hundred KiB at a time, and its members'
// checks between two reads would each cost a query that can tell nothing new of their bytes.
bool HostFileUnchanged(const HostMount& mounted) {
  if (mounted.file == nullptr) return false;
  const HostFile& file = *mounted.file;
  const std::uint64_t reads = file.reads.load();
  if (reads == file.confirmed.load()) return true;
  host::FileIdentity now;
  if (host::QueryIdentity(file.handle, now) != 0 || !(now == file.identity)) return false;
  file.confirmed.store(reads);
  return true;
}

int OpenMember(std::string_view path, int host_error, std::intptr_t& handle) {
  std::size_t slot = 0;
  while (slot < ways.members.size() && ways.members[slot] != nullptr) ++slot;
  if (slot == ways.members.size()) return TooManyOpenFiles;
  std::string host_name;
  const std::size_t inside = FindContainerFile(path, host_name);
  if (inside == 0) return host_error;

  auto member = std::make_unique<Member>();
  const std::string full(path);
  if (Reuse(ways.kept, full, *member) != 0) {
    member = std::make_unique<Member>();
    Kept kept;
    const int error = AsDosCode(OpenWay(full, inside, host_error, *member, kept), host_error);
    if (error != 0 && AnswersTheName(error)) return error;
    if (error == 0) ways.kept = std::move(kept);
    member->failed_read = error;
  }
  ways.members[slot] = std::move(member);
  handle = static_cast<std::intptr_t>(slot);
  return 0;
}

int CloseMember(std::intptr_t handle) {
  if (Find(handle) == nullptr) return InvalidHandle;
  ways.members[static_cast<std::size_t>(handle)].reset();
  return 0;
}

int ReadMember(std::intptr_t handle, char* into, std::size_t count, std::size_t& got) {
  got = 0;
  Member* member = Find(handle);
  if (member == nullptr) return InvalidHandle;
  if (member->failed_read != 0) return member->failed_read;
  return AsDosCode(ReadFrom(member->reader, into, count, got), FileNotFound);
}

int MemberSize(std::intptr_t handle, std::int64_t& size) {
  const Member* member = Find(handle);
  if (member == nullptr) return InvalidHandle;
  if (member->failed_read != 0) return member->failed_read;
  size = static_cast<std::int64_t>(member->reader.content.size);
  return 0;
}

bool MemberStamp(std::intptr_t handle, std::uint32_t& stamp) {
  const Member* member = Find(handle);
  host::FileIdentity now;
  if (member == nullptr || member->failed_read != 0 ||
      host::QueryIdentity(member->host_file->handle, now) != 0 || !(now == member->identity)) {
    return false;
  }
  const Content& content = member->reader.content;
  if (content.form == StampForm::None) return false;
  if (content.form == StampForm::UnixTime) {
    return host::PackLocalTime(std::int64_t{content.stamp}, stamp);
  }
  stamp = content.stamp;
  return true;
}

}  // namespace platform::containers

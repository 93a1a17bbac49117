// A FAT volume as a kind of container: a volume whose boot sector (or DOS 1.x floppy layout)
// starts at the bytes' first byte. Partitioned disks reach it through the MBR layer.
#include <string>
#include <unordered_set>

#include "platform/containers/core/format.h"
#include "platform/containers/fat/fat.h"
#include "platform/containers/fat/fat_boot.h"
#include "platform/dos_codes.h"

namespace platform::containers {

namespace {

// Where an entry is, in Entry::place.
constexpr std::size_t PlaceCluster = 0;
constexpr std::size_t PlaceRoot = 1;

Entry EntryFrom(const FatEntry& fat, std::string name) {
  Entry entry;
  entry.name = std::move(name);
  entry.folder = fat.folder;
  entry.size = fat.folder ? 0 : fat.size;
  entry.stamp = fat.stamp;
  // A subfolder entry whose cluster is 0 stands for the root, as DOS and mtools read it.
  const bool root = fat.root || (fat.folder && fat.first_cluster == 0);
  entry.place[PlaceCluster] = root ? 0 : fat.first_cluster;
  entry.place[PlaceRoot] = root ? 1 : 0;
  return entry;
}

FatEntry FatFrom(const FatVolume& volume, const Entry& entry) {
  if (entry.place[PlaceRoot] != 0) return FatRoot(volume);
  FatEntry fat;
  fat.folder = entry.folder;
  fat.first_cluster = static_cast<std::uint32_t>(entry.place[PlaceCluster]);
  fat.size = static_cast<std::uint32_t>(entry.size);
  fat.stamp = entry.stamp;
  return fat;
}

int Mount(const Source& bytes, Owned& state, bool& found) {
  FatVolume volume;
  int error = ReadBootSector(bytes, 0, bytes.size, volume, found);
  if (error == 0 && !found) error = ReadDos1Floppy(bytes, bytes.size, volume, found);
  if (error != 0 || !found) return error;
  auto* held = Make<FatVolume>(state);
  if (held == nullptr) return NotEnoughMemory;
  *held = volume;
  return 0;
}

Entry Root(const void* state) { return EntryFrom(FatRoot(StateOf<FatVolume>(state)), ""); }

int Find(void* state, const Entry& folder, std::string_view name, Entry& found) {
  const auto& volume = StateOf<FatVolume>(state);
  FatEntry fat;
  if (const int error = FindInFatFolder(volume, FatFrom(volume, folder), name, fat)) return error;
  found = EntryFrom(fat, std::string(name));
  return 0;
}

struct Listing {
  EntryVisitor visit = nullptr;
  void* context = nullptr;
  std::unordered_set<std::string> taken;  // every name of the entries before, folded
};

// A name as SameName compares it: a to z as A to Z.
std::string Folded(std::string_view name) {
  std::string folded(name);
  for (char& c : folded) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return folded;
}

// Each entry by its long name, or its short one when it has none. A lookup takes the first
// entry that answers to a name by either of its names, so an entry whose name an earlier one
// answers to is marked: no path reaches it.
int List(void* state, const Entry& folder, EntryVisitor visit, void* context) {
  const auto& volume = StateOf<FatVolume>(state);
  Listing listing{visit, context, {}};
  const auto each = [](void* raw, std::string_view short_name, std::string_view long_name,
                       const FatEntry& fat) {
    auto& to = *static_cast<Listing*>(raw);
    const std::string_view name = long_name.empty() ? short_name : long_name;
    Entry entry = EntryFrom(fat, std::string(name));
    entry.shadowed = to.taken.count(Folded(name)) != 0;
    to.taken.insert(Folded(short_name));
    if (!long_name.empty()) to.taken.insert(Folded(long_name));
    return to.visit(to.context, entry);
  };
  return ListFatFolder(volume, FatFrom(volume, folder), each, &listing);
}

int Open(void* state, const Entry& file, Content& content) {
  const auto& volume = StateOf<FatVolume>(state);
  if (!FitsVolume(volume, FatFrom(volume, file))) return FileNotFound;
  auto* reader = Make<FatFileState>(content.stored_state);
  if (reader == nullptr) return NotEnoughMemory;
  reader->volume = &volume;
  reader->entry = FatFrom(volume, file);
  content.stored = FatFileSource(*reader);
  content.size = file.size;
  content.stamp = file.stamp;
  return 0;
}

int Extent(const void* state, std::uint64_t& end) {
  end = StateOf<FatVolume>(state).length;
  return 0;
}

}  // namespace

const Kind FatKind = {Mount, Root, Find, List, Open, Extent};

}  // namespace platform::containers

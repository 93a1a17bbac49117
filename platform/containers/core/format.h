// The two tiers of formats that the mount walk knows, and the one table they register in.
//
// A layer turns bytes into bytes: a disk image's container format (a VHD) presents the disk it
// holds, a partition table presents the volume a drive letter picks. A kind turns bytes into
// named members: a FAT volume, a ZIP archive. The walk tries the table in order on each level's
// bytes; a layer found gives the next bytes to try, a kind found is walked by name. Adding a
// format is one file that fills in a Layer or a Kind, and one line of the table in formats.cpp.
//
// Every recogniser answers three ways, as FatFs's check_fs tells a disk error from "not FAT":
// 0 with `found` set, 0 with `found` clear (not this format: a short image too), or the code of a
// read that failed, which is the failure of the whole open.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "platform/containers/core/decoder.h"
#include "platform/containers/core/owned.h"
#include "platform/containers/core/source.h"
#include "platform/dos_codes.h"

namespace platform::containers {

// How a container keeps a member's stamp.
enum class StampForm : std::uint8_t {
  Dos,       // the 32 bits of the packed DOS date and time, exactly as stored
  UnixTime,  // seconds since 1970 (an archive written on a Unix host), read as a host mtime is
  None,      // a date that no DOS stamp holds (a CD-ROM record's year 1979): it never matches
};

// An entry of a container's folder, or its root folder.
struct Entry {
  std::string name;  // its own name as the container lists it, in UTF-8; "" for the root
  bool folder = false;
  std::uint64_t size = 0;   // files only
  std::uint32_t stamp = 0;  // as `form` says
  StampForm form = StampForm::Dos;
  std::array<std::uint64_t, 3> place{};  // the kind's own: where the entry is, to find it again
  bool shadowed = false;  // a listed entry whose name leads to an earlier one: no path reaches it
};

// Hands one entry of a listing on; answers false to stop the listing.
using EntryVisitor = bool (*)(void* context, const Entry& entry);

// A member opened for reading: its bytes as they are stored, and how they decode.
struct Content {
  Source stored;
  Owned stored_state = NoState();  // what `stored` reads through, when it needs state
  StartDecoder decode = nullptr;   // none: the stored bytes are the content
  std::uint32_t variant = 0;       // handed to `decode`
  std::uint64_t size = 0;          // the content's size, which bounds every read
  std::uint32_t stamp = 0;
  StampForm form = StampForm::Dos;
};

// Makes `content` read `size` stored bytes of `archive` from `offset`, the way an archive holds
// a member; 0, or NotEnoughMemory when the window's state cannot be had.
inline int StoreWindow(const Source& archive, std::uint64_t offset, std::uint64_t size,
                       Content& content) {
  auto* window = Make<WindowState>(content.stored_state);
  if (window == nullptr) return NotEnoughMemory;
  *window = {archive, offset, size};
  content.stored = WindowSource(*window);
  return 0;
}

struct Kind {
  // Recognises `bytes` as a container of this kind and makes `state` for it, which may keep a
  // pointer to `bytes`: the source outlives the state.
  int (*mount)(const Source& bytes, Owned& state, bool& found);
  Entry (*root)(const void* state);
  // `name` in `folder`, compared as DOS compares names; FileNotFound when there is none.
  int (*find)(void* state, const Entry& folder, std::string_view name, Entry& found);
  // Every entry of `folder` a name can reach, once each, in the container's own order, folders
  // among them; volume labels, deleted entries, "." and ".." are left out. A kind that keeps
  // entries no name reaches (a FAT folder holding a name twice, or a name no path can spell)
  // lists them too, `shadowed` or under that name, for the caller to report: see NoPathTakes.
  int (*list)(void* state, const Entry& folder, EntryVisitor visit, void* context);
  // A file entry, ready to read; AccessDenied for one this build cannot decode.
  int (*open)(void* state, const Entry& file, Content& content);
  // Where the container's own bytes end: past its end marker, the end of its chain, its
  // volume's last sector, its end record. Answers 0 or the code of a read that failed. None:
  // the container reaches the end of its bytes.
  int (*extent)(const void* state, std::uint64_t& end) = nullptr;
};

// Opens a file that an image names (a parent, a backing file, an extent): the name as the image
// stores it, relative to the image's own folder. The file is a regular host file, opened read
// only, and read through `state`. A name that is not of a file beside the image (an absolute
// one, a drive, `..`, a folder on the way) answers NamesFileElsewhere, which the layer answers
// in turn. At most 16 files are opened for one way, and a file already in it ends it: both
// answer FileNotFound. None is offered (open is null) where the image is itself a member of a
// container.
// `beside` hands `visit` every regular file in the image's folder, by its name and its first
// `head` bytes (fewer for a shorter file), for an image that knows its parent by content
// rather than by name; those files are not opened for the chain until `open` opens one.
using BesideVisitor = bool (*)(void* context, std::string_view name, const unsigned char* head,
                               std::size_t size);
struct Related {
  int (*open)(void* context, std::string_view name, Owned& state, Source& file) = nullptr;
  void* context = nullptr;
  int (*beside)(void* context, std::size_t head, BesideVisitor visit,
                void* visit_context) = nullptr;
};

// What the walk tells a layer about the path, and what the layer tells back.
struct LayerContext {
  int drive = -1;            // the path's next component is a drive letter: its place from C:
  bool drive_taken = false;  // set by a layer that chose its volume by that letter
  int drives = 0;            // set by a layer that offers volumes by letter: how many
  Related related;
};

struct Layer {
  // Recognises `image` as this layer and answers the bytes it presents in `inner`, read through
  // `state`.
  int (*open)(const Source& image, LayerContext& context, Owned& state, Source& inner, bool& found);
};

struct Format {
  std::string_view name;
  const Layer* layer = nullptr;  // exactly one of the two is set
  const Kind* kind = nullptr;
};

// Every format, cheap recognisers first.
std::span<const Format> Formats();

// Every format of the registry (formats.cpp), declared here once and defined in a file of its
// own as `const Kind FooKind = {...};` or `const Layer FooLayer = {...};`.
extern const Kind FatKind;           // fat/fat_kind.cpp: FAT12, FAT16 and FAT32 volumes
extern const Kind IsoKind;           // optical/iso9660.cpp: ISO 9660 and High Sierra discs
extern const Layer FixedVhdLayer;    // disks/vhd_fixed.cpp: fixed VHD
extern const Layer DynamicVhdLayer;  // disks/vhd_dynamic.cpp: dynamic and differencing VHD
extern const Layer VdiLayer;         // disks/vdi.cpp: VirtualBox
extern const Layer Qcow2Layer;       // disks/qcow2.cpp: QEMU
extern const Layer VmdkLayer;        // disks/vmdk.cpp: VMware, sparse and described by text
extern const Layer VhdxLayer;        // disks/vhdx.cpp: Hyper-V, fixed and dynamic
extern const Layer ImdLayer;         // disks/imd.cpp: ImageDisk floppies
extern const Layer Td0Layer;         // disks/td0.cpp: TeleDisk floppies
extern const Layer ChdLayer;         // disks/chd.cpp: MAME's hard disks and CDs
extern const Layer RawSectorsLayer;  // disks/raw_sectors.cpp: CD sectors, bare or by cue sheet
extern const Layer MbrLayer;         // disks/mbr.cpp: a partitioned disk's drives
extern const Kind ArcKind;           // archives/arc.cpp: ARC and PAK
extern const Kind ArjKind;           // archives/arj.cpp: ARJ
extern const Kind LhaKind;           // archives/lha.cpp: LHA and LArc
extern const Kind ZipKind;           // archives/zip_kind.cpp: ZIP

}  // namespace platform::containers

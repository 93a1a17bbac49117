#include <array>

#include "platform/containers/core/format.h"

namespace platform::containers {

namespace {

// Cheap recognisers first: a FAT boot sector is one read at the start, a VHD footer one at the
// end, the other disk images' signatures one read at the start each, a partition table one more
// at the start; a ZIP's end record is searched for in the last 64 KiB. A volume is tried before
// the layers, so a raw image is never taken for anything else. An ARC archive is turned away by
// its first two bytes, and taken only when its whole chain of headers ends where it should: it
// goes before ZIP, whose end record may be that of a ZIP stored whole as an ARC member. So do
// ARJ and LHA, whose first header is checked by its CRC; they search for a self-extractor's
// archive only in a DOS program. A CD's volume descriptor is one read at sector 16; its raw
// sectors one read at the start, and a cue sheet's first word one more, before the partition
// table, which a sector's bytes could seem to hold. A CHD is known by its first eight bytes.
constexpr std::array<Format, 17> Table = {{
    {"FAT", nullptr, &FatKind},
    {"ISO 9660", nullptr, &IsoKind},
    {"VHD", &FixedVhdLayer, nullptr},
    {"VHD dynamic", &DynamicVhdLayer, nullptr},
    {"VDI", &VdiLayer, nullptr},
    {"qcow2", &Qcow2Layer, nullptr},
    {"VMDK", &VmdkLayer, nullptr},
    {"VHDX", &VhdxLayer, nullptr},
    {"IMD", &ImdLayer, nullptr},
    {"TD0", &Td0Layer, nullptr},
    {"CHD", &ChdLayer, nullptr},
    {"CD sectors", &RawSectorsLayer, nullptr},
    {"MBR", &MbrLayer, nullptr},
    {"ARC", nullptr, &ArcKind},
    {"ARJ", nullptr, &ArjKind},
    {"LHA", nullptr, &LhaKind},
    {"ZIP", nullptr, &ZipKind},
}};

}  // namespace

std::span<const Format> Formats() { return Table; }

}  // namespace platform::containers

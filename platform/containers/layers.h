// The disk image layers, each defined in a file of its own, for the registry and the tests.
#pragma once

#include "platform/containers/format.h"

namespace platform::containers {

extern const Layer DynamicVhdLayer;  // vhd_dynamic.cpp: dynamic and differencing VHD
extern const Layer VdiLayer;         // vdi.cpp: VirtualBox
extern const Layer Qcow2Layer;       // qcow2.cpp: QEMU
extern const Layer VmdkLayer;        // vmdk.cpp: VMware, sparse and described by text
extern const Layer VhdxLayer;        // vhdx.cpp: Hyper-V, fixed and dynamic
extern const Layer ImdLayer;         // imd.cpp: ImageDisk floppies
extern const Layer Td0Layer;         // td0.cpp: TeleDisk floppies
extern const Layer RawSectorsLayer;  // raw_sectors.cpp: CD sectors, bare or named by a cue sheet
extern const Layer ChdLayer;         // chd.cpp: MAME's hard disks and CDs

}  // namespace platform::containers

// The search of an archive's last bytes for an end record's signature, "PK\5\6", which most
// files searched do not hold at all: every file a scan meets is looked at this way.
#pragma once

#include <cstddef>

namespace platform::containers {

// Moves `at` back to the last place at or before it where the signature starts; false when
// none does. The four bytes from `at` on must be there. Runs on 256-bit vectors where the CPU
// has them (chosen at the first call), otherwise through the portable engine.
bool LastEndSignature(const unsigned char* bytes, std::size_t& at);

// The engines, for the tests that hold them to the same answers.
bool LastEndSignaturePortable(const unsigned char* bytes, std::size_t& at);
// Whether this build and CPU can run the next one; where not, it must not be called.
bool CanSearchWithAvx2();
bool LastEndSignatureAvx2(const unsigned char* bytes, std::size_t& at);

}  // namespace platform::containers

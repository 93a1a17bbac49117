// The ZIP compression methods this build decodes, by the method number of the central
// directory. Each method is one file that defines its StartDecoder, and one row of the table in
// zip_methods.cpp; a member of any other method is one that cannot be decoded.
#pragma once

#include <cstdint>

#include "platform/containers/core/decoder.h"

namespace platform::containers {

struct ZipMethod {
  std::uint16_t number = 0;
  StartDecoder start = nullptr;  // `variant` is the member's general-purpose flags; none: stored
};

// The row of `number`, or nullptr when this build does not decode it.
const ZipMethod* FindZipMethod(std::uint16_t number);

}  // namespace platform::containers

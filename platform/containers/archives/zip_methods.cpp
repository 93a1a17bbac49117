/*
 * Looks up a member's method number in a constant table scanned from the top.
 */
#include "platform/containers/archives/zip_methods.h"

#include <array>

#include "platform/containers/codecs/inflate.h"
#include "platform/containers/codecs/pkzip/zip_legacy.h"

namespace platform::containers {

namespace {

// Stored has a row with a null start, so Open can tell it from an undecodable method.
constexpr std::array<ZipMethod, 4> Methods = {{
    {0, nullptr},       // stored
    {1, StartShrink},   // shrunk
    {6, StartImplode},  // imploded
    {8, StartInflate},  // deflated
}};

}  // namespace

const ZipMethod* FindZipMethod(std::uint16_t number) {
  for (const ZipMethod& method : Methods) {
    if (method.number == number) return &method;
  }
  return nullptr;
}

}  // namespace platform::containers

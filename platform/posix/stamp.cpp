#include "platform/dos_stamp.h"
#include "platform/posix/posix.h"

namespace platform::posix {

std::uint32_t PackDosStamp(const std::tm& local) {
  return PackDosDateTime(local.tm_year + 1900, local.tm_mon + 1, local.tm_mday, local.tm_hour,
                         local.tm_min, local.tm_sec);
}

}  // namespace platform::posix

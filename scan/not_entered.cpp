#include "scan/not_entered.h"

namespace scan {

namespace {

struct Signature {
  std::size_t at;
  std::string_view bytes;
  std::string_view name;
};

// The signatures each format's own tools check first. A compressed stream (gzip, bzip2, xz,
// zstd) is one member in a wrapper, so it is named as the wrapper, whatever it holds.
constexpr Signature Signatures[] = {
    {0, std::string_view("7z\xBC\xAF\x27\x1C", 6), "7-Zip archive"},
    {0, std::string_view("Rar!\x1A\x07\x00", 7), "RAR archive"},
    {0, std::string_view("Rar!\x1A\x07\x01\x00", 8), "RAR archive"},
    {257, std::string_view("ustar", 5), "tar archive"},
    {0, std::string_view("\x1F\x8B\x08", 3), "gzip file"},
    {0,
     std::string_view("\xFD"
                      "7zXZ\x00",
                      6),
     "xz file"},
    {0, std::string_view("\x28\xB5\x2F\xFD", 4), "zstd file"},
    {0, std::string_view("MSCF\x00\x00\x00\x00", 8), "CAB archive"},
    {0, std::string_view("ISc(", 4), "InstallShield CAB archive"},
    {0, std::string_view("SIT!", 4), "StuffIt archive"},
    {0, std::string_view("StuffIt (c)1997", 15), "StuffIt archive"},
    {20, std::string_view("\xDC\xA7\xC4\xFD", 4), "ZOO archive"},
    {2, std::string_view("-pm0-", 5), "PMarc archive"},
    {2, std::string_view("-pm1-", 5), "PMarc archive"},
    {2, std::string_view("-pm2-", 5), "PMarc archive"},
    {2, std::string_view("-pms-", 5), "PMarc archive"},
    {0, std::string_view("MSWIM\x00\x00\x00", 8), "WIM image"},
    {0, std::string_view("xar!", 4), "XAR archive"},
    {0, std::string_view("!<arch>\n", 8), "ar archive"},
};

bool Holds(std::string_view first, const Signature& signature) {
  return first.size() >= signature.at + signature.bytes.size() &&
         first.substr(signature.at, signature.bytes.size()) == signature.bytes;
}

// "BZh", the block size '1' to '9', then a block's magic or the end of the stream's.
bool IsBzip2(std::string_view first) {
  if (first.size() < 10 || first.substr(0, 3) != "BZh" || first[3] < '1' || first[3] > '9') {
    return false;
  }
  const std::string_view magic = first.substr(4, 6);
  return magic == "1AY&SY" || magic == std::string_view("\x17\x72\x45\x38\x50\x90", 6);
}

}  // namespace

std::string_view FormatNotEntered(std::string_view first) {
  for (const Signature& signature : Signatures) {
    if (Holds(first, signature)) return signature.name;
  }
  if (IsBzip2(first)) return "bzip2 file";
  return {};
}

}  // namespace scan

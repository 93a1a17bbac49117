// The engines of the ZIP end record search against a plain backward loop: the signature at
// every place and every alignment, at the buffer's edges, near misses and none at all, each in
// bytes that end just before an unreadable page and that start just after one.
#include <gtest/gtest.h>

#if defined(_WIN32)
#include <windows.h>
#else
#include <sys/mman.h>
#include <unistd.h>
#endif

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "platform/containers/archives/zip_end_search.h"

namespace {

using platform::containers::CanSearchWithAvx2;
using platform::containers::LastEndSignature;
using platform::containers::LastEndSignatureAvx2;
using platform::containers::LastEndSignaturePortable;

using Engine = bool (*)(const unsigned char*, std::size_t&);

constexpr unsigned char Signature[4] = {'P', 'K', 5, 6};

// The last place at or before `at` where the signature starts, the four bytes compared.
bool Reference(const std::vector<unsigned char>& bytes, std::size_t& at) {
  for (std::size_t place = at + 1; place-- > 0;) {
    if (std::memcmp(bytes.data() + place, Signature, 4) == 0) {
      at = place;
      return true;
    }
  }
  return false;
}

// Pages that cannot be read on both sides of room for a buffer: a copy of one placed against
// either makes an engine that reads outside it fault rather than pass.
class Guarded {
 public:
  explicit Guarded(std::size_t size) {
#if defined(_WIN32)
    page_ = 4096;
#else
    page_ = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
#endif
    room_ = (size + page_ - 1) / page_ * page_;
    mapped_ = room_ + 2 * page_;
#if defined(_WIN32)
    base_ = static_cast<unsigned char*>(
        VirtualAlloc(nullptr, mapped_, MEM_COMMIT | MEM_RESERVE, PAGE_READWRITE));
    DWORD old = 0;
    VirtualProtect(base_, page_, PAGE_NOACCESS, &old);
    VirtualProtect(base_ + page_ + room_, page_, PAGE_NOACCESS, &old);
#else
    void* map = mmap(nullptr, mapped_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    base_ = static_cast<unsigned char*>(map);
    mprotect(base_, page_, PROT_NONE);
    mprotect(base_ + page_ + room_, page_, PROT_NONE);
#endif
  }
#if defined(_WIN32)
  ~Guarded() { VirtualFree(base_, 0, MEM_RELEASE); }
#else
  ~Guarded() { munmap(base_, mapped_); }
#endif
  Guarded(const Guarded&) = delete;
  Guarded& operator=(const Guarded&) = delete;

  const unsigned char* AgainstStart(const std::vector<unsigned char>& bytes) {
    return Place(base_ + page_, bytes);
  }
  const unsigned char* AgainstEnd(const std::vector<unsigned char>& bytes) {
    return Place(base_ + page_ + room_ - bytes.size(), bytes);
  }

 private:
  static const unsigned char* Place(unsigned char* at, const std::vector<unsigned char>& bytes) {
    std::memcpy(at, bytes.data(), bytes.size());
    return at;
  }
  std::size_t page_ = 0;
  std::size_t room_ = 0;
  std::size_t mapped_ = 0;
  unsigned char* base_ = nullptr;
};

struct Named {
  const char* name;
  Engine engine;
  bool usable;
};

std::vector<Named> Engines() {
  return {{"portable", LastEndSignaturePortable, true},
          {"avx2", LastEndSignatureAvx2, CanSearchWithAvx2()},
          {"chosen", LastEndSignature, true}};
}

// Every signature from `at` back, as OpenZip walks them: each engine, from both placements,
// must find the same places as the reference.
void ExpectSameWalk(const std::vector<unsigned char>& bytes, std::size_t at,
                    const std::string& label) {
  std::vector<std::size_t> expected;
  for (std::size_t place = at + 1; place-- > 0 && Reference(bytes, place);) {
    expected.push_back(place);
  }
  Guarded guarded(bytes.size());
  for (const Named& engine : Engines()) {
    if (!engine.usable) continue;
    for (const bool against_end : {false, true}) {
      const unsigned char* placed =
          against_end ? guarded.AgainstEnd(bytes) : guarded.AgainstStart(bytes);
      std::vector<std::size_t> found;
      for (std::size_t place = at + 1; place-- > 0 && engine.engine(placed, place);) {
        found.push_back(place);
      }
      EXPECT_EQ(found, expected) << label << ", " << engine.name
                                 << (against_end ? ", against the end" : ", against the start");
    }
  }
}

// Random bytes with no signature among them.
std::vector<unsigned char> Noise(std::size_t size, unsigned seed) {
  std::mt19937 random(seed);
  std::vector<unsigned char> bytes(size);
  for (unsigned char& byte : bytes) byte = static_cast<unsigned char>(random());
  for (std::size_t k = 0; k + 4 <= size; ++k) {
    if (std::memcmp(bytes.data() + k, Signature, 4) == 0) bytes[k] = 0;
  }
  return bytes;
}

constexpr std::size_t Sizes[] = {4,   5,   6,   31,  32,  33,  63,  64,  65,   66,
                                 67,  68,  95,  96,  97,  127, 128, 129, 130,  131,
                                 132, 191, 192, 193, 255, 256, 257, 300, 4099, 65557};

TEST(ZipEndSearch, FindsTheSignatureAtEveryPlace) {
  for (const std::size_t size : Sizes) {
    if (size > 4099) continue;  // every place of the largest is walked below
    for (std::size_t place = 0; place + 4 <= size; ++place) {
      std::vector<unsigned char> bytes = Noise(size, static_cast<unsigned>(size));
      std::memcpy(bytes.data() + place, Signature, 4);
      ExpectSameWalk(bytes, size - 4,
                     "size " + std::to_string(size) + ", place " + std::to_string(place));
    }
  }
}

TEST(ZipEndSearch, FindsNoneWhereNoneIs) {
  for (const std::size_t size : Sizes) {
    ExpectSameWalk(Noise(size, 7), size - 4, "size " + std::to_string(size));
    // All 'P' then 'K' pairs, the bytes after them near misses.
    std::vector<unsigned char> misses(size);
    for (std::size_t k = 0; k < size; ++k) {
      constexpr unsigned char Cycle[] = {'P', 'K', 5, 5, 'P', 'K', 6, 6, 'P', 'K', 'P', 'K'};
      misses[k] = Cycle[k % sizeof Cycle];
    }
    ExpectSameWalk(misses, size - 4, "near misses, size " + std::to_string(size));
  }
}

TEST(ZipEndSearch, StopsAtTheStartingPlace) {
  // A signature after `at` is not found, one at `at` is, for every `at`.
  for (const std::size_t size : {70U, 200U}) {
    std::vector<unsigned char> bytes = Noise(size, 3);
    std::memcpy(bytes.data() + size - 4, Signature, 4);
    std::memcpy(bytes.data() + 1, Signature, 4);
    std::memcpy(bytes.data() + size / 2, Signature, 4);
    for (std::size_t at = 0; at + 4 <= size; ++at) {
      ExpectSameWalk(bytes, at, "size " + std::to_string(size) + ", from " + std::to_string(at));
    }
  }
}

TEST(ZipEndSearch, WalksEverySignatureOfDenseBytes) {
  // Bytes drawn from the signature's own, so that many places hold one, most steps pass the
  // first look, and signatures overlap the steps' edges.
  for (const std::size_t size : Sizes) {
    std::mt19937 random(static_cast<unsigned>(size) + 11);
    std::vector<unsigned char> bytes(size);
    for (unsigned char& byte : bytes) byte = Signature[random() % 4];
    ExpectSameWalk(bytes, size - 4, "dense, size " + std::to_string(size));
    for (std::size_t k = 0; k + 4 <= size; k += 4) std::memcpy(bytes.data() + k, Signature, 4);
    ExpectSameWalk(bytes, size - 4, "every fourth place, size " + std::to_string(size));
  }
}

TEST(ZipEndSearch, FindsTheSignatureAtEachEdgeOfAWholeSearch) {
  // The largest search an archive makes, its last 65557 bytes, with the signature at its
  // first places, its last and around each 64-place step, and at both ends at once.
  constexpr std::size_t Size = 65557;
  for (const std::size_t place :
       {std::size_t{0}, std::size_t{1}, std::size_t{60}, std::size_t{61}, std::size_t{62},
        std::size_t{63}, std::size_t{64}, Size - 4 - 64, Size - 4 - 63, Size - 5, Size - 4}) {
    std::vector<unsigned char> bytes = Noise(Size, 5);
    std::memcpy(bytes.data() + place, Signature, 4);
    ExpectSameWalk(bytes, Size - 4, "place " + std::to_string(place));
    std::memcpy(bytes.data(), Signature, 4);
    ExpectSameWalk(bytes, Size - 4, "place 0 and " + std::to_string(place));
  }
}

}  // namespace

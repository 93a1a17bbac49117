#include "tests/support/lzh_encoders.h"

#include <algorithm>
#include <array>
#include <memory>

#include "platform/containers/codecs/lzh/lh1_tree.h"

namespace zoziri_test {

namespace {

// Bits, most significant first.
struct BitWriter {
  std::vector<unsigned char> bytes;
  unsigned value = 0;
  unsigned count = 0;
  void Put(std::uint32_t bits, unsigned width) {
    for (unsigned k = width; k-- > 0;) {
      value = value << 1 | ((bits >> k) & 1U);
      if (++count == 8) {
        bytes.push_back(static_cast<unsigned char>(value));
        value = 0;
        count = 0;
      }
    }
  }
  std::vector<unsigned char> Finish() {
    while (count != 0) Put(0, 1);
    return bytes;
  }
};

struct Match {
  std::size_t length = 0;
  std::size_t distance = 0;
};

// The longest earlier match at `at` among the last few places its first three bytes were seen.
class Matcher {
 public:
  explicit Matcher(const std::string& content) : content_(content), previous_(content.size()) {
    heads_.fill(-1);
  }
  Match Find(std::size_t at, std::size_t max_distance, std::size_t max_length) {
    Match best;
    if (at + 3 > content_.size()) return best;
    int candidate = heads_[Hash(at)];
    for (int tries = 0; candidate >= 0 && tries < 48; ++tries) {
      const auto from = static_cast<std::size_t>(candidate);
      if (at - from > max_distance) break;
      std::size_t length = 0;
      while (length < max_length && at + length < content_.size() &&
             content_[from + length] == content_[at + length]) {
        ++length;
      }
      if (length > best.length) best = {length, at - from};
      candidate = previous_[from];
    }
    return best;
  }
  void Insert(std::size_t at) {
    if (at + 3 > content_.size()) return;
    const std::size_t hash = Hash(at);
    previous_[at] = heads_[hash];
    heads_[hash] = static_cast<int>(at);
  }

 private:
  std::size_t Hash(std::size_t at) const {
    const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(content_[at + k]); };
    return (byte(0) * 506832829U ^ byte(1) * 2654435761U ^ byte(2)) & 0xFFFFU;
  }
  const std::string& content_;
  std::array<int, 65536> heads_{};
  std::vector<int> previous_;
};

// Greedy parsing: `emit` gets each literal (length 0) or match in turn.
template <class Emit>
void Parse(const std::string& content, std::size_t max_distance, std::size_t min_length,
           std::size_t max_length, Emit emit) {
  Matcher matcher(content);
  std::size_t at = 0;
  while (at < content.size()) {
    Match match = matcher.Find(at, std::min(max_distance, at), max_length);
    if (match.length < min_length) match = {};
    emit(at, match);
    const std::size_t step = match.length == 0 ? 1 : match.length;
    for (std::size_t k = 0; k < step; ++k) matcher.Insert(at + k);
    at += step;
  }
}

template <class Bytes>
std::uint16_t Crc16(const Bytes& content) {
  std::uint32_t crc = 0;
  for (const auto c : content) {
    crc ^= static_cast<unsigned char>(c);
    for (int bit = 0; bit < 8; ++bit) crc = (crc & 1U) != 0 ? (crc >> 1) ^ 0xA001U : crc >> 1;
  }
  return static_cast<std::uint16_t>(crc);
}

// TeleDisk's CRC-16: polynomial A097, preset 0, most significant bit first.
std::uint16_t Td0Crc(std::string_view bytes) {
  std::uint32_t crc = 0;
  for (const char c : bytes) {
    crc ^= std::uint32_t{static_cast<unsigned char>(c)} << 8;
    for (int bit = 0; bit < 8; ++bit) crc = (crc & 0x8000U) != 0 ? (crc << 1) ^ 0xA097U : crc << 1;
  }
  return static_cast<std::uint16_t>(crc);
}

void PutLe(std::vector<unsigned char>& bytes, std::uint32_t value, int width) {
  for (int k = 0; k < width; ++k) bytes.push_back(static_cast<unsigned char>(value >> (8 * k)));
}

}  // namespace

std::vector<unsigned char> EncodeLh1(const std::string& content) {
  using platform::containers::AdaptiveNodes;
  using platform::containers::AdaptiveRoot;
  auto tree = std::make_unique<platform::containers::AdaptiveTree>();
  platform::containers::StartAdaptiveTree(*tree);
  // The fixed code of the distance's top 6 bits, assigned shortest first.
  std::array<unsigned, 64> lengths{};
  std::array<std::uint32_t, 64> codes{};
  for (unsigned top = 0; top < 64; ++top) {
    lengths[top] = top < 1 ? 3 : top < 4 ? 4 : top < 12 ? 5 : top < 24 ? 6 : top < 48 ? 7 : 8;
  }
  std::uint32_t code = 0;
  for (unsigned length = 1; length <= 8; ++length, code <<= 1) {
    for (unsigned top = 0; top < 64; ++top) {
      if (lengths[top] == length) codes[top] = code++;
    }
  }
  BitWriter out;
  const auto send = [&](unsigned symbol) {
    std::vector<unsigned> path;
    for (unsigned node = tree->parent[symbol + AdaptiveNodes]; node != AdaptiveRoot;
         node = tree->parent[node]) {
      path.push_back(node & 1U);
    }
    for (auto bit = path.rbegin(); bit != path.rend(); ++bit) out.Put(*bit, 1);
    platform::containers::RaiseAdaptiveWeight(*tree, symbol);
  };
  Parse(content, 4000, 3, 60, [&](std::size_t at, const Match& match) {
    if (match.length == 0) {
      send(static_cast<unsigned char>(content[at]));
      return;
    }
    send(static_cast<unsigned>(256 + match.length - 3));
    const auto place = static_cast<std::uint32_t>(match.distance - 1);
    out.Put(codes[place >> 6], lengths[place >> 6]);
    out.Put(place & 63U, 6);
  });
  return out.Finish();
}

std::vector<unsigned char> EncodeLzs(const std::string& content) {
  BitWriter out;
  Parse(content, 2000, 3, 17, [&](std::size_t at, const Match& match) {
    if (match.length == 0) {
      out.Put(1, 1);
      out.Put(static_cast<unsigned char>(content[at]), 8);
      return;
    }
    const std::size_t ring_at = (2048 - 17 + at) & 2047;
    out.Put(0, 1);
    out.Put(static_cast<std::uint32_t>((ring_at - match.distance) & 2047), 11);
    out.Put(static_cast<std::uint32_t>(match.length - 2), 4);
  });
  return out.Finish();
}

std::vector<unsigned char> EncodeLz5(const std::string& content) {
  std::vector<unsigned char> out;
  std::size_t flag_at = 0;
  unsigned flags_used = 8;
  Parse(content, 4000, 3, 18, [&](std::size_t at, const Match& match) {
    if (flags_used == 8) {
      flag_at = out.size();
      out.push_back(0);
      flags_used = 0;
    }
    if (match.length == 0) {
      out[flag_at] = static_cast<unsigned char>(out[flag_at] | 1U << flags_used);
      out.push_back(static_cast<unsigned char>(content[at]));
    } else {
      const std::size_t place = ((4096 - 18 + at) - match.distance) & 4095;
      out.push_back(static_cast<unsigned char>(place));
      out.push_back(static_cast<unsigned char>((place >> 4 & 0xF0U) | (match.length - 3)));
    }
    ++flags_used;
  });
  return out;
}

std::string Td0Advanced(const std::string& normal) {
  constexpr std::size_t header = 12;
  constexpr std::size_t crc_at = 10;
  std::string advanced = normal.substr(0, header);
  if (advanced.size() < header) return advanced;
  advanced[0] = 't';
  advanced[1] = 'd';
  const std::uint16_t crc = Td0Crc(std::string_view(advanced).substr(0, crc_at));
  advanced[crc_at] = static_cast<char>(crc);
  advanced[crc_at + 1] = static_cast<char>(crc >> 8);
  const std::vector<unsigned char> stream = EncodeLh1(normal.substr(header));
  advanced.append(stream.begin(), stream.end());
  return advanced;
}

std::vector<unsigned char> LhaMember(std::string_view method, std::string_view name,
                                     const std::vector<unsigned char>& stream,
                                     const std::string& content, std::uint32_t stamp) {
  std::vector<unsigned char> body(method.begin(), method.end());
  PutLe(body, static_cast<std::uint32_t>(stream.size()), 4);
  PutLe(body, static_cast<std::uint32_t>(content.size()), 4);
  PutLe(body, stamp, 4);
  body.push_back(0x20);  // attributes
  body.push_back(0);     // level 0
  body.push_back(static_cast<unsigned char>(name.size()));
  body.insert(body.end(), name.begin(), name.end());
  PutLe(body, Crc16(content), 2);
  unsigned sum = 0;
  for (const unsigned char byte : body) sum += byte;
  std::vector<unsigned char> member;
  member.reserve(2 + body.size() + stream.size());
  member.push_back(static_cast<unsigned char>(body.size()));
  member.push_back(static_cast<unsigned char>(sum));
  for (const unsigned char byte : body) member.push_back(byte);
  for (const unsigned char byte : stream) member.push_back(byte);
  return member;
}

std::vector<unsigned char> LhaLevel3Member(std::string_view method, std::string_view folder,
                                           std::string_view name,
                                           const std::vector<unsigned char>& stream,
                                           const std::string& content, std::uint32_t stamp) {
  std::vector<unsigned char> header;
  PutLe(header, 4, 2);  // the word size of level 3
  for (const char c : method) header.push_back(static_cast<unsigned char>(c));
  PutLe(header, static_cast<std::uint32_t>(stream.size()), 4);
  PutLe(header, static_cast<std::uint32_t>(content.size()), 4);
  PutLe(header, stamp, 4);
  header.push_back(0x20);
  header.push_back(3);
  PutLe(header, Crc16(content), 2);
  header.push_back('U');
  const std::size_t total_at = header.size();
  PutLe(header, 0, 4);  // the total size, once known
  // Extensions, each its type, its data and the next one's size; the first's size ends the
  // fixed part.
  std::vector<std::vector<unsigned char>> extensions;
  extensions.push_back({0x00, 0, 0});  // the header's CRC-16, computed last
  extensions.push_back({0x01});
  for (const char c : name) extensions.back().push_back(static_cast<unsigned char>(c));
  if (!folder.empty()) {
    extensions.push_back({0x02});
    for (const char c : folder) {
      extensions.back().push_back(c == '/' ? 0xFF : static_cast<unsigned char>(c));
    }
    extensions.back().push_back(0xFF);
  }
  PutLe(header, static_cast<std::uint32_t>(extensions[0].size() + 4), 4);
  std::size_t crc_at = 0;
  for (std::size_t k = 0; k < extensions.size(); ++k) {
    if (k == 0) crc_at = header.size() + 1;
    for (const unsigned char byte : extensions[k]) header.push_back(byte);
    const std::size_t next = k + 1 < extensions.size() ? extensions[k + 1].size() + 4 : 0;
    PutLe(header, static_cast<std::uint32_t>(next), 4);
  }
  const auto total = static_cast<std::uint32_t>(header.size());
  for (int k = 0; k < 4; ++k) header[total_at + k] = static_cast<unsigned char>(total >> (8 * k));
  const std::uint16_t crc = Crc16(header);
  header[crc_at] = static_cast<unsigned char>(crc);
  header[crc_at + 1] = static_cast<unsigned char>(crc >> 8);
  for (const unsigned char byte : stream) header.push_back(byte);
  return header;
}

}  // namespace zoziri_test

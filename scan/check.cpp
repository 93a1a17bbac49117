#include "scan/check.h"

#include <algorithm>
#include <new>

#include "checker/crc32.h"
#include "platform/containers/core/decoded.h"
#include "platform/dos_codes.h"
#include "platform/system.h"
#include "scan/reasons.h"

namespace scan {

namespace host = platform::host;
namespace containers = platform::containers;

namespace {

constexpr std::uint32_t RegisterPreset = 0xFFFFFFFF;
// ReadHostContent's answer when Ctrl-C came: the file is left unchecked.
constexpr int Stopped = -2;
constexpr int Changed = -1;
// AdvanceCrc32 takes a 16-bit count; a power of two keeps every step after the first aligned.
constexpr std::size_t CrcStep = 32768;

std::uint32_t Advance(std::uint32_t reg, const unsigned char* bytes, std::size_t count) {
  while (count > 0) {
    const std::size_t step = std::min(count, CrcStep);
    reg = checker::AdvanceCrc32(reg, bytes, static_cast<std::uint16_t>(step));
    bytes += step;
    count -= step;
  }
  return reg;
}

void Unreadable(Result& result, std::string reason) {
  result.outcome = Outcome::Unreadable;
  result.reason = std::move(reason);
}

// Keeps what of the file's first bytes `block`, read at `position`, holds.
void KeepFirst(Reading& reading, std::uint64_t position, const unsigned char* block,
               std::size_t count) {
  if (position == 0) reading.first_size = 0;
  if (position != reading.first_size || reading.first_size == reading.first.size()) return;
  const std::size_t kept = std::min(count, reading.first.size() - reading.first_size);
  std::copy_n(reinterpret_cast<const char*>(block), kept,
              reading.first.data() + reading.first_size);
  reading.first_size += kept;
}

void NameFormat(const Reading& reading, Result& result) {
  result.not_entered = FormatNotEntered({reading.first.data(), reading.first_size});
}

void Decide(Result& result) {
  result.computed = true;
  result.sized = true;
  result.outcome =
      result.stamped && result.stamp == result.reg ? Outcome::Passed : Outcome::Modified;
}

// The host file's content, front to back, to its end or to `size`, what it held when the check
// began: answers 0 or the code of the read that failed.
int ReadHostContent(std::intptr_t handle, std::uint64_t size, Reading& reading, Result& result) {
  char* into = reinterpret_cast<char*>(reading.buffer.get());
  for (;;) {
    std::size_t got = 0;
    // Ctrl-C is looked for at every block, so that a long file never holds the scan up.
    if (host::BreakPressed()) return Stopped;
    const int error = host::ReadSome(handle, into, ReadingBlock, got);
    if (error == host::Interrupted) continue;
    if (error != 0) return error;
    if (got == 0) return 0;
    KeepFirst(reading, result.size, reading.buffer.get(), got);
    result.reg = Advance(result.reg, reading.buffer.get(), got);
    const bool first_block = result.size == 0;
    result.size += got;
    reading.bytes_done->fetch_add(got, std::memory_order_relaxed);
    if (result.size == size && size > 0) {
      if (first_block) reading.whole.bytes = reading.buffer.get();
      return 0;
    }
  }
}

int CheckOpenHostFile(std::intptr_t handle, const host::FileState* opened, Reading& reading,
                      Result& result) {
  host::FileState before;
  if (opened != nullptr) {
    before = *opened;
  } else if (const int error =
                 host::QueryState(handle, before.identity, before.stamped, before.stamp)) {
    return error;
  }
  result.stamped = before.stamped;
  result.stamp = before.stamp;
  result.reg = RegisterPreset;
  reading.first_size = 0;
  if (const int error = ReadHostContent(handle, before.identity.size, reading, result)) {
    return error;
  }
  // Asked again after the last block, as zoziri asks the stamp: content read while the file
  // changed may be neither the old nor the new. The stamp is the last-write time, which the
  // identity holds to the nanosecond, so the same identity is the same stamp. A file that grew
  // past the size it had is told by its size here, so that the read may stop at that size.
  host::FileIdentity after;
  if (host::QueryIdentity(handle, after) != 0 || !(after == before.identity) ||
      result.size != before.identity.size) {
    return Changed;
  }
  if (result.size == 0) reading.whole.bytes = reading.buffer.get();
  reading.whole.size = static_cast<std::size_t>(result.size);
  reading.whole.identity = after;
  return 0;
}

// The stamp as zoziri reads it: the 32 bits as stored, or Unix seconds packed in local time.
bool MemberStamp(containers::StampForm form, std::uint32_t stored, std::uint32_t& stamp) {
  if (form == containers::StampForm::None) return false;
  if (form == containers::StampForm::UnixTime) {
    return host::PackLocalTime(std::int64_t{stored}, stamp);
  }
  stamp = stored;
  return true;
}

}  // namespace

bool StartReading(Reading& reading, std::atomic<std::uint64_t>& bytes_done) {
  reading.buffer.reset(
      static_cast<unsigned char*>(::operator new[](ReadingBlock, ReadingAlignment, std::nothrow)));
  reading.bytes_done = &bytes_done;
  return reading.buffer != nullptr;
}

bool CheckHostFile(std::intptr_t handle, const host::FileState* opened, Reading& reading,
                   Result& result) {
  reading.whole = {};
  const int error = CheckOpenHostFile(handle, opened, reading, result);
  if (error != 0) reading.whole = {};
  if (error == Stopped) return false;
  if (error == Changed) {
    Unreadable(result, ChangedWhileRead);
  } else if (error != 0) {
    Unreadable(result, ReasonFor(error, Origin::Host));
  } else {
    Decide(result);
    NameFormat(reading, result);
  }
  return true;
}

bool CheckMember(const containers::HostMount& host, const containers::Mount& mount,
                 const containers::Entry& entry, Reading& reading, Result& result,
                 std::unique_ptr<unsigned char[]>& content, containers::KeptEnds& ends) {
  content.reset();
  ends = {};
  containers::MemberReader member;
  if (const int error = containers::OpenIn(mount, entry, member)) {
    // A container that changed since it was entered may fail anywhere: that is what happened.
    if (!containers::HostFileUnchanged(host)) {
      Unreadable(result, ChangedWhileRead);
      return true;
    }
    // A member this build cannot decode still has its stamp, which tells whether it was
    // protected.
    if (error == platform::AccessDenied) {
      result.stamped = MemberStamp(entry.form, entry.stamp, result.stamp);
    }
    Unreadable(result, ReasonFor(error, Origin::Member));
    return true;
  }
  result.stamped = MemberStamp(member.content.form, member.content.stamp, result.stamp);
  result.reg = RegisterPreset;
  reading.first_size = 0;
  // A decoded member is read into room of its own size where it fits, so that the walk can
  // look for a container in it without decoding it a second time.
  const std::uint64_t size = member.content.size;
  if (member.content.decode != nullptr && size <= containers::HeldWhole) {
    content.reset(new (std::nothrow) unsigned char[static_cast<std::size_t>(size)]);
  } else if (member.content.decode != nullptr) {
    containers::StartKeeping(ends, size);
  }
  while (member.position < size) {
    if (host::BreakPressed()) return false;
    unsigned char* into =
        content != nullptr ? content.get() + member.position : reading.buffer.get();
    const auto count =
        static_cast<std::size_t>(std::min<std::uint64_t>(size - member.position, ReadingBlock));
    std::size_t got = 0;
    const int error = containers::ReadFrom(member, reinterpret_cast<char*>(into), count, got);
    if (error != 0 || got == 0) {
      content.reset();
      ends = {};
      Unreadable(result,
                 !containers::HostFileUnchanged(host)
                     ? std::string(ChangedWhileRead)
                     : ReasonFor(error != 0 ? error : platform::ReadPastEnd, Origin::Member));
      return true;
    }
    KeepFirst(reading, result.size, into, got);
    containers::KeepEnds(ends, result.size, into, got);
    result.reg = Advance(result.reg, into, got);
    result.size += got;
    reading.bytes_done->fetch_add(got, std::memory_order_relaxed);
  }
  if (!containers::HostFileUnchanged(host)) {
    content.reset();
    ends = {};
    Unreadable(result, ChangedWhileRead);
  } else {
    Decide(result);
    NameFormat(reading, result);
  }
  return true;
}

}  // namespace scan

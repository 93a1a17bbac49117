// A container kind driven as the mount walk drives it, for the kinds' tests and fixtures made
// by the archivers in a temporary folder.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/containers/core/format.h"

namespace zoziri_test {

// A new temporary folder holding the tree the archive tests pack: text that repeats, bytes that
// do not, a file larger than every window, an empty file and files in folders. "" on failure.
std::string MakeArchiveTree(const std::string& label);

// Runs `command` in `folder` through the shell; true when it exits 0.
bool RunIn(const std::string& folder, const std::string& command);

// A source whose reads of `inner` are counted, in the bytes they gave.
struct CountedSource {
  platform::containers::Source inner;
  std::uint64_t bytes = 0;
};
platform::containers::Source Counted(CountedSource& counted);

// A kind mounted on bytes it holds, which stay put while it lives.
struct MountedKind {
  const platform::containers::Kind* kind = nullptr;
  std::vector<unsigned char> bytes;
  platform::containers::MemoryState memory;
  platform::containers::Source source;
  platform::containers::Owned state = platform::containers::NoState();
  bool found = false;
};

// Mounts `kind` on `bytes`; the mount's answer.
int Mount(const platform::containers::Kind& kind, std::vector<unsigned char> bytes,
          MountedKind& mounted);

// Walks '/'-separated components from the root.
int FindPath(MountedKind& mounted, const std::string& path, platform::containers::Entry& found);

// Opens the file and reads it as the checker does, in blocks of 65535 bytes: ReadPastEnd when it
// ends before its size. With `copy_at`, the decoder is copied once that many bytes are read, the
// original dropped, and the copy reads on.
int ReadEntry(MountedKind& mounted, const platform::containers::Entry& file, std::string& content,
              std::size_t copy_at = 0);

// The file at `path`, or "error N"; `copy_at` as for ReadEntry.
std::string ContentOf(MountedKind& mounted, const std::string& path, std::size_t copy_at = 0);

// The names that `path`'s folder lists, in order, a '/' after a folder's.
std::vector<std::string> NamesIn(MountedKind& mounted, const std::string& path);

std::string FileText(const std::string& path);

// `archive` after a stub of `stub` bytes that starts as a DOS program does ("MZ").
std::vector<unsigned char> AfterStub(const std::vector<unsigned char>& archive, std::size_t stub);

// The same, the stub's MZ header counting a program image of `image` bytes, as a real DOS
// program's does.
std::vector<unsigned char> AfterProgram(const std::vector<unsigned char>& archive,
                                        std::size_t image, std::size_t stub);

}  // namespace zoziri_test

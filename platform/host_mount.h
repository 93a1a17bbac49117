// Files inside disk images and archives, opened the way a DOS emulator mounts an image as a
// drive: a name whose way passes through a regular host file continues inside that file when it
// is a container, to any depth up to MaxNesting. A member, once open, is read front to back like
// a host file, with its stamp exactly as the container stores it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "platform/containers/core/walk.h"
#include "platform/system.h"

namespace platform::containers {

// Opens the member that `path`, a full path as ExpandPath gives it, names inside the first
// regular host file on its way. Answers 0 and the member's handle, or the DOS code of why not;
// `host_error` is what the host said of the whole path, and stays the answer when no prefix of
// the path is a container.
//
// A read of the container that fails on the way is not an answer about the name: the member
// opens, and its size and reads fail with that read's code, so a failing image gives the codes
// a failing host file gives (its open succeeds; the check's reads fail).
int OpenMember(std::string_view path, int host_error, std::intptr_t& member);
int CloseMember(std::intptr_t member);
// The next bytes of the member, up to `count`; `got` is 0 only at its end (or where its data
// ends before its size, which the reader reports).
int ReadMember(std::intptr_t member, char* into, std::size_t count, std::size_t& got);
int MemberSize(std::intptr_t member, std::int64_t& size);
// The member's stamp in the packed DOS layout; false when it cannot be had, and when the host
// file the container lives in has changed since the member was opened: what was read may then
// be neither the old content nor the new.
bool MemberStamp(std::intptr_t member, std::uint32_t& stamp);

// Whether `name`, as a disk image stores the name of a file it needs (a parent, a backing file,
// an extent), names a file in the image's own folder: a name with no folder in it, after a
// leading "./" or ".\" (a relative locator as Windows writes it). Absolute names, drives, `..`
// and names through a folder are refused, whatever the host they point into holds.
bool NamesAFileBeside(std::string_view name);

// The first prefix of `path`, at a separator of the host's, that names a regular host file, in
// `name`: answers where the rest of the path starts, or 0 when there is none.
std::size_t FindContainerFile(std::string_view path, std::string& name);

// A host file mounted as the outermost container, for a program that walks it on its own
// (zoziri-scan): the mount, the file it reads and the files the image names, kept together.
struct HostFile;
struct RelatedFiles;
struct HostMount {
  std::shared_ptr<HostFile> file;  // declared first, so that the mount goes before what it reads
  std::shared_ptr<RelatedFiles> related;
  Mount mount;
};
// Mounts the regular host file `name`; `drive` as MountSource takes it. Answers 0 with `found`
// or not, or the DOS code of an open or read that failed.
int MountHostFile(const std::string& name, int drive, HostMount& mounted, bool& found,
                  bool& drive_taken);
// The whole content of a host file as its caller has just read it, and the identity the file
// had both before and after that read. The bytes need outlive only the call they are given to.
struct WholeContent {
  const unsigned char* bytes = nullptr;  // none: not held
  std::size_t size = 0;
  host::FileIdentity identity;
};
// As MountHostFile, for `name` already open as `handle`, which the mount takes over whatever
// it answers: a file checked whole is entered without a second open. Given `whole`, the file's
// content read through that handle, the formats are told from those bytes, which are the bytes
// checked, and the file is read again only for a container's members.
int MountOpenHostFile(const std::string& name, std::intptr_t handle, int drive, HostMount& mounted,
                      bool& found, bool& drive_taken, const WholeContent* whole = nullptr);
// Whether the host file is still the one mounted, its size and last-write time unchanged.
bool HostFileUnchanged(const HostMount& mounted);

}  // namespace platform::containers

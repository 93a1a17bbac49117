// What an operating system supplies to the platform's shared services, and nothing else: one
// implementation in platform/posix/, one in platform/windows/. The systems answer; they never
// call back up into the shared services. Not for checker/.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/dos_codes.h"

namespace platform::host {

// Start-up: Ctrl-C is noted rather than fatal, and signals or dialogs that would end the
// program behind its back are turned into failing calls.
void InstallBreakHandler();
// What followed the program's name on its command line, in UTF-8 and unsplit.
std::string CommandTail(int argc, char** argv);
// Opens the user's console for the console writer.
void OpenConsole();

// Files, by a descriptor or HANDLE held as an integer. Each call answers 0 or the DOS code of
// its failure.
inline constexpr std::intptr_t NoHandle = -1;
inline constexpr int Interrupted = -1;  // from ReadSome: a signal came first; try again
// Opens an existing regular file for reading only; anything else fails with AccessDenied.
int OpenForReading(const std::string& name, std::intptr_t& handle);
int CloseFile(std::intptr_t handle);
// Reads up to `count` bytes at the handle's position; `got` is 0 at the end of the file.
int ReadSome(std::intptr_t handle, char* into, std::size_t count, std::size_t& got);
// Reads up to `count` bytes at `offset`, leaving the position alone; `got` is short only at
// the end of the file.
int ReadAt(std::intptr_t handle, std::uint64_t offset, char* into, std::size_t count,
           std::size_t& got);
// Room for part of a scattered read; plain, so that an array of them is not cleared first.
struct ReadSpan {
  char* into;
  std::size_t length;
};
// Reads the bytes from `offset` on into the spans in turn, leaving the position alone, in one
// request where the system has one; `got` is short only at the end of the file.
int ReadSpansAt(std::intptr_t handle, std::uint64_t offset, const ReadSpan* spans,
                std::size_t count, std::size_t& got);
// Whether ReadSpansAt is one request of the system; where it is not, a reader does better to
// read into room of its own and copy.
bool ReadsSpansAtOnce();
int QuerySize(std::intptr_t handle, std::int64_t& size);
// The last-write date and time in the packed DOS layout; false when it cannot be had.
bool QueryStamp(std::intptr_t handle, std::uint32_t& stamp);
// Seconds since 1970 in the packed DOS layout, in local time, as a host file's last-write time
// is read; false when the system cannot convert them.
bool PackLocalTime(std::int64_t seconds, std::uint32_t& stamp);

// What tells one state of an open file from another: the file itself (device and number) and
// its size and last-write time to the nanosecond, so that a file rewritten in place or swapped
// for another answers differently.
struct FileIdentity {
  std::uint64_t device = 0;
  std::uint64_t file = 0;
  std::uint64_t size = 0;
  std::int64_t written = 0;
  bool operator==(const FileIdentity&) const = default;
};
int QueryIdentity(std::intptr_t handle, FileIdentity& identity);

// The full path of `name` as this system spells it, built without opening anything.
std::string ExpandPath(std::string_view name);
// The characters that separate the components of such a path.
std::string_view PathSeparators();

// Writes all of `text` to the console; answers 0 or the system's error.
int WriteConsoleText(std::string_view text);
// Writes all of `text` to standard output, unbuffered; answers 0 or the system's error.
int WriteStandardOutput(std::string_view text);
// Whether Ctrl-C was pressed since start-up.
bool BreakPressed();
// Whether the terminal has already shown the break as "^C", echoing the key that made it.
bool BreakEchoed();
// Throws away what was typed ahead on the console.
void DiscardTypedAhead();

// The address the program's image starts at, which runtime-error sites are counted from.
std::uintptr_t ImageBase();
// The AArch64 HWCAP bits where the system keeps them; 0 elsewhere.
std::uint64_t CpuCapabilities();
[[noreturn]] void ExitWith(int status);

// What zoziri-scan needs beyond the checker: its arguments as a C program takes them, folders
// walked without following links, the processors to share work among, and its two output
// streams.
// The arguments after the program's name, split and unquoted as the system's shell or C
// runtime does it, in UTF-8.
std::vector<std::string> SplitArguments(int argc, char** argv);
// Other: what the system cannot say, or an entry gone since it was listed.
enum class EntryType : std::uint8_t { File, Folder, Link, Fifo, Socket, Device, Other };
// Hands one entry of a folder on, by its own name; answers false to stop the listing.
using FolderVisitor = bool (*)(void* context, std::string_view name, EntryType type);
// A folder held open for the walk, so that what lies below it is reached from it and never by
// a path that grows with the depth: on POSIX a descriptor that openat(2) starts from, on
// Windows its path, which the \\?\ form opens at any length.
struct Folder {
  std::intptr_t handle = NoHandle;
  std::string path;
};
// Opens `name` as a folder, in `at` (nullptr: as the name stands), a link to one only with
// `follow`; `identity` gets its device and number. Answers 0 or the DOS code of the failure.
int OpenFolder(const Folder* at, const std::string& name, bool follow, Folder& folder,
               FileIdentity& identity);
void CloseFolder(Folder& folder);
// Every entry of `folder` but "." and "..", in the system's order, a link as a link. Answers 0
// or the DOS code of why the folder cannot be listed.
int ListFolder(const Folder& folder, FolderVisitor visit, void* context);
// QueryType and OpenForReading of the entry `name` of `folder`.
int QueryTypeIn(const Folder& folder, const std::string& name, bool follow, EntryType& type,
                FileIdentity& identity);
// What QueryState answers of an open file.
struct FileState {
  FileIdentity identity;
  bool stamped = false;
  std::uint32_t stamp = 0;
};
// OpenForReadingIn opens an entry that the folder's listing, or a look through a link, has just
// told a regular file: the type is not asked by name again before the open, only of what was
// opened, which `state` describes as it was then.
int OpenForReadingIn(const Folder& folder, const std::string& name, std::intptr_t& handle,
                     FileState& state);
// The whole of the file `name` (any kind that reads: a pipe, a FIFO), or of standard input for
// "-": a list of names to check. Answers 0 or the DOS code of the failure.
int ReadList(const std::string& name, std::string& text);
// QueryIdentity and QueryStamp together, in one call where the system allows: answers 0 or the
// DOS code of the identity's failure, `stamped` false where the stamp cannot be had.
int QueryState(std::intptr_t handle, FileIdentity& identity, bool& stamped, std::uint32_t& stamp);
// A second handle of the file open as `handle`, to be closed apart; read it only at offsets
// (ReadAt): on POSIX it shares the first one's position, on Windows it has its own.
int DuplicateFile(std::intptr_t handle, std::intptr_t& copy);
// The longest name, in bytes, that the system opens as one path.
std::size_t LongestPath();
// What `name` is, the link itself or (with `follow`) what it leads to, and which file that is
// (device and number, and the size of a regular file followed to). Answers 0 or the DOS code of
// why it cannot be said.
int QueryType(const std::string& name, bool follow, EntryType& type, FileIdentity& identity);
// How many processors the program may use; at least 1.
unsigned ProcessorCount();
enum class Stream : std::uint8_t { Output, Error };
bool IsTerminal(Stream stream);
// How many columns the terminal on standard error shows; 0 when it cannot be said.
unsigned ErrorColumns();
// Writes all of `text` to standard error, unbuffered; answers 0 or the system's error.
int WriteStandardError(std::string_view text);
// Whether a write's error says that nobody reads the stream any more (a closed pipe).
bool IsClosedPipe(int error);

}  // namespace platform::host

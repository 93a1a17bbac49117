// A preload library that makes the real binary meet the failures a test asks for.
//
// ZZ_FAULT_PATH names the watched file, exactly as the program opens it. ZZ_FAULTS lists rules
// "call:nth:action" separated by commas: on the nth call of that kind, do the action once.
//   calls    open, read, close  (opens of the watched file, by its path or in its folder,
//                                reads (positioned and scattered ones too) and closes of what
//                                they opened)
//            write              (every write, counted from the first)
//            malloc             (allocations of the 65535-byte block, aligned or not)
//   actions  a number           fail the call with that errno (malloc: answer NULL)
//            sigint, stop        raise SIGINT or SIGSTOP, then make the call
//            unlink, rmdir      after the call: remove the file; the file and its directory
//            dir, fifo          after the call: replace the file by a directory or a FIFO
//            truncate, grow     before the call: cut the file to 10 bytes; append 1000 bytes
//            touch              before the call: set the file's mtime to now, content unchanged
//            zero               write only: this write and every later one report 0 bytes
// ZZ_TRACE names a file that gets one line "read N" for each read of the watched file.
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <libgen.h>
#include <signal.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

enum { MaxRules = 8, MaxWatched = 8, WatchedBlock = 65535 };

struct Rule {
  char call[8];
  int nth;
  char action[16];
};

static struct Rule rules[MaxRules];
static int rule_count = -1;
static int counts[5];  // open, read, close, write, malloc
static int watched[MaxWatched];
static int watched_count;

static int CallIndex(const char* call) {
  static const char* const calls[] = {"open", "read", "close", "write", "malloc"};
  for (int k = 0; k < 5; ++k) {
    if (strcmp(call, calls[k]) == 0) return k;
  }
  return -1;
}

static void LoadRules(void) {
  if (rule_count >= 0) return;
  rule_count = 0;
  const char* text = getenv("ZZ_FAULTS");
  while (text != NULL && *text != '\0' && rule_count < MaxRules) {
    struct Rule* rule = &rules[rule_count];
    if (sscanf(text, "%7[a-z]:%d:%15[a-z0-9]", rule->call, &rule->nth, rule->action) == 3) {
      ++rule_count;
    }
    text = strchr(text, ',');
    if (text != NULL) ++text;
  }
}

// The action due for this call, or NULL; counts the call.
static const char* Due(const char* call) {
  LoadRules();
  const int index = CallIndex(call);
  const int nth = ++counts[index];
  for (int k = 0; k < rule_count; ++k) {
    if (strcmp(rules[k].call, call) == 0 && rules[k].nth == nth) return rules[k].action;
  }
  return NULL;
}

static int IsWatchedPath(const char* path) {
  const char* target = getenv("ZZ_FAULT_PATH");
  return target != NULL && path != NULL && strcmp(path, target) == 0;
}

static int IsWatchedFd(int fd) {
  for (int k = 0; k < watched_count; ++k) {
    if (watched[k] == fd) return 1;
  }
  return 0;
}

static void Forget(int fd) {
  for (int k = 0; k < watched_count; ++k) {
    if (watched[k] == fd) watched[k] = watched[--watched_count];
  }
}

static int ErrnoAction(const char* action) {
  return action != NULL && action[0] >= '0' && action[0] <= '9' ? atoi(action) : 0;
}

static int Is(const char* action, const char* name) {
  return action != NULL && strcmp(action, name) == 0;
}

static void Before(const char* action) {
  const char* path = getenv("ZZ_FAULT_PATH");
  if (Is(action, "sigint")) raise(SIGINT);
  if (Is(action, "stop")) raise(SIGSTOP);
  if (Is(action, "truncate")) truncate(path, 10);
  if (Is(action, "touch")) utimensat(AT_FDCWD, path, NULL, 0);
  if (Is(action, "grow")) {
    FILE* file = fopen(path, "ab");
    static const char more[1000];
    fwrite(more, 1, sizeof more, file);
    fclose(file);
  }
}

static void After(const char* action) {
  const char* path = getenv("ZZ_FAULT_PATH");
  if (action == NULL || path == NULL) return;
  if (Is(action, "unlink") || Is(action, "rmdir") || Is(action, "dir") || Is(action, "fifo")) {
    unlink(path);
  }
  if (Is(action, "rmdir")) {
    char copy[4096];
    snprintf(copy, sizeof copy, "%s", path);
    rmdir(dirname(copy));
  }
  if (Is(action, "dir")) mkdir(path, 0755);
  if (Is(action, "fifo")) mkfifo(path, 0644);
}

typedef int (*OpenFn)(const char*, int, ...);
typedef ssize_t (*ReadFn)(int, void*, size_t);
typedef ssize_t (*PreadFn)(int, void*, size_t, off_t);
typedef ssize_t (*WriteFn)(int, const void*, size_t);
typedef int (*CloseFn)(int);

static void* Real(const char* name) { return dlsym(RTLD_NEXT, name); }

static void Trace(size_t count) {
  const char* trace = getenv("ZZ_TRACE");
  if (trace == NULL) return;
  const int fd = ((OpenFn)Real("open"))(trace, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
  char line[32];
  const int length = snprintf(line, sizeof line, "read %zu\n", count);
  ((WriteFn)Real("write"))(fd, line, (size_t)length);
  ((CloseFn)Real("close"))(fd);
}

static int OpenWith(const char* real, const char* path, int flags, mode_t mode) {
  const char* action = IsWatchedPath(path) ? Due("open") : NULL;
  if (ErrnoAction(action) != 0) {
    errno = ErrnoAction(action);
    return -1;
  }
  Before(action);
  const int fd = ((OpenFn)Real(real))(path, flags, mode);
  if (fd >= 0 && IsWatchedPath(path) && watched_count < MaxWatched) watched[watched_count++] = fd;
  After(action);
  return fd;
}

int open(const char* path, int flags, ...) {
  va_list rest;
  va_start(rest, flags);
  const mode_t mode = (flags & O_CREAT) != 0 ? va_arg(rest, mode_t) : 0;
  va_end(rest);
  return OpenWith("open", path, flags, mode);
}

int open64(const char* path, int flags, ...) {
  va_list rest;
  va_start(rest, flags);
  const mode_t mode = (flags & O_CREAT) != 0 ? va_arg(rest, mode_t) : 0;
  va_end(rest);
  return OpenWith("open64", path, flags, mode);
}

// A name opened in a folder (zoziri-scan's walk) is watched by the whole path it stands for.
typedef int (*OpenAtFn)(int, const char*, int, ...);

static int OpenAtWith(const char* real, int folder, const char* name, int flags, mode_t mode) {
  char link[64];
  char path[4096];
  snprintf(link, sizeof link, "/proc/self/fd/%d", folder);
  const ssize_t length =
      folder == AT_FDCWD || name[0] == '/' ? -1 : readlink(link, path, sizeof path - 1);
  if (length < 0 || (size_t)length + strlen(name) + 2 > sizeof path) {
    return ((OpenAtFn)Real(real))(folder, name, flags, mode);
  }
  snprintf(path + length, sizeof path - (size_t)length, "/%s", name);
  const char* action = IsWatchedPath(path) ? Due("open") : NULL;
  if (ErrnoAction(action) != 0) {
    errno = ErrnoAction(action);
    return -1;
  }
  Before(action);
  const int fd = ((OpenAtFn)Real(real))(folder, name, flags, mode);
  if (fd >= 0 && IsWatchedPath(path) && watched_count < MaxWatched) watched[watched_count++] = fd;
  After(action);
  return fd;
}

int openat(int folder, const char* name, int flags, ...) {
  va_list rest;
  va_start(rest, flags);
  const mode_t mode = (flags & O_CREAT) != 0 ? va_arg(rest, mode_t) : 0;
  va_end(rest);
  return OpenAtWith("openat", folder, name, flags, mode);
}

int openat64(int folder, const char* name, int flags, ...) {
  va_list rest;
  va_start(rest, flags);
  const mode_t mode = (flags & O_CREAT) != 0 ? va_arg(rest, mode_t) : 0;
  va_end(rest);
  return OpenAtWith("openat64", folder, name, flags, mode);
}

// A copy of a watched descriptor is watched too: its reads are of the same file.
int dup(int fd) {
  typedef int (*DupFn)(int);
  const int copy = ((DupFn)Real("dup"))(fd);
  if (copy >= 0 && IsWatchedFd(fd) && watched_count < MaxWatched) watched[watched_count++] = copy;
  return copy;
}

// The action due for a read of `fd`, which is traced; true, with errno set, when the read is
// to fail.
static int ReadFails(int fd, size_t count, const char** action) {
  *action = IsWatchedFd(fd) ? Due("read") : NULL;
  if (IsWatchedFd(fd)) Trace(count);
  if (ErrnoAction(*action) == 0) return 0;
  errno = ErrnoAction(*action);
  return 1;
}

ssize_t read(int fd, void* buffer, size_t count) {
  const char* action = NULL;
  if (ReadFails(fd, count, &action)) return -1;
  Before(action);
  const ssize_t got = ((ReadFn)Real("read"))(fd, buffer, count);
  After(action);
  return got;
}

// Disk images and archives are read at offsets.
static ssize_t PreadWith(const char* real, int fd, void* buffer, size_t count, off_t offset) {
  const char* action = NULL;
  if (ReadFails(fd, count, &action)) return -1;
  Before(action);
  const ssize_t got = ((PreadFn)Real(real))(fd, buffer, count, offset);
  After(action);
  return got;
}

ssize_t pread(int fd, void* buffer, size_t count, off_t offset) {
  return PreadWith("pread", fd, buffer, count, offset);
}

ssize_t pread64(int fd, void* buffer, size_t count, off_t offset) {
  return PreadWith("pread64", fd, buffer, count, offset);
}

// A FAT file's clusters that lie side by side go to their places in one scattered read.
typedef ssize_t (*PreadvFn)(int, const struct iovec*, int, off_t);

static ssize_t PreadvWith(const char* real, int fd, const struct iovec* spans, int count,
                          off_t offset) {
  size_t total = 0;
  for (int k = 0; k < count; ++k) total += spans[k].iov_len;
  const char* action = NULL;
  if (ReadFails(fd, total, &action)) return -1;
  Before(action);
  const ssize_t got = ((PreadvFn)Real(real))(fd, spans, count, offset);
  After(action);
  return got;
}

ssize_t preadv(int fd, const struct iovec* spans, int count, off_t offset) {
  return PreadvWith("preadv", fd, spans, count, offset);
}

ssize_t preadv64(int fd, const struct iovec* spans, int count, off_t offset) {
  return PreadvWith("preadv64", fd, spans, count, offset);
}

ssize_t write(int fd, const void* buffer, size_t count) {
  static int writes_nothing;
  const char* action = Due("write");
  if (Is(action, "zero")) writes_nothing = 1;
  if (writes_nothing) return 0;
  if (ErrnoAction(action) != 0) {
    errno = ErrnoAction(action);
    return -1;
  }
  Before(action);
  return ((WriteFn)Real("write"))(fd, buffer, count);
}

int close(int fd) {
  const int watched_fd = IsWatchedFd(fd);
  const char* action = watched_fd ? Due("close") : NULL;
  if (watched_fd) Forget(fd);
  if (ErrnoAction(action) != 0) {
    ((CloseFn)Real("close"))(fd);
    errno = ErrnoAction(action);
    return -1;
  }
  Before(action);
  const int result = ((CloseFn)Real("close"))(fd);
  After(action);
  return result;
}

extern void* __libc_malloc(size_t size);

void* malloc(size_t size) {
  if (size == WatchedBlock) {
    const char* action = Due("malloc");
    if (ErrnoAction(action) != 0) {
      errno = ErrnoAction(action);
      return NULL;
    }
  }
  return __libc_malloc(size);
}

// The block buffer comes aligned, its size rounded up to the alignment by the C++ runtime.
void* aligned_alloc(size_t alignment, size_t size) {
  if (size >= WatchedBlock && size < WatchedBlock + alignment) {
    const char* action = Due("malloc");
    if (ErrnoAction(action) != 0) {
      errno = ErrnoAction(action);
      return NULL;
    }
  }
  void* block = NULL;
  errno = posix_memalign(&block, alignment, size);
  return errno == 0 ? block : NULL;
}

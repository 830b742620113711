// tests/fault/fault_shim.cc - LD_PRELOAD library for the fault-injection
// tests: counts the file-system calls a run makes, by family, and fails (or
// kills the process at) the Nth call of one family.
//
// Families and the libc functions counted in them (those the platform layer
// calls, and their near relatives):
//   create  open/open64/openat/openat64/creat/creat64 for writing or
//           creating (O_WRONLY, O_RDWR, O_CREAT or O_TRUNC), mkdir
//   write   write and ftruncate on a descriptor opened for writing
//   sync    fsync, fdatasync, syncfs, sync_file_range
//   close   close of a descriptor opened for writing
//   rename  rename, renameat, renameat2, link, linkat
//   unlink  unlink, unlinkat
// Reads, opens for reading and writes to descriptors the library did not see
// opened (the terminal, pipes) are not counted.
//
// Selected by the environment:
//   VESK_FAULT_FAMILY   family whose call is failed (none: only counting)
//   VESK_FAULT_CALL     1-based index of that call within the family
//   VESK_FAULT_ERRNO    ENOSPC (default), EIO or a number
//   VESK_FAULT_ACTION   "fail" (default): the call does nothing and returns
//                       -1 with the errno (close does close the descriptor,
//                       as Linux does); "kill": SIGKILL before the call
//   VESK_FAULT_FROM_ON  "1": the chosen call and every later one of the
//                       family fail (a disk that stays full)
//   VESK_FAULT_PATH     only calls on paths containing this text are counted
//                       (descriptor calls use the path the file was opened as)
//   VESK_FAULT_COUNTS   file that gets "family count" lines at exit
//   VESK_FAULT_TRACE    file that gets one line per counted call:
//                       "family index function path [path2] [FAULT]"
// At load the library removes LD_PRELOAD and these variables from the
// environment, so the programs the gateway runs (compressors, the shell) are
// neither counted nor failed.
//
// Test-only: never linked into the gateway. It trusts its environment.
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

namespace {

enum Family { kCreate, kWrite, kSync, kClose, kRename, kUnlink, kFamilies };
const char* const kFamilyNames[kFamilies] = {"create", "write", "sync", "close", "rename", "unlink"};

constexpr int kMaxFd = 8192;
constexpr int kPathMax = 512;

// What the library knows of an open descriptor.
struct FdInfo {
  bool writable;
  char path[kPathMax];
};
FdInfo fds[kMaxFd];

struct Settings {
  int family = -1;         // family to fail, -1 none
  long call = 0;           // index within it
  int err = ENOSPC;
  bool kill = false;
  bool from_on = false;
  char path[kPathMax] = {};  // filter, empty: every path
  char counts[kPathMax] = {};
  int trace_fd = -1;
};
Settings cfg;
long counters[kFamilies];

// The real functions, looked up once.
template <class F>
F real(F& slot, const char* name) {
  if (!slot) slot = reinterpret_cast<F>(dlsym(RTLD_NEXT, name));
  return slot;
}

using OpenFn = int (*)(const char*, int, ...);
using OpenatFn = int (*)(int, const char*, int, ...);
using CreatFn = int (*)(const char*, mode_t);
using MkdirFn = int (*)(const char*, mode_t);
using WriteFn = ssize_t (*)(int, const void*, size_t);
using FtruncateFn = int (*)(int, off_t);
using Ftruncate64Fn = int (*)(int, off64_t);
using FdFn = int (*)(int);
using SyncRangeFn = int (*)(int, off64_t, off64_t, unsigned int);
using RenameFn = int (*)(const char*, const char*);
using RenameatFn = int (*)(int, const char*, int, const char*);
using Renameat2Fn = int (*)(int, const char*, int, const char*, unsigned int);
using LinkatFn = int (*)(int, const char*, int, const char*, int);
using UnlinkFn = int (*)(const char*);
using UnlinkatFn = int (*)(int, const char*, int);

OpenFn real_open, real_open64;
OpenatFn real_openat, real_openat64;
CreatFn real_creat, real_creat64;
MkdirFn real_mkdir;
WriteFn real_write;
FtruncateFn real_ftruncate;
Ftruncate64Fn real_ftruncate64;
FdFn real_fsync, real_fdatasync, real_syncfs, real_close;
SyncRangeFn real_sync_file_range;
RenameFn real_rename, real_link;
RenameatFn real_renameat;
Renameat2Fn real_renameat2;
LinkatFn real_linkat;
UnlinkFn real_unlink;
UnlinkatFn real_unlinkat;

void copy_text(char* to, const char* from) {
  if (!from) from = "";
  size_t n = strlen(from);
  if (n >= static_cast<size_t>(kPathMax)) n = kPathMax - 1;
  memcpy(to, from, n);
  to[n] = '\0';
}

bool path_selected(const char* a, const char* b = nullptr) {
  if (!cfg.path[0]) return true;
  return (a && strstr(a, cfg.path)) || (b && strstr(b, cfg.path));
}

void trace(int family, long index, const char* func, const char* a, const char* b, bool fault) {
  if (cfg.trace_fd < 0) return;
  char line[3 * kPathMax];
  int n = snprintf(line, sizeof line, "%s %ld %s %s%s%s%s\n", kFamilyNames[family], index, func, a ? a : "-",
                   b ? " " : "", b ? b : "", fault ? " FAULT" : "");
  if (n > static_cast<int>(sizeof line) - 1) n = sizeof line - 1;
  if (n > 0) real(real_write, "write")(cfg.trace_fd, line, static_cast<size_t>(n));
}

// count - one call of a family on the given path(s); true when it is to fail
// (errno is set then). A kill never returns.
bool count(int family, const char* func, const char* a, const char* b = nullptr) {
  if (!path_selected(a, b)) return false;
  const long index = ++counters[family];
  const bool hit = family == cfg.family && (index == cfg.call || (cfg.from_on && index > cfg.call));
  trace(family, index, func, a, b, hit);
  if (!hit) return false;
  if (cfg.kill) kill(getpid(), SIGKILL);
  errno = cfg.err;
  return true;
}

const char* fd_path(int fd) { return fd >= 0 && fd < kMaxFd ? fds[fd].path : nullptr; }
bool fd_writable(int fd) { return fd >= 0 && fd < kMaxFd && fds[fd].writable; }

bool opens_for_writing(int flags) {
  return (flags & O_ACCMODE) != O_RDONLY || (flags & (O_CREAT | O_TRUNC)) != 0;
}

// Record what a successful open returned.
int opened(int fd, const char* path, int flags) {
  if (fd >= 0 && fd < kMaxFd) {
    fds[fd].writable = opens_for_writing(flags);
    copy_text(fds[fd].path, path);
  }
  return fd;
}

mode_t mode_arg(int flags, va_list ap) {
  return (flags & O_CREAT) || (flags & O_TMPFILE) == O_TMPFILE ? static_cast<mode_t>(va_arg(ap, int)) : 0;
}

int open_common(OpenFn& slot, const char* name, const char* path, int flags, mode_t mode) {
  if (opens_for_writing(flags) && count(kCreate, name, path)) return -1;
  return opened(real(slot, name)(path, flags, mode), path, flags);
}

int openat_common(OpenatFn& slot, const char* name, int dirfd, const char* path, int flags, mode_t mode) {
  if (opens_for_writing(flags) && count(kCreate, name, path)) return -1;
  return opened(real(slot, name)(dirfd, path, flags, mode), path, flags);
}

long env_number(const char* name, long fallback) {
  const char* v = getenv(name);
  return v && *v ? strtol(v, nullptr, 10) : fallback;
}

int errno_named(const char* v) {
  if (!v || !*v || strcmp(v, "ENOSPC") == 0) return ENOSPC;
  if (strcmp(v, "EIO") == 0) return EIO;
  if (strcmp(v, "EDQUOT") == 0) return EDQUOT;
  if (strcmp(v, "EROFS") == 0) return EROFS;
  if (strcmp(v, "EACCES") == 0) return EACCES;
  return static_cast<int>(strtol(v, nullptr, 10));
}

__attribute__((constructor)) void shim_start() {
  if (const char* f = getenv("VESK_FAULT_FAMILY")) {
    for (int i = 0; i < kFamilies; ++i)
      if (strcmp(f, kFamilyNames[i]) == 0) cfg.family = i;
  }
  cfg.call = env_number("VESK_FAULT_CALL", 0);
  cfg.err = errno_named(getenv("VESK_FAULT_ERRNO"));
  const char* action = getenv("VESK_FAULT_ACTION");
  cfg.kill = action && strcmp(action, "kill") == 0;
  cfg.from_on = env_number("VESK_FAULT_FROM_ON", 0) != 0;
  copy_text(cfg.path, getenv("VESK_FAULT_PATH"));
  copy_text(cfg.counts, getenv("VESK_FAULT_COUNTS"));
  if (const char* t = getenv("VESK_FAULT_TRACE"))
    cfg.trace_fd = real(real_open, "open")(t, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  // Children (the shell, compressors) run without the library.
  static const char* const vars[] = {"LD_PRELOAD", "VESK_FAULT_FAMILY", "VESK_FAULT_CALL", "VESK_FAULT_ERRNO",
                                     "VESK_FAULT_ACTION", "VESK_FAULT_FROM_ON", "VESK_FAULT_PATH",
                                     "VESK_FAULT_COUNTS", "VESK_FAULT_TRACE"};
  for (const char* v : vars) unsetenv(v);
}

__attribute__((destructor)) void shim_end() {
  if (!cfg.counts[0]) return;
  int fd = real(real_open, "open")(cfg.counts, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return;
  char text[512];
  int n = 0;
  for (int i = 0; i < kFamilies; ++i)
    n += snprintf(text + n, sizeof text - static_cast<size_t>(n), "%s %ld\n", kFamilyNames[i], counters[i]);
  real(real_write, "write")(fd, text, static_cast<size_t>(n));
  real(real_close, "close")(fd);
}

}  // namespace

extern "C" {

int open(const char* path, int flags, ...) {
  va_list ap;
  va_start(ap, flags);
  const mode_t mode = mode_arg(flags, ap);
  va_end(ap);
  return open_common(real_open, "open", path, flags, mode);
}

int open64(const char* path, int flags, ...) {
  va_list ap;
  va_start(ap, flags);
  const mode_t mode = mode_arg(flags, ap);
  va_end(ap);
  return open_common(real_open64, "open64", path, flags, mode);
}

int openat(int dirfd, const char* path, int flags, ...) {
  va_list ap;
  va_start(ap, flags);
  const mode_t mode = mode_arg(flags, ap);
  va_end(ap);
  return openat_common(real_openat, "openat", dirfd, path, flags, mode);
}

int openat64(int dirfd, const char* path, int flags, ...) {
  va_list ap;
  va_start(ap, flags);
  const mode_t mode = mode_arg(flags, ap);
  va_end(ap);
  return openat_common(real_openat64, "openat64", dirfd, path, flags, mode);
}

int creat(const char* path, mode_t mode) {
  if (count(kCreate, "creat", path)) return -1;
  return opened(real(real_creat, "creat")(path, mode), path, O_WRONLY | O_CREAT | O_TRUNC);
}

int creat64(const char* path, mode_t mode) {
  if (count(kCreate, "creat64", path)) return -1;
  return opened(real(real_creat64, "creat64")(path, mode), path, O_WRONLY | O_CREAT | O_TRUNC);
}

int mkdir(const char* path, mode_t mode) {
  if (count(kCreate, "mkdir", path)) return -1;
  return real(real_mkdir, "mkdir")(path, mode);
}

ssize_t write(int fd, const void* buf, size_t n) {
  if (fd_writable(fd) && count(kWrite, "write", fd_path(fd))) return -1;
  return real(real_write, "write")(fd, buf, n);
}

int ftruncate(int fd, off_t length) {
  if (fd_writable(fd) && count(kWrite, "ftruncate", fd_path(fd))) return -1;
  return real(real_ftruncate, "ftruncate")(fd, length);
}

int ftruncate64(int fd, off64_t length) {
  if (fd_writable(fd) && count(kWrite, "ftruncate64", fd_path(fd))) return -1;
  return real(real_ftruncate64, "ftruncate64")(fd, length);
}

int fsync(int fd) {
  if (count(kSync, "fsync", fd_path(fd))) return -1;
  return real(real_fsync, "fsync")(fd);
}

int fdatasync(int fd) {
  if (count(kSync, "fdatasync", fd_path(fd))) return -1;
  return real(real_fdatasync, "fdatasync")(fd);
}

int syncfs(int fd) {
  if (count(kSync, "syncfs", fd_path(fd))) return -1;
  return real(real_syncfs, "syncfs")(fd);
}

int sync_file_range(int fd, off64_t offset, off64_t nbytes, unsigned int flags) {
  if (count(kSync, "sync_file_range", fd_path(fd))) return -1;
  return real(real_sync_file_range, "sync_file_range")(fd, offset, nbytes, flags);
}

int close(int fd) {
  const bool counted = fd_writable(fd);
  bool fail = false;
  if (counted) fail = count(kClose, "close", fd_path(fd));
  const int saved = errno;
  if (fd >= 0 && fd < kMaxFd) {
    fds[fd].writable = false;
    fds[fd].path[0] = '\0';
  }
  // A failed close still releases the descriptor, as on Linux.
  const int r = real(real_close, "close")(fd);
  if (fail) {
    errno = saved;
    return -1;
  }
  return r;
}

int rename(const char* from, const char* to) {
  if (count(kRename, "rename", from, to)) return -1;
  return real(real_rename, "rename")(from, to);
}

int renameat(int fromfd, const char* from, int tofd, const char* to) {
  if (count(kRename, "renameat", from, to)) return -1;
  return real(real_renameat, "renameat")(fromfd, from, tofd, to);
}

int renameat2(int fromfd, const char* from, int tofd, const char* to, unsigned int flags) {
  if (count(kRename, "renameat2", from, to)) return -1;
  return real(real_renameat2, "renameat2")(fromfd, from, tofd, to, flags);
}

int link(const char* from, const char* to) {
  if (count(kRename, "link", from, to)) return -1;
  return real(real_link, "link")(from, to);
}

int linkat(int fromfd, const char* from, int tofd, const char* to, int flags) {
  if (count(kRename, "linkat", from, to)) return -1;
  return real(real_linkat, "linkat")(fromfd, from, tofd, to, flags);
}

int unlink(const char* path) {
  if (count(kUnlink, "unlink", path)) return -1;
  return real(real_unlink, "unlink")(path);
}

int unlinkat(int dirfd, const char* path, int flags) {
  if (count(kUnlink, "unlinkat", path)) return -1;
  return real(real_unlinkat, "unlinkat")(dirfd, path, flags);
}

}  // extern "C"

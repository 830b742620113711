// tests/e2e/enospc_preload.cc - a full disk for the end-to-end tests, loaded
// with LD_PRELOAD: every write(2) to a regular file whose path contains the
// text of VESK_ENOSPC_PATH fails with ENOSPC, as on a file system that has
// no room left. Other writes (pipes, terminals, other files) go through.
#include <dlfcn.h>
#include <errno.h>
#include <limits.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

using WriteFn = ssize_t (*)(int, const void*, size_t);

bool full(int fd) {
  const char* part = getenv("VESK_ENOSPC_PATH");
  if (!part || !*part) return false;
  struct stat st;
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) return false;
  char link[64], path[PATH_MAX + 1];
  snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
  const ssize_t n = readlink(link, path, PATH_MAX);
  if (n <= 0) return false;
  path[n] = '\0';
  return strstr(path, part) != nullptr;
}

}  // namespace

extern "C" ssize_t write(int fd, const void* buf, size_t n) {
  static WriteFn real = reinterpret_cast<WriteFn>(dlsym(RTLD_NEXT, "write"));
  if (n > 0 && full(fd)) {
    errno = ENOSPC;
    return -1;
  }
  return real(fd, buf, n);
}

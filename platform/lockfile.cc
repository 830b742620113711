// platform/lockfile.cc - the run lock: an exclusive flock on an open file.
#include "platform/lockfile.h"

#include <errno.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/file.h"
#include "platform/path.h"

namespace platform {

std::string lock_name_for(std::string_view program_path, std::string_view dir) {
  std::size_t sep = last_sep(program_path);
  std::string base(sep == std::string_view::npos ? program_path : program_path.substr(sep + 1));
  std::size_t dot = base.rfind('.');
  if (dot != std::string::npos && dot > 0) base.erase(dot);
  base += ".lck";
  return join(dir, base);
}

LockResult lock_take(std::string_view path, int& handle, std::string& err) {
  handle = 0;
  err.clear();
  // A run that ends deletes the file while holding it; whoever opened the old
  // file meanwhile holds a lock on a name that is gone, so check that the
  // locked file is still the one under the name, and try again if not.
  for (int attempt = 0; attempt < 10; ++attempt) {
    int fd = file_open(path, Mode::create_keep, Share::deny_all, 0644);
    if (fd <= 0) {
      if (errno == EWOULDBLOCK || errno == EAGAIN) return LockResult::held;
      err = error_text(errno);
      return LockResult::error;
    }
    struct stat held, named;
    if (::fstat(fd, &held) != 0) {
      err = error_text(errno);
      file_close(fd);
      return LockResult::error;
    }
    if (::stat(resolve_existing(path).c_str(), &named) == 0 && named.st_dev == held.st_dev &&
        named.st_ino == held.st_ino) {
      handle = fd;
      return LockResult::acquired;
    }
    file_close(fd);
  }
  err = error_text(EAGAIN);
  return LockResult::error;
}

int lock_drop(std::string_view path, int& handle) {
  // Delete while still holding the lock (see lock_take), then close.
  int r = file_remove(path);
  int saved = errno;
  if (handle > 0) file_close(handle);
  handle = 0;
  errno = saved;
  return r;
}

}  // namespace platform

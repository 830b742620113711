// platform/file.cc - files with sharing modes, whole-file reads, output files
// published by rename.
#include "platform/file.h"

#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>

#include "platform/path.h"

namespace platform {

namespace {

// A handle of 0 means "not open", so a descriptor that comes out as 0 (stdin
// closed) is moved up.
int keep_above_zero(int fd) {
  if (fd != 0) return fd;
  int moved = ::fcntl(fd, F_DUPFD_CLOEXEC, 3);
  int saved = errno;
  ::close(fd);
  errno = saved;
  return moved;
}

int open_fd(const std::string& path, int flags, unsigned perms) {
  int fd;
  do {
    fd = ::open(path.c_str(), flags | O_CLOEXEC, static_cast<mode_t>(perms));
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return -1;
  return keep_above_zero(fd);
}

void close_keep_errno(int fd) {
  int saved = errno;
  ::close(fd);
  errno = saved;
}

// rename that never replaces: renameat2 where the file system has it, else a
// hard link (which fails on an existing name) and removal of the old name.
int rename_noreplace(const std::string& from, const std::string& to) {
  if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return 0;
  if (errno != EINVAL && errno != ENOSYS && errno != ENOTSUP) return -1;
  if (::link(from.c_str(), to.c_str()) == 0) {
    if (::unlink(from.c_str()) != 0) {
      int saved = errno;
      ::unlink(to.c_str());
      errno = saved;
      return -1;
    }
    return 0;
  }
  if (errno == EEXIST) return -1;
  // No hard links either (some foreign file systems): check, then rename.
  struct stat st;
  if (::lstat(to.c_str(), &st) == 0) {
    errno = EEXIST;
    return -1;
  }
  return ::rename(from.c_str(), to.c_str());
}

// rename that keeps the cached names of both directories right. For a rename
// within one directory, known_tracked (0 or 1) is what name_cache_begin has
// just answered for it; -1 asks again.
int rename_tracked(const std::string& from, const std::string& to, bool no_replace, int known_tracked = -1) {
  std::size_t from_sep = from.rfind('/'), to_sep = to.rfind('/');
  bool one_dir = from_sep == to_sep &&
                 (from_sep == std::string::npos || from.compare(0, from_sep, to, 0, to_sep) == 0);
  bool tracked = one_dir && known_tracked >= 0 ? known_tracked == 1 : name_cache_begin(from);
  if (!one_dir) tracked = name_cache_begin(to) || tracked;
  int r = no_replace ? rename_noreplace(from, to) : (::rename(from.c_str(), to.c_str()) == 0 ? 0 : -1);
  if (r != 0) return -1;
  if (tracked) name_cache_renamed(from, to);
  return 0;
}

// unlink that keeps the cached names of the directory right.
int unlink_tracked(const std::string& path) {
  bool tracked = name_cache_begin(path);
  if (::unlink(path.c_str()) != 0) return -1;
  if (tracked) name_cache_removed(path);
  return 0;
}

std::atomic<unsigned> temp_counter{0};

// Buffered output files go out in blocks of this size; writeback to disk is
// started every kWritebackStep bytes.
constexpr std::size_t kOutputBlock = 64 * 1024;
constexpr long long kWritebackStep = 8ll << 20;

}  // namespace

namespace {

// open_file - file_open; for Mode::read and Mode::read_once, *looked (when
// given) gets the open file's status.
int open_file(std::string_view path, Mode mode, Share share, unsigned perms, struct stat* looked) {
  int flags = 0;
  switch (mode) {
    case Mode::read: flags = O_RDONLY; break;
    case Mode::read_once: flags = O_RDONLY | O_NOATIME; break;
    case Mode::read_write: flags = O_RDWR; break;
    case Mode::create_keep: flags = O_RDWR | O_CREAT; break;
    // Truncated only once the lock is ours, so a refused open destroys nothing.
    case Mode::create_truncate: flags = O_RDWR | O_CREAT; break;
    case Mode::append: flags = O_WRONLY | O_CREAT | O_APPEND; break;
  }
  // A create mode may add the name to its directory.
  bool creates = (flags & O_CREAT) != 0;
  // An existing file is opened by its exact name when it has one (the
  // open is the look), else by the entry equal to it without regard to case.
  // O_NOATIME is for the file's owner only; anyone else reads as usual.
  const auto open_existing = [flags, perms](const std::string& name) {
    int fd = open_fd(name, flags, perms);
    if (fd < 0 && errno == EPERM && (flags & O_NOATIME)) fd = open_fd(name, flags & ~O_NOATIME, perms);
    return fd;
  };
  int fd = -1;
  std::string real;
  if (!creates) {
    real = to_native(path);
    fd = real.empty() ? -1 : open_existing(real);
    if (fd < 0 && errno == ENOENT) {
      bool found = false;
      std::string other = resolve_existing(path, found);
      if (found && other != real)
        fd = open_existing(other);
      else
        errno = ENOENT;
    }
  } else {
    real = resolve_existing(path);
  }
  bool tracked = creates && name_cache_begin(real);
  if (creates) fd = open_fd(real, flags, perms);
  if (fd < 0) return 0;
  if (tracked) name_cache_added(real);
  // A directory is no file: opening one for reading fails, as it did on OS/2.
  struct stat st;
  if (mode == Mode::read || mode == Mode::read_once) {
    if (::fstat(fd, &st) != 0) {
      if (looked) {
        close_keep_errno(fd);
        return 0;
      }
    } else if (S_ISDIR(st.st_mode)) {
      ::close(fd);
      errno = EISDIR;
      return 0;
    }
    if (looked) *looked = st;
  }
  if (share != Share::none) {
    int op = (share == Share::deny_all ? LOCK_EX : LOCK_SH) | LOCK_NB;
    int r;
    do {
      r = ::flock(fd, op);
    } while (r != 0 && errno == EINTR);
    if (r != 0) {
      if (errno == EAGAIN) errno = EWOULDBLOCK;
      close_keep_errno(fd);
      return 0;
    }
  }
  if (mode == Mode::create_truncate && ::ftruncate(fd, 0) != 0) {
    close_keep_errno(fd);
    return 0;
  }
  return fd;
}

// append_number - the decimal digits of v, at least width of them.
template <class T>
void append_number(std::string& out, T v, int width = 0) {
  char digits[24];
  const auto end = std::to_chars(digits, digits + sizeof digits, v).ptr;
  for (int pad = width - static_cast<int>(end - digits); pad > 0; --pad) out += '0';
  out.append(digits, end);
}

// identity_text - "device inode size seconds.nanoseconds" of st.
std::string identity_text(const struct stat& st) {
  std::string text;
  text.reserve(64);
  append_number(text, static_cast<unsigned long long>(st.st_dev));
  text += ' ';
  append_number(text, static_cast<unsigned long long>(st.st_ino));
  text += ' ';
  append_number(text, static_cast<long long>(st.st_size));
  text += ' ';
  append_number(text, static_cast<long long>(st.st_mtim.tv_sec));
  text += '.';
  append_number(text, static_cast<long>(st.st_mtim.tv_nsec), 9);
  return text;
}

}  // namespace

int file_open(std::string_view path, Mode mode, Share share, unsigned perms) {
  return open_file(path, mode, share, perms, nullptr);
}

int file_open_input(std::string_view path, Share share, std::string& identity) {
  struct stat st;
  const int fd = open_file(path, Mode::read_once, share, 0, &st);
  identity = fd > 0 ? identity_text(st) : std::string();
  return fd;
}

int file_close(int handle) {
  if (handle <= 0) {
    errno = EBADF;
    return -1;
  }
  return ::close(handle) == 0 ? 0 : -1;
}

long file_read(int handle, void* buf, std::size_t n) {
  ssize_t r;
  do {
    r = ::read(handle, buf, n);
  } while (r < 0 && errno == EINTR);
  return static_cast<long>(r);
}

bool file_write(int handle, const void* buf, std::size_t n) {
  const char* p = static_cast<const char*>(buf);
  while (n > 0) {
    ssize_t w = ::write(handle, p, n);
    if (w < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    if (w == 0) {
      errno = EIO;
      return false;
    }
    p += w;
    n -= static_cast<std::size_t>(w);
  }
  return true;
}

bool file_write(int handle, std::string_view text) { return file_write(handle, text.data(), text.size()); }

long long file_seek(int handle, long long offset, int whence) {
  return static_cast<long long>(::lseek(handle, static_cast<off_t>(offset), whence));
}

long long file_length(int handle) {
  struct stat st;
  if (::fstat(handle, &st) != 0) return -1;
  return static_cast<long long>(st.st_size);
}

bool file_sync(int handle) { return ::fsync(handle) == 0; }

bool read_whole_file(std::string_view path, std::string& out, bool text_mode, Share share) {
  out.clear();
  int fd = file_open(path, Mode::read, share);
  if (fd <= 0) return false;
  char buf[65536];
  for (;;) {
    long n = file_read(fd, buf, sizeof buf);
    if (n < 0) {
      close_keep_errno(fd);
      return false;
    }
    if (n == 0) break;
    out.append(buf, static_cast<std::size_t>(n));
  }
  ::close(fd);
  if (text_mode) {
    std::size_t w = 0;
    for (std::size_t r = 0; r < out.size(); ++r) {
      if (out[r] == '\r' && r + 1 < out.size() && out[r + 1] == '\n') continue;
      out[w++] = out[r];
    }
    out.resize(w);
  }
  return true;
}

bool file_exists(std::string_view path) {
  bool found;
  std::string real = resolve_existing(path, found);
  struct stat st;
  return found && ::stat(real.c_str(), &st) == 0;
}

bool is_directory(std::string_view path) {
  struct stat st;
  return ::stat(resolve_existing(path).c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool regular_file(std::string_view path) {
  struct stat st;
  return ::lstat(resolve_existing(path).c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

long long file_size(std::string_view path) {
  struct stat st;
  if (::stat(resolve_existing(path).c_str(), &st) != 0) return -1;
  return static_cast<long long>(st.st_size);
}

bool same_file(std::string_view a, std::string_view b) {
  struct stat sa, sb;
  if (::stat(resolve_existing(a).c_str(), &sa) != 0) return false;
  if (::stat(resolve_existing(b).c_str(), &sb) != 0) return false;
  return sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

bool can_read(std::string_view path) {
  const std::string real = resolve_existing(path);
  return ::access(real.c_str(), is_directory(real) ? R_OK | X_OK : R_OK) == 0;
}

bool can_write(std::string_view path) {
  const std::string real = resolve_existing(path);
  return ::access(real.c_str(), is_directory(real) ? W_OK | X_OK : W_OK) == 0;
}

int write_private_file(std::string_view path, std::string_view text) {
  const int h = file_open(path, Mode::create_truncate, Share::none, 0600);
  if (h <= 0) return errno;
  int err = 0;
  if (!file_write(h, text)) err = errno;
  if (file_close(h) != 0 && err == 0) err = errno;
  return err;
}

namespace {

// lstat_entry - lstat of the entry path names: the exact name first (one
// call where a look and then the lstat would be two), the entry equal
// without regard to case when there is none; real is the name it has.
bool lstat_entry(std::string_view path, struct stat& st, std::string& real) {
  real = to_native(path);
  if (!real.empty() && ::lstat(real.c_str(), &st) == 0) return true;
  bool found = false;
  real = resolve_existing(path, found);
  return found && ::lstat(real.c_str(), &st) == 0;
}

}  // namespace

std::string file_identity(std::string_view path) {
  struct stat st;
  std::string real;
  if (!lstat_entry(path, st, real)) return {};
  return identity_text(st);
}

int file_remove(std::string_view path) {
  // The exact name first (one call where a look and then the removal would
  // be two); the entry equal without regard to case when there is none.
  const std::string native = to_native(path);
  if (!native.empty() && unlink_tracked(native) == 0) return 0;
  if (!native.empty() && errno != ENOENT) return -1;
  return unlink_tracked(resolve_existing(path));
}

int file_remove_exact(const std::string& path) { return ::unlink(path.c_str()); }

int file_rename(std::string_view from, std::string_view to, bool no_replace) {
  std::string src = resolve_existing(from);
  std::string dst = resolve_existing(to);
  // A rename that only changes the case of the name keeps the new spelling.
  if (dst == src) dst = to_native(to);
  if (dst == src) return 0;
  return rename_tracked(src, dst, no_replace);
}

int remove_check(std::string_view path) {
  const std::string real = resolve_existing(path);
  const std::size_t pos = real.rfind('/');
  const std::string dir = pos == std::string::npos ? "." : (pos == 0 ? "/" : real.substr(0, pos));
  // Removing a name takes write and search permission on its directory; the
  // effective ids decide, as they will for the removal itself.
  if (::faccessat(AT_FDCWD, dir.c_str(), W_OK | X_OK, AT_EACCESS) != 0) return errno;
  // In a sticky directory only the owner of the file or of the directory
  // (or a privileged process) may remove it.
  struct stat ds, fs;
  if (::stat(dir.c_str(), &ds) == 0 && (ds.st_mode & S_ISVTX) && ::lstat(real.c_str(), &fs) == 0) {
    const uid_t me = ::geteuid();
    if (me != 0 && fs.st_uid != me && ds.st_uid != me) return EPERM;
  }
  return 0;
}

int scratch_open(std::string_view dir) {
  const std::string real = dir.empty() ? std::string(".") : resolve_existing(dir);
  int fd = open_fd(real, O_RDWR | O_TMPFILE | O_EXCL, 0600);
  if (fd > 0) return fd;
  if (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL) return 0;
  for (int attempt = 0; attempt < 100; ++attempt) {
    const std::string name = real + "/.scratch." + std::to_string(::getpid()) + "." +
                             std::to_string(temp_counter.fetch_add(1));
    fd = open_fd(name, O_RDWR | O_CREAT | O_EXCL, 0600);
    if (fd > 0) {
      ::unlink(name.c_str());
      return fd;
    }
    if (errno != EEXIST) return 0;
  }
  return 0;
}

bool sync_dir(std::string_view path) {
  std::string real = resolve_existing(path);
  struct stat st;
  std::string dir;
  if (::stat(real.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
    dir = real;
  } else {
    std::size_t pos = real.rfind('/');
    dir = pos == std::string::npos ? "." : (pos == 0 ? "/" : real.substr(0, pos));
  }
  int fd = open_fd(dir, O_RDONLY | O_DIRECTORY, 0);
  if (fd < 0) return false;
  bool ok = ::fsync(fd) == 0;
  close_keep_errno(fd);
  return ok;
}

EntryKind entry_kind(std::string_view path) {
  struct stat st;
  std::string real;
  if (!lstat_entry(path, st, real)) return EntryKind::missing;
  if (S_ISREG(st.st_mode)) return EntryKind::regular;
  if (S_ISLNK(st.st_mode) && ::stat(real.c_str(), &st) != 0) return EntryKind::missing;
  return EntryKind::other;
}

bool sync_file(std::string_view path) {
  int fd = open_fd(std::string(path), O_RDONLY, 0);
  if (fd < 0) return false;
  bool ok = ::fsync(fd) == 0;
  close_keep_errno(fd);
  return ok;
}

std::string error_text(int err) {
  char buf[256];
  // GNU strerror_r returns the text (possibly not in buf).
  return std::string(::strerror_r(err, buf, sizeof buf));
}

// OutputFile ---------------------------------------------------------------

OutputFile::~OutputFile() { abort(); }

bool OutputFile::open(std::string_view path, bool no_replace) { return open(path, no_replace, 0644); }

bool OutputFile::open(std::string_view path, bool no_replace, unsigned perms) {
  abort();
  exact_ = false;
  // An entry differing only in case is the same file (and with no_replace
  // makes the commit fail). The temporary file goes into the same directory,
  // so the look at it serves the first temporary name, too.
  bool tracked = false;
  const std::string resolved = resolve_for_change(path, tracked);
  return start(resolved, no_replace, perms, tracked);
}

bool OutputFile::open_exact(std::string_view path, unsigned perms) {
  abort();
  exact_ = true;
  // Only the directory part is resolved; the name is used as given and the
  // directory's names are not read for it. Only when they are cached anyway
  // are the changes noted there.
  std::string native = to_native(path);
  const std::size_t sep = native.rfind('/');
  if (sep != std::string::npos && sep > 0) native = resolve_existing(native.substr(0, sep)) + native.substr(sep);
  const bool tracked = name_cache_begin(native);
  return start(native, true, perms, tracked);
}

bool OutputFile::start(const std::string& path, bool no_replace, unsigned perms, bool tracked) {
  failed_ = false;
  no_replace_ = no_replace;
  buffered_ = false;
  written_ = writeback_ = 0;
  path_ = path;
  std::size_t pos = path_.rfind('/');
  std::string dir = pos == std::string::npos ? std::string() : path_.substr(0, pos + 1);
  std::string name = pos == std::string::npos ? path_ : path_.substr(pos + 1);
  if (name.empty()) {
    errno = EISDIR;
    return false;
  }
  for (int attempt = 0; attempt < 1000; ++attempt) {
    std::string temp = dir + "." + name + "." + std::to_string(::getpid()) + "." +
                       std::to_string(temp_counter.fetch_add(1));
    if (attempt > 0) tracked = name_cache_begin(temp);
    int fd = open_fd(temp, O_WRONLY | O_CREAT | O_EXCL, perms);
    if (fd >= 0) {
      if (tracked) name_cache_added(temp);
      fd_ = fd;
      temp_ = temp;
      return true;
    }
    if (errno != EEXIST) return false;
  }
  errno = EEXIST;
  return false;
}

void OutputFile::set_buffered() { buffered_ = true; }

void OutputFile::written_out(std::size_t n) {
  written_ += static_cast<long long>(n);
  if (written_ - writeback_ < kWritebackStep) return;
  // Only a hint to the kernel: the flush that makes the file durable comes
  // later (fsync or syncfs) and reports any error.
  ::sync_file_range(fd_, writeback_, written_ - writeback_, SYNC_FILE_RANGE_WRITE);
  writeback_ = written_;
}

void OutputFile::start_writeback() {
  if (fd_ <= 0 || failed_ || !flush_buffer()) return;
  ::sync_file_range(fd_, 0, 0, SYNC_FILE_RANGE_WRITE);
  writeback_ = written_;
}

bool OutputFile::flush_buffer() {
  if (buffer_.empty()) return true;
  const bool ok = file_write(fd_, buffer_.data(), buffer_.size());
  if (ok) written_out(buffer_.size());
  buffer_.clear();
  if (!ok) failed_ = true;
  return ok;
}

bool OutputFile::write(std::string_view data) { return write(data.data(), data.size()); }

bool OutputFile::write(const void* data, std::size_t n) {
  if (fd_ <= 0 || failed_) return false;
  if (!buffered_) {
    if (!file_write(fd_, data, n)) {
      failed_ = true;
      return false;
    }
    return true;
  }
  // Whole blocks at block-aligned offsets: the buffer is filled up to a block
  // and sent; whole blocks of a large piece go out without a copy.
  const char* p = static_cast<const char*>(data);
  while (n > 0) {
    if (buffer_.empty() && n >= kOutputBlock) {
      const std::size_t whole = n - n % kOutputBlock;
      if (!file_write(fd_, p, whole)) {
        failed_ = true;
        return false;
      }
      written_out(whole);
      p += whole;
      n -= whole;
      continue;
    }
    if (buffer_.capacity() < kOutputBlock) buffer_.reserve(kOutputBlock);
    const std::size_t take = std::min(n, kOutputBlock - buffer_.size());
    buffer_.append(p, take);
    p += take;
    n -= take;
    if (buffer_.size() == kOutputBlock && !flush_buffer()) return false;
  }
  return true;
}

bool OutputFile::commit(bool durable) { return finish(durable) && publish(); }

bool OutputFile::finish(bool durable) {
  if (fd_ <= 0) {
    errno = EBADF;
    return false;
  }
  // A write that failed earlier counts as EIO; one failing now, or the
  // fsync, with its own error.
  int err = EIO;
  bool ok = !failed_;
  if (ok && !flush_buffer()) {
    ok = false;
    err = errno;
  }
  if (ok && durable && ::fsync(fd_) != 0) {
    ok = false;
    err = errno;
  }
  if (!ok) {
    abort();
    errno = err;
    return false;
  }
  int fd = fd_;
  fd_ = 0;
  if (::close(fd) != 0) {
    int saved = errno;
    abort();
    errno = saved;
    return false;
  }
  return true;
}

bool OutputFile::publish() {
  if (fd_ > 0 || temp_.empty()) {
    errno = EBADF;
    return false;
  }
  // An entry differing only in case may have appeared while the file was
  // written; it is the same name, so it is never doubled. (A file opened
  // with open_exact has a name known to be free in every case.)
  int r;
  if (exact_) {
    r = publish_exact(temp_, path_);
  } else {
    bool tracked = false;
    path_ = resolve_for_change(path_, tracked);
    r = rename_tracked(temp_, path_, no_replace_, tracked ? 1 : 0);
  }
  if (r != 0) {
    int saved = errno;
    abort();
    errno = saved;
    return false;
  }
  temp_.clear();
  return true;
}

bool OutputFile::publish_as(std::string_view path) {
  if (fd_ > 0 || temp_.empty()) {
    errno = EBADF;
    return false;
  }
  bool tracked = false;
  const std::string target = resolve_for_change(path, tracked);
  if (rename_tracked(temp_, target, true, tracked ? 1 : 0) != 0) {
    int saved = errno;
    if (saved != EEXIST) abort();
    errno = saved;
    return false;
  }
  path_ = target;
  temp_.clear();
  return true;
}

std::string OutputFile::release() {
  std::string temp;
  if (fd_ <= 0) temp.swap(temp_);
  return temp;
}

int publish_exact(const std::string& temp, const std::string& path) {
  return rename_tracked(temp, path, /*no_replace=*/true, name_cache_begin(path) ? 1 : 0);
}

void OutputFile::abort() {
  int saved = errno;
  buffer_.clear();
  if (fd_ > 0) {
    ::close(fd_);
    fd_ = 0;
  }
  if (!temp_.empty()) {
    unlink_tracked(temp_);
    temp_.clear();
  }
  errno = saved;
}

std::string_view temp_name_pid(std::string_view name) {
  const auto digits = [](std::string_view t) {
    return !t.empty() && t.find_first_not_of("0123456789") == std::string_view::npos;
  };
  if (name.size() < 6 || name[0] != '.') return {};
  const std::size_t last = name.rfind('.');
  if (last == std::string_view::npos || last < 3 || !digits(name.substr(last + 1))) return {};
  const std::size_t before = name.rfind('.', last - 1);
  // The final name between the leading dot and the pid may not be empty.
  if (before == std::string_view::npos || before < 2) return {};
  const std::string_view pid = name.substr(before + 1, last - before - 1);
  return digits(pid) ? pid : std::string_view{};
}

// Output files by handle ---------------------------------------------------

namespace {
struct OutputSlot {
  std::unique_ptr<OutputFile> file;
  long long size = 0;
};
std::map<int, OutputSlot>& output_table() {
  static std::map<int, OutputSlot> table;
  return table;
}
}  // namespace

int output_open(std::string_view path, bool no_replace, unsigned perms) {
  auto file = std::make_unique<OutputFile>();
  if (!file->open(path, no_replace, perms)) return 0;
  int h = file->handle();
  output_table()[h] = OutputSlot{std::move(file), 0};
  return h;
}

int output_open_exact(std::string_view path, unsigned perms) {
  auto file = std::make_unique<OutputFile>();
  if (!file->open_exact(path, perms)) return 0;
  int h = file->handle();
  output_table()[h] = OutputSlot{std::move(file), 0};
  return h;
}

bool output_write(int handle, std::string_view data) {
  auto it = output_table().find(handle);
  if (it == output_table().end()) return false;
  if (!it->second.file->write(data)) return false;
  it->second.size += static_cast<long long>(data.size());
  return true;
}

bool output_commit(int handle, bool durable) {
  auto it = output_table().find(handle);
  if (it == output_table().end()) {
    errno = EBADF;
    return false;
  }
  std::unique_ptr<OutputFile> file = std::move(it->second.file);
  output_table().erase(it);
  return file->commit(durable);
}

std::unique_ptr<OutputFile> output_finish(int handle, bool durable) {
  auto it = output_table().find(handle);
  if (it == output_table().end()) {
    errno = EBADF;
    return nullptr;
  }
  std::unique_ptr<OutputFile> file = std::move(it->second.file);
  output_table().erase(it);
  if (!file->finish(durable)) return nullptr;
  return file;
}

void output_abort(int handle) {
  auto it = output_table().find(handle);
  if (it == output_table().end()) return;
  it->second.file->abort();
  output_table().erase(it);
}

bool output_set_buffered(int handle) {
  auto it = output_table().find(handle);
  if (it == output_table().end()) return false;
  it->second.file->set_buffered();
  return true;
}

const std::string* output_path(int handle) {
  auto it = output_table().find(handle);
  return it == output_table().end() ? nullptr : &it->second.file->path();
}

long long output_size(int handle) {
  auto it = output_table().find(handle);
  return it == output_table().end() ? -1 : it->second.size;
}

bool sync_filesystem(std::string_view path) {
  std::string p = resolve_existing(path.empty() ? std::string_view(".") : path);
  int fd = ::open(p.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  bool ok = ::syncfs(fd) == 0;
  int saved = errno;
  ::close(fd);
  errno = saved;
  return ok;
}

}  // namespace platform

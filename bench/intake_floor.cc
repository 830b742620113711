// bench/intake_floor.cc - the per-process floors of the intake benchmark: a
// program started per message that reads the message from standard input
// and leaves the same two files vesk-rmail leaves (data file, execute file),
// and nothing else. It uses the C library alone, so that starting it costs
// no more than starting any small program.
//
//   intake_floor DIR NUMBER
//     each file written under a dot-name, flushed, closed and renamed, one
//     after the other; then the directory flushed.
//   intake_floor DIR NUMBER CONFIG COUNTER
//     what an intake cannot do without: CONFIG read (the gateway's settings),
//     a number taken from COUNTER under an exclusive lock, both files written
//     under dot-names and flushed together (writeback of both started before
//     the first flush), renamed without replacing, the directory flushed.
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/file.h>
#include <unistd.h>

namespace {

char message[1 << 20];
size_t message_size = 0;

bool write_all(int fd, const char* data, size_t n) {
  while (n > 0) {
    const ssize_t w = write(fd, data, n);
    if (w <= 0) return false;
    data += w;
    n -= static_cast<size_t>(w);
  }
  return true;
}

// create - a new file under dir/.name with data; its descriptor or -1.
int create(const char* dir, const char* name, const char* data, size_t n) {
  char temp[4096];
  snprintf(temp, sizeof temp, "%s/.%s", dir, name);
  const int fd = open(temp, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
  if (fd < 0) return -1;
  if (!write_all(fd, data, n)) {
    close(fd);
    return -1;
  }
  return fd;
}

bool publish(const char* dir, const char* name) {
  char temp[4096], path[4096];
  snprintf(temp, sizeof temp, "%s/.%s", dir, name);
  snprintf(path, sizeof path, "%s/%s", dir, name);
  return renameat2(AT_FDCWD, temp, AT_FDCWD, path, RENAME_NOREPLACE) == 0;
}

bool sync_dir(const char* dir) {
  const int d = open(dir, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (d < 0) return false;
  const bool ok = fsync(d) == 0;
  return close(d) == 0 && ok;
}

// take_number - the counter's number, the counter moved on by one.
bool take_number(const char* counter, unsigned& number) {
  const int fd = open(counter, O_RDWR | O_CREAT | O_CLOEXEC, 0664);
  if (fd < 0 || flock(fd, LOCK_EX) != 0) return false;
  unsigned char b[4] = {0, 0, 0, 0};
  const bool had = read(fd, b, 4) == 4;
  number = had ? b[0] | b[1] << 8 | b[2] << 16 | unsigned(b[3]) << 24 : 0;
  const unsigned next = number + 1;
  const unsigned char out[4] = {static_cast<unsigned char>(next), static_cast<unsigned char>(next >> 8),
                                static_cast<unsigned char>(next >> 16), static_cast<unsigned char>(next >> 24)};
  const bool ok = lseek(fd, 0, SEEK_SET) == 0 && write(fd, out, 4) == 4;
  return close(fd) == 0 && ok;
}

bool read_config(const char* path) {
  char buf[65536];
  const int fd = open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  ssize_t n;
  while ((n = read(fd, buf, sizeof buf)) > 0) {
  }
  close(fd);
  return n == 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3 && argc != 5) return 64;
  for (ssize_t n; (n = read(0, message + message_size, sizeof message - message_size)) > 0;)
    message_size += static_cast<size_t>(n);
  const char* dir = argv[1];
  unsigned number = static_cast<unsigned>(strtoul(argv[2], nullptr, 10));
  const bool full = argc == 5;
  if (full && (!read_config(argv[3]) || !take_number(argv[4], number))) return 75;

  char d_name[64], x_name[64], x_text[256];
  snprintf(d_name, sizeof d_name, "%u.D", number);
  snprintf(x_name, sizeof x_name, "%u.X", number);
  const int x_size = snprintf(x_text, sizeof x_text,
                              "U joe@example.com feed\nF D.feedR%04x\nI D.feedR%04x\nC rmail sysop@example.org\n",
                              number & 0xffff, number & 0xffff);

  if (!full) {
    const int d = create(dir, d_name, message, message_size);
    if (d < 0 || fsync(d) != 0 || close(d) != 0 || !publish(dir, d_name)) return 75;
    const int x = create(dir, x_name, x_text, static_cast<size_t>(x_size));
    if (x < 0 || fsync(x) != 0 || close(x) != 0 || !publish(dir, x_name)) return 75;
    return sync_dir(dir) ? 0 : 75;
  }

  const int d = create(dir, d_name, message, message_size);
  const int x = create(dir, x_name, x_text, static_cast<size_t>(x_size));
  if (d < 0 || x < 0) return 75;
  sync_file_range(d, 0, 0, SYNC_FILE_RANGE_WRITE);
  sync_file_range(x, 0, 0, SYNC_FILE_RANGE_WRITE);
  if (fsync(d) != 0 || fsync(x) != 0 || close(d) != 0 || close(x) != 0) return 75;
  if (!publish(dir, d_name) || !publish(dir, x_name)) return 75;
  return sync_dir(dir) ? 0 : 75;
}

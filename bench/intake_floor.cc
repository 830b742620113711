// bench/intake_floor.cc - the per-process floor of the intake benchmark: a
// program started per message that reads the message from standard input
// and writes, flushes and names the same two files vesk-rmail writes (data
// file, execute file), then flushes their directory - what an intake
// program cannot do without - and nothing else.
//
// Usage: intake_floor DIR NUMBER
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <string>

namespace {

bool put(const std::string& dir, const std::string& name, const std::string& data) {
  const std::string temp = dir + "/." + name, path = dir + "/" + name;
  const int fd = open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
  if (fd < 0) return false;
  const bool ok = write(fd, data.data(), data.size()) == static_cast<ssize_t>(data.size()) && fsync(fd) == 0;
  return close(fd) == 0 && ok && rename(temp.c_str(), path.c_str()) == 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) return 64;
  std::string message;
  char buf[65536];
  for (ssize_t n; (n = read(0, buf, sizeof buf)) > 0;) message.append(buf, static_cast<std::size_t>(n));
  const std::string dir = argv[1], n = argv[2];
  if (!put(dir, n + ".D", message) || !put(dir, n + ".X", "U joe@example.com feed\nF D.feedR" + n + "\nI D.feedR" + n +
                                                            "\nC rmail sysop@example.org\n"))
    return 75;
  const int d = open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (d < 0 || fsync(d) != 0) return 75;
  close(d);
  return 0;
}

// ftn/line_reader.cc - line reading from an open file handle.
#include "ftn/line_reader.h"

#include <cstdio>

#include "platform/file.h"

namespace ftn {

namespace {

// feed - take one byte into line; true when the line is complete.
bool feed(char c, std::string& line) {
  if (c == '\r') return false;
  if (c == '\n') return true;
  line += c;
  return line.size() >= kLineMax;
}

}  // namespace

bool read_line(int handle, std::string& line) {
  line.clear();
  bool any = false;
  long long start = platform::file_seek(handle, 0, SEEK_CUR);
  if (start < 0) {
    // Not seekable: one byte at a time, so nothing is read past the line.
    char c;
    while (platform::file_read(handle, &c, 1) == 1) {
      any = true;
      if (feed(c, line)) break;
    }
    return any;
  }
  // Read a chunk, then put the position back just after the line.
  char buf[kLineMax + 1];
  long long consumed = 0;
  while (true) {
    long n = platform::file_read(handle, buf, sizeof buf);
    if (n <= 0) return any;
    any = true;
    for (long i = 0; i < n; ++i) {
      if (feed(buf[i], line)) {
        consumed += i + 1;
        platform::file_seek(handle, start + consumed, SEEK_SET);
        return true;
      }
    }
    consumed += n;
  }
}

std::string read_line(int handle) {
  std::string line;
  read_line(handle, line);
  return line;
}

}  // namespace ftn

// ftn/line_reader.cc - line reading from an open file handle.
#include "ftn/line_reader.h"

#include <algorithm>
#include <cstdio>

#include "platform/file.h"

namespace ftn {

namespace {

constexpr std::size_t kChunk = 1024;

// feed - take one byte into line; true when the line is complete.
bool feed(char c, std::string& line, std::size_t max) {
  if (c == '\r') return false;
  if (c == '\n') return true;
  line += c;
  return line.size() >= max;
}

}  // namespace

bool read_line(int handle, std::string& line) { return read_line(handle, line, kLineMax); }

bool read_line(int handle, std::string& line, std::size_t max) {
  if (max == 0) max = 1;
  line.clear();
  bool any = false;
  long long start = platform::file_seek(handle, 0, SEEK_CUR);
  if (start < 0) {
    // Not seekable: one byte at a time, so nothing is read past the line.
    char c;
    while (platform::file_read(handle, &c, 1) == 1) {
      any = true;
      if (feed(c, line, max)) break;
    }
    return any;
  }
  // Read a chunk, then put the position back just after the line.
  char buf[kChunk];
  long long consumed = 0;
  while (true) {
    long n = platform::file_read(handle, buf, std::min(sizeof buf, max + 1));
    if (n <= 0) return any;
    any = true;
    for (long i = 0; i < n; ++i) {
      if (feed(buf[i], line, max)) {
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

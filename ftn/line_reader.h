// ftn/line_reader.h - line reading from an open file handle.
//
// A line ends at a line feed (not stored) or at the end of the file; carriage
// returns are dropped; after 511 stored characters (or the limit a caller
// gives) the line ends and the rest comes with the next call. The file position is left just after what was
// consumed, so callers may mix line reads with other reads and seeks.
#pragma once

#include <string>

namespace ftn {

constexpr std::size_t kLineMax = 511;

// read_line - the next line of handle ("" at the end of the file).
std::string read_line(int handle);
// read_line - the same, false when the end of the file was reached before
// any byte was read (no line).
bool read_line(int handle, std::string& line);
// read_line - the same with another limit than 511 characters (max >= 1).
bool read_line(int handle, std::string& line, std::size_t max);

}  // namespace ftn

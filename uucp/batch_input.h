// uucp/batch_input.h - buffered reading of an open batch or data file.
//
// The batch reader takes lines, counted runs of bytes and positions from a
// file and seeks within it. BatchInput gives it exactly what the handle's
// own reads, line reads (ftn/line_reader.h) and seeks would, from blocks of
// 64 KiB, so that a batch of many small entries costs a few system calls
// per block instead of several per entry. The handle belongs to the caller
// and must not be read or moved by it while a BatchInput reads it.
#pragma once

#include <cstddef>
#include <memory>
#include <string>

#include "ftn/line_reader.h"

namespace uucp {

class BatchInput {
 public:
  // BatchInput - reading handle from position (where the handle stands).
  BatchInput(int handle, long long position);

  // position - the file position of the next byte to be consumed.
  long long position() const { return base_ + static_cast<long long>(at_); }
  // seek - continue at the absolute position (at or past the end too).
  void seek(long long position);
  // read_line - the next line as ftn::read_line gives it: ended by a line
  // feed (consumed, not stored) or by max stored characters, carriage
  // returns dropped; false when nothing was left to read.
  bool read_line(std::string& line, std::size_t max = ftn::kLineMax);
  // read - up to n bytes appended to out; with text a CR directly before an
  // LF is dropped (n counts the bytes kept). The number of bytes appended.
  std::size_t read(std::size_t n, bool text, std::string& out);

 private:
  // fill - the next block into the buffer once the current one is used up;
  // false at the end of the file or on a read error.
  bool fill();

  int handle_;
  std::unique_ptr<char[]> buffer_;  // kBlock bytes, not cleared: only what was read is used
  std::size_t at_ = 0;    // bytes of the buffer consumed
  std::size_t size_ = 0;  // bytes in the buffer
  long long base_ = 0;    // file position of buffer_[0]; the handle stands at base_ + size_
  bool end_ = false;      // the last read reached the end of the file
};

}  // namespace uucp

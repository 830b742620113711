// uucp/batch_input.cc - buffered reading of an open batch or data file.
#include "uucp/batch_input.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "platform/file.h"

namespace uucp {

namespace {
constexpr std::size_t kBlock = 65536;
}  // namespace

BatchInput::BatchInput(int handle, long long position)
    : handle_(handle), buffer_(new char[kBlock]), base_(position) {}

void BatchInput::seek(long long position) {
  if (position >= base_ && position <= base_ + static_cast<long long>(size_)) {
    at_ = static_cast<std::size_t>(position - base_);
    return;
  }
  platform::file_seek(handle_, position, SEEK_SET);
  base_ = position;
  at_ = size_ = 0;
  end_ = false;
}

bool BatchInput::fill() {
  if (at_ < size_) return true;
  base_ += static_cast<long long>(size_);
  at_ = size_ = 0;
  if (end_) return false;
  const long got = platform::file_read(handle_, buffer_.get(), kBlock);
  if (got <= 0) return false;
  size_ = static_cast<std::size_t>(got);
  // A regular file gives less than asked for only at its end: no read is
  // made to be told so.
  end_ = size_ < kBlock;
  return true;
}

bool BatchInput::read_line(std::string& line, std::size_t max) {
  if (max == 0) max = 1;
  line.clear();
  bool any = false;
  while (fill()) {
    any = true;
    while (at_ < size_) {
      const char c = buffer_[at_++];
      if (c == '\r') continue;
      if (c == '\n') return true;
      line += c;
      if (line.size() >= max) return true;
    }
  }
  return any;
}

std::size_t BatchInput::read(std::size_t n, bool text, std::string& out) {
  const std::size_t start = out.size();
  while (out.size() - start < n && fill()) {
    const std::size_t want = n - (out.size() - start);
    if (!text) {
      const std::size_t take = std::min(want, size_ - at_);
      out.append(buffer_.get() + at_, take);
      at_ += take;
      continue;
    }
    // The bytes up to the next CR as they stand; the CR itself is kept
    // unless the next byte, which may be in the next block, is an LF.
    const char* from = buffer_.get() + at_;
    const std::size_t span = std::min(want, size_ - at_);
    const void* cr = std::memchr(from, '\r', span);
    const std::size_t plain = cr ? static_cast<std::size_t>(static_cast<const char*>(cr) - from) : span;
    out.append(from, plain);
    at_ += plain;
    if (!cr) continue;
    ++at_;
    if (fill() && buffer_[at_] == '\n') continue;
    out += '\r';
  }
  return out.size() - start;
}

}  // namespace uucp

// console/deferred_log.cc - log text held until what it records is committed.
#include "console/deferred_log.h"

#include <algorithm>
#include <cstdio>

#include "config/reader.h"
#include "platform/file.h"

namespace console {

namespace {

constexpr std::size_t kMemoryMax = 64 * 1024;
constexpr std::size_t kCopyBlock = 64 * 1024;

}  // namespace

DeferredLog::~DeferredLog() { discard(); }

void DeferredLog::add(std::string_view text) {
  // Room for the whole amount at once, so the buffer never doubles past it.
  if (memory_.capacity() < kMemoryMax + 1024) memory_.reserve(kMemoryMax + 1024);
  memory_.append(text);
  if (memory_.size() >= kMemoryMax) spill();
}

bool DeferredLog::spill() {
  if (scratch_ == 0) {
    // Beside the configuration reader's scratch files: TEMP, TMP or here.
    scratch_ = platform::scratch_open(config::temp_directory());
    if (scratch_ <= 0) {
      scratch_ = -1;  // not tried again
      return false;
    }
  }
  if (scratch_ < 0) return false;
  if (!platform::file_write(scratch_, memory_)) {
    // What reached the file is lost for nothing: start from it again.
    platform::file_seek(scratch_, spilled_, SEEK_SET);
    return false;
  }
  spilled_ += static_cast<long long>(memory_.size());
  memory_.clear();
  return true;
}

void DeferredLog::commit(int handle) {
  if (handle > 0 && scratch_ > 0 && spilled_ > 0 && platform::file_seek(scratch_, 0, SEEK_SET) == 0) {
    std::string block(kCopyBlock, '\0');
    long long left = spilled_;
    while (left > 0) {
      const long n = platform::file_read(scratch_, block.data(),
                                         static_cast<std::size_t>(std::min<long long>(left, kCopyBlock)));
      if (n <= 0) break;
      platform::file_write(handle, block.data(), static_cast<std::size_t>(n));
      left -= n;
    }
  }
  if (handle > 0 && !memory_.empty()) platform::file_write(handle, memory_);
  discard();
}

void DeferredLog::discard() {
  memory_.clear();
  if (scratch_ > 0) platform::file_close(scratch_);
  scratch_ = 0;
  spilled_ = 0;
}

}  // namespace console

// console/deferred_log.h - log text held until what it records is committed.
//
// The lines that record a message in a log (the traffic log's "no:" lines of
// the articles of a news batch) are collected while the batch is written and
// appended to the log only once the batch is published; a batch that fails
// drops them, so no log names a message that was never sent. The text is
// held in memory up to 64 KiB and beyond that in an unnamed scratch file
// (platform::scratch_open), so memory stays flat however large the batch;
// should the scratch file fail, the text stays in memory.
#pragma once

#include <string>
#include <string_view>

namespace console {

class DeferredLog {
 public:
  DeferredLog() = default;
  ~DeferredLog();
  DeferredLog(const DeferredLog&) = delete;
  DeferredLog& operator=(const DeferredLog&) = delete;

  // add - text held for the log.
  void add(std::string_view text);
  // commit - everything held appended to the log handle (nothing when it is
  // 0), in the order it was added; then nothing is held.
  void commit(int handle);
  // discard - everything held dropped.
  void discard();

 private:
  // spill - the text in memory moved to the scratch file; false (text kept
  // in memory) when that cannot be done.
  bool spill();

  std::string memory_;
  int scratch_ = 0;        // the scratch file, 0 when none
  long long spilled_ = 0;  // bytes in it
};

}  // namespace console

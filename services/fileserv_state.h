// services/fileserv_state.h - what the file server knows while it answers
// one request file.
//
// One FileservState lives for one request file (process_req): who is
// answered, the transfer mode and part size the request lines chose, what
// the limits still allow, and the job writer that holds every message of the
// answer until the request is done, so that the answer is published whole
// or, when any of it could not be written, not at all.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "uucp/job_writer.h"

namespace services {

// Transfer modes: detect (text or uuencode by content), text, uuencode, MIME.
enum FileservMode { kModeDetect = 0, kModeAscii = 1, kModeBinary = 2, kModeMime = 3 };

constexpr std::int32_t kFilesUnlimited = -1;
constexpr std::uint32_t kBytesUnlimited = UINT32_MAX;

// AfterSending - an absolutely named file to truncate or delete once the
// whole answer is on disk.
struct AfterSending {
  std::string path;
  bool remove = false;  // delete; otherwise truncate
};

struct FileservState {
  explicit FileservState(uucp::JobWriter& writer) : jobs(writer) {}

  uucp::JobWriter& jobs;       // the messages of this answer
  std::string requester;       // the first line, or "Multiple Recipients"
  std::string cc_list;         // "", a recipient list, or 0x01 and a cc file
  int mode = kModeDetect;
  std::uint32_t part_size = 0;  // bytes of file data per message
  std::int32_t files_left = kFilesUnlimited;
  std::uint32_t bytes_left = kBytesUnlimited;
  bool host_named = false;     // an absolute name is being sent: no limits
  std::vector<AfterSending> after_sending;
};

}  // namespace services

// services/fileserv_request_file.cc - new file-server request files, written
// under a dot-name and published complete when closed.
#include "services/fileserv_request_file.h"

#include <errno.h>
#include <stdio.h>

#include <string>

#include "base/run_state.h"
#include "base/text.h"
#include "config/settings.h"
#include "console/status.h"
#include "platform/file.h"
#include "uucp/job_writer.h"

namespace services {

namespace {

// A reader takes at most this many characters as one line; the rest of a
// longer text would be read as a request line of its own.
constexpr std::size_t kLineMax = 511;

}  // namespace

int fileserv_make_req_file() {
  const std::string dir = uucp::uucp_spool_dir() + config::settings.myfeed + "/";
  std::string path;
  for (;;) {
    char name[32];
    std::snprintf(name, sizeof name, "%lx.Req", static_cast<unsigned long>(base::run.msg_sequence));
    ++base::run.msg_sequence;
    path = dir + name;
    if (!platform::file_exists(path)) break;
  }
  int handle = platform::output_open(path, true);
  if (handle <= 0) {
    console::status_print("Could not create %s!", path.c_str());
    return 0;
  }
  return handle;
}

bool fileserv_req_write(int handle, std::string_view text) { return platform::output_write(handle, text); }

bool fileserv_close_req_file(int handle) {
  const std::string* known = platform::output_path(handle);
  const std::string path = known ? *known : std::string("request file");
  // No fsync here: the input this request came from is deleted only after
  // its caller has flushed the file system.
  if (platform::output_commit(handle, false)) return true;
  const int err = errno;
  console::status_print("Could not write %s: %s", path.c_str(), platform::error_text(err).c_str());
  return false;
}

bool fileserv_requester_safe(std::string_view requester) {
  if (requester.size() > kLineMax) return false;
  if (requester.find_first_of("\r\n") != std::string_view::npos) return false;
  std::size_t start = requester.find_first_not_of(" \t");
  if (start == std::string_view::npos) return true;
  std::string_view head = requester.substr(start);
  for (std::string_view word : {"CCLIST", "CCFILE"}) {
    if (!base::starts_nocase(head, word)) continue;
    if (head.size() == word.size() || head[word.size()] == ' ' || head[word.size()] == '\t') return false;
  }
  return true;
}

}  // namespace services

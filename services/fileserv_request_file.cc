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
constexpr std::size_t kLineMax = kReqLineMax;

// append_comment - body as comment lines: ";" and at most kLineMax - 1
// characters each.
void append_comment(std::string& out, std::string_view body) {
  std::size_t pos = 0;
  do {
    const std::string_view piece = body.substr(pos, kLineMax - 1);
    out += ';';
    out.append(piece);
    out += '\n';
    pos += piece.size();
  } while (pos < body.size());
}

}  // namespace

std::string fileserv_req_dir() { return uucp::uucp_spool_dir() + config::settings.myfeed + "/"; }

int fileserv_make_req_file() {
  const std::string dir = fileserv_req_dir();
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

bool fileserv_req_write_guarded(int handle, std::string_view text) {
  std::string out;
  out.reserve(text.size() + 16);
  std::string line;
  std::size_t pos = 0;
  while (pos < text.size()) {
    std::size_t nl = text.find('\n', pos);
    if (nl == std::string_view::npos) nl = text.size();
    line.clear();
    for (char c : text.substr(pos, nl - pos))
      if (c != '\r') line += c;  // the reader drops them: they would not count
    pos = nl + 1;
    if (line.empty()) continue;
    if (line[0] == ';') {
      append_comment(out, std::string_view(line).substr(1));
      continue;
    }
    if (line.size() > kLineMax) line.resize(kLineMax);
    if (fileserv_line_is_absolute(line)) {
      console::status_print("Request line \"%s\" written as a comment: outside input names no path",
                            base::printable(line).c_str());
      append_comment(out, line);
      continue;
    }
    out += line;
    out += '\n';
  }
  return platform::output_write(handle, out);
}

bool fileserv_close_req_file(int handle, bool durable) {
  const std::string* known = platform::output_path(handle);
  const std::string path = known ? *known : std::string("request file");
  // Without durable no fsync: the input this request came from is deleted
  // only after its caller has flushed the file system.
  if (platform::output_commit(handle, durable) && (!durable || platform::sync_dir(path))) return true;
  const int err = errno;
  console::status_print("Could not write %s: %s", path.c_str(), platform::error_text(err).c_str());
  return false;
}

bool fileserv_line_is_absolute(std::string_view line) {
  return !line.empty() && line[0] != ';' && line.find_first_of("\\/") != std::string_view::npos;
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

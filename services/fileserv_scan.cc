// services/fileserv_scan.cc - the request phase: request files read, files
// looked up in the list file, sent within the limits, the reply written.
#include "services/fileserv_scan.h"

#include <cerrno>
#include <cstdio>
#include <string>

#include "base/run_state.h"
#include "base/text.h"
#include "base/wildcard.h"
#include "config/keywords.h"
#include "config/settings.h"
#include "config/store.h"
#include "console/status.h"
#include "console/status_screen.h"
#include "ftn/fast_return.h"
#include "ftn/line_reader.h"
#include "ftn/rfc_address.h"
#include "platform/dir.h"
#include "platform/file.h"
#include "platform/path.h"
#include "services/fileserv_request_file.h"
#include "services/fileserv_senders.h"
#include "uucp/job_writer.h"

namespace services {

namespace {

constexpr std::uint32_t kPartFastReturn = 9990;
constexpr std::uint32_t kPartMin = 1500;
constexpr std::uint32_t kPartStep = 45;

// error_line - the system's text for err, for the status line that follows.
void error_line(int err) {
  console::status_print("v--error: \"%s\"  for next line--v", platform::error_text(err).c_str());
}

// reply_text - text into the reply.
void reply_text(FileservState& st, int reply, const std::string& text) { fileserv_write(st, reply, text); }

// failed - some message of the answer could not be written.
bool failed(const FileservState& st) { return st.jobs.failures() > 0; }

// number_after - the decimal number at the start of text (blanks skipped);
// the largest 32-bit value for more.
std::uint32_t number_after(std::string_view text) {
  std::size_t i = 0;
  while (i < text.size() && text[i] == ' ') ++i;
  std::uint64_t n = 0;
  for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
    n = n * 10 + std::uint64_t(text[i] - '0');
    if (n > UINT32_MAX) return UINT32_MAX;
  }
  return static_cast<std::uint32_t>(n);
}

// is_list_delim - what separates the words of a list file line.
constexpr bool is_list_delim(char c) { return c == ' ' || c == '\t'; }

// The search of one name or pattern through the hold directory and the list.
struct Search {
  FileservState& st;
  int reply;
  const std::string& request;  // in capitals
  bool pattern;                // holds "*" or "?"

  // entry - one list entry; true when the search is over.
  bool entry(std::string_view line) {
    base::Splitter<is_list_delim> words{line};
    const std::string first(words.token());
    const std::string second(words.token());
    if (first.empty()) return false;
    // A magic name sends its real path, and the search goes on.
    if (base::equal_nocase(first, request) ||
        (first[0] == '@' && base::equal_nocase(std::string_view(first).substr(1), request))) {
      if (!second.empty()) {
        reply_text(st, reply, "Magic Name!  ");
        console::status_print("Magic Name! Real name: %s", second.c_str());
        ftpmail_send(st, second, reply);
      }
      return failed(st);
    }
    if (first[0] == '@' || !second.empty()) return false;
    return directory(first);
  }

  // directory - the files of a directory entry that the request matches.
  bool directory(const std::string& word) {
    std::string spec = platform::to_native(word);
    if (spec.find_first_of("*?") == std::string::npos) {
      if (spec.back() != '/') spec += '/';
      spec += "*.*";
    }
    const std::size_t sep = platform::last_sep(spec);
    const std::string dir_part = sep == std::string::npos ? std::string() : spec.substr(0, sep + 1);
    const std::string dir = dir_part.empty() ? std::string(".") : dir_part;
    if (!platform::is_directory(dir)) {
      error_line(platform::file_exists(dir) ? ENOTDIR : ENOENT);
      console::status_print("Error checking %s for %s", spec.c_str(), request.c_str());
      return false;
    }
    for (const platform::DirEntry& e : platform::dir_list(dir, spec.substr(dir_part.size()))) {
      const std::string name = base::to_upper(e.name);
      if (name.empty() || name[0] == '.') continue;
      if (!base::wildcard_match(request, name)) continue;
      const std::string path = dir_part + name;
      console::status_print("Found %s (%lu bytes)", path.c_str(), static_cast<unsigned long>(e.size));
      ftpmail_send(st, path, reply);
      if (!pattern || failed(st)) return true;
    }
    return false;
  }
};

// search - a name or pattern through FILESERV-HOLD and the list file.
void search(FileservState& st, const std::string& request, int reply) {
  reply_text(st, reply, "Searching for " + request + "\n");
  console::status_print("Searching for %s", request.c_str());
  std::string list = config::cfg_value("FILESERV-LIST");
  if (list.empty()) list = config::cfg_value("OKFILES");
  if (list.empty()) {
    console::status_print("FILESERV-LIST not defined, not allowing request");
    return;
  }
  const int okfiles = platform::file_open(list, platform::Mode::read, platform::Share::deny_write);
  if (okfiles <= 0) {
    error_line(errno);
    console::status_print("Could not open %s, fileserv request denied", list.c_str());
    return;
  }
  console::status_print("ftpmailget: okfiles=%i", okfiles);
  Search s{st, reply, request, request.find_first_of("*?") != std::string::npos};
  const std::string hold = config::cfg_value("FILESERV-HOLD");
  bool over = !hold.empty() && s.entry(hold);
  std::string line;
  while (!over && ftn::read_line(okfiles, line))
    if (!line.empty()) over = s.entry(line);
  if (!over) reply_text(st, reply, "Done searching for " + request + "\n");
  platform::file_close(okfiles);
}

// absolute - a name given by its path, with its "#" and "^" marks. The
// file is truncated or deleted only once the whole answer is on disk.
void absolute(FileservState& st, std::string_view line, int reply) {
  std::string name(line);
  bool truncate = false, remove = false;
  if (name[0] == '#') {
    truncate = true;
    name.erase(0, 1);
  }
  if (!name.empty() && name[0] == '^') {
    remove = true;
    name.erase(0, 1);
  }
  reply_text(st, reply, "Absolute file name specified by host: " + name + "\n");
  st.host_named = true;
  const bool sent = ftpmail_send(st, name, reply);
  st.host_named = false;
  if (sent && (truncate || remove)) st.after_sending.push_back(AfterSending{name, remove});
}

// set_aside - a request that can never be answered is renamed to ".bad".
void set_aside(const std::string& path, const char* why) {
  const bool req = path.size() > 4 && base::equal_nocase(std::string_view(path).substr(path.size() - 4), ".req");
  const std::string bad = (req ? path.substr(0, path.size() - 4) : path) + ".bad";
  if (platform::file_rename(path, bad, true) == 0)
    console::status_print("Request %s renamed to %s: %s", path.c_str(), bad.c_str(), why);
  else
    console::status_print("Request %s left in place (%s): %s", path.c_str(), platform::error_text(errno).c_str(),
                          why);
}

// finish - after the answer was published (its messages counted as the
// job writer published them): delete the request file, then truncate or
// delete what it asked for.
bool finish(FileservState& st, const std::string& path) {
  if (platform::file_remove(path) != 0) {
    console::status_print("Could not delete %s: %s", path.c_str(), platform::error_text(errno).c_str());
    return false;
  }
  for (const AfterSending& a : st.after_sending) {
    if (a.remove) {
      console::status_print("Deleting %s after sending via ftpmail\n", a.path.c_str());
      if (platform::file_remove(a.path) != 0)
        console::status_print("Could not delete %s: %s", a.path.c_str(), platform::error_text(errno).c_str());
      continue;
    }
    console::status_print("Truncating %s after sending via ftpmail\n", a.path.c_str());
    const int h = platform::file_open(a.path, platform::Mode::create_truncate, platform::Share::deny_all);
    if (h <= 0 || platform::file_close(h) != 0)
      console::status_print("Could not truncate %s: %s", a.path.c_str(), platform::error_text(errno).c_str());
  }
  return true;
}

}  // namespace

bool ftpmail_send(FileservState& st, std::string_view path_text, int reply) {
  const std::string path(path_text);
  const std::string name = fileserv_display_name(path);
  const int in = fileserv_open_file(st, path, reply, "");
  if (in <= 0) return false;
  console::status_print("Opened %s as handle %i", path.c_str(), in);
  const unsigned long long size = fileserv_file_size(in);
  if (!st.host_named) {
    if (st.bytes_left != kBytesUnlimited && size > st.bytes_left) {
      reply_text(st, reply, "Sorry, \"" + name + "\" is too large for this request.\r\n");
      platform::file_close(in);
      return false;
    }
    if (st.files_left == 0) {
      reply_text(st, reply, "Sorry, \"" + name + "\" was not sent - already sent too many files.\r\n");
      platform::file_close(in);
      return false;
    }
    if (st.files_left > 0) --st.files_left;
    if (st.bytes_left != kBytesUnlimited) st.bytes_left -= static_cast<std::uint32_t>(size);
  }
  int mode = st.mode;
  if (mode == kModeDetect) mode = is_binary_file(in, path);
  if (mode == kModeAscii) {
    platform::file_close(in);
    return ftpmailascii(st, path, reply);
  }
  if (mode == kModeMime) {
    platform::file_close(in);
    return ftpmailmime(st, path, reply);
  }
  return ftpmailbinary(st, in, path, reply);
}

void ftpmailget(FileservState& st, std::string_view line, int reply) {
  using base::equal_nocase;
  st.part_size -= st.part_size % kPartStep;
  if (base::starts_nocase(line, "SIZE:")) {
    std::uint32_t n = number_after(line.substr(5));
    n -= n % kPartStep;
    st.part_size = n < kPartMin ? kPartMin : n;
    reply_text(st, reply, "Size per section set to " + std::to_string(st.part_size) + " before encoding.\n");
    return;
  }
  struct ModeLine {
    const char* word;
    int mode;
    const char* text;
  };
  static constexpr ModeLine kModes[] = {
      {"ASC", kModeAscii, "ASCII mode forced for following files.\n"},
      {"BIN", kModeBinary, "BINARY mode forced for following files.\n"},
      {"MIM", kModeMime, "MIME base64 mode forced for following files.\n"},
      {"MIME", kModeMime, "MIME base64 mode forced for following files.\n"},
      {"DET", kModeDetect, "ASCII/BINARY mode will be autodetected for following files.\n"},
  };
  for (const ModeLine& m : kModes) {
    if (!equal_nocase(line, m.word)) continue;
    st.mode = m.mode;
    reply_text(st, reply, m.text);
    return;
  }
  // An absolute name keeps its case: Linux directories are not found in
  // capitals.
  if (fileserv_line_is_absolute(line)) {
    absolute(st, line, reply);
    return;
  }
  search(st, base::to_upper(line), reply);
}

bool process_req(std::string_view directory, std::string_view name) {
  const config::Settings& s = config::settings;
  const std::string path = std::string(directory) + std::string(name);
  const int req = platform::file_open(path, platform::Mode::read, platform::Share::deny_write);
  if (req <= 0) {
    error_line(errno);
    console::status_print("Could not open %s", path.c_str());
    return false;
  }
  console::status_print("process_req: inh = %inh", req);
  console::status_print("Opened %s as handle %i", path.c_str(), req);

  // The answer waits in its own job writer until the request is done.
  uucp::JobWriter jobs;
  jobs.defer_publication(true);
  FileservState st(jobs);
  st.part_size = s.fileserv_default;
  if (config::cfg_defined("FILESERV-MAXFILES"))
    st.files_left = static_cast<std::int32_t>(config::config_number(config::cfg_value("FILESERV-MAXFILES")));
  if (config::cfg_defined("FILESERV-MAXBYTES"))
    st.bytes_left = config::config_number(config::cfg_value("FILESERV-MAXBYTES"));

  // The requester, or the list of recipients.
  std::string line;
  ftn::read_line(req, line);
  if (base::starts_nocase(line, "CCLIST ") || base::starts_nocase(line, "CCFILE ")) {
    std::string list = line.substr(7);
    list.erase(0, std::min(list.find_first_not_of(' '), list.size()));
    st.cc_list = base::starts_nocase(line, "CCFILE") ? "\x01" + list : list;
    st.requester = list.empty() ? "NULL@" + s.mysite : "Multiple Recipients";
  } else {
    st.requester = line;
    if (ftn::is_fast_return(ftn::rfc_address_extract(line))) st.part_size = kPartFastReturn;
  }
  console::window_print("FILESERV request from %s\r\n", st.requester.c_str());
  console::log_print(console::logs.fileserv_log, "\nrequest from %s\n", st.requester.c_str());

  const int reply = st.requester.empty() ? 0 : fileserv_open_message(st, "", 0, 0);
  if (reply <= 0) {
    const int err = errno;
    platform::file_close(req);
    // Refused by the job writer (it counts no failure): no run can answer it.
    if (!failed(st)) {
      set_aside(path, st.requester.empty() ? "it names no requester" : "its requester is refused");
      return false;
    }
    error_line(err);
    console::status_print("Could not create outgoing email");
    console::status_print("Request %s kept for the next run: its reply could not be written", path.c_str());
    return false;
  }
  console::status_print("process_req Opened mhandle %i", reply);

  while (!failed(st) && ftn::read_line(req, line)) {
    if (line.empty()) continue;
    if (line[0] == ';') {
      reply_text(st, reply, line.substr(1) + "\n");
      continue;
    }
    console::log_print(console::logs.fileserv_log, "%s\n", base::to_upper(line).c_str());
    ftpmailget(st, line, reply);
  }
  platform::file_close(req);
  reply_text(st, reply, "\n\nAny file(s) found, will be sent as seperate messages.\n");
  const bool reply_out = fileserv_close_message(st, reply);

  // Published whole, flushed, and only then is the request gone.
  const std::string spool = uucp::uucp_spool_dir();
  if (!reply_out || failed(st) || !jobs.uucp_publish_waiting() ||
      !platform::sync_filesystem(spool.empty() ? std::string_view(".") : std::string_view(spool))) {
    console::status_print("Request %s kept for the next run: its answer could not be written in full",
                          path.c_str());
    return false;
  }
  return finish(st, path);
}

void fileserv_scan() {
  console::select_window(console::progress_window);
  console::window_print("Scanning REQs\r\n");
  const std::string directory = fileserv_req_dir();
  console::status_print("Scanning for %s*.req", directory.c_str());
  for (const platform::DirEntry& entry : platform::dir_list(directory, "*.req")) {
    console::keyboard_check();
    if (base::run.abort_requested) break;
    if (entry.name.empty() || entry.name[0] == '.') continue;
    if (!platform::regular_file(directory + entry.name)) {
      console::status_print("Skipping %s%s: not a regular file", directory.c_str(), entry.name.c_str());
      continue;
    }
    console::status_print("Found %s", entry.name.c_str());
    process_req(directory, entry.name);
  }
}

}  // namespace services

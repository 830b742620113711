// uucp/uucp_scan.cc - the UUCP scan (execute files in the MYFEED spool
// directory) and the .Bag scan (loose news batches in the BAGS directories).
//
// Each scan hands its inputs to a BatchReader over the sink and keeps a
// pending list of the inputs whose messages were served: only names, so the
// memory of a scan stays flat in the number of inputs. Pending inputs are
// deleted after a commit of the sink that returned true, never before, all
// of one commit under one removal journal (input_removal.h); a commit that
// failed leaves them for the next run, each with a status line.
#include "uucp/uucp_scan.h"

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "config/settings.h"
#include "config/store.h"
#include "console/status.h"
#include "console/status_screen.h"
#include "base/run_state.h"
#include "ftn/rfc_address.h"
#include "platform/dir.h"
#include "platform/file.h"
#include "platform/path.h"
#include "uucp/batch_reader.h"
#include "uucp/input_removal.h"
#include "uucp/job_writer.h"
#include "uucp/spool_name.h"

namespace uucp {

namespace {

// visible - text with its control characters shown as \xNN, for status
// lines that quote outside input.
std::string visible(std::string_view text) {
  std::string out;
  for (const char c : text) {
    const unsigned char u = static_cast<unsigned char>(c);
    if (u < 0x20 || u == 0x7F) {
      char hex[8];
      std::snprintf(hex, sizeof hex, "\\x%02x", u);
      out += hex;
    } else {
      out += c;
    }
  }
  return out;
}

// The inputs of one scan (or one .Bag directory) between commits.
class ScanInputs {
 public:
  ScanInputs(InboundSink& sink, bool test) : sink_(sink), test_(test) {}
  ScanInputs(const ScanInputs&) = delete;
  ScanInputs& operator=(const ScanInputs&) = delete;

  // begin - the sink's begin_output, once.
  void begin() {
    if (begun_) return;
    sink_.begin_output();
    begun_ = true;
  }
  // served - the messages of an input were served: its files (the data file
  // first, then the X. file; one file for a .Bag), with their identities
  // when read, wait for the next commit. With TEST they are kept.
  void served(GatedFile first, GatedFile second = GatedFile()) {
    if (!test_) pending_.push_back(Pending{std::move(first), std::move(second)});
    if (++since_commit_ >= kCommitEvery) settle(sink_.commit());
  }
  // end - the sink's end_output (which commits) and the last deletions.
  void end() {
    if (!begun_) return;
    begun_ = false;
    settle(sink_.end_output());
  }

 private:
  struct Pending {
    GatedFile first, second;
  };

  void settle(bool committed) {
    since_commit_ = 0;
    // The log lines of the inputs reach their files before the inputs go.
    console::log_flush();
    std::vector<GatedFile> files;
    for (Pending& p : pending_) {
      if (!committed) {
        if (p.second.path.empty())
          console::status_print("Kept %s: its messages could not be written", p.first.path.c_str());
        else
          console::status_print("Kept %s and %s: its messages could not be written", p.second.path.c_str(),
                                p.first.path.c_str());
        continue;
      }
      files.push_back(std::move(p.first));
      if (!p.second.path.empty()) files.push_back(std::move(p.second));
    }
    pending_.clear();
    remove_gated_inputs(files);
  }

  InboundSink& sink_;
  const bool test_;
  bool begun_ = false;
  std::size_t since_commit_ = 0;
  std::vector<Pending> pending_;
};

// read_xfile - the first 3999 bytes of the X. file at path, read as text,
// and the file's identity; false when it cannot be opened (reported).
bool read_xfile(const std::string& path, std::string& text, std::string& identity) {
  const int handle = platform::file_open_input(path, platform::Share::deny_write, identity);
  if (handle <= 0) {
    console::status_print("Couldn't open %s", path.c_str());
    return false;
  }
  console::status_print("Opened %s handle=%u", path.c_str(), static_cast<unsigned>(handle));
  // Twice the limit and one more pair: enough raw bytes to hold 3999 bytes
  // of text and tell whether there are more.
  std::string raw(2 * kXfileMax + 2, '\0');
  std::size_t have = 0;
  while (have < raw.size()) {
    const std::size_t want = raw.size() - have;
    const long n = platform::file_read(handle, raw.data() + have, want);
    if (n <= 0) break;
    have += static_cast<std::size_t>(n);
    if (static_cast<std::size_t>(n) < want) break;  // the end of the file
  }
  platform::file_close(handle);
  raw.resize(have);

  text.clear();
  for (std::size_t i = 0; i < raw.size(); ++i)
    if (!(raw[i] == '\r' && i + 1 < raw.size() && raw[i + 1] == '\n')) text += raw[i];
  if (text.size() > kXfileMax) {
    // The line cut at the limit is dropped whole: half a recipient or half a
    // file name is never used.
    text.resize(kXfileMax);
    const std::size_t lf = text.rfind('\n');
    text.resize(lf == std::string::npos ? 0 : lf + 1);
    console::status_print("%s is longer than 3999 bytes: all after its first %zu bytes is ignored", path.c_str(),
                          text.size());
  }
  return true;
}

// has_line - text holds a line beginning with key.
bool has_line(std::string_view text, char key) {
  return (!text.empty() && text[0] == key) || text.find(std::string("\n") + key) != std::string_view::npos;
}

// raw_value - the value of the first line beginning with key as it stands
// in the file: after the key and one separator, blanks around it removed,
// no continuation lines, and nothing cut at a control character (which
// header_value stops at).
std::string raw_value(std::string_view text, char key) {
  std::size_t at = 0;
  if (text.empty() || text[0] != key) {
    at = text.find(std::string("\n") + key);
    if (at == std::string_view::npos) return {};
    ++at;
  }
  std::size_t i = at + 1;
  if (i < text.size() && text[i] != '\n') ++i;
  const std::size_t end = std::min(text.find('\n', i), text.size());
  std::string value(text.substr(i, end - i));
  const std::size_t first = value.find_first_not_of(' ');
  value.erase(0, first == std::string::npos ? value.size() : first);
  while (!value.empty() && value.back() == ' ') value.pop_back();
  return value;
}

// requestor_of - "node!user" from the "U" line, the user replaced by a
// non-empty "R" line.
std::string requestor_of(std::string_view text) {
  const std::string u = ftn::header_value(text, "U");
  const std::size_t blank = u.find(' ');
  std::string user = u.substr(0, blank);
  std::string node;
  if (blank != std::string::npos) {
    const std::size_t start = u.find_first_not_of(' ', blank);
    if (start != std::string::npos) node = u.substr(start, u.find(' ', start) - start);
  }
  const std::string r = ftn::header_value(text, "R");
  if (!r.empty()) user = r;
  return node + "!" + user;
}

// Everything one scan of X. files works with.
struct XfileScan {
  std::string directory;  // ends in a separator
  BatchReader& reader;
  ScanInputs& inputs;
  bool test;
};

// process_xfile - one X. file: read it, check it, hand its data file to the
// reader and, when all of it was served, put both files on the pending list.
void process_xfile(XfileScan& scan, const std::string& name) {
  const std::string xpath = scan.directory + name;
  std::string text, identity;
  if (!read_xfile(xpath, text, identity)) return;

  const std::string input = ftn::header_value(text, "I");
  const std::string command = ftn::header_value(text, "C");
  console::status_print("Mail bundle name: %s", visible(raw_value(text, 'I')).c_str());
  console::status_print("Command name: %s", visible(command).c_str());
  console::status_print("Requires: %s", visible(ftn::header_value(text, "F")).c_str());
  if (!has_line(text, 'I')) {
    console::status_print("No \"I\" line in %s: no data file named; left in place", xpath.c_str());
    return;
  }
  // The name as the file has it, and as the lookup joins it.
  const std::string raw = raw_value(text, 'I');
  const std::string* refused = &raw;
  std::string_view refusal = xfile_name_refusal(raw);
  if (refusal.empty()) refusal = xfile_name_refusal(*(refused = &input));
  if (!refusal.empty()) {
    console::status_print("Refusing %s: its data file name \"%s\" %.*s; left in place", xpath.c_str(),
                          visible(*refused).c_str(), static_cast<int>(refusal.size()), refusal.data());
    return;
  }

  const std::string data =
      scan.directory + spool_name(input, config::settings.mysite, config::settings.myfeed);
  console::status_print("DOS name to find: %s", data.c_str());
  scan.reader.done = false;
  scan.reader.requestor = requestor_of(text);

  const bool news = command == "rnews" || command == "news";
  const bool mail = command.compare(0, 5, "rmail") == 0 || command.compare(0, 4, "mail") == 0;
  if (!news && !mail) {
    console::status_print("UNKNOWN COMMAND IN %s: \"%s\"", name.c_str(), visible(command).c_str());
    return;
  }
  if (platform::entry_kind(data) == platform::EntryKind::other) {
    console::status_print("%s is not a regular file; %s left in place", data.c_str(), xpath.c_str());
    return;
  }
  if (news)
    scan.reader.news_read_batch(data);
  else
    scan.reader.mail_read_job(command, data);
  if (!scan.reader.done) return;  // the reader said why
  if (scan.test) console::status_print("*TEST MODE* Files will NOT be killed!");
  scan.inputs.served(GatedFile{data, scan.reader.identity}, GatedFile{xpath, identity});
}

// scan_directory - the inputs of directory matching pattern, in name order
// (a stream: a scan holds one pass of names of the directory, not all of
// them), each handed to serve with the inputs object
// of the scan: output begun before the first and ended after the last (not
// at all when nothing matches); dot-files and what is not a regular file
// (a symbolic link, say) skipped, the latter reported; an abort request
// ends the scan after the current input.
template <class Serve>
void scan_directory(InboundSink& sink, const std::string& directory, const char* pattern, bool test, Serve serve) {
  console::status_print("Scanning for %s%s", directory.c_str(), pattern);
  platform::DirStream entries(directory, pattern, platform::DirKinds::file_names);
  platform::DirEntry entry;
  if (!entries.next(entry)) return;
  // The log lines go out in pieces, and before any input is deleted.
  console::LogHold hold;
  ScanInputs inputs(sink, test);
  inputs.begin();
  do {
    console::keyboard_check();
    if (base::run.abort_requested) break;
    if (entry.name.empty() || entry.name[0] == '.') continue;
    console::status_print("Found %s", entry.name.c_str());
    if (entry.is_link) {
      console::status_print("Skipping %s%s: not a regular file", directory.c_str(), entry.name.c_str());
      continue;
    }
    serve(entry.name, inputs);
  } while (entries.next(entry));
  inputs.end();
}

}  // namespace

std::string_view xfile_name_refusal(std::string_view name) {
  if (name.empty()) return "is empty";
  for (const char c : name) {
    const unsigned char u = static_cast<unsigned char>(c);
    if (u < 0x20 || u == 0x7F) return "holds a control character";
  }
  if (name.find_first_of("/\\") != std::string_view::npos) return "holds a path separator";
  if (name.find("..") != std::string_view::npos) return "holds \"..\"";
  return {};
}

void uucp_scan(InboundSink& sink, std::size_t buffer_size) {
  console::select_window(console::progress_window);
  console::window_print("Scanning UUCP\r\n");
  const std::string directory = uucp_spool_dir() + config::settings.myfeed + "/";
  platform::make_path_dirs(directory);

  const bool test = config::cfg_defined("TEST");
  BatchReader reader(sink, buffer_size);
  scan_directory(sink, directory, "*.x", test, [&](const std::string& name, ScanInputs& inputs) {
    XfileScan scan{directory, reader, inputs, test};
    process_xfile(scan, name);
  });
}

void bag_scan(InboundSink& sink, std::size_t buffer_size) {
  const std::string bags = config::cfg_value("BAGS");
  if (bags.empty()) return;
  console::select_window(console::progress_window);
  console::window_print("Scanning .Bags\r\n");

  const bool test = config::cfg_defined("TEST");
  BatchReader reader(sink, buffer_size);
  // The list is taken apart one directory a step: the first blank-separated
  // word, and the rest up to a line end for the next step.
  std::string previous;
  std::string remainder = bags.substr(0, bags.find('\n'));
  for (;;) {
    console::status_print("tok=%s", previous.c_str());
    const std::size_t start = std::min(remainder.find_first_not_of(' '), remainder.size());
    const std::size_t end = std::min(remainder.find(' ', start), remainder.size());
    const std::string token = remainder.substr(start, end - start);
    const std::string rest = end < remainder.size() ? remainder.substr(end + 1) : std::string();
    console::status_print("tok=%s tokremainder=%s", token.c_str(), rest.c_str());
    if (!token.empty()) {
      const std::string directory = platform::dir_with_sep(token);
      platform::make_path_dirs(directory);
      scan_directory(sink, directory, "*.Bag", test, [&](const std::string& name, ScanInputs& inputs) {
        const std::string path = directory + name;
        reader.requestor.clear();
        reader.news_read_batch(path);
        if (reader.done) inputs.served(GatedFile{path, reader.identity});
      });
    }
    if (token.empty() || rest.empty()) break;
    previous = token;
    remainder = rest;
  }
}

}  // namespace uucp

// services/fileserv_request.cc - a request mail to the file server becomes a
// request file: the requester, the reply texts and one request line per
// command of the body.
#include "services/fileserv_request.h"

#include <cstdint>
#include <string>

#include "base/text.h"
#include "config/store.h"
#include "console/status.h"
#include "ftn/fast_return.h"
#include "ftn/rfc_address.h"
#include "messages/message_file.h"
#include "platform/path.h"
#include "services/fileserv_request_file.h"

namespace services {

namespace {

constexpr std::size_t kRequesterMax = 1023;

// section_text - the expanded lines of a gateway message section, every
// variable set to the requester.
std::string section_text(std::string_view section, const std::string& requester) {
  messages::MessageVars& vars = messages::msg_vars;
  vars.clear();
  vars.sentto = vars.returnto = vars.forwardto = vars.whofrom = requester;
  messages::msg_select(section);
  std::string text;
  do text += messages::msg_next_line();
  while (messages::msg_in_section());
  return text;
}

// get_name - the file named by a GET or SEND line: the rest of the line
// without trailing blanks, cut after its last "\", "/", ":" or blank, in
// capitals. Directory parts given by the sender are never kept.
std::string get_name(std::string_view rest) {
  while (!rest.empty() && rest.back() == ' ') rest.remove_suffix(1);
  const std::size_t cut = rest.find_last_of("\\/: ");
  if (cut != std::string_view::npos) rest = rest.substr(cut + 1);
  return base::to_upper(rest);
}

// size_number - the number after the first word of a size line (words end
// at a blank, ":" or "="); 0 without one, the largest part size for more.
std::uint32_t size_number(std::string_view line) {
  std::size_t i = line.find_first_of(" :=");
  if (i != std::string_view::npos) i = line.find_first_not_of(" :=", i);
  std::uint64_t n = 0;
  for (; i < line.size() && line[i] >= '0' && line[i] <= '9'; ++i) {
    n = n * 10 + std::uint64_t(line[i] - '0');
    if (n > UINT32_MAX) return UINT32_MAX;
  }
  return static_cast<std::uint32_t>(n);
}

// command_lines - what one body line writes into the request file; sets
// stop when the line ends the request.
std::string command_lines(std::string_view line, const std::string& requester, bool& stop) {
  using base::equal_nocase;
  using base::starts_nocase;
  for (std::string_view word : {"GET ", "SEND "}) {
    if (!starts_nocase(line, word)) continue;
    const std::string name = get_name(line.substr(word.size()));
    return name.empty() ? std::string() : ";Requesting " + name + "\n" + name + "\n";
  }
  if (equal_nocase(line, "INDEX")) return ";Requesting file index.\nFILES\n";
  if (starts_nocase(line, "HELP")) return section_text("fileserv:help", requester);
  for (const char* mode : {"ASC", "BIN", "DET", "MIM"})
    if (starts_nocase(line, mode)) return std::string(mode) + "\n";
  if (starts_nocase(line, "SIZ")) return "SIZE:" + std::to_string(size_number(line)) + "\n";
  stop = true;
  if (starts_nocase(line, "--")) return ";Signature or tearline found.\n";
  if (starts_nocase(line, "QUIT")) return ";End of fileserv request.\n";
  if (starts_nocase(line, "STOP") || starts_nocase(line, "-")) return ";End of ftpmail request.\n";
  stop = false;
  return ";Huh?  Ask for HELP.\n";
}

// request_text - everything after the first line of the request file.
std::string request_text(const uucp::InternetMessage& message, const std::string& requester) {
  const std::size_t blank = message.text.find("\n\n");
  if (blank == std::string::npos) {
    console::status_print("Could not find message body..");
    return ";Could not find message body..\n";
  }
  const std::string list = config::cfg_value("FILESERV-LIST");
  if (list.empty() && std::string_view(config::cfg_value("OKFILES")).empty()) {
    console::status_print("FILESERV-LIST not in config.. fileserv services denied.\n");
    return ";Postmaster does not have fileserv services enabled.\n";
  }
  if (!config::cfg_defined("FILESERV-FIDONET") && ftn::is_fast_return(ftn::rfc_address_extract(requester)))
    return section_text("fileserv:nofidonet", requester);

  std::string text = section_text("fileserv:thanks", requester);
  const std::string_view body = std::string_view(message.text).substr(blank + 2);
  std::string line;
  std::size_t pos = 0;
  bool stop = false;
  while (!stop && pos < body.size()) {
    std::size_t nl = body.find('\n', pos);
    if (nl == std::string_view::npos) nl = body.size();
    line.clear();
    for (char c : body.substr(pos, nl - pos))
      if (c != '\r') line += c;
    pos = nl + 1;
    line.erase(0, std::min(line.find_first_not_of(' '), line.size()));
    if (line.empty()) continue;
    text += ";> " + line + "\n";
    console::status_print("Parsing line: \"%s\"", base::printable(line, 1000).c_str());
    text += command_lines(line, requester, stop);
  }
  return text;
}

}  // namespace

void fileserv_request(uucp::JobWriter& jobs, const uucp::InternetMessage& message) {
  // 1. Who is answered.
  const std::string_view header = ftn::header_part(message.text);
  std::string requester = ftn::header_value(header, "Reply-To:");
  if (requester.empty()) requester = ftn::header_value(header, "From:");
  if (requester.empty()) requester = message.requestor;
  if (requester.size() > kRequesterMax) requester.resize(kRequesterMax);
  if (requester.empty()) {
    console::status_print("Could not figure out who this was from..");
    return;
  }
  // A requester that reads back as a list command, or that the rmail
  // command line refuses, is never answered; keeping the mail would not
  // change that.
  if (!fileserv_requester_safe(requester) || !uucp::uucp_address_safe(ftn::rfc_address_extract(requester))) {
    console::status_print("Request refused: the requester \"%s\" cannot be answered",
                          base::printable(requester).c_str());
    return;
  }

  // 2. The request file (its directory made, as for the jobs of the spool).
  platform::make_path_dirs(fileserv_req_dir());
  const int req = fileserv_make_req_file();
  if (req <= 0) {
    console::status_print("Could not create request file");
    jobs.note_failure();
    return;
  }
  bool ok = fileserv_req_write(req, requester + "\n");
  console::status_print("Request file made; handle=%i", req);

  // 3-7. Its lines; every one of them is outside input.
  ok = fileserv_req_write_guarded(req, request_text(message, requester)) && ok;

  // 8. Flushed here: the mail is deleted after its scan commits, which
  // flushes only the jobs and packets it wrote.
  if (!fileserv_close_req_file(req, true) || !ok) jobs.note_failure();
}

}  // namespace services

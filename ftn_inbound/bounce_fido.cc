// ftn_inbound/bounce_fido.cc - bounces to FTN senders, and file attaches.
#include "ftn_inbound/bounce_fido.h"

#include <cerrno>
#include <string>

#include "base/run_state.h"
#include "base/text.h"
#include "config/keywords.h"
#include "config/settings.h"
#include "config/store.h"
#include "console/status.h"
#include "console/status_screen.h"
#include "ftn/address.h"
#include "ftn/fast_return.h"
#include "ftn/rfc_address.h"
#include "ftn/rfc_date.h"
#include "ftn/template.h"
#include "messages/message_file.h"
#include "platform/file.h"
#include "platform/path.h"
#include "services/fileserv_request_file.h"
#include "uucp/job_writer.h"

namespace ftn_inbound {

namespace {

constexpr std::size_t kLabelMax = 255;          // whofrom text and sender label
constexpr std::size_t kBounceTextMax = 2047;    // the 2048-byte bounce text
constexpr std::size_t kBounceHeaderMax = 8191;  // the 8192-byte header text

constexpr std::uint32_t kPieceFastReturn = 9990;
constexpr std::uint32_t kPieceInternet = 42000;
constexpr std::uint32_t kPieceMin = 4000;

constexpr std::size_t npos = std::string_view::npos;

void cut(std::string& s, std::size_t max) {
  if (s.size() > max) s.resize(max);
}

// file_part - the part of a path word after its last ":", "\" or "/".
std::string_view file_part(std::string_view word) {
  const std::size_t at = word.find_last_of(":\\/");
  return at == npos ? word : word.substr(at + 1);
}

// printable - text for a status line, control characters shown as "?".
std::string printable(std::string_view text) {
  std::string out(text.substr(0, 255));
  for (char& c : out)
    if (static_cast<unsigned char>(c) < 0x20 || c == '\x7F') c = '?';
  return out;
}


}  // namespace

void bounce_to_ftn_sender(PacketSession& session, std::string_view sent_to, std::string_view return_to,
                          std::string_view section) {
  std::string whofrom(session.message.from_name);
  whofrom += ", ";
  whofrom += base::ftn_format(session.current_ftn);
  cut(whofrom, kLabelMax);

  messages::MessageVars& vars = messages::msg_vars;
  vars.clear();
  vars.sentto.assign(sent_to);
  vars.forwardto.assign(sent_to);
  vars.returnto.assign(return_to);
  vars.whofrom = whofrom;
  vars.current_ftn = session.current_ftn;

  std::string text;
  messages::msg_select(section);
  do {
    const std::string line = messages::msg_next_line();
    if (text.size() < kBounceTextMax) text.append(line, 0, kBounceTextMax - text.size());
  } while (messages::msg_in_section());

  send_bounce(session, sent_to, return_to, text);
}

void send_bounce(PacketSession& session, std::string_view sent_to, std::string_view return_to,
                 std::string_view bounce_text) {
  const config::Settings& s = config::settings;
  const std::string_view from_name = session.message.from_name;
  const std::string_view subject = session.message.subject;
  const std::string_view body = session.message.body;

  std::string label(return_to);
  label += " (";
  label += from_name;
  label += ')';
  cut(label, kLabelMax);

  // A daemon's or a bounce address is never answered by a bounce: two
  // daemons would bounce mail to each other for ever.
  std::string address(return_to);
  std::string refused;
  {
    const std::string upper = base::to_upper(return_to);
    if (upper.find("BOUNCE") != npos || upper.find("-DAEMON") != npos) {
      refused = address;
      address = "root@" + s.mysite;
    }
  }

  console::select_window(console::message_window);
  console::window_print("Bouncing message");
  console::window_print("\nTo: %s", address.c_str());

  uucp::JobWriter& jobs = session.jobs;
  const int job = jobs.uucp_open_bounce_job(address);

  const std::string date = ftn::rfc_date_now();
  const std::string daemon = ftn::expand_template("mailer-daemon", "", session.current_ftn);

  if (job > 0) {
    std::string text = uucp::uucp_from_lines("mail-daemon");
    text += "Date: " + date + "\n";
    text += "From: " + daemon + " (Gateway Mail Daemon)\n";
    text += "Subject: (Bounced) ";
    text += subject;
    text += '\n';
    text += "Message-ID: <" + ftn::new_message_id(base::run.msg_sequence++) + "@" + s.mysite + "." + s.domain +
            ">\n";
    text += "X-FTN-From: " + label + "\n";
    text += "X-FTN-To: ";
    text += sent_to;
    text += '\n';
    text += "X-Original-Subject: ";
    text += subject;
    text += '\n';
    text += "\n\nDear " + label + "\n\n";
    text += bounce_text;
    if (!refused.empty()) {
      text += "This message was going to be bounced back to " + refused +
              ". Potential error loop between daemons. ";
    }
    text +=
        "A copy of the original message body is listed below:\n\n"
        "-----8< cut here 8< ------------------------------------\n";
    cut(text, kBounceHeaderMax);

    // The bounce goes out as written: no 8-bit translation. It counts, and
    // the bounce and header logs record it, once its job is published.
    jobs.uucp_job_write(job, text);
    jobs.uucp_job_write(job, body);
    const std::string to = ftn::rfc_address_extract(label);
    std::string lines = console::log_text("Date: %s\r\n", date.c_str());
    lines += console::log_text("To  : %s (fidonet)\r\n", to.c_str());
    lines += console::log_text("From: %s (fidonet)\r\n", daemon.c_str());
    lines += console::log_text("Was-Sent-To: %.*s\r\n", int(sent_to.size()), sent_to.data());
    lines += console::log_text("Subj: (Bounced) %.*s\r\n\r\n", int(subject.size()), subject.data());
    jobs.uucp_close_job(job, [lines = std::move(lines)](bool sent) {
      if (!sent) return;
      ++base::run.total_to_usenet;
      for (const int log : {console::logs.bounced_log, console::logs.header_log}) console::log_write(log, lines);
    });
  }
}

namespace {

// mail_for_the_gateway - an upper-case file name the mailer's inbound holds
// for the gateway or its tosser: packets ("*.PKT", or the GATEWAY pattern's
// extension) and mail bundles (a weekday's two letters and one more
// character as extension, "*.MO0", "*.TUA"). A sender must not be able to
// move such a file away by naming it in a file attach.
bool mail_for_the_gateway(std::string_view name) {
  const std::size_t dot = name.rfind('.');
  if (dot == npos) return false;
  const std::string_view ext = name.substr(dot + 1);
  if (ext == "PKT") return true;
  // The third field of GATEWAY is the packet pattern (or its extension),
  // split as the inbound scan splits it.
  base::Fields gateway{config::cfg_value("GATEWAY")};
  gateway.token();  // the address
  gateway.token();  // the inbound directory
  std::string pattern = base::to_upper(gateway.token());
  if (const std::size_t d = pattern.rfind('.'); d != npos) pattern.erase(0, d + 1);
  if (!pattern.empty() && pattern.find_first_of("*?") == npos && ext == pattern) return true;
  static constexpr std::string_view kDays[] = {"MO", "TU", "WE", "TH", "FR", "SA", "SU"};
  const auto alnum = [](char c) { return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z'); };
  if (ext.size() == 3 && alnum(ext[2]))
    for (std::string_view day : kDays)
      if (ext.starts_with(day)) return true;
  return false;
}

}  // namespace

void hold_attached_files(std::string_view subject) {
  const std::string inbound_dir = config::cfg_value("FILESERV-INBOUND");
  const std::string hold_dir = config::cfg_value("FILESERV-HOLD");
  const std::string inbound_upper = base::to_upper(inbound_dir);
  const std::string upper = base::to_upper(subject);
  base::for_each_word(upper, [&](std::string_view word) {
    if (word.find(inbound_upper) != npos) word = file_part(word);
    // Only a bare file name is moved; "." and ".." name no file.
    if (word.empty() || word == "." || word == ".." || word.find_first_of(":\\/") != npos) return;
    // Dot-files and the mail waiting in the inbound directory stay there.
    if (word[0] == '.' || mail_for_the_gateway(word)) {
      const std::string shown(word);
      console::status_print("Attached file %s not held: not a file a sender may attach", shown.c_str());
      return;
    }
    std::string from = inbound_dir;
    from += word;
    std::string to = hold_dir;
    to += word;
    // A file that cannot be moved stays where it is; the status line says why
    // (never arrived, a held file of that name, the directory).
    if (platform::file_rename(from, to, true) != 0)
      console::status_print("Attached file %s not held in %s: %s", from.c_str(), hold_dir.c_str(),
                            platform::error_text(errno).c_str());
  });
}

void request_attached_files(PacketSession& session, std::string_view recipient, std::string_view from_rfc,
                            std::uint32_t split_size) {
  // The first line names who the file server answers; a line that reads
  // back as a list command would make it mail other addresses.
  if (!services::fileserv_requester_safe(recipient)) {
    const std::string shown = printable(recipient);
    console::status_print("File attach not requested: unsafe requester %s", shown.c_str());
    return;
  }
  const int req = services::fileserv_make_req_file();
  if (req <= 0) {
    ++session.request_failures;  // the packet asking for it is kept
    return;
  }

  std::string text(recipient);
  text += '\n';

  messages::MessageVars& vars = messages::msg_vars;
  vars.clear();
  vars.sentto.assign(recipient);
  vars.forwardto.assign(recipient);
  vars.returnto.assign(from_rfc);
  vars.whofrom.assign(from_rfc);
  vars.current_ftn = session.current_ftn;
  messages::msg_select("fileattach");
  do text += messages::msg_next_line();
  while (messages::msg_in_section());

  std::uint32_t piece = split_size;
  if (piece == 0) piece = config::config_number(config::cfg_value("FILESERV-DEFAULT"));
  if (piece == 0) piece = ftn::is_fast_return(recipient) ? kPieceFastReturn : kPieceInternet;
  if (piece < kPieceMin) piece = kPieceMin;
  text += "SIZE:" + std::to_string(piece) + "\n";

  base::for_each_word(base::to_upper(session.message.subject), [&](std::string_view word) {
    text += file_part(word);
    text += "\r\n";
  });

  services::fileserv_req_write(req, text);
  if (!services::fileserv_close_req_file(req)) ++session.request_failures;
}

}  // namespace ftn_inbound

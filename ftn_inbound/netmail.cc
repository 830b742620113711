// ftn_inbound/netmail.cc - netmail to Internet mail.
#include "ftn_inbound/netmail.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <vector>

#include "base/run_state.h"
#include "base/text.h"
#include "config/settings.h"
#include "config/store.h"
#include "console/status.h"
#include "console/status_screen.h"
#include "ftn/address.h"
#include "ftn/mapping.h"
#include "ftn/rfc_address.h"
#include "ftn/rfc_date.h"
#include "ftn/template.h"
#include "ftn/translate_8bit.h"
#include "ftn_inbound/bounce_fido.h"
#include "ftn_inbound/header_lines.h"
#include "messages/message_file.h"
#include "uucp/job_writer.h"

namespace ftn_inbound {

using base::equal_nocase;
using base::first_word;
using base::starts_nocase;

namespace {

constexpr std::size_t kRecipientListMax = 4095;  // the 4096-byte recipient list
constexpr std::size_t kRecipientTableMax = 50;
constexpr std::size_t kHeaderTextMax = 10239;   // the 10240-byte header text
constexpr std::size_t kExtraHeadersMax = 2047;  // the 2048-byte extra_headers
constexpr std::size_t kWhofromMax = 255;

// Stand-ins for blanks and commas inside double quotes while the address
// extractor works on a recipient text.
constexpr char kQuotedBlank = '\x1E';
constexpr char kQuotedComma = '\x1F';

constexpr std::size_t npos = std::string_view::npos;

// has_mail_char - text holds "@", "!" or "%".
bool has_mail_char(std::string_view s) { return s.find_first_of("@!%") != npos; }

// Configuration read per message, cached per configuration read.
struct NetmailConfig {
  unsigned long generation = 0;
  bool valid = false;
  bool nocc = false;
  bool signatures = false;  // without SIGNATURES no signature is ever found
};
NetmailConfig cached_config;

const NetmailConfig& netmail_config() {
  const unsigned long g = config::store_generation();
  if (!cached_config.valid || cached_config.generation != g) {
    cached_config.generation = g;
    cached_config.valid = true;
    cached_config.nocc = config::cfg_defined("NOCC");
    cached_config.signatures = config::cfg_defined("SIGNATURES");
  }
  return cached_config;
}

// append_cut - append text to out without letting out grow past max.
void append_cut(std::string& out, std::string_view text, std::size_t max) {
  if (out.size() >= max) return;
  out.append(text.substr(0, max - out.size()));
}

// split_entries - the entries of a recipient list: blanks and commas outside
// double quotes separate them; at most max entries.
void split_entries(std::string_view list, std::size_t max, std::vector<std::string_view>& out) {
  out.clear();
  bool quoted = false;
  std::size_t start = npos;
  for (std::size_t i = 0; i < list.size() && out.size() < max; ++i) {
    const char c = list[i];
    if (c == '"') quoted = !quoted;
    const bool separator = !quoted && (c == ' ' || c == ',');
    if (!separator) {
      if (start == npos) start = i;
    } else if (start != npos) {
      out.push_back(list.substr(start, i - start));
      start = npos;
    }
  }
  if (start != npos && out.size() < max) out.push_back(list.substr(start));
}

// recipient_from_line - the recipient of a To:/Cc: line, from the text after
// the colon and its blanks.
std::string recipient_from_line(std::string_view text) {
  std::string r(text);
  if (!has_mail_char(r)) {
    std::string mapped = ftn::mapfu_lookup(r);
    if (!mapped.empty()) r = std::move(mapped);
  } else {
    for (std::size_t i = 0; i + 1 < r.size(); ++i)
      if (r[i] == ' ' && r[i + 1] == ',') r[i] = '_';
  }
  if (r.find(' ') != npos) {
    // Protect blanks and commas inside quotes from the extractor. A stand-in
    // byte already in the text becomes DEL, a control character that the
    // address check refuses, so it can never come back as a blank.
    bool quoted = false;
    for (char& c : r) {
      if (c == kQuotedBlank || c == kQuotedComma) c = '\x7F';
      if (c == '"') quoted = !quoted;
      if (quoted && c == ' ') c = kQuotedBlank;
      if (quoted && c == ',') c = kQuotedComma;
    }
    r = ftn::rfc_address_extract(r);
    for (char& c : r) {
      if (c == kQuotedBlank) c = ' ';
      if (c == kQuotedComma) c = ',';
    }
  }
  if (r.empty()) return "Nobody";
  if (equal_nocase(r, "NULL")) return "NULL@";
  return r;
}

// leading_number - the decimal number at the start of text (blanks skipped).
std::uint32_t leading_number(std::string_view text) {
  std::size_t i = 0;
  while (i < text.size() && text[i] == ' ') ++i;
  std::uint64_t n = 0;
  for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
    n = n * 10 + std::uint64_t(text[i] - '0');
    if (n > 0xFFFFFFFFu) n = 0xFFFFFFFFu;
  }
  return std::uint32_t(n);
}

// add_extra_header - one header line into extra_headers within its buffer.
void add_extra_header(std::string& extra_headers, std::string_view name, std::string_view value) {
  std::string line(name);
  line += ' ';
  line += value;
  line += '\n';
  if (extra_headers.size() + line.size() <= kExtraHeadersMax) extra_headers += line;
}

// message_id_form - a mid__ id in angle brackets (the FTN side carries it bare).
std::string message_id_form(std::string_view id) {
  if (!id.empty() && id.front() == '<') return std::string(id);
  std::string out = "<";
  out += id;
  out += '>';
  return out;
}

// sender_address - current_ftn from the INTL, MSGID, FMPT and FOPT kludges,
// else from the packed header and the gateway address; also the Message-ID
// and In-Reply-To lines carried in mid__ kludges.
void sender_address(PacketSession& session) {
  const FtnMessage& m = session.message;
  base::FtnAddress& cur = session.current_ftn;
  cur = base::FtnAddress{};
  const std::string& kludges = m.text;

  const std::string intl = ftn::header_value(kludges,
                                             "\x01"
                                             "INTL");
  if (!intl.empty()) {
    // INTL destination origin: the second word is the sender's address.
    base::Words words{intl};
    words.token();
    const std::string_view second = words.token();
    if (!second.empty()) {
      base::ftn_parse(second, cur);
    } else {
      cur.net = m.orig_net();
      cur.node = m.orig_node();
    }
  }

  if (cur.net == 0) {
    const std::string msgid = ftn::header_value(kludges,
                                                "\x01"
                                                "MSGID");
    if (msgid.starts_with("mid__")) {
      // The Internet id carried through the FTN side: cut at the number that
      // follows it and written back in angle brackets.
      add_extra_header(session.extra_headers, "Message-ID:",
                       message_id_form(first_word(std::string_view(msgid).substr(5))));
    } else if (msgid.find_first_of("<>\"") == npos && msgid.find('/') != npos) {
      base::ftn_parse(first_word(msgid), cur);
    }
  }

  const std::string reply = ftn::header_value(kludges,
                                              "\x01"
                                              "REPLY");
  if (reply.starts_with("mid__"))
    add_extra_header(session.extra_headers, "In-Reply-To:",
                     message_id_form(first_word(std::string_view(reply).substr(5))));

  const base::FtnAddress& gateway = config::settings.gateway_address;
  if (cur.net == 0) {
    cur = gateway;
    cur.point = 0;
    cur.net = m.orig_net();
    cur.node = m.orig_node();
  }
  if (cur.zone == 0) cur.zone = gateway.zone != 0 ? gateway.zone : 1;

  std::string point = ftn::header_value(kludges,
                                        "\x01"
                                        "FMPT");
  if (point.empty())
    point = ftn::header_value(kludges,
                              "\x01"
                              "FOPT");
  if (!point.empty()) cur.point = std::uint16_t(leading_number(point));

  if (console::logs.traffic_log > 0) console::traffic.ftn_address = base::ftn_format(cur);
}

// is_null_address - a recipient that means "throw this copy away".
bool is_null_address(std::string_view to) {
  return equal_nocase(to, "NULL") || equal_nocase(to, "NULL@") || equal_nocase(to, "NULL.") ||
         equal_nocase(to, "/DEV/NULL");
}

// write_translated - data into the job, through the 8-bit translation.
bool write_translated(PacketSession& session, int job, std::string_view data) {
  if (!ftn::needs_translation(data)) return session.jobs.uucp_job_write(job, data);
  std::string& copy = session.buffers.mail_translated;
  copy.assign(data);
  ftn::translate_8bit(copy);
  return session.jobs.uucp_job_write(job, copy);
}

}  // namespace


std::string organization_line(std::string_view origin) {
  const config::Settings& s = config::settings;
  std::string line;
  if (!origin.empty()) {
    if (s.organization_is_origin) {
      line = "Organization: " + s.organization_origin + " ";
      line += origin;
      line += '\n';
    } else if (!s.organization.empty()) {
      line = "Organization: " + s.organization + "\n";
    }
  } else if (!s.organization.empty()) {
    line = "Organization: " + s.organization + "\n";
  } else if (!s.organization_origin.empty()) {
    line = "Organization: " + s.organization_origin + "\n";
  }
  return line;
}

void write_internet_mail(PacketSession& session, const OutgoingMail& mail) {
  const config::Settings& s = config::settings;
  const console::Logs& logs = console::logs;
  const std::string_view to = mail.to, group = mail.group, subject = mail.subject;
  const std::string& extra = session.extra_headers;
  const auto has_header = [&extra](std::string_view name) { return ftn_inbound::has_header(extra, name); };

  console::window_print("To  : %.*s\r\n", int(to.size()), to.data());
  if (!group.empty())
    console::window_print("  (Moderated newsgroup %.*s)\r\n", int(group.size()), group.data());
  const std::string rfc_date = ftn::ftn_date_to_rfc(mail.date);

  std::string from_rfc(mail.from_rfc);
  {
    std::string sender = ftn::header_value(extra, "Sender:");
    if (!sender.empty() && has_header("From:")) from_rfc = std::move(sender);
  }

  console::select_window(console::message_window);
  // The four lines of the header log, written in one piece: at once for a
  // dumped message, for a sent one when its job is published.
  std::string header_lines;
  if (logs.header_log > 0) {
    header_lines = console::log_text("\nDate: %s\n", rfc_date.c_str());
    header_lines += console::log_text("From: %s (fidonet)\n", from_rfc.c_str());
    header_lines += console::log_text("To  : %.*s (internet)\n", int(to.size()), to.data());
    header_lines += console::log_text("Subj: %.*s\n", int(subject.size()), subject.data());
  }

  if (is_null_address(to)) {
    console::log_write(logs.header_log, header_lines);
    console::window_print("  (Dumping)\r\n");
    return;
  }

  std::string errors_to = ftn::header_value(extra, "Errors-To:");
  if (errors_to.empty()) errors_to = from_rfc;
  uucp::JobWriter& jobs = session.jobs;
  const int job = jobs.uucp_open_mail_job(to, errors_to, session.cc_list);
  if (job <= 0) return;

  std::string& header = session.buffers.mail_text;
  header.clear();
  header += uucp::uucp_from_lines(from_rfc);
  const auto name_part = [&](const char* field) {
    header += field;
    header += from_rfc;
    header += " (";
    header += mail.from_name;
    header += ")\n";
  };
  if (!has_header("From:"))
    name_part("From: ");
  else if (!has_header("Sender:"))
    name_part("Sender: ");
  if (!has_header("Date:")) header += "Date: " + rfc_date + "\n";
  if (!group.empty() && group != kRoutedToMail && !has_header("Newsgroups:")) {
    const std::string_view groups = mail.reply_groups.empty() ? group : mail.reply_groups;
    header += "Newsgroups: ";
    header += groups;
    header += '\n';
    console::window_print("Newsgroups: %.*s\r\n", int(groups.size()), groups.data());
  }
  if (!has_header("Subject:")) {
    header += "Subject: ";
    header += subject.empty() ? std::string_view("None") : subject;
    header += '\n';
  }
  if (!has_header("Message-ID:") && !has_header("Message-Id:")) {
    header += "Message-ID: <" + ftn::new_message_id(base::run.msg_sequence++) + "@" + s.mysite + "." + s.domain +
              ">\n";
  }
  if (!session.references.empty() && !has_header("References:"))
    header += "References: " + session.references + "\n";
  if (!has_header("Organization:")) header += organization_line(mail.origin);
  if (session.message.attribute() & kAttrReturnReceipt) header += "Return-Receipt-To: " + from_rfc + "\n";
  header += extra;
  if (!extra.empty() && extra.back() != '\n') header += '\n';
  if (!session.cc_list.empty()) {
    header += "\nTo Multiple Recipients\n\n";
  } else {
    std::vector<std::string_view> entries;
    split_entries(mail.to_list, kRecipientTableMax, entries);
    for (std::size_t i = 0; i < entries.size(); ++i) {
      header += i == 0 ? "To: " : "Cc: ";
      header += entries[i];
      header += '\n';
    }
    header += '\n';
  }
  if (header.size() > kHeaderTextMax) header.resize(kHeaderTextMax);

  // Header and body in one write.
  header += mail.body;
  write_translated(session, job, header);
  std::string traffic_line;
  if (logs.traffic_log > 0) {
    const long long size = jobs.uucp_job_size(job);
    traffic_line = console::traffic_line("eo", size < 0 ? 0ul : static_cast<unsigned long>(size),
                                         1, console::traffic.sender, to, console::traffic.ftn_address,
                                         console::traffic.word);
  }
  // The message counts as sent, in the totals and the logs, once its job is
  // published; a job that could not be written or published is reported by
  // the job writer and counts nowhere.
  jobs.uucp_close_job(job, [header_lines = std::move(header_lines), traffic_line = std::move(traffic_line)](bool sent) {
    if (!sent) return;
    ++base::run.total_to_usenet;
    console::log_write(console::logs.header_log, header_lines);
    console::log_write(console::logs.traffic_log, traffic_line);
  });
}

void process_netmail(PacketSession& session) {
  FtnMessage& m = session.message;
  const NetmailConfig& cfg = netmail_config();
  std::string& list = m.to_name;
  if (list.size() > kRecipientListMax) list.resize(kRecipientListMax);

  // 1. The FTN recipient name.
  if (!has_mail_char(list)) {
    std::string mapped = ftn::mapfu_lookup(list);
    if (!mapped.empty()) {
      list = std::move(mapped);
      if (list.size() > kRecipientListMax) list.resize(kRecipientListMax);
    }
    if (!has_mail_char(list))
      for (char& c : list)
        if (c == ' ') c = '_';
  }

  // 2. Recipient, size and header lines at the top of the body.
  std::string& body = m.body;
  std::size_t consumed = 0;  // always the start of a line
  std::size_t stop = body.size();
  bool to_taken = false;
  unsigned collected = 0;
  std::uint32_t split_size = 0;
  for (;;) {
    const std::size_t pos = body.find_first_not_of(" \n", consumed);
    if (pos == npos) {
      stop = body.size();
      break;
    }
    const std::size_t eol = body.find('\n', pos);
    const std::size_t line_end = eol == npos ? body.size() : eol;
    const std::size_t next = eol == npos ? body.size() : eol + 1;
    const std::string_view line = std::string_view(body).substr(pos, line_end - pos);

    const bool to_line = starts_nocase(line, "to:");
    if (to_line || (starts_nocase(line, "cc:") && !cfg.nocc && to_taken)) {
      to_taken |= to_line;
      std::string_view text = line.substr(3);
      while (!text.empty() && text.front() == ' ') text.remove_prefix(1);
      const std::string r = recipient_from_line(text);
      if (list.find_first_of("@!") == npos)
        list.clear();
      else if (!list.empty() && list.size() < kRecipientListMax)
        list += ' ';
      append_cut(list, r, kRecipientListMax);
      consumed = next;
      continue;
    }
    if (starts_nocase(line, "size:") || starts_nocase(line, "split:")) {
      split_size = leading_number(line.substr(line.find(':') + 1));
      consumed = next;
      continue;
    }
    const std::string_view rest = std::string_view(body).substr(pos);
    if (collected > 0 && line.starts_with("..")) {
      const std::size_t n = add_header_continuation(session.extra_headers, rest);
      consumed = n > 0 ? pos + n : next;
      continue;
    }
    if (is_header_line(line, session.trusted_sender)) {
      const std::size_t n = add_header_line(session.extra_headers, rest);
      consumed = n > 0 ? pos + n : next;
      ++collected;
      continue;
    }
    stop = pos;
    break;
  }
  // 3. The body starts at the beginning of the line the loop stopped in.
  std::size_t start = stop;
  if (stop < body.size() && stop > 0 && body[stop - 1] != '\n') {
    const std::size_t nl = body.rfind('\n', stop - 1);
    start = nl == npos ? 0 : nl + 1;
    if (start < consumed) start = consumed;
  }
  body.erase(0, start);

  // 4. Commas separate like blanks.
  for (char& c : list)
    if (c == ',') c = ' ';

  // 5. The sender's FTN address.
  sender_address(session);

  // 6. The recipient table.
  const std::string& cc_list = session.cc_list;
  std::vector<std::string_view> table;
  if (!cc_list.empty()) {
    table.push_back("Multiple Recipients");
  } else if (!to_taken) {
    if (!list.empty()) table.push_back(list);
  } else {
    split_entries(list, kRecipientTableMax, table);
  }

  // 7. The origin without its address.
  if (const std::size_t paren = m.origin.rfind('('); paren != npos) m.origin.resize(paren);

  // 8. The sender's Internet address.
  const std::string mapped = ftn::map_ftn_sender(m.from_name, session.current_ftn).value_or(std::string());
  if (console::logs.traffic_log > 0) {
    // The FTN name stays in the record's last field for the "eo:" line.
    if (console::traffic.word.empty()) console::traffic.word = m.from_name;
    console::traffic.sender = mapped;
  }

  // 9. Signature.
  if (cfg.signatures) messages::msg_select_signature(mapped);
  if (cfg.signatures && messages::msg_in_section()) {
    if (body.empty() || (body.back() != '\n' && body.back() != '\r')) body += '\n';
    messages::MessageVars& vars = messages::msg_vars;
    vars.clear();
    vars.returnto = mapped;
    vars.forwardto = mapped;
    vars.current_ftn = session.current_ftn;
    vars.whofrom = m.from_name + " " + base::ftn_format(session.current_ftn);
    if (vars.whofrom.size() > kWhofromMax) vars.whofrom.resize(kWhofromMax);
    do body += messages::msg_next_line();
    while (messages::msg_in_section());
  }

  // 10. The sender's right to use the gateway.
  if (cc_list.empty() && !session.trusted_sender && !ftn::sender_authorized(m.from_name, session.current_ftn)) {
    bounce_to_ftn_sender(session, list, mapped, "bouncefido:notauthorized");
    return;
  }

  // 11. Attached files into the hold directory.
  const std::uint16_t attribute = m.attribute();
  const bool attach = (attribute & kAttrFileAttached) != 0;
  const bool attach_served = attach && config::settings.fileserv_attach;
  if (attach_served) hold_attached_files(m.subject);

  // 12. One mail per recipient.
  for (const std::string_view entry : table) {
    if (entry.empty()) break;
    if (!session.trusted_sender && ftn::address_blocked(entry)) {
      bounce_to_ftn_sender(session, list, mapped, "bouncefido:blockaddress");
    } else if (!cc_list.empty() || has_mail_char(entry)) {
      // The bare address goes on the rmail command line that the remote
      // uuxqt hands to a shell: a metacharacter there is refused.
      if (cc_list.empty() && !uucp::uucp_address_safe(ftn::rfc_address_extract(entry))) {
        bounce_to_ftn_sender(session, entry, mapped, "bouncefido:badaddress");
        continue;
      }
      write_internet_mail(session, {.to = entry,
                                    .to_list = list,
                                    .from_rfc = mapped,
                                    .from_name = m.from_name,
                                    .subject = m.subject,
                                    .date = m.date,
                                    .body = body,
                                    .origin = m.origin});
      if (attach_served) request_attached_files(session, entry, mapped, split_size);
    } else {
      bounce_to_ftn_sender(session, entry, mapped, "bouncefido:badaddress");
    }
  }

  // 13. The cc list is served.
  session.cc_list.clear();

  // 14. Requests the gateway does not carry out.
  if (attach && !config::settings.fileserv_attach)
    bounce_to_ftn_sender(session, list, mapped, "bouncefido:fileattach");
  if (attribute & (kAttrFileRequest | kAttrUpdateRequest))
    bounce_to_ftn_sender(session, list, mapped, "bouncefido:filerequest");
  if (attribute & kAttrReturnReceipt) bounce_to_ftn_sender(session, list, mapped, "bouncefido:returnrequest");
}

}  // namespace ftn_inbound

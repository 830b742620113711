// ftn_inbound/echomail.cc - echomail to Usenet articles.
#include "ftn_inbound/echomail.h"

#include <cstdio>
#include <optional>
#include <string>
#include <unordered_map>

#include "base/run_state.h"
#include "base/text.h"
#include "base/work_buffers.h"
#include "config/settings.h"
#include "config/store.h"
#include "console/status.h"
#include "ftn/address.h"
#include "ftn/mapping.h"
#include "ftn/rfc_address.h"
#include "ftn/rfc_date.h"
#include "ftn/section_lookup.h"
#include "ftn/template.h"
#include "ftn_inbound/header_lines.h"
#include "ftn/translate_8bit.h"
#include "ftn_inbound/netmail.h"
#include "messages/message_file.h"
#include "platform/file.h"
#include "services/list_capture.h"
#include "to_ftn/msgid_index.h"
#include "uucp/job_writer.h"

namespace ftn_inbound {

namespace {

constexpr std::size_t kHeaderMax = 10240;       // article header buffer (NUL included)
constexpr std::size_t kExtraHeadersMax = 2048;  // extra_headers buffer (NUL included)
constexpr std::size_t kReferencesMax = 4192;    // references and reply newsgroups buffers
constexpr const char* kBadEchoLog = "badecho.log";
constexpr const char* kPasswordMask = "********";

// Values looked up in the configuration store, kept for one store generation
// so that an article costs no scan of the configuration texts beyond the
// first message of each area.
struct LookupCache {
  unsigned long generation = ~0ul;
  bool signatures = false;
  std::unordered_map<std::string, std::string> echo_to_news;
};
LookupCache cache;
constexpr std::size_t kEchoCacheMax = 4096;

void cache_check() {
  const unsigned long gen = config::store_generation();
  if (cache.generation == gen) return;
  cache.generation = gen;
  cache.signatures = config::cfg_defined("SIGNATURES");
  cache.echo_to_news.clear();
}

// echo_to_news - map_echo_to_news of area, remembered per area.
const std::string& echo_to_news(std::string_view area) {
  cache_check();
  auto it = cache.echo_to_news.find(std::string(area));
  if (it != cache.echo_to_news.end()) return it->second;
  if (cache.echo_to_news.size() >= kEchoCacheMax) cache.echo_to_news.clear();
  return cache.echo_to_news.emplace(std::string(area), ftn::map_echo_to_news(area)).first->second;
}

// mask_passwords - text with the value of every ^APASSWORD line hidden.
std::string mask_passwords(std::string_view text) {
  static constexpr std::string_view kKey = "\x01PASSWORD";
  std::string out;
  out.reserve(text.size());
  std::size_t pos = 0;
  while (pos < text.size()) {
    std::size_t eol = text.find('\n', pos);
    const std::size_t end = eol == std::string_view::npos ? text.size() : eol;
    std::string_view line = text.substr(pos, end - pos);
    if (base::starts_nocase(line, kKey)) {
      // Keep the kludge name, its separator and the blanks after it.
      std::size_t v = kKey.size();
      if (v < line.size()) ++v;
      while (v < line.size() && line[v] == ' ') ++v;
      out.append(line.substr(0, v));
      if (v < line.size()) out += kPasswordMask;
    } else {
      out.append(line);
    }
    if (eol == std::string_view::npos) break;
    out += '\n';
    pos = eol + 1;
  }
  return out;
}

// origin_address - the address text of an origin line: after its last "(",
// from the first digit, up to the first ")" and the first "@".
std::string_view origin_address(std::string_view origin) {
  std::size_t open = origin.rfind('(');
  if (open != std::string_view::npos) origin.remove_prefix(open + 1);
  std::size_t digit = origin.find_first_of("0123456789");
  if (digit == std::string_view::npos) return {};
  origin.remove_prefix(digit);
  std::size_t cut = origin.find_first_of(")@");
  if (cut != std::string_view::npos) origin = origin.substr(0, cut);
  return origin;
}

// log_bad_echo - the message into badecho.log (the packet is marked bad when
// the log could be opened; otherwise the message is dropped silently).
void log_bad_echo(PacketSession& session) {
  const FtnMessage& message = session.message;
  int h = platform::file_open(kBadEchoLog, platform::Mode::append, platform::Share::deny_all);
  if (h <= 0) return;
  session.bad_packet = true;
  std::string entry;
  entry.reserve(message.text.size() + message.body.size() + 512);
  entry += "\n\nFrom: ";
  entry += message.from_name;
  entry += "\nSubject: ";
  entry += message.subject;
  entry += "\nDate: ";
  entry += message.date;
  entry += "\nBad origin line: ";
  entry += message.origin;
  entry += "\n\nKludges follow.---\n";
  entry += mask_passwords(message.text);
  entry += "\n\nBody follows.---";
  entry += message.body;
  entry += "\n\n\n";
  platform::file_write(h, entry);
  platform::file_close(h);
}

// cut_line - text up to its first CR or LF.
std::string_view cut_line(std::string_view text) {
  std::size_t e = text.find_first_of("\r\n");
  return e == std::string_view::npos ? text : text.substr(0, e);
}

// read_index_record - the two lines of the MSGID.LST record at the position
// of handle. Record lines are longer than ftn::read_line's 511-character
// pieces (two ids of up to 2047 characters), so they are read here whole.
void read_index_record(int handle, std::string& first, std::string& second) {
  static constexpr std::size_t kRecordMax = 2 * kReferencesMax + 16;
  std::string data;
  data.reserve(8192);
  char block[4096];
  std::size_t lfs = 0;
  while (data.size() < kRecordMax && lfs < 2) {
    long n = platform::file_read(handle, block, sizeof block);
    if (n <= 0) break;
    for (long i = 0; i < n; ++i)
      if (block[i] == '\n') ++lfs;
    data.append(block, static_cast<std::size_t>(n));
  }
  std::string_view all = data;
  std::string_view line1 = cut_line(all);
  std::string_view line2;
  std::size_t lf = all.find('\n');
  if (lf != std::string_view::npos) line2 = cut_line(all.substr(lf + 1));
  // The first line is "hash references message-id": drop the hash word.
  line1 = base::after_first_word(line1);
  first.assign(line1.substr(0, kReferencesMax - 1));
  second.assign(line2.substr(0, kReferencesMax - 1));
}

// append_signature - the sender's signature section to body (as netmail does).
void append_signature(std::string& body, std::string_view mapped, std::string_view from_name,
                      const base::FtnAddress& current_ftn) {
  cache_check();
  if (!cache.signatures) return;  // msg_select_signature finds nothing then
  messages::msg_select_signature(mapped);
  if (!messages::msg_in_section()) return;
  if (body.empty() || (body.back() != '\n' && body.back() != '\r')) body += '\n';
  messages::msg_vars.sentto.clear();
  messages::msg_vars.returnto = std::string(mapped);
  messages::msg_vars.forwardto = std::string(mapped);
  messages::msg_vars.whofrom = std::string(from_name) + " " + base::ftn_format(current_ftn);
  messages::msg_vars.current_ftn = current_ftn;
  while (messages::msg_in_section()) body += messages::msg_next_line();
}

}  // namespace

void process_echomail(PacketSession& session) {
  FtnMessage& message = session.message;
  base::FtnAddress& current = session.current_ftn;

  // Sender's address from the origin line.
  base::ftn_parse(origin_address(message.origin), current);
  if (current.net == 0) {
    log_bad_echo(session);
    return;
  }
  if (current.zone == 0) current.zone = 1;
  if (console::logs.traffic_log > 0) console::traffic.ftn_address = base::ftn_format(current);

  // RFC header lines at the top of the body.
  std::size_t start = 0;
  bool collected = false;
  for (;;) {
    std::string_view rest = std::string_view(message.body).substr(start);
    if (rest.empty()) break;
    std::size_t used = 0;
    if (collected && rest.substr(0, 2) == "..")
      used = add_header_continuation(session.extra_headers, rest);
    else if (is_header_line(rest, session.trusted_sender))
      used = add_header_line(session.extra_headers, rest);
    if (used == 0) break;
    start += used;
    collected = true;
  }
  if (start > 0) message.body.erase(0, std::min(start, message.body.size()));

  // Message identity.
  if (message.text.find("\x01MSGID") != std::string::npos) {
    std::string msgid = ftn::header_value(message.text, "\x01MSGID");
    if (msgid.compare(0, 5, "mid__") == 0) {
      std::string line = "Message-Id: <" + std::string(base::first_word(msgid).substr(5)) + ">\n";
      if (session.extra_headers.size() + line.size() < kExtraHeadersMax) session.extra_headers += line;
    }
  }

  // Reply threading.
  std::string reply_groups;
  if (message.text.find("\x01REPLY") != std::string::npos) {
    std::string reply = ftn::header_value(message.text, "\x01REPLY");
    if (reply.compare(0, 5, "mid__") == 0) {
      session.references = "<" + std::string(base::first_word(reply).substr(5)) + ">";
    } else if (config::settings.safethreads && !reply.empty() &&
               base::first_word(reply) == config::settings.gateway_text) {
      int h = to_ftn::msgid_kludge_lookup(reply);
      if (h > 0) {
        read_index_record(h, session.references, reply_groups);
        platform::file_close(h);
      }
    }
  }

  // Sender mapping and signature.
  std::string mapped = ftn::map_ftn_sender(message.from_name, current).value_or(std::string());
  if (console::logs.traffic_log > 0) console::traffic.sender = mapped;
  append_signature(message.body, mapped, message.from_name, current);

  write_echomail_article(session, {.area = message.area,
                                   .ftn_to = message.to_name,
                                   .from_rfc = mapped,
                                   .from_name = message.from_name,
                                   .subject = message.subject,
                                   .date = message.date,
                                   .body = message.body,
                                   .origin = message.origin,
                                   .reply_groups = reply_groups});
}

void write_echomail_article(PacketSession& session, const OutgoingMail& article) {
  const std::string_view area = article.area, from_rfc = article.from_rfc, subject = article.subject;
  const std::string_view body = article.body, reply_groups = article.reply_groups;
  // An area a mailing list captures is not mapped.
  static const std::string kNoMapping;
  const bool captured = services::ml_capture_takes(services::CaptureKind::echomail, area, "ECHO");
  const std::string& mapping = captured ? kNoMapping : echo_to_news(area);
  const std::string area_text(area);
  if (!captured && mapping.empty()) {
    console::window_print("Dumped Fidonet: %s\n", area_text.c_str());
    // status_write ends the line itself.
    console::status_print("Dumped Fidonet Echomail in Area: %s (no mapping entry!)", area_text.c_str());
    return;
  }

  // The newsgroup, and after its blank a moderator's address.
  const std::string_view newsgroup = base::first_word(mapping);
  const std::string_view moderator = base::after_first_word(mapping);
  const std::string group_text(newsgroup);
  if (!newsgroup.empty()) console::window_print("News: %s\r\n", group_text.c_str());

  // Newsgroups of the answered article; an address (followups to its
  // poster) is not a newsgroup line for a mailed copy.
  const bool reply_to_poster = reply_groups.find('@') != std::string_view::npos;
  const std::string_view mail_groups = reply_to_poster ? std::string_view{} : reply_groups;

  // The article as a mail of the same message, to an address.
  const auto mail_to = [&](std::string_view to) {
    OutgoingMail mail = article;
    mail.to = mail.to_list = to;
    mail.group = newsgroup;
    mail.reply_groups = mail_groups;
    write_internet_mail(session, mail);
  };

  if (!moderator.empty()) {
    const std::string moderator_text(moderator);
    console::status_print("Moderated newsgroup %s! Emailing %s instead", group_text.c_str(),
                          moderator_text.c_str());
    mail_to(moderator);
    return;
  }

  const std::string& extra = session.extra_headers;
  std::string& header = session.buffers.article_header;
  header.clear();
  header.reserve(kHeaderMax);

  header += uucp::uucp_path_line(from_rfc);
  header += has_header(extra, "From:") ? "Sender: " : "From: ";
  header.append(from_rfc).append(" (").append(article.from_name).append(")\n");
  if (!has_header(extra, "Date:")) header.append("Date: ").append(ftn::ftn_date_to_rfc_gmt(article.date)) += '\n';
  if (!newsgroup.empty() && !has_header(extra, "Newsgroups:")) {
    if (reply_to_poster) {
      const std::string poster(reply_groups);
      console::status_print("Followup to poster! Emailing %s instead", poster.c_str());
      mail_to(reply_groups);
      return;
    }
    header.append("Newsgroups: ").append(reply_groups.empty() ? newsgroup : reply_groups) += '\n';
  }
  if (!has_header(extra, "Subject:")) header.append("Subject: ").append(subject.empty() ? "None" : subject) += '\n';
  if (!has_header(extra, "Message-ID:") && !has_header(extra, "Message-Id:")) {
    header.append("Message-ID: <")
        .append(ftn::new_message_id(base::run.msg_sequence++))
        .append("@")
        .append(config::settings.mysite)
        .append(".")
        .append(config::settings.domain)
        .append(">\n");
  }
  if (!session.references.empty() && !has_header(extra, "References:"))
    header.append("References: ").append(session.references) += '\n';
  const std::string_view ftn_to = article.ftn_to;
  if (!config::settings.no_x_ftn_to && !ftn_to.empty() && !base::equal_nocase(ftn_to, "all"))
    header.append("X-FTN-To: ").append(ftn_to) += '\n';
  if (!has_header(extra, "Organization:")) {
    std::string org = organization_line(article.origin);
    if (!org.empty() && org.back() != '\n') org += '\n';
    header += org;
  }
  header += extra;
  // The header ends with exactly one empty line and fits its buffer.
  if (header.size() > kHeaderMax - 3) header.resize(kHeaderMax - 3);
  header += "\n\n";
  header.resize(header.find("\n\n") + 2);

  const bool add_lf = !body.empty() && body.back() != '\n';
  const unsigned long size = header.size() + body.size() + (add_lf ? 1 : 0);

  if (captured) {
    uucp::InternetMessage copy;
    copy.text.reserve(header.size() + body.size());
    copy.text.append(header).append(body);
    const std::size_t buffer = base::buffers.usenet_buffer_size;
    if (buffer > 0 && copy.text.size() > buffer - 1) {
      copy.text.resize(buffer - 1);
      copy.cut = true;
    }
    services::ml_capture_check(session.jobs, copy, services::CaptureKind::echomail, area, "ECHO");
    console::traffic_news_out_captured(size, area, console::traffic.ftn_address, console::traffic.word);
    return;
  }

  if (session.news_batch == 0) {
    // A failed open has been reported and counted by the job writer; the
    // packet is kept for a later run.
    session.news_batch = session.jobs.uucp_open_news_job();
    if (session.news_batch == 0) return;
  }

  // The whole entry in one buffer: one translation pass, one write.
  std::string& entry = session.buffers.article_entry;
  entry.clear();
  entry.reserve(size + 32);
  char count[32];
  int n = std::snprintf(count, sizeof count, "#! rnews %lu\n", size);
  entry.append(count, static_cast<std::size_t>(n));
  entry += header;
  entry += body;
  if (add_lf) entry += '\n';
  ftn::translate_8bit(entry);
  if (!session.jobs.uucp_job_write(session.news_batch, entry)) return;
  ++base::run.total_to_usenet;

  console::traffic_news_out(size, area, newsgroup, console::traffic.ftn_address, console::traffic.word);
}

}  // namespace ftn_inbound

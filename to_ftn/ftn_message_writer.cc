// to_ftn/ftn_message_writer.cc - an Internet message as FTN netmail or
// echomail, split into parts, in the open outbound packet.
//
// Diagnostics: "Grunged usenet message / no message body" (status line).
// Security: 0x01 bytes of the Internet message become "@" and the message
// ends at a NUL byte (see the header).
#include "to_ftn/ftn_message_writer.h"

#include <time.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <ctime>

#include "config/settings.h"
#include "config/store.h"
#include "base/text.h"
#include "console/status.h"
#include "base/run_state.h"
#include "base/work_buffers.h"
#include "ftn/rfc_address.h"
#include "ftn/translate_8bit.h"
#include "to_ftn/msgid_index.h"
#include "to_ftn/rfc_date_parse.h"

namespace to_ftn {

namespace {

constexpr std::size_t kHeaderNameMax = 250;
constexpr std::size_t kHeaderValueMax = 2047;
constexpr std::size_t kSubjectMax = 68;
constexpr std::size_t kSubjectFieldMax = 71;  // 72 bytes with the NUL
constexpr std::size_t kMinBudget = 1000;
constexpr std::size_t kShortTail = 200;
constexpr std::size_t kLineFinishMax = 160;
constexpr std::size_t kLineFinishBlank = 80;
constexpr const char* kViaVersion = "V03.021207";
constexpr const char* kMonths = "JanFebMarAprMayJunJulAugSepOctNovDec";
constexpr const char* kGrunged = "Grunged usenet message / no message body";
constexpr const char* kGrungedBody = "\n\n(Grunged USENET message / no message body)\r";
constexpr const char* kCutNotice =
    "\r\n\r\n---> This message was terribly long, and had to be cut short by the\r\n"
    "---> gateway.  Please, ask the sender to repost, but in smaller segments.\r\n\r\n";

// The header of a message: the text before its first empty line.
std::string_view header_part(std::string_view text) {
  const std::size_t end = text.find("\n\n");
  return end == std::string_view::npos ? text : text.substr(0, end + 1);
}

// replace_all - every from in text becomes to (found a block at a time).
void replace_all(std::string& text, char from, char to) {
  char* p = text.data();
  char* const end = p + text.size();
  while ((p = static_cast<char*>(std::memchr(p, from, static_cast<std::size_t>(end - p)))) != nullptr) *p++ = to;
}

// Text of the Internet message as it may reach the FTN side: up to a NUL,
// with every 0x01 written as "@".
std::string sanitized(std::string_view text) {
  const void* nul = std::memchr(text.data(), '\0', text.size());
  std::string out(text.substr(0, nul ? static_cast<const char*>(nul) - text.data() : text.size()));
  replace_all(out, '\x01', '@');
  return out;
}

// Treatment of a header line: 0 dropped, 1 visible, 2 hidden.
int header_treatment(std::string_view name, int mode) {
  const auto& st = config::store;
  int t = mode;
  if (config::section_has(st.keep, name)) t = 1;
  if (config::section_has(st.hide, name)) t = 2;
  if (config::section_has(st.kill, name)) t = 0;
  return t;
}

// hex8 - "%08lx" of v.
std::string hex8(std::uint32_t v) {
  std::string out(8, '0');
  for (int i = 7; i >= 0; --i, v >>= 4) out[static_cast<std::size_t>(i)] = "0123456789abcdef"[v & 15];
  return out;
}

std::tm utc_now() {
  const std::time_t now = std::time(nullptr);
  std::tm tm{};
  gmtime_r(&now, &tm);
  return tm;
}

// The outbound character translation of the packed header's names.
std::string outbound(std::string text) {
  ftn::translate_8bit(text);
  return text;
}
std::string outbound_name(std::string text) {
  if (!config::settings.kirp) ftn::translate_8bit(text);
  return text;
}

// The last word of a References value (blanks, tabs, CRs and LFs separate).
std::string last_word(std::string_view refs) {
  const std::size_t end = refs.find_last_not_of(" \t\r\n");
  if (end == std::string_view::npos) return "";
  const std::size_t begin = refs.find_last_of(" \t\r\n", end);
  return std::string(refs.substr(begin == std::string_view::npos ? 0 : begin + 1,
                                 end - (begin == std::string_view::npos ? 0 : begin + 1) + 1));
}

// The first word of the "From " envelope line, or "".
std::string envelope_sender(std::string_view header) {
  std::size_t at = 0;
  if (header.substr(0, 5) != "From ") {
    at = header.find("\nFrom ");
    if (at == std::string_view::npos) return "";
    ++at;
  }
  at += 5;
  while (at < header.size() && header[at] == ' ') ++at;
  const std::size_t end = header.find_first_of(" \t\n", at);
  return std::string(header.substr(at, end == std::string_view::npos ? end : end - at));
}

}  // namespace

// What every FTN message made of one Internet message for targets of one
// kind shares: the text as it may reach the FTN side, its header lines,
// the carried header block, the body in FTN form with its split points,
// and the date, To, From and Subject names.
class FtnMessageText::Text {
 public:
  Text(const uucp::InternetMessage& message, const FtnTarget& target);
  void write(PacketWriter& packet, const FtnTarget& target);

 private:
  bool netmail() const { return target_->area.empty(); }
  void prepare_names(const FtnTarget& target);
  void write_part_header(PacketWriter& packet);
  std::string kludge_block();
  std::string origin_block();

  const FtnTarget* target_ = nullptr;  // the target being written
  const bool cut_;
  std::string text_;          // the message as it may reach the FTN side
  bool grunged_ = false;      // no empty line after the header
  bool too_big_ = false;      // ...and no room for the stand-in body
  std::string header_;        // its header lines
  std::string header_block_;  // the carried header lines, FTN form
  std::string body_;          // the body, CR line ends
  std::vector<std::size_t> ends_;  // where each part's piece of body ends
  std::string organization_;  // of the origin line
  std::string echo_origin_;   // the origin block of echomail, the same in every area
  unsigned part_number_ = 1;
  unsigned part_count_ = 1;
  std::string split_head_;
  std::string subject_;       // current_subject, at most 68 characters
  std::string first_subject_; // the first part's subject as written
  std::string date_, to_, from_;
  base::FtnAddress dest_;      // netmail destination, zone filled in
  base::FtnAddress gateway_;   // the gateway as INTL names it
};

FtnMessageText::Text::Text(const uucp::InternetMessage& message, const FtnTarget& target)
    : target_(&target), cut_(message.cut), text_(sanitized(message.text)) {
  const auto& s = config::settings;
  header_block_ = header_block_build(text_, target);

  std::size_t empty_line = text_.find("\n\n");
  if (empty_line == std::string::npos) {
    grunged_ = true;
    if (text_.size() + 80 > base::buffers.usenet_buffer_size) {
      too_big_ = true;
      return;
    }
    text_ += kGrungedBody;
    empty_line = text_.find("\n\n");
  }
  body_ = text_.substr(empty_line + 2);
  replace_all(body_, '\n', '\r');
  header_ = std::string(header_part(text_));

  // Budgets: the header block written with a part counts against it.
  const std::size_t split = s.split;
  auto budget_with = [split](std::size_t block) {
    if (block == 0) return split;
    return split > block + kMinBudget ? split - block : kMinBudget;
  };
  const std::size_t first_budget = budget_with(header_block_.size());
  const std::size_t next_budget = budget_with(s.multipleheaders ? header_block_.size() : 0);
  ends_ = split_points(body_, first_budget, next_budget);
  part_count_ = static_cast<unsigned>(ends_.size());

  prepare_names(target);
  if (!netmail()) organization_ = ftn::header_value(header_, "Organization:");
}

void FtnMessageText::Text::write(PacketWriter& packet, const FtnTarget& target) {
  const auto& s = config::settings;
  target_ = &target;
  packet.roll_if_full();
  packet.count_message();
  if (grunged_) console::status_print("%s", kGrunged);
  if (too_big_) return;

  dest_ = target.dest;
  gateway_ = s.gateway_address;
  if (dest_.zone == 0) dest_.zone = gateway_.zone;
  if (dest_.zone == 0) dest_.zone = gateway_.zone = 1;
  if (netmail()) to_ = outbound_name(target.to_name.empty() ? "All" : sanitized(target.to_name));
  part_number_ = 1;
  split_head_.clear();

  console::window_write(" ");
  std::size_t begin = 0;
  for (std::size_t i = 0; i < ends_.size(); ++i) {
    // The part goes into the packet piece by piece, without a copy of it.
    write_part_header(packet);
    packet.write(kludge_block());
    if (!header_block_.empty() && !s.bottomheaders && (i == 0 || s.multipleheaders)) packet.write(header_block_);
    packet.write(std::string_view(body_).substr(begin, ends_[i] - begin));
    begin = ends_[i];
    if (i + 1 == ends_.size() && cut_) {
      packet.write(kCutNotice);
      packet.write(console::log_text("The maximum message size from internet->fidonet is currently %lu characters.\n\n",
                                     static_cast<unsigned long>(base::buffers.usenet_buffer_size)));
    }
    if (s.bottomheaders) packet.write(header_block_);
    if (netmail()) {
      packet.write(origin_block());
    } else {
      if (echo_origin_.empty()) echo_origin_ = origin_block();
      packet.write(echo_origin_);
    }
  }
}

// The names of the packed header, the same for every part but the subject
// (and, for netmail, for every target but the To name).
void FtnMessageText::Text::prepare_names(const FtnTarget& target) {
  date_ = outbound(ftn_date_from_rfc(text_));
  if (!target.area.empty()) {
    to_ = ftn::header_value(header_, "X-Ftn-To:");
    if (to_.empty()) to_ = "All";
    to_ = outbound_name(to_);
  }
  from_ = outbound_name(ftn::ftn_sender_name(text_, target.area));
  subject_ = ftn::current_subject(text_).substr(0, kSubjectMax);
  first_subject_ = outbound_name(subject_);
}

void FtnMessageText::Text::write_part_header(PacketWriter& packet) {
  PackedHeader h;
  h.netmail = netmail();
  h.dest = dest_;
  h.date = date_;
  h.to = to_;
  h.from = from_;
  // The first part's subject has no number; the later ones "02:" and on.
  std::string subject;
  if (part_number_ > 1) {
    char digits[16];
    std::snprintf(digits, sizeof digits, "%02u:", part_number_);
    subject = outbound_name((digits + subject_).substr(0, kSubjectFieldMax));
  }
  h.subject = part_number_ > 1 ? std::string_view(subject) : std::string_view(first_subject_);
  packet.write_header(h);
  console::window_write(".");
}

std::string FtnMessageText::Text::kludge_block() {
  const auto& s = config::settings;
  const std::string& gateway = s.gateway_text;
  std::string k;
  char line[128];
  if (!netmail()) {
    k = "AREA:";
    k += base::to_upper(target_->area);
    k += '\r';
  } else {
    std::snprintf(line, sizeof line, "\x01INTL %u:%u/%u %u:%u/%u\r", dest_.zone, dest_.net, dest_.node,
                  gateway_.zone, gateway_.net, gateway_.node);
    k += line;
    if (dest_.point != 0) k += "\x01TOPT " + std::to_string(dest_.point) + "\r";
    if (gateway_.point != 0) k += "\x01" "FMPT " + std::to_string(gateway_.point) + "\r";
  }

  if (part_number_ == 1) {
    if (s.safethreads) {
      msgid_safe_kludges(k, text_, target_->cancel_control);
    } else if (s.keep_threads) {
      const std::string id = ftn::header_value(header_, "Message-Id:");
      if (!id.empty())
        msgid_mid_form(id, k, "\x01MSGID: ", 1);
      else
        k += "\x01MSGID: " + gateway + " " + hex8(base::run.msg_sequence++) + "\r\n";
      const std::string reply = last_word(ftn::header_value(header_, "References:"));
      if (!reply.empty()) msgid_mid_form(reply, k, "\x01REPLY: ", 1);
    } else {
      k.append("\x01MSGID: ").append(gateway).append(" ").append(hex8(base::run.msg_sequence++)).append("\r");
    }
  }

  if (!s.safethreads && !s.delete_control && s.translate_control && target_->cancel_control) {
    const std::string cancel = ftn::header_value(header_, "Control: cancel");
    if (!cancel.empty()) msgid_mid_form(cancel, k, "\x01" "ACUPDATE: DELETE ", part_number_);
  }

  if (s.fsc35 || s.partial35) {
    std::string reply = ftn::header_value(header_, "Reply-To:");
    if (reply.empty()) reply = ftn::header_value(header_, "From:");
    if (reply.empty()) reply = envelope_sender(header_);
    reply = ftn::rfc_address_extract(reply);
    if (s.fsc35 || reply != from_) k += "\x01REPLYTO " + gateway + " UUCP\r\n\x01REPLYADDR " + reply + "\r";
  }

  if (!s.flags.empty()) k.append("\x01" "FLAGS ").append(s.flags).append("\r");
  k.append("\x01GID ").append(s.mail_agent).append("\r\n");
  if (part_count_ > 1) k += split_kludge_format(split_head_, part_number_++, part_count_);
  return k;
}

std::string FtnMessageText::Text::origin_block() {
  const auto& s = config::settings;
  std::string out = "\r---\r";
  if (!netmail()) {
    std::string line = " * Origin: ";
    if (!organization_.empty() && s.origin_is_organization)
      line.append(s.origin_organization).append(organization_);
    else
      line += s.origin;
    // The origin line with its address stays within 79 characters.
    const std::size_t room = s.originaddress.size() < 76 ? 76 - s.originaddress.size() : 0;
    if (line.size() > room) line.resize(room);
    out.append(line).append(" (").append(s.originaddress).append(")\rSEEN-BY: ").append(s.seen_by).append("\r");
    if (!s.path.empty()) out.append("\x01PATH: ").append(s.path).append("\r");
  } else {
    const std::tm tm = utc_now();
    char stamp[64];
    std::snprintf(stamp, sizeof stamp, "%04d%02d%02d.%02d%02d%02d.UTC", tm.tm_year + 1900, tm.tm_mon + 1,
                  tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec);
    out += "\x01Via " + s.gateway_text + " " + stamp + " vesk " + kViaVersion + "+\r";
  }
  out += '\0';
  return out;
}

FtnMessageText::FtnMessageText(const uucp::InternetMessage& message, const FtnTarget& target)
    : message_(message), text_(std::make_unique<Text>(message, target)), echomail_(!target.area.empty()),
      recipient_(target.recipient) {}

FtnMessageText::~FtnMessageText() = default;

void FtnMessageText::write(PacketWriter& packet, const FtnTarget& target) {
  // What was prepared serves targets of its kind: echomail (any area), or
  // netmail with the same recipient (whose header block it carries).
  if (target.area.empty() == echomail_ || target.recipient != recipient_) {
    Text(message_, target).write(packet, target);
    return;
  }
  text_->write(packet, target);
}

void ftn_write_message(PacketWriter& packet, const uucp::InternetMessage& message, const FtnTarget& target) {
  FtnMessageText(message, target).write(packet, target);
}

std::string header_block_build(std::string_view text, const FtnTarget& target) {
  const auto& s = config::settings;
  const bool mail = !target.recipient.empty();
  const int mode = mail ? s.mail_header_mode : s.news_header_mode;
  const std::size_t limit = s.split > 2 * kMinBudget ? s.split - kMinBudget : kMinBudget;
  std::string block;
  if (s.bottomheaders) block = mail ? "\r--- Email headers follow ---\r" : "\r--- News headers follow ---\r";

  if (mail) {
    const auto& st = config::store;
    int t = mode;
    if (st.keep.find("APPARENTLY-TO:") != std::string::npos) t = 1;
    if (st.hide.find("APPARENTLY-TO:") != std::string::npos) t = 2;
    if (st.kill.find("APPARENTLY-TO:") != std::string::npos) t = 0;
    const std::string recipient = sanitized(target.recipient);
    if (t == 1) block += "Apparently-to: " + recipient + "\r";
    if (t == 2) block += "\x01" "Apparently-to: " + recipient + "\r";
  }

  int current = 0;  // treatment of the header line a continuation belongs to
  std::size_t pos = 0;
  std::string name;
  while (pos < text.size()) {
    if (block.size() > limit) {
      block += "*Remaining header lines skipped*\r\r";
      break;
    }
    std::size_t nl = text.find('\n', pos);
    if (nl == std::string_view::npos) nl = text.size();
    const std::string_view line = text.substr(pos, nl - pos);
    pos = nl + 1;
    if (line.empty()) {
      block += "\r";
      break;
    }
    if (line[0] == ' ' || line[0] == '\t') {
      if (current == 1) block.append(line).append("\r");
      if (current == 2) block.append("\x01").append(line).append("\r");
      continue;
    }
    // (Plain loops: find_first_of searches its set for every character.)
    std::size_t name_end = 0;
    while (name_end < line.size() && line[name_end] != ' ' && line[name_end] != '\t') ++name_end;
    name_end = std::min(name_end, kHeaderNameMax);
    base::assign_upper(name, line.substr(0, name_end));
    std::size_t value_at = name_end;
    while (value_at < line.size() && (line[value_at] == ' ' || line[value_at] == '\t')) ++value_at;
    const std::string_view value = line.substr(value_at, kHeaderValueMax);
    current = header_treatment(name, mode);
    if (current == 0) continue;
    std::string out = current == 2 ? "\x01" : "";
    out.append(line.substr(0, name_end)).append(" ").append(value).append("\r");
    if (current == 2) kludge_shorten(out);
    block += out;
  }
  return block;
}

std::string split_kludge_format(std::string& head, unsigned part, unsigned count) {
  if (head.empty()) {
    const auto& s = config::settings;
    const unsigned id = base::run.msg_sequence++ % 10000u;
    const std::tm tm = utc_now();
    const int mon = tm.tm_mon >= 0 && tm.tm_mon < 12 ? tm.tm_mon : 0;
    char buf[128];
    std::snprintf(buf, sizeof buf, "\x01SPLIT: %02d %.3s %02d %02d:%02d:%02d @%u/%u", tm.tm_mday, kMonths + 3 * mon,
                  tm.tm_year % 100, tm.tm_hour, tm.tm_min, tm.tm_sec, s.gateway_address.net,
                  s.gateway_address.node);
    head = buf;
    head.resize(40, ' ');  // the id field starts at character 40 and has 5
    std::snprintf(buf, sizeof buf, "%u     ", id);
    head.append(buf, 5);
  }
  char tail[48];
  std::snprintf(tail, sizeof tail, " %02u/%02u ++++++++++\r", part, count);
  return head + tail;
}

void kludge_shorten(std::string& line) {
  const std::size_t limit = config::settings.shortkludge;
  if (limit == 0 || line.size() <= limit) return;
  line.resize(std::max<std::size_t>(limit, 3));
  line.replace(line.size() - 3, 3, "..\r");
}

std::vector<std::size_t> split_points(std::string_view body, std::size_t first_budget, std::size_t next_budget) {
  std::vector<std::size_t> ends;
  std::size_t pos = 0, budget = first_budget;
  const std::size_t n = body.size();
  while (pos < n) {
    if (budget == 0 && n - pos < kShortTail) budget = kShortTail;  // a short tail never starts a part
    if (budget == 0) {
      // Finish the line the part ends in.
      for (std::size_t taken = 1; taken <= kLineFinishMax && pos < n; ++taken) {
        const char c = body[pos++];
        if (c == '\r' || c == '\n' || (c == ' ' && taken > kLineFinishBlank)) break;
      }
      ends.push_back(pos);
      budget = next_budget;
      continue;
    }
    const std::size_t k = std::min(budget, n - pos);
    pos += k;
    budget -= k;
  }
  ends.push_back(n);
  return ends;
}

}  // namespace to_ftn

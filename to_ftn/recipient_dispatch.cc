// to_ftn/recipient_dispatch.cc - one recipient of an Internet mail: the
// filter, the service names, the captures, the mail routes, the USER and
// SITE statements or the default rule, and the action they select.
//
// Diagnostics: "debug: blockwho = %s" and the filter's "Return code is %i"
// on the status line for every recipient; the header log gets the message's
// Date, From, To and Subj lines, the message window what is being done; one
// traffic line per served recipient while the traffic log is open. A USER
// action without an FTN user name is reported and not served.
//
// Loop guard: a sender whose address marks a mailer daemon is never
// answered. An action that would answer it (a bounce, a service, a reply)
// sends the mail as netmail to "root:" and the recipient at the SENDTO node
// instead, unless a USER statement for that "root:" name says otherwise; a
// bounce asked for by the filter is guarded the same way.
//
// Security: the words a SITE statement adds to its action (the recipient's
// user part) come from the mail. A function program's command line and the
// directories and files of the text captures are taken only from what the
// statement wrote; UUSEND requests the added words by their last name part
// only.
#include "to_ftn/recipient_dispatch.h"

#include <cstdlib>
#include <optional>
#include <string>

#include "base/rfc_normalise.h"
#include "base/text.h"
#include "config/settings.h"
#include "config/store.h"
#include "console/console.h"
#include "console/status.h"
#include "console/status_screen.h"
#include "ftn/address.h"
#include "ftn/rfc_address.h"
#include "ftn/section_lookup.h"
#include "messages/daemon_reply.h"
#include "services/diagnostics.h"
#include "services/fileserv_request.h"
#include "services/filter.h"
#include "services/function_request.h"
#include "services/list_capture.h"
#include "services/text_capture.h"

namespace to_ftn {

namespace {

constexpr std::size_t kBareMax = 1023;       // the bare recipient
constexpr std::size_t kWindowFieldMax = 54;  // From: and Subj: in the message window
constexpr std::size_t kFtnNameMax = 35;      // an FTN user name

// local_part - the local part of an address in normal form: the text before
// "@", or, without one, the text after the last "!".
std::string local_part(std::string_view address) {
  const std::string normal = base::rfc_normalise(ftn::rfc_address_extract(address), "");
  const std::size_t at = normal.find('@');
  if (at != std::string::npos) return normal.substr(0, at);
  const std::size_t bang = normal.rfind('!');
  return bang == std::string::npos ? normal : normal.substr(bang + 1);
}

bool contains_nocase(std::string_view text, std::string_view word) {
  return config::find_nocase(text, word) != std::string_view::npos;
}

// answers_daemons - a recipient whose local part says that mail from a
// daemon is expected there (an error or owner address).
bool answers_daemons(std::string_view recipient) {
  const std::string local = local_part(recipient);
  return contains_nocase(local, "error") || contains_nocase(local, "-err") || contains_nocase(local, "owner");
}

// cut - text cut to max characters.
std::string cut(std::string_view text, std::size_t max) { return std::string(text.substr(0, max)); }

// return_code - the decimal number an answer begins with (0 when none).
long return_code(const std::string& answer) { return std::strtol(answer.c_str(), nullptr, 10); }

// The actions of USER and SITE statements, in the order they are tried.
enum class Kind { bounce_site, bounce, fileserv, news, echo, function, uusend, savetext, sortsave, logtext, info,
                  forward, netmail };

struct Action {
  Kind kind;
  bool needs_normal_sender;  // the action answers the sender
  const char* word;          // traffic field 4
  const char* line_kind;     // traffic line kind
};

constexpr Action kActions[] = {
    {Kind::bounce_site, true, "bounced", "ei"}, {Kind::bounce, true, "bounced", "ei"},
    {Kind::fileserv, true, "fileserv", "ei"},   {Kind::news, true, "email-to-news", "no"},
    {Kind::echo, true, "email-to-echo", "ni"},  {Kind::function, true, "function", "ei"},
    {Kind::uusend, true, "uusend", "ei"},       {Kind::savetext, false, "savetext", "ei"},
    {Kind::sortsave, false, "sortsave", "ei"},  {Kind::logtext, false, "logtext", "ei"},
    {Kind::info, true, "info", "ei"},           {Kind::forward, false, "forward", "ei"},
    {Kind::netmail, false, "", "ei"},
};

// classify - the action an action text selects (prefixes without regard to case).
const Action& classify(std::string_view action) {
  using base::equal_nocase;
  using base::starts_nocase;
  const auto kind = [&]() {
    if (starts_nocase(action, "BOUNCESITE")) return Kind::bounce_site;
    if (starts_nocase(action, "BOUNCE")) return Kind::bounce;
    for (const char* word : {"FILESERV", "FILESERVER", "FTP", "FTPMAIL"})
      if (equal_nocase(action, word) || starts_nocase(action, std::string(word) + " ")) return Kind::fileserv;
    if (starts_nocase(action, "NEWS ")) return Kind::news;
    if (starts_nocase(action, "ECHO ")) return Kind::echo;
    if (starts_nocase(action, "FUNCTION ")) return Kind::function;
    if (starts_nocase(action, "UUSEND ")) return Kind::uusend;
    if (starts_nocase(action, "SAVETEXT ")) return Kind::savetext;
    if (starts_nocase(action, "SAVESORT ") || starts_nocase(action, "SORTSAVE ")) return Kind::sortsave;
    if (starts_nocase(action, "LOGTEXT ")) return Kind::logtext;
    if (starts_nocase(action, "INFO ")) return Kind::info;
    if (starts_nocase(action, "FORWARD ")) return Kind::forward;
    return Kind::netmail;
  }();
  return kActions[static_cast<int>(kind)];
}

// The work of one dispatch: the recipient in its three forms and what the
// FTN message writer is given.
class RecipientDispatch {
 public:
  RecipientDispatch(PacketWriter& packet, uucp::JobWriter& jobs, uucp::InternetMessage& message,
                    std::string_view recipient)
      : packet_(packet), jobs_(jobs), message_(message), given_(recipient), recipient_(recipient) {}

  void run();

 private:
  void log_header();
  // filter - step 6: false when the filter's answer served the recipient;
  // action is set when the answer is an action (1000).
  bool filter(std::optional<std::string>& action);
  // services - step 7: true when a service name served the recipient.
  bool services();
  // mailing_list - step 9: true when a mail route gated the message.
  bool mailing_list();
  // translate - step 10: the action text of the USER/SITE statements or
  // the default rule.
  std::string translate();
  // act - steps 11 and 12: the action selected by action.
  void act(const std::string& action, bool normal);
  // loop_guard - step 12: the action would answer a daemon.
  void loop_guard();
  // netmail - step 13: the message as netmail to the FTN user of action.
  void netmail(const std::string& action);
  // to_echo - the message into an echo area.
  void to_echo(std::string_view area);
  // record - the traffic line of kind with field 4 word (when not null).
  void record(const char* kind, const char* word);

  // header - the message's header lines (a reply may rewrite its CRs).
  std::string_view header() const { return ftn::header_part(message_.text); }

  PacketWriter& packet_;
  uucp::JobWriter& jobs_;          // replies and email to news
  uucp::InternetMessage& message_;
  const std::string given_;        // the recipient as given (current_recipient)
  std::string recipient_;          // passed to services and replies: given_, or "root:..." after the loop guard
  std::string bare_;               // for logs and the filter
  std::string normal_;             // for all comparisons and lookups
  bool normal_sender_ = false;     // step 4's decision
  // Characters at the end of the action text that came from the mail: the
  // recipient's user part that a SITE statement adds to its action.
  std::size_t from_mail_ = 0;

  // site_user_length - of a SITE statement's action for this recipient,
  // the length of the part after what the statement wrote.
  std::size_t site_user_length(const std::string& action) const;
};

std::size_t RecipientDispatch::site_user_length(const std::string& action) const {
  // The same statement for a recipient without a user part gives what it
  // wrote (and the blank before the user part).
  const std::size_t at = normal_.find('@');
  if (at == std::string::npos) return 0;
  std::string written = ftn::site_lookup(std::string_view(normal_).substr(at)).value_or(std::string());
  written.erase(written.find_last_not_of(' ') + 1);
  return !written.empty() && action.starts_with(written) ? action.size() - written.size() : 0;
}

void RecipientDispatch::record(const char* kind, const char* word) {
  if (word) console::traffic.word = word;
  console::traffic_write_record(kind);
}

void RecipientDispatch::log_header() {
  const int log = console::logs.header_log;
  console::log_write(log, "\n");
  const std::string date = ftn::header_value(header(), "Date:");
  if (!date.empty()) console::log_print(log, "Date: %s\n", date.c_str());
  const std::string from = ftn::header_value(header(), "From:");
  if (!from.empty()) {
    console::log_print(log, "From: %s (internet)\n", ftn::rfc_address_extract(from).c_str());
    console::window_print("From: %s\r\n", cut(from, kWindowFieldMax).c_str());
  }
}

void RecipientDispatch::run() {
  const config::Settings& s = config::settings;
  // The nodelist check of FTN host names is on only while this recipient's
  // lookups are made for a sender that may be answered.
  struct NormalSenderOff {
    ~NormalSenderOff() { ftn::address_state.normal_sender = false; }
  } normal_sender_off;

  // 1. The recipient's forms.
  bare_ = cut(ftn::rfc_address_extract(recipient_), kBareMax);
  console::status_print("debug: blockwho = %s", bare_.c_str());
  normal_ = base::rfc_normalise(recipient_, s.mysite);

  // 2. The message window and the traffic fields.
  console::select_window(console::message_window);
  console::con_clear();
  const std::string from = ftn::header_value(header(), "From:");
  console::TrafficRecord& t = console::traffic;
  if (console::logs.traffic_log > 0 || s.capture) {
    t.sender = bare_;
    t.recipient = "unknown";
    t.ftn_address = s.gateway_text;
    t.word = "service";
  }
  if (!from.empty() && (console::logs.traffic_log > 0 || s.capture || !s.filter.empty()))
    t.recipient = ftn::rfc_address_extract(from);

  // 3-5. Header log and message window; the sender classified.
  log_header();
  normal_sender_ = !sender_is_daemon(message_.text);
  console::log_print(console::logs.header_log, "To:   %s (fidonet)\n", bare_.c_str());
  console::window_print("To  : %s\r\n", normal_.c_str());
  if (!normal_sender_ && answers_daemons(recipient_)) normal_sender_ = true;
  ftn::address_state.normal_sender = normal_sender_;
  const std::string subject = ftn::header_value(header(), "Subject:");
  if (!subject.empty()) {
    console::log_print(console::logs.header_log, "Subj: %s\n", subject.c_str());
    console::window_print("Subj: %s\r\n", cut(subject, kWindowFieldMax).c_str());
  }
  console::log_write(console::logs.header_log, "\n");
  console::window_write("\r\n");

  // 6. The filter.
  std::optional<std::string> action;
  if (!filter(action)) return;
  if (action) {
    act(*action, normal_sender_);
    return;
  }

  // 7-9. Service names, capture, mailing lists.
  if (services()) return;
  if (services::ml_capture_check(jobs_, message_, services::CaptureKind::mail, bare_, t.recipient)) {
    t.ftn_address = s.gateway_text;
    record("xi", "CAPTURED");
    return;
  }
  if (mailing_list()) return;

  // 10-13. The statements' action.
  act(translate(), normal_sender_);
}

bool RecipientDispatch::filter(std::optional<std::string>& action) {
  std::string answer = services::filter_message(message_.text, bare_);
  answer.resize(std::min(answer.size(), answer.find_first_of("\r\n")));
  const long code = return_code(answer);
  console::status_print("Return code is %i", static_cast<int>(code));
  if (code == 250) return true;
  if (code == 0) {
    record("ei", "ignored-via-blockfile");
    return false;
  }
  if (code == 1000) {
    ftn::address_state.normal_sender = false;
    action = answer.size() > 5 ? answer.substr(5) : std::string();
    if (action->empty()) action = "BOUNCE";
    return true;
  }
  // A bounce for a daemon would start a loop between two daemons.
  if (!normal_sender_) {
    loop_guard();
    return false;
  }
  record("ei", "bounced-via-blockfile");
  messages::daemon_bounce(jobs_, message_, recipient_, answer, 0);
  return false;
}

bool RecipientDispatch::services() {
  using base::equal_nocase;
  if ((equal_nocase(normal_, "fileserv") && !ftn::user_lookup("fileserv")) ||
      (equal_nocase(normal_, "ftpmail") && !ftn::user_lookup("ftpmail"))) {
    act("FILESERV", normal_sender_);
    return true;
  }
  if (equal_nocase(normal_, "d1agnostics")) {
    if (!normal_sender_) return true;
    console::traffic.recipient = "d1agnostics";
    record("ei", nullptr);
    services::diagnostics_report(jobs_, message_, recipient_);
    return true;
  }
  return false;
}

bool RecipientDispatch::mailing_list() {
  if (!config::settings.map_has_at) return false;
  std::string sender = ftn::rfc_address_extract(ftn::header_value(header(), "From:"));
  std::string area = ftn::map_mail_route(normal_, sender);
  for (const char* key : {"Reply-To:", "Sender:", "To:"}) {
    if (!area.empty()) break;
    const std::string value = ftn::header_value(header(), key);
    if (!value.empty()) sender = ftn::rfc_address_extract(value);
    area = ftn::map_mail_route(normal_, sender);
  }
  if (area.empty()) return false;
  console::window_print("Mailing list: %s\r\n", area.c_str());
  console::traffic.recipient = area;
  record("li", "mailing list");
  to_echo(area);
  return true;
}

std::string RecipientDispatch::translate() {
  const config::Settings& s = config::settings;
  std::optional<std::string> action = ftn::user_lookup(normal_);
  if (!action) {
    action = ftn::site_lookup(normal_);
    if (action) from_mail_ = site_user_length(*action);
  }
  ftn::address_state.normal_sender = false;
  if (!action) {
    if (normal_.find('@') != std::string::npos && !s.keep_unknown_sites)
      action = "BOUNCESITE";
    else
      action = ftn::default_recipient(normal_);
  }
  if (action->empty()) action = "BOUNCE";
  return *action;
}

void RecipientDispatch::act(const std::string& action, bool normal) {
  const Action& a = classify(action);
  if (a.needs_normal_sender && !normal) {
    loop_guard();
    return;
  }
  if (a.kind == Kind::netmail) {
    netmail(action);
    return;
  }
  record(a.line_kind, a.word);
  const std::string_view rest = std::string_view(action).substr(std::min<std::size_t>(5, action.size()));
  const std::size_t mail_part = std::min(from_mail_, action.size());
  const std::string_view written = std::string_view(action).substr(0, action.size() - mail_part);
  const std::string_view from_mail = std::string_view(action).substr(action.size() - mail_part);
  switch (a.kind) {
    case Kind::bounce_site: messages::daemon_bounce(jobs_, message_, recipient_, action, -1); break;
    case Kind::bounce: messages::daemon_bounce(jobs_, message_, recipient_, action, 0); break;
    case Kind::fileserv:
      console::window_print("fileserv request");
      services::fileserv_request(jobs_, message_);
      break;
    case Kind::news:
      console::window_print("Email to news: %.*s\r\n", int(rest.size()), rest.data());
      services::email_to_news(jobs_, message_, rest);
      break;
    case Kind::echo:
      console::window_print("Email to echomail: %.*s\r\n", int(rest.size()), rest.data());
      to_echo(rest);
      break;
    // The services get only what the statement wrote as their parameters.
    case Kind::function: services::function_request(jobs_, message_, recipient_, written); break;
    case Kind::uusend: services::uusend_request(jobs_, message_, recipient_, written, from_mail); break;
    case Kind::savetext: services::SaveText(jobs_, message_, recipient_, written); break;
    case Kind::sortsave: services::SortSave(jobs_, message_, recipient_, written); break;
    case Kind::logtext: services::LogText(jobs_, message_, recipient_, written); break;
    case Kind::info: messages::daemon_reply(jobs_, message_, recipient_, action, 1, recipient_, recipient_); break;
    case Kind::forward: messages::daemon_forward(jobs_, message_, recipient_, action); break;
    case Kind::netmail: break;
  }
}

void RecipientDispatch::loop_guard() {
  recipient_ = "root:" + normal_;
  from_mail_ = 0;
  if (const std::optional<std::string> entry = ftn::user_lookup(recipient_)) {
    act(*entry, true);
    return;
  }
  netmail(ftn::default_recipient(recipient_));
}

void RecipientDispatch::netmail(const std::string& action) {
  console::window_print("Translates to %s\r\n", action.c_str());
  const std::size_t end = std::min(action.find_first_of(" ,\t"), action.size());
  const std::string address = action.substr(0, end);
  std::string name;
  if (end < action.size()) {
    const std::size_t from = action.find_first_not_of(' ', end + 1);
    if (from != std::string::npos) name = action.substr(from, action.find('\r', from) - from);
  }
  if (name.empty()) {
    console::status_print("Invalid USER statement for %s: missing parameters!", address.c_str());
    return;
  }
  name.erase(name.find_last_not_of(' ') + 1);
  if (name.size() >= 2 && name.front() == '"' && name.back() == '"') name = name.substr(1, name.size() - 2);
  if (name.size() > kFtnNameMax) name.resize(kFtnNameMax);
  if (base::equal_nocase(name, "NULL")) {
    console::window_print("Message sent to NULL\r\n");
    return;
  }
  console::traffic.ftn_address = address;
  console::traffic.word = name;
  record("ei", nullptr);

  FtnTarget target;
  target.to_name = name;
  base::ftn_parse(address, target.dest);
  target.recipient = given_;
  ftn_write_message(packet_, message_, target);
}

void RecipientDispatch::to_echo(std::string_view area) {
  FtnTarget target;
  target.area.assign(area);
  target.to_name = "All";
  ftn_write_message(packet_, message_, target);
}

}  // namespace

bool sender_is_daemon(std::string_view message) {
  const std::string local = local_part(ftn::header_value(ftn::header_part(message), "From:"));
  if (local.empty() || base::equal_nocase(local, "uucp") || base::equal_nocase(local, "bounce")) return true;
  for (const char* word : {"!uucp", "bounce", "daemon", "demon", "mailer"})
    if (contains_nocase(local, word)) return true;
  return false;
}

void dispatch_recipient(PacketWriter& packet, uucp::JobWriter& jobs, uucp::InternetMessage& message,
                        std::string_view recipient) {
  RecipientDispatch(packet, jobs, message, recipient).run();
}

}  // namespace to_ftn

// services/list_capture.cc - mailing-list capture into queue files.
#include "services/list_capture.h"

#include <cerrno>
#include <optional>
#include <string>

#include "base/ftn_address.h"
#include "base/rfc_normalise.h"
#include "base/text.h"
#include "config/settings.h"
#include "config/store.h"
#include "console/status.h"
#include "ftn/line_reader.h"
#include "ftn/rfc_address.h"
#include "ftn/template.h"
#include "ftn/translate_8bit.h"
#include "platform/file.h"
#include "services/unique_file.h"
#include "uucp/job_writer.h"

namespace services {

namespace {

constexpr std::size_t kApprovalLineMax = 1023;
constexpr std::size_t kRuleLineMax = 511;
constexpr std::size_t kHeaderValueMax = 2047;  // ML-HEADERS values
constexpr std::string_view kDigestSeparator = "------------------------------";  // 30 dashes

// One CAPTURE or CAPTUREPRIV line.
struct CaptureLine {
  bool approval_needed = false;  // CAPTUREPRIV
  std::string approval, dir, address, owner, newsgroup, echo, rejectfile, listname;
};

// parse_line - the fields of a main-text line that begins with "CAPTURE "
// or "CAPTUREPRIV "; none for any other line.
std::optional<CaptureLine> parse_line(std::string_view line) {
  CaptureLine c;
  // The blank at the end of each keyword keeps the two apart: "CAPTUREPRIV x" does not begin with
  // "CAPTURE ", so the order of these tests does not matter.
  if (line.starts_with("CAPTUREPRIV "))
    c.approval_needed = true;
  else if (!line.starts_with("CAPTURE "))
    return std::nullopt;
  base::Fields f{line};
  f.token();  // the keyword
  if (c.approval_needed) c.approval = f.token();
  // Fields are taken by position, so this order is the line format. "CAPTURE q dev@host own - DEV
  // NULL Dev list" gives dir q, address dev@host, owner own, newsgroup "-", echo DEV and
  // rejectfile NULL, and leaves "Dev list" as the list name.
  for (std::string* field : {&c.dir, &c.address, &c.owner, &c.newsgroup, &c.echo, &c.rejectfile})
    field->assign(f.token());
  c.listname.assign(f.rest());
  return c;
}

// takes - line c takes a message of kind with key from sender.
bool takes(const CaptureLine& c, CaptureKind kind, std::string_view key, std::string_view sender) {
  switch (kind) {
    case CaptureKind::mail: {
      if (c.address.empty()) return false;
      const std::string& site = config::settings.mysite;
      if (!base::equal_nocase(base::rfc_normalise(key, site), base::rfc_normalise(c.address, site))) return false;
      // Tested last, so that the approval file is read, and its status line printed, only for a
      // message whose address already matched.
      return !c.approval_needed || checkml(c.approval, sender);
    }
    case CaptureKind::news:
      return !c.newsgroup.empty() && c.newsgroup != "-" && base::equal_nocase(c.newsgroup, key);
    case CaptureKind::echomail:
      return !c.echo.empty() && base::equal_nocase(c.echo, key);
  }
  return false;
}

// find_line - the first line that takes the message.
std::optional<CaptureLine> find_line(CaptureKind kind, std::string_view key, std::string_view sender) {
  if (!config::settings.capture) return std::nullopt;
  std::optional<CaptureLine> found;
  base::for_each_line(config::store.main, [&](std::string_view text) {
    std::optional<CaptureLine> c = parse_line(text);
    // Returning false moves on to the next line, so a sender refused by one CAPTUREPRIV line can
    // still be taken by a later line.
    if (!c || c->dir.empty() || !takes(*c, kind, key, sender)) return false;
    found = std::move(c);
    return true;
  });
  return found;
}

// one_line - text with its line ends as blanks (the queue file's first line).
std::string one_line(std::string_view text) {
  // The explode phase reads the sender back up to the first LF; a line end left inside it would
  // push the rest of the sender into the message.
  std::string out(text);
  for (char& c : out)
    if (c == '\r' || c == '\n') c = ' ';
  return out;
}

// address_cut - an address or list line up to its first blank, tab, ";",
// CR or LF, leading blanks and tabs skipped (and one "#" with skip_hash).
std::string_view address_cut(std::string_view line, bool skip_hash) {
  const std::size_t start = line.find_first_not_of(" \t");
  if (start == std::string_view::npos) return {};
  line.remove_prefix(start);
  // With skip_hash, "#joe@host; Joe" gives "joe@host", while "# note" gives an empty address
  // because the blank after the "#" ends it at once.
  if (skip_hash && !line.empty() && line.front() == '#') line.remove_prefix(1);
  return line.substr(0, std::min(line.find_first_of(" \t;\r\n"), line.size()));
}

// copied_headers - the header lines copied from the message by ML-HEADERS
// (those the list header does not set itself), ended by an empty line.
std::string copied_headers(std::string_view header) {
  // Names are compared with their colon, as the word before the first blank; "FROM" without a
  // colon catches "From " envelope lines.
  static constexpr const char* kDropped[] = {
      "FROM:", "FROM", "DATE:", "X-TO:", "X-CC:", "SUBJECT:", "NEWSGROUPS:", "MESSAGE-ID:", "KEYWORDS:",
      "SUMMARY:", "X-FTN-TO:", "X-LISTNAME:", "TO:", "X-RECEIVED:", "X-RECEIVED-BY:"};
  const bool received = config::cfg_defined("ML-RECEIVED-HEADERS");
  std::string out;
  bool keep = false;  // the decision of the header a continuation line belongs to
  std::size_t pos = 0;
  while (pos < header.size()) {
    std::size_t eol = header.find('\n', pos);
    if (eol == std::string_view::npos) eol = header.size();
    const std::string_view line = header.substr(pos, eol - pos);
    pos = eol + 1;
    if (line.empty()) break;
    if (line.front() == ' ' || line.front() == '\t') {
      // Folded lines follow the verdict on their header, so a dropped field loses its continuation
      // lines too. One that comes before the first header is dropped.
      if (keep) out.append(line).append("\n");
      continue;
    }
    const std::size_t name_end = std::min(line.find_first_of(" \t"), line.size());
    const std::string_view name = line.substr(0, name_end);
    std::string_view value = line.substr(name_end);
    value.remove_prefix(std::min(value.find_first_not_of(" \t"), value.size()));
    value = value.substr(0, kHeaderValueMax);

    keep = true;
    for (const char* dropped : kDropped)
      if (base::equal_nocase(name, dropped)) keep = false;
    if (!keep) continue;
    // The X- prefix keeps the author's own fields readable without competing with the Reply-To:
    // and Sender: that queue_text writes for the list.
    if (base::equal_nocase(name, "REPLY-TO:") || base::equal_nocase(name, "SENDER:")) {
      out.append("X-").append(name).append(" ").append(value).append("\n");
    } else if (base::equal_nocase(name, "RECEIVED:")) {
      // keep is set again here so that the continuation lines of a Received: field share its fate.
      keep = received;
      if (keep) out.append(name).append(" ").append(value).append("\n");
    } else {
      out.append(name).append(" ").append(value).append("\n");
    }
  }
  out += "\n";
  return out;
}

// list_body - the body with every digest separator line (30 dashes) begun
// with a blank instead, so that no reader takes the copy for a digest.
std::string list_body(std::string_view body) {
  std::string out;
  out.reserve(body.size() + 1);
  std::size_t pos = 0;
  while (pos < body.size()) {
    std::size_t eol = body.find('\n', pos);
    const bool ended = eol != std::string_view::npos;
    if (!ended) eol = body.size();
    const std::string_view line = body.substr(pos, eol - pos);
    if (line == kDigestSeparator)
      out.append(" ").append(line.substr(1));
    else
      out.append(line);
    // A last line without LF stays without one; queue_text adds the closing LF itself.
    if (ended) out += '\n';
    pos = eol + 1;
  }
  return out;
}

// queue_text - the queue file for message captured by c.
std::string queue_text(const CaptureLine& c, uucp::InternetMessage& message, std::string_view sender) {
  // "-" holds the owner's place on the line when later fields follow, and counts as no owner.
  const bool has_owner = !c.owner.empty() && c.owner != "-";
  std::string out = "\x01" + one_line(sender) + "\n";
  out += uucp::uucp_from_lines(has_owner ? std::string_view(c.owner) : "maillist");

  uucp::normalize_header_names(message.text);
  const std::string_view header = ftn::header_part(message.text);
  // A field that is missing or empty in the message yields no line at all, rather than a name
  // without a value.
  const auto copy = [&](const char* shown, const char* key) {
    const std::string value = ftn::header_value(header, key);
    if (!value.empty()) out.append(shown).append(value).append("\n");
  };
  copy("From: ", "From:");
  copy("Date: ", "Date:");
  copy("X-To: ", "To:");
  copy("X-Cc: ", "Cc:");
  const std::string subject = ftn::header_value(header, "Subject:");
  out.append("Subject: ").append(subject.empty() ? "None" : subject).append("\n");
  if (config::cfg_defined("ML-NEWSGROUPS")) copy("Newsgroups: ", "Newsgroups:");
  copy("Message-Id: ", "Message-Id:");
  copy("Keywords: ", "Keywords:");
  copy("Summary: ", "Summary:");
  copy("X-Ftn-To: ", "X-Ftn-To:");

  // The list's own header lines.
  const std::string from = ftn::header_value(header, "From:");
  // Without a From: value there is nobody to reply to, so replies go to the list even when
  // ML-REPLYTO-SENDER is defined.
  const bool reply_to_sender = !from.empty() && config::cfg_defined("ML-REPLYTO-SENDER");
  const base::FtnAddress none;
  if (!c.listname.empty()) {
    const std::string list = ftn::expand_template(c.address, "", none);
    out.append("X-Listname: ").append(c.listname).append("\n");
    // For address dev@host and name "Dev list", if the template leaves the address as it is, this
    // reads "To: dev@host (Multiple recipients of Dev list)".
    out.append("To: ").append(list).append(" (Multiple recipients of ").append(c.listname).append(")\n");
    if (reply_to_sender)
      out.append("Reply-To: ").append(from).append("\n");
    else
      out.append("Reply-To: ").append(list).append(" (Multiple recipients of ").append(c.listname).append(")\n");
  } else {
    out.append("To: ").append(c.address).append("\n");
    out.append("Reply-To: ").append(reply_to_sender ? from : c.address).append("\n");
  }
  if (has_owner) {
    const std::string owner = ftn::expand_template(c.owner, "", none);
    out.append("Errors-To: ").append(owner).append("\n");
    out.append("Sender: ").append(owner).append("\n");
  }
  out += "Precedence: bulk\n";

  // The message itself as the members get it.
  for (char& ch : message.text)
    if (ch == '\r') ch = '\n';
  ftn::translate_8bit(message.text);
  // The header part is taken again because the text has been translated since the earlier view was
  // made, and copied_headers looks for LF line ends.
  if (config::cfg_defined("ML-HEADERS")) out += copied_headers(ftn::header_part(message.text));

  // The header lines already end in LF, so the first LF here makes the empty line that closes the
  // header when copied_headers has not done so.
  out += "\n\n";
  const std::size_t split = message.text.find("\n\n");
  // A message without an empty line has no body to copy; the queue file then holds the header
  // alone.
  if (split != std::string::npos) out += list_body(std::string_view(message.text).substr(split + 2));
  out += "\n";
  return out;
}

// ml_capture - write message as a queue file of line c; false when it could
// not be written (reported).
bool ml_capture(const CaptureLine& c, uucp::InternetMessage& message, std::string_view sender) {
  console::window_print("Capturing: %s\r\n", c.dir.c_str());
  const char* extension = ".MLQ";
  // A rejected message is still written and still counts as taken; the extension alone keeps it
  // from the explode phase, which scans for "*.MLQ".
  if (ml_rejected(c.rejectfile, message.text)) {
    console::status_print("CAPTURE: Invalid message - saving as .MLB file instead.");
    extension = ".MLB";
  }
  UniqueFile file;
  if (!file.create(c.dir, extension)) {
    console::status_print("Could not capture text! Could not create file.");
    return false;
  }
  // close is checked as well as write, since a file that fails at closing may not be complete.
  if (!file.write(queue_text(c, message, sender)) || !file.close()) {
    // errno is read for the report before abort runs, as the clean-up could overwrite it.
    console::status_print("Could not capture text! Could not write %s: %s", file.path().c_str(),
                          platform::error_text(errno).c_str());
    file.abort();
    return false;
  }
  console::window_print("Done!");
  return true;
}

}  // namespace

bool ml_capture_takes(CaptureKind kind, std::string_view key, std::string_view sender) {
  // Writes no queue file, but a CAPTUREPRIV line that matches the address still makes checkml
  // print its status lines.
  return find_line(kind, key, sender).has_value();
}

bool ml_capture_check(uucp::JobWriter& jobs, uucp::InternetMessage& message, CaptureKind kind,
                      std::string_view key, std::string_view sender) {
  const std::optional<CaptureLine> c = find_line(kind, key, sender);
  if (!c) return false;
  // A failure goes to jobs and not into the result, which tells the caller only that a line
  // claimed the message.
  if (!ml_capture(*c, message, sender)) jobs.note_failure();
  return true;
}

bool checkml(std::string_view approval_file, std::string_view sender) {
  const std::string file(approval_file), who(sender);
  const int h = platform::file_open(file, platform::Mode::read, platform::Share::deny_write);
  // An approval file that cannot be opened approves nobody.
  if (h <= 0) {
    console::status_print("checkml(%s,%s): can not open listfile", file.c_str(), who.c_str());
    return false;
  }
  bool approved = false;
  std::string line;
  while (!approved && ftn::read_line(h, line, kApprovalLineMax)) {
    const std::string_view address = address_cut(line, true);
    // The whole sender is compared, so it must be a bare address: "Joe <joe@host>" never equals an
    // entry, which is cut at its first blank.
    approved = !address.empty() && base::equal_nocase(address, sender);
  }
  platform::file_close(h);
  console::status_print(approved ? "checkml(%s,%s): approved" : "checkml(%s,%s): not approved", file.c_str(),
                        who.c_str());
  return approved;
}

bool ml_rejected(std::string_view rules_file, std::string_view message) {
  if (rules_file.empty() || rules_file == "-" || base::equal_nocase(rules_file, "NULL")) return false;
  const int h = platform::file_open(rules_file, platform::Mode::read, platform::Share::deny_write);
  if (h <= 0) return false;
  const std::string_view header = ftn::header_part(message);
  bool rejected = false;
  std::string line;
  while (!rejected && ftn::read_line(h, line, kRuleLineMax)) {
    // The word keeps its colon: "Subject: buy now" splits into "Subject:" and "buy now". A line
    // that starts with a blank has an empty word and is skipped.
    const std::size_t word_end = std::min(line.find_first_of(" \t"), line.size());
    const std::string_view word = std::string_view(line).substr(0, word_end);
    std::string_view text = std::string_view(line).substr(word_end);
    text.remove_prefix(std::min(text.find_first_not_of(" \t"), text.size()));
    // A rule needs both its word and its text: an empty text would be found
    // in every message.
    if (word.empty() || text.empty() || word.front() == ';') continue;
    if (base::equal_nocase(word, "Any:"))
      rejected = config::find_nocase(message, text) != std::string_view::npos;
    else
      rejected = ftn::header_value(header, word).find(text) != std::string::npos;
  }
  platform::file_close(h);
  return rejected;
}

}  // namespace services

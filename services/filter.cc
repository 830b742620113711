// services/filter.cc - the block filter of incoming mail: a rule file read
// once per check, rules matched on the sender and recipient addresses.
//
// Diagnostics: a status line for every check and its answer, for a filter
// file that cannot be opened (the message passes), and for each malformed
// rule with its line number. The rule file is the sysop's; lines longer than
// 1023 characters go on as the next line.
#include "services/filter.h"

#include <cstdlib>
#include <string>

#include "config/settings.h"
#include "console/status.h"
#include "ftn/line_reader.h"
#include "ftn/rfc_address.h"
#include "ftn/wildcard.h"
#include "platform/file.h"

namespace services {

namespace {

constexpr std::size_t kFilterLine = 1023;
constexpr const char* kPass = "250 OK";

bool is_blank(char c) { return c == ' ' || c == '\t'; }

std::string lowered(std::string_view text) {
  std::string out(text);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

// The fields of one rule line.
struct Rule {
  std::string_view type, label, sender, recipient, reply;
  bool has_reply = false;
};

// split_rule - the first four blank-separated words, then the rest of the
// line after the blank or tab that ended the fourth.
Rule split_rule(std::string_view line) {
  Rule rule;
  std::string_view* words[] = {&rule.type, &rule.label, &rule.sender, &rule.recipient};
  std::size_t i = 0;
  for (std::string_view* word : words) {
    while (i < line.size() && is_blank(line[i])) ++i;
    const std::size_t start = i;
    while (i < line.size() && !is_blank(line[i])) ++i;
    *word = line.substr(start, i - start);
    if (word->empty()) return rule;
  }
  if (i + 1 < line.size()) {
    rule.reply = line.substr(i + 1);
    rule.has_reply = true;
  }
  return rule;
}

// reply_number - the leading number of a reply, as atoi reads it.
long reply_number(const std::string& reply) { return std::strtol(reply.c_str(), nullptr, 10); }

// header_part - the header of a message: the text before its first empty line.
std::string_view header_part(std::string_view message) {
  const std::size_t blank = message.find("\n\n");
  return blank == std::string_view::npos ? message : message.substr(0, blank + 1);
}

}  // namespace

bool filter_match(std::string_view pattern, std::string_view text) {
  return ftn::wildcard_match(lowered(pattern), lowered(text));
}

std::string filter_rules(std::string_view sender, std::string_view recipient, std::string_view path_view) {
  const std::string path(path_view);
  std::string reply = kPass;
  const int handle = platform::file_open(path, platform::Mode::read, platform::Share::deny_write);
  if (handle <= 0) {
    console::status_print("Filter Warning: Could not open %s", path.c_str());
    return reply;
  }
  std::string line;
  unsigned number = 0;
  while (ftn::read_line(handle, line, kFilterLine)) {
    ++number;
    const Rule rule = split_rule(line);
    if (rule.type.empty() || rule.type[0] == '#') continue;
    const char type = rule.type[0];
    if (type != '+' && type != '-' && type != '=') {
      console::status_print("Invalid token in filter file %s line %u", path.c_str(), number);
      continue;
    }
    if (rule.recipient.empty()) {
      console::status_print("Invalid number of tokens in filter file %s  line %u", path.c_str(), number);
      continue;
    }
    if (type != '+' && !rule.has_reply) {
      console::status_print("Invalid number of tokens in filter file %s line %u", path.c_str(), number);
      continue;
    }
    if (rule.sender == "*" && rule.recipient == "*") continue;
    if (!filter_match(rule.sender, sender) || !filter_match(rule.recipient, recipient)) continue;
    if (type == '+') {
      reply = kPass;
      continue;
    }
    reply.assign(rule.reply);
    if (type == '=') break;
  }
  platform::file_close(handle);

  const std::size_t start = reply.find_first_not_of(' ');
  reply.erase(0, start == std::string::npos ? reply.size() : start);
  const std::size_t eol = reply.find_first_of("\r\n");
  if (eol != std::string::npos) reply.resize(eol);
  return reply;
}

std::string filter_message(std::string_view message, std::string_view recipient_view) {
  const std::string& file = config::settings.filter;
  if (file.empty()) return "250";
  const std::string recipient(recipient_view);
  const std::string_view header = header_part(message);
  std::string reply;
  bool first = true;
  for (const char* field : {"From:", "Sender:", "Reply-To:"}) {
    const std::string address = ftn::rfc_address_extract(ftn::header_value(header, field));
    if (first) console::status_print("Checking %s: %s %s", file.c_str(), address.c_str(), recipient.c_str());
    first = false;
    reply = filter_rules(address, recipient, file);
    console::status_print("Return code: %s", reply.c_str());
    if (reply_number(reply) != 250) break;
  }
  return reply;
}

}  // namespace services

// ftn/rfc_address.cc - RFC 822 / UUCP address and header helpers.
#include "ftn/rfc_address.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "base/rfc_normalise.h"
#include "base/text.h"
#include "config/settings.h"
#include "ftn/address.h"
#include "ftn/fast_return.h"

namespace ftn {

using base::equal_nocase;

namespace {

constexpr std::size_t kBangMax = 511;
constexpr std::size_t kHeaderMax = 511;
constexpr std::size_t kExtractMax = 2047;
constexpr std::size_t kSenderMax = 35;
constexpr std::size_t kSubjectMax = 71;

// collapse_blanks - copy at most max characters, runs of blanks made single.
std::string collapse_blanks(std::string_view text, std::size_t max) {
  std::string out;
  for (char c : text.substr(0, std::min(max, text.size()))) {
    if (c == ' ' && !out.empty() && out.back() == ' ') continue;
    out += c;
  }
  return out;
}

// split_field - address and full name of a collapsed address field; either
// missing takes the other, both missing give "Unknown".
void split_field(const std::string& s, std::string& address, std::string& name) {
  if (!s.empty() && s.back() == ')') {
    address = s.substr(0, s.find_first_of(" ("));
    std::size_t open = s.find('(');
    name = open == std::string::npos ? std::string() : s.substr(open + 1, s.size() - open - 2);
  } else if (!s.empty() && s.back() == '>') {
    std::size_t open = s.rfind('<');
    if (open == std::string::npos) {
      address = name = s;
    } else {
      name = s.substr(0, open);
      address = s.substr(open + 1, s.size() - open - 2);
    }
  } else {
    address = name = s;
  }
  if (address.empty()) address = name;
  if (name.empty()) name = address;
  if (address.empty()) address = name = "Unknown";
}

void trim_trailing_blanks(std::string& s) {
  while (!s.empty() && s.back() == ' ') s.pop_back();
}

}  // namespace

std::string_view header_part(std::string_view message) {
  if (!message.empty() && message.front() == '\n') return {};
  const std::size_t end = message.find("\n\n");
  return end == std::string_view::npos ? message : message.substr(0, end + 1);
}

std::string rfc_to_bang(std::string_view address) {
  std::string a = base::rfc_normalise(address, config::settings.mysite);

  if (ftn::is_fast_return(address)) {
    std::size_t pos = a.find(std::string(".") + base::kFtnDomain);
    if (pos != std::string::npos) {
      a.resize(pos);
      a = fnz_user_to_dash(a);
    }
  }

  // Dots of the local part are not host separators.
  std::size_t local_end = a.find_first_of("@%");
  if (local_end == std::string::npos) local_end = a.size();

  std::string result;
  auto append = [&result](std::string_view part) {
    if (!result.empty()) result += '!';
    result += part;
  };
  while (true) {
    std::size_t dot = a.rfind('.');
    if (dot == std::string::npos || dot < local_end) break;
    append(std::string_view(a).substr(dot + 1));
    a.resize(dot);
  }
  std::size_t at = a.rfind('@');
  if (at != std::string::npos) {
    append(std::string_view(a).substr(at + 1));
    a.resize(at);
  }
  if (!a.empty()) append(a);
  if (result.size() > kBangMax) result.resize(kBangMax);
  return result;
}

std::string header_value(std::string_view text, std::string_view key) {
  // The text ends at its first NUL. Rather than look for one through the
  // whole message on every lookup, the key is searched in all of it and
  // then only the part before the value is checked; reading the value
  // stops at a NUL.
  std::size_t i;
  if (text.substr(0, key.size()) == key) {
    i = key.size();
  } else {
    std::size_t from = 0, at;
    for (;;) {
      at = text.find(key, from);
      if (at == std::string_view::npos) return {};
      if (at > 0 && text[at - 1] == '\n') break;
      from = at + 1;
    }
    i = at + key.size();
  }
  if (std::memchr(text.data(), '\0', i) != nullptr) return {};
  const std::size_t n = text.size();
  auto at_end = [&](std::size_t k) { return k >= n || text[k] == '\0'; };

  // The separator after the key, but never the end of the line: an empty
  // field stays empty instead of taking the next line as its value.
  if (!at_end(i) && text[i] != '\n' && text[i] != '\r') ++i;
  while (!at_end(i) && text[i] == ' ') ++i;

  const bool kludge = !key.empty() && key[0] == '\x01';
  std::string out;
  while (!at_end(i) && out.size() < kHeaderMax) {
    // A run of plain characters goes in at once.
    std::size_t j = i;
    const std::size_t limit = std::min(n, i + (kHeaderMax - out.size()));
    while (j < limit && text[j] != '\0' && text[j] != '\x01' && text[j] != '\r' && text[j] != '\n') ++j;
    if (j > i) {
      out.append(text.data() + i, j - i);
      i = j;
      continue;
    }
    char c = text[i];
    if (c == '\x01') break;
    if (c == '\r' && !at_end(i + 1) && text[i + 1] == '\n') {
      ++i;
      continue;
    }
    if (c == '\n' || c == '\r') {
      if (!kludge && !at_end(i + 1) && (text[i + 1] == ' ' || text[i + 1] == '\t')) {
        ++i;
        continue;
      }
      break;
    }
    out += c;
    ++i;
  }
  trim_trailing_blanks(out);
  return out;
}

std::string rfc_address_extract(std::string_view text) {
  std::string s = collapse_blanks(text, kExtractMax);
  if (s.empty()) return "Unknown";
  std::string address, name;
  split_field(s, address, name);
  return address.empty() ? "UUCP" : address;
}

std::string ftn_sender_name(std::string_view message, std::string_view for_news) {
  const auto& st = config::settings;
  const bool flag = for_news.empty() ? st.returnaddress_email : st.returnaddress_news;
  const std::string& fixed = for_news.empty() ? st.returnaddress_email_text : st.returnaddress_news_text;
  if (flag && !fixed.empty()) return fixed.substr(0, kSenderMax);

  const std::string_view header = header_part(message);
  std::string value;
  for (const char* key : {"From:", "Reply-To:", "Sender:"}) {
    value = header_value(header, key);
    if (!value.empty()) break;
  }
  if (value.empty()) value = "Unknown";

  std::string address, name;
  split_field(collapse_blanks(value, kExtractMax), address, name);
  std::string result = (flag && address.size() < kSenderMax) ? address : name;
  if (result.size() > kSenderMax) result.resize(kSenderMax);
  trim_trailing_blanks(result);
  if (result.empty()) result = "UUCP";
  return result;
}

std::string current_subject(std::string_view message) {
  const std::string_view header = header_part(message);
  for (const char* key : {"Subject:", "Title:", "Summary:", "Archive-Name:"}) {
    std::string v = header_value(header, key);
    if (!v.empty()) return v.substr(0, kSubjectMax);
  }
  return "Untitled";
}

}  // namespace ftn

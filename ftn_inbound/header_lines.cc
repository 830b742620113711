// ftn_inbound/header_lines.cc - RFC header lines at the top of an FTN body.
#include "ftn_inbound/header_lines.h"

#include <algorithm>

#include "base/text.h"
#include "config/store.h"
#include "ftn/rfc_address.h"

namespace ftn_inbound {

using base::ascii_lower;
using base::ascii_upper;

namespace {

// Tested before the closing line feed is added, so a new header line can bring the collection to
// 2044 characters.
constexpr std::size_t kExtraHeadersLimit = 2043;

}  // namespace

bool has_header(std::string_view headers, std::string_view name) {
  // A name with an empty value counts as absent, so the article writer still adds its own line for
  // it.
  return !headers.empty() && !ftn::header_value(headers, name).empty();
}

bool is_header_line(std::string_view line, bool trusted_sender) {
  base::Words words{line.substr(0, line.find('\n'))};
  const std::string_view word = words.token();
  if (word.empty() || word.back() != ':') return false;
  if (words.token().empty()) return false;  // no word after the name
  if (trusted_sender) return true;
  if (word.size() >= 2 && ascii_upper(word[0]) == 'X' && word[1] == '-') return true;
  // The line feeds around the upper-cased name make the key span a whole list line, so "TO:" does
  // not match inside "REPLY-TO:".
  std::string key = "\n";
  for (char c : word) key += ascii_upper(c);
  key += '\n';
  return config::store_search(config::store.allow, key) != std::string::npos;
}

std::size_t add_header_line(std::string& extra_headers, std::string_view text) {
  std::size_t i = 0;
  while (i < text.size() && text[i] == ' ') ++i;
  const std::size_t eol = text.find('\n', i);
  const std::size_t end = eol == std::string_view::npos ? text.size() : eol;
  // Counts from the start of text, skipped blanks included: " X-A: b" plus its line feed gives 8.
  // The caller erases that many characters from the body.
  const std::size_t consumed = eol == std::string_view::npos ? text.size() : eol + 1;
  std::string line(text.substr(i, end - i));

  // The name: a letter after a letter in lower case, every other one in upper
  // case; from the first "-Id" on in upper case (message-id: -> Message-ID:).
  const std::size_t name_end = base::first_word(line).size();
  bool after_letter = false;
  for (std::size_t k = 0; k < name_end; ++k) {
    char& c = line[k];
    const bool letter = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
    if (letter) c = after_letter ? ascii_lower(c) : ascii_upper(c);
    after_letter = letter;
  }
  const std::size_t id = line.find("-Id");
  // The bound keeps an "-Id" in the header's value unchanged.
  if (id != std::string::npos && id < name_end)
    for (std::size_t k = id; k < name_end; ++k) line[k] = ascii_upper(line[k]);

  std::string& h = extra_headers;
  // A line that does not fit is left out whole, yet still reported as consumed; returning 0 would
  // end the caller's loop.
  if (h.size() + line.size() <= kExtraHeadersLimit) {
    h += line;
    h += '\n';
  }
  return consumed;
}

std::size_t add_header_continuation(std::string& extra_headers, std::string_view text) {
  const std::size_t eol = text.find('\n');
  const std::size_t end = eol == std::string_view::npos ? text.size() : eol;
  const std::size_t consumed = eol == std::string_view::npos ? text.size() : eol + 1;
  // Skips the two dots, or less when the line is shorter, so that end - skip cannot wrap.
  const std::size_t skip = std::min<std::size_t>(2, end);
  const std::string_view piece = text.substr(skip, end - skip);
  std::string& h = extra_headers;
  if (!h.empty() && h.size() + piece.size() <= kExtraHeadersLimit) {
    // The piece joins directly, with no blank added: "X-A: ab" and "..cd" become "X-A: abcd".
    if (h.back() == '\n') h.pop_back();
    h += piece;
    h += '\n';
  }
  return consumed;
}

}  // namespace ftn_inbound

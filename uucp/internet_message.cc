// uucp/internet_message.cc - header names of an Internet message in one
// spelling ("Content-Type:"), so that header lookups, which compare case as
// written, find them whatever case the sender used.
#include "uucp/internet_message.h"

#include <cstring>

namespace uucp {

namespace {

bool is_letter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }
char upper(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }
char lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

}  // namespace

void normalize_header_names(std::string& text) {
  // The header ends at the first empty line: two line feeds in a row (a
  // CR LF text has none, and all of it counts as header).
  const std::size_t blank = text.find("\n\n");
  const std::size_t end = blank == std::string::npos ? text.size() : blank + 1;
  std::size_t i = 0;
  while (i < end) {
    // One line: its name part runs to the first blank or tab.
    bool after_letter = false;
    for (; i < end && text[i] != '\n' && text[i] != ' ' && text[i] != '\t'; ++i) {
      const char c = text[i];
      text[i] = after_letter ? lower(c) : upper(c);
      after_letter = is_letter(c);
    }
    // The rest of the line, to its LF.
    const void* lf = i < end ? std::memchr(text.data() + i, '\n', end - i) : nullptr;
    i = lf ? static_cast<std::size_t>(static_cast<const char*>(lf) - text.data()) : end;
    ++i;
  }
}

}  // namespace uucp

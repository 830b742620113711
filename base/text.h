// base/text.h - ASCII text helpers for the line-structured configuration
// texts and everything that reads them: case conversion and comparison that
// ignore the locale, the splitting of a text into fields (blanks, tabs or
// commas), words (blanks) or lines, and first words.
//
// Only ASCII letters change case; every other byte (8-bit names included)
// stays as it is, as the configuration and the peers' formats expect.
#pragma once

#include <string>
#include <string_view>

namespace base {

// ascii_lower / ascii_upper - one byte, A-Z and a-z only.
constexpr char ascii_lower(char c) { return (c >= 'A' && c <= 'Z') ? char(c - 'A' + 'a') : c; }
constexpr char ascii_upper(char c) { return (c >= 'a' && c <= 'z') ? char(c - 'a' + 'A') : c; }

// lower_in_place / upper_in_place - the whole text.
inline void lower_in_place(std::string& s) {
  for (char& c : s) c = ascii_lower(c);
}
inline void upper_in_place(std::string& s) {
  for (char& c : s) c = ascii_upper(c);
}

// assign_lower / assign_upper - out := converted s (reusing out's storage).
inline void assign_lower(std::string& out, std::string_view s) {
  out.resize(s.size());
  for (std::size_t i = 0; i < s.size(); ++i) out[i] = ascii_lower(s[i]);
}
inline void assign_upper(std::string& out, std::string_view s) {
  out.resize(s.size());
  for (std::size_t i = 0; i < s.size(); ++i) out[i] = ascii_upper(s[i]);
}

// to_lower / to_upper - a converted copy.
inline std::string to_lower(std::string_view s) {
  std::string out(s);
  lower_in_place(out);
  return out;
}
inline std::string to_upper(std::string_view s) {
  std::string out(s);
  upper_in_place(out);
  return out;
}

// equal_nocase - same length and the same letters ignoring case.
inline bool equal_nocase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (ascii_lower(a[i]) != ascii_lower(b[i])) return false;
  return true;
}

// starts_nocase - text begins with prefix, ignoring case.
inline bool starts_nocase(std::string_view text, std::string_view prefix) {
  return text.size() >= prefix.size() && equal_nocase(text.substr(0, prefix.size()), prefix);
}

// Splitter - the tokens of a text separated by runs of the characters for
// which IsDelim holds.
template <bool (*IsDelim)(char)>
struct Splitter {
  std::string_view s;
  std::size_t p = 0;

  // token - the next token ("" when none is left); the one delimiter that
  // ends it is consumed.
  std::string_view token() {
    while (p < s.size() && IsDelim(s[p])) ++p;
    const std::size_t b = p;
    while (p < s.size() && !IsDelim(s[p])) ++p;
    const std::string_view t = s.substr(b, p - b);
    if (p < s.size()) ++p;
    return t;
  }
  // remainder - what follows the last consumed delimiter, as it stands.
  std::string_view remainder() const { return s.substr(p); }
  // rest - the remainder with leading blanks skipped.
  std::string_view rest() {
    while (p < s.size() && s[p] == ' ') ++p;
    return s.substr(p);
  }
};

// is_field_delim - a blank, tab or comma: what separates the fields of a
// statement line and of list keywords such as GATEWAY (in the store a field
// ends at a blank or comma: the reader turns tabs into blanks).
constexpr bool is_field_delim(char c) { return c == ' ' || c == ',' || c == '\t'; }
// is_word_delim - a blank: what separates the words of a text.
constexpr bool is_word_delim(char c) { return c == ' '; }

// Fields - the fields of a statement line or keyword value.
using Fields = Splitter<is_field_delim>;
// Words - the blank-separated words of a text.
using Words = Splitter<is_word_delim>;

// first_field - text up to its first blank, tab or comma (a keyword value's
// first token).
inline std::string_view first_field(std::string_view text) {
  std::size_t i = 0;
  while (i < text.size() && !is_field_delim(text[i])) ++i;
  return text.substr(0, i);
}
// first_word - text up to its first blank (the whole text without one).
inline std::string_view first_word(std::string_view text) { return text.substr(0, text.find(' ')); }
// after_first_word - what follows the first blank of text ("" without one).
inline std::string_view after_first_word(std::string_view text) {
  const std::size_t blank = text.find(' ');
  return blank == std::string_view::npos ? std::string_view() : text.substr(blank + 1);
}

// for_each_field - call f on every field of text.
template <class F>
void for_each_field(std::string_view text, F&& f) {
  Fields fields{text};
  for (std::string_view w = fields.token(); !w.empty(); w = fields.token()) f(w);
}
// for_each_word - call f on every blank-separated word of text.
template <class F>
void for_each_word(std::string_view text, F&& f) {
  Words words{text};
  for (std::string_view w = words.token(); !w.empty(); w = words.token()) f(w);
}

// for_each_line - call f on every non-empty line of a store text until it
// returns true.
template <class F>
void for_each_line(std::string_view text, F&& f) {
  std::size_t pos = 0;
  while (pos < text.size()) {
    std::size_t nl = text.find('\n', pos);
    if (nl == std::string_view::npos) nl = text.size();
    const std::string_view line = text.substr(pos, nl - pos);
    pos = nl + 1;
    if (!line.empty() && f(line)) return;
  }
}

}  // namespace base

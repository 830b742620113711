// base/wildcard.cc - the wildcard matcher.
#include "base/wildcard.h"

#include <utility>

namespace base {

namespace {

// set_match - parse the set starting at pattern[i] == '[' and test c against
// it. Returns false when the set is malformed; otherwise sets end to the
// position after "]" and in to the result.
bool set_match(std::string_view p, std::size_t i, unsigned char c, std::size_t& end, bool& in) {
  ++i;
  bool negate = false;
  if (i < p.size() && (p[i] == '!' || p[i] == '^')) {
    negate = true;
    ++i;
  }
  bool found = false;
  bool empty = true;
  while (true) {
    if (i >= p.size()) return false;  // unterminated
    // A "]" closes the set even in first place, so a literal one has to be written "\]".
    if (p[i] == ']') break;
    empty = false;
    unsigned char lo;
    if (p[i] == '\\') {
      if (++i >= p.size()) return false;
    }
    lo = static_cast<unsigned char>(p[i++]);
    unsigned char hi = lo;
    // A "-" right before the closing bracket is an ordinary character: "[a-]" holds "a" and "-".
    if (i + 1 < p.size() && p[i] == '-' && p[i + 1] != ']') {
      ++i;
      if (p[i] == '\\') {
        if (++i >= p.size()) return false;
      }
      hi = static_cast<unsigned char>(p[i++]);
      if (hi < lo) std::swap(lo, hi);
    }
    // Parsing goes on after a hit, because the caller needs the end of the set and a later defect
    // must still be found.
    if (c >= lo && c <= hi) found = true;
  }
  if (empty) return false;
  end = i + 1;
  in = negate ? !found : found;
  return true;
}

bool match_from(std::string_view p, std::size_t i, std::string_view t, std::size_t j) {
  while (true) {
    // Once the text is used up, the pattern must be too, save for one closing "*": "a*" matches
    // "a".
    if (j >= t.size()) return i >= p.size() || (i + 1 == p.size() && p[i] == '*');
    if (i >= p.size()) return false;
    char pc = p[i];
    if (pc == '?') {
      ++i;
      ++j;
    } else if (pc == '[') {
      std::size_t end;
      bool in;
      if (!set_match(p, i, static_cast<unsigned char>(t[j]), end, in) || !in) return false;
      i = end;
      ++j;
    } else if (pc == '*') {
      ++i;
      // A run of "*" and "?" acts as one star that first consumes one character per "?", so "*?*b"
      // needs at least one character before the "b".
      while (i < p.size() && (p[i] == '*' || p[i] == '?')) {
        if (p[i] == '?') {
          if (j >= t.size()) return false;
          ++j;
        }
        ++i;
      }
      if (i >= p.size()) return true;
      if (p[i] == '[') {
        // A set has no single character to look for, so the rest of the pattern is tried at every
        // position.
        for (std::size_t k = j; k < t.size(); ++k)
          if (match_from(p, i, t, k)) return true;
        return false;
      }
      char next = p[i];
      // Only the comparison uses the unescaped character; i stays on the backslash, so the
      // recursive call reads the escape again.
      if (next == '\\') {
        if (i + 1 >= p.size()) return false;
        next = p[i + 1];
      }
      for (std::size_t k = j; k < t.size(); ++k)
        if (t[k] == next && match_from(p, i, t, k)) return true;
      return false;
    } else {
      if (pc == '\\') {
        if (++i >= p.size()) return false;
        pc = p[i];
      }
      if (t[j] != pc) return false;
      ++i;
      ++j;
    }
  }
}

}  // namespace

bool wildcard_match(std::string_view pattern, std::string_view text) {
  return match_from(pattern, 0, text, 0);
}

bool wildcard_valid(std::string_view pattern) {
  for (std::size_t i = 0; i < pattern.size();) {
    if (pattern[i] == '\\') {
      if (i + 1 >= pattern.size()) return false;
      // Skipping both characters keeps "\[" from opening a set.
      i += 2;
    } else if (pattern[i] == '[') {
      bool in;
      // Only the form counts here, so the character tested is arbitrary; i is passed by value as
      // the start and receives the position after "]".
      if (!set_match(pattern, i, 0, i, in)) return false;
    } else {
      ++i;
    }
  }
  return true;
}

}  // namespace base

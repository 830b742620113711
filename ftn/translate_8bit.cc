// ftn/translate_8bit.cc - the outgoing 8-bit character translation.
#include "ftn/translate_8bit.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>

#include "config/settings.h"

namespace ftn {

namespace {

// The table that leaves every byte as it is, for comparison.
constexpr std::array<unsigned char, 256> kIdentity = [] {
  std::array<unsigned char, 256> t{};
  for (unsigned c = 0; c < 256; ++c) t[c] = static_cast<unsigned char>(c);
  return t;
}();

// ascii_kept - the table leaves the bytes 1 to 127 as they are (it does
// unless a configuration says otherwise). Asked for every name and text
// translated, so one comparison rather than a loop.
bool ascii_kept(const std::array<unsigned char, 256>& table) {
  return std::memcmp(table.data() + 1, kIdentity.data() + 1, 127) == 0;
}

// ascii_run - the length of the leading run of bytes 1 to 127 in p, counted
// eight bytes at a time (a shorter tail is left to the caller).
std::size_t ascii_run(const char* p, std::size_t n) {
  constexpr std::uint64_t kOnes = 0x0101010101010101ull, kHigh = 0x8080808080808080ull;
  std::size_t i = 0;
  while (i + 8 <= n) {
    std::uint64_t x;
    std::memcpy(&x, p + i, 8);
    if ((x | ((x - kOnes) & ~x)) & kHigh) break;  // a byte of 0x80 or above, or a NUL
    i += 8;
  }
  return i;
}

}  // namespace

// needs_translation - some byte of text changes under the 8-bit translation.
bool needs_translation(std::string_view text) {
  if (config::settings.eight_bit) return false;
  const auto& table = config::settings.translate;
  const bool skip = ascii_kept(table);
  std::size_t i = 0;
  while (i < text.size()) {
    if (skip) i += ascii_run(text.data() + i, text.size() - i);
    for (const std::size_t stop = std::min(text.size(), i + 8); i < stop; ++i) {
      const unsigned char c = static_cast<unsigned char>(text[i]);
      if (table[c] != c) return true;
    }
  }
  return false;
}


void translate_8bit(std::string& text) {
  if (config::settings.eight_bit) return;
  const auto& table = config::settings.translate;
  // Runs of plain ASCII, which the table keeps, are skipped a word at a time.
  const bool skip = ascii_kept(table);
  char* d = text.data();
  const std::size_t n = text.size();
  std::size_t i = 0;
  while (i < n) {
    if (skip) i += ascii_run(d + i, n - i);
    for (const std::size_t stop = std::min(n, i + 8); i < stop; ++i) {
      const unsigned char t = table[static_cast<unsigned char>(d[i])];
      d[i] = t == 0 ? '#' : static_cast<char>(t);
    }
  }
}

}  // namespace ftn

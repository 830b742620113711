// base/ftn_address.cc - the FTN address value and its FTN text form.
#include "base/ftn_address.h"

namespace base {

namespace {

// Converts between FTN text and the address record. The parser takes partial text and wildcards
// and gives every field some value, while the validity check walks the text strictly from left to
// right and fills nothing. Both number readers stop at the first non-digit, so the caller decides
// which separator may follow.
constexpr std::size_t kDomainMax = 63;

bool is_digit(char c) { return c >= '0' && c <= '9'; }

}  // namespace

std::uint16_t ftn_number(std::string_view text) {
  std::size_t i = 0;
  while (i < text.size() && (text[i] == ' ' || text[i] == '\t')) ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
  std::uint32_t v = 0;
  // Masking at each step keeps v below 655360 however many digits come: "65537" ends as 1.
  for (; i < text.size() && is_digit(text[i]); ++i) v = (v * 10 + unsigned(text[i] - '0')) & 0xFFFF;
  // "-1" becomes 65535, the same value as FTN_ANY; the mask brings "-0" back to 0.
  if (negative) v = (0x10000 - v) & 0xFFFF;
  return static_cast<std::uint16_t>(v);
}

void ftn_parse(std::string_view text, FtnAddress& address) {
  address = FtnAddress{};
  const std::size_t npos = std::string_view::npos;

  if (text.find(':') != npos) address.zone = ftn_number(text);

  std::size_t slash = text.find('/');
  if (slash != npos) {
    // The net is found by walking back from the slash: in "2:250/11" start moves from 5 to 2, and
    // the number read from there is 250.
    std::size_t start = slash;
    while (start > 0 && (is_digit(text[start - 1]) || text[start - 1] == '*')) --start;
    std::string_view run = text.substr(start);
    if ((start < slash && run[0] == '*') || address.zone == FTN_ANY)
      address.net = FTN_ANY;
    else
      address.net = ftn_number(run);
    if ((slash + 1 < text.size() && text[slash + 1] == '*') || address.net == FTN_ANY)
      address.node = FTN_ANY;
    else
      address.node = ftn_number(text.substr(slash + 1));
  } else {
    address.node = ftn_number(text);
  }

  // A wildcard node covers every point, with or without a point part.
  std::size_t dot = text.find('.');
  if (address.node == FTN_ANY)
    address.point = FTN_ANY;
  else if (dot != npos)
    address.point = (dot + 1 < text.size() && text[dot + 1] == '*')
                        ? FTN_ANY
                        : ftn_number(text.substr(dot + 1));

  std::size_t at = text.find('@');
  if (at != npos) address.domain = std::string(text.substr(at + 1, kDomainMax));
}

bool ftn_address_valid(std::string_view text) {
  std::size_t i = 0;
  // number - decimal digits at i, at most 65535; false when there are none.
  const auto number = [&] {
    const std::size_t start = i;
    std::uint32_t v = 0;
    while (i < text.size() && is_digit(text[i]) && i - start < 6) v = v * 10 + unsigned(text[i++] - '0');
    return i > start && v <= 0xFFFF && !(i < text.size() && is_digit(text[i]));
  };
  if (!number()) return false;
  // Only the separator tells whether the first number was a zone or already the net.
  if (i < text.size() && text[i] == ':') {
    ++i;
    if (!number()) return false;
  }
  if (i >= text.size() || text[i] != '/') return false;
  ++i;
  if (!number()) return false;
  if (i < text.size() && text[i] == '.') {
    ++i;
    if (!number()) return false;
  }
  if (i == text.size()) return true;
  if (text[i] != '@' || i + 1 == text.size()) return false;
  // The cast keeps 8-bit characters from comparing as negative and being refused as control
  // characters.
  for (++i; i < text.size(); ++i)
    if (static_cast<unsigned char>(text[i]) <= ' ' || text[i] == 0x7f) return false;
  return true;
}

std::string ftn_format(const FtnAddress& address) {
  std::string out;
  if (address.zone != 0) out += std::to_string(address.zone) + ":";
  // A zone forces the net out even when it is 0, as in "2:0/5"; without both, node 5 is just "5".
  if (address.zone != 0 || address.net != 0) out += std::to_string(address.net) + "/";
  out += std::to_string(address.node);
  if (address.point != 0) out += "." + std::to_string(address.point);
  if (!address.domain.empty()) out += "@" + address.domain;
  return out;
}

}  // namespace base

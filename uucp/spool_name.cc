// uucp/spool_name.cc - short on-disk names for UUCP job files.
#include "uucp/spool_name.h"

#include <cstdio>
#include <cstdlib>

#include "base/text.h"
#include "config/store.h"

namespace uucp {

namespace {

constexpr const char kCheckChars[] = "0123456789ABCDEFGHIJKLMNOPQRSTUV";

bool is_lower(char c) { return c >= 'a' && c <= 'z'; }

// ALTMUNGING, looked up once per configuration store.
bool altmunging() {
  // The all-ones start value stands for "not looked up yet"; afterwards the cached answer holds
  // until the store generation changes.
  static unsigned long generation = ~0ul;
  static bool value = false;
  if (generation != config::store_generation()) {
    value = config::cfg_defined("ALTMUNGING");
    generation = config::store_generation();
  }
  return value;
}

// The job part of a job file name: what follows its two-letter prefix.
std::string_view job_part(std::string_view name) { return name.size() > 2 ? name.substr(2) : std::string_view(); }

}  // namespace

unsigned pow2(int n) {
  if (n < 0 || n > 7) {
    std::fputs("Out of range in function'munge163/pow2()'\n", stderr);
    std::fputs("        --THIS SHOULD NEVER HAPPEN--\n", stderr);
    std::exit(1);
  }
  return 1u << n;
}

// Drops the leading characters the job part shares with site, then puts a check character in front
// that records which letters were lower case before upper-casing. With site "siteab",
// "D.siteabX0a1b" leaves "X0a1b"; a (4) and b (1) sum to 5, giving "5X0A1B.D".
std::string munge163(std::string_view site, std::string_view name) {
  if (name.size() < 2 || name[1] != '.') return "BOGUS";
  const char kind = base::ascii_upper(name[0]);
  if (kind != 'D' && kind != 'X' && kind != 'C') return "BOGUS";

  site = site.substr(0, 7);
  std::string_view rest = job_part(name);
  std::size_t p = 0;
  while (p < site.size() && p < rest.size() && site[p] == rest[p]) ++p;
  const std::string_view r = rest.substr(p);

  // At most six characters are weighed, so the exponent stays within 0 to 5 and pow2 never exits
  // here.
  const std::string_view t = r.size() < 7 ? r : r.substr(r.size() - 6);
  unsigned sum = 0;
  for (std::size_t i = 0; i < t.size(); ++i)
    if (is_lower(t[i])) sum += pow2(static_cast<int>(t.size() - 1 - i));

  std::string out;
  out.reserve(r.size() + 3);
  out += kCheckChars[sum % 32];
  out.append(r);
  out += '.';
  out += name[0];
  base::upper_in_place(out);
  return out;
}

// Weighs the last five characters of "0" plus the tail 16, 8, 4, 2, 1, so code is at most 31 and
// fits kCheckChars. "D.ab" gives "0ab", 8 + 4 = 12, hence "Cab.D"; letter case is kept, unlike in
// munge163.
std::string munge_fallback(std::string_view name) {
  std::string_view tail = name.size() > 7 ? name.substr(name.size() - 7) : name;
  const std::size_t dot = tail.rfind('.');
  if (dot != std::string_view::npos) tail = tail.substr(dot + 1);

  std::string w = "0";
  w.append(tail);
  const std::size_t start = w.size() > 5 ? w.size() - 5 : 0;
  unsigned code = 0;
  unsigned weight = 16;
  for (std::size_t i = start; i < w.size(); ++i, weight >>= 1)
    if (is_lower(w[i])) code += weight;
  w[0] = kCheckChars[code];
  w += '.';
  if (!name.empty()) w += name[0];
  return w;
}

std::string spool_name(std::string_view name, std::string_view site, std::string_view feed) {
  const std::string_view rest = job_part(name);
  const bool alt = altmunging();
  // Longest prefix first: a longer match with site beats a shorter one with feed, and feed wins at
  // equal length unless ALTMUNGING is defined.
  for (std::size_t n = 8; n >= 1; --n) {
    if (!alt && rest.starts_with(feed.substr(0, n))) return munge163(feed, name);
    if (rest.starts_with(site.substr(0, n))) return munge163(site, name);
  }
  return munge_fallback(name);
}

}  // namespace uucp

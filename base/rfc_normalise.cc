// base/rfc_normalise.cc - RFC 822 / UUCP addresses in normal form.
#include "base/rfc_normalise.h"

#include <vector>

#include "base/text.h"

namespace base {

namespace {

// Brings bang paths, "%" routes and plain user@host addresses to one form. A single scan rewrites
// "%" and notes where the unquoted separators stand; their order then decides how user and host
// are split. The host parts are turned into dotted order, stripped of the local site and joined to
// the user again.
constexpr std::size_t kNormalMax = 2047;

// remove_local_site - clean the dots of host and cut the domain local_site
// (with the dot before it) from its end; empty when host is local_site.
std::string remove_local_site(std::string_view host, std::string_view local_site) {
  std::string h;
  // Only a dot between two labels survives: "..a..b." becomes "a.b". The comparison below relies
  // on this, as it takes single dots for label borders.
  for (std::size_t i = 0; i < host.size(); ++i) {
    if (host[i] == '.') {
      if (h.empty()) continue;                                  // at the start
      if (i + 1 < host.size() && host[i + 1] == '.') continue;  // doubled
      if (i + 1 == host.size()) continue;                       // at the end
    }
    h += host[i];
  }
  if (local_site.empty()) return h;
  const std::size_t n = local_site.size();
  // A match must start and end at a label border, so with "b.c" the host "a.b.c" becomes "a" but
  // "xb.c" stays whole. The cut removes everything from the match onwards.
  for (std::size_t i = 0; i + n <= h.size(); ++i) {
    if (i != 0 && h[i - 1] != '.') continue;
    if (i + n != h.size() && h[i + n] != '.') continue;
    if (!equal_nocase(std::string_view(h).substr(i, n), local_site)) continue;
    h.resize(i == 0 ? 0 : i - 1);
    break;
  }
  return h;
}

// reverse_bang - "a!b!c" as "c.b.a".
std::string reverse_bang(std::string_view path) {
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  while (true) {
    std::size_t bang = path.find('!', start);
    parts.push_back(path.substr(start, bang == std::string_view::npos ? bang : bang - start));
    if (bang == std::string_view::npos) break;
    start = bang + 1;
  }
  std::string out;
  // Empty parts leave doubled dots here ("a!!b" gives "b..a"), which remove_local_site cleans up
  // later.
  for (std::size_t k = parts.size(); k-- > 0;) {
    out += parts[k];
    if (k) out += '.';
  }
  return out;
}

std::string at_to_dot(std::string_view text) {
  std::string s(text);
  for (char& c : s)
    if (c == '@') c = '.';
  return s;
}

std::string join_user_host(std::string_view user, const std::string& host) {
  std::string out(user);
  // A host that was wholly the local site arrives empty, and the user then stands alone without
  // "@".
  if (!host.empty()) out += "@" + host;
  return out;
}

}  // namespace

std::string rfc_normalise(std::string_view address, std::string_view local_site) {
  std::string a(address.substr(0, std::min(address.size(), kNormalMax)));
  for (char& c : a) c = ascii_lower(c);

  const std::size_t npos = std::string::npos;
  std::size_t first_bang = npos, last_bang = npos, first_at = npos;
  bool quoted = false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    char c = a[i];
    if (c == '"') {
      if (i + 1 < a.size() && a[i + 1] == '"') {
        ++i;  // a doubled quote is one quoted character
        continue;
      }
      quoted = !quoted;
      continue;
    }
    // Separators inside quotes are not recorded, so a quoted "!" or "@" never splits the address.
    if (quoted) continue;
    if (c == '%') c = a[i] = '@';
    if (c == '!') {
      if (first_bang == npos) first_bang = i;
      last_bang = i;
    } else if (c == '@') {
      if (first_at == npos) first_at = i;
    }
  }

  std::string result;
  std::string_view v(a);
  if (first_at == npos && first_bang == npos) {
    result = a;
  } else if (first_at == npos) {
    std::string_view user = v.substr(last_bang + 1);
    result = join_user_host(user, remove_local_site(reverse_bang(v.substr(0, last_bang)), local_site));
  } else if (first_bang == npos) {
    std::string_view user = v.substr(0, first_at);
    result = join_user_host(user, remove_local_site(at_to_dot(v.substr(first_at + 1)), local_site));
  } else if (last_bang < first_at) {
    std::string_view user = v.substr(last_bang + 1, first_at - last_bang - 1);
    std::string host = reverse_bang(v.substr(0, last_bang)) + "." + at_to_dot(v.substr(first_at + 1));
    result = join_user_host(user, remove_local_site(host, local_site));
  } else {
    // With a bang after the first "@" the address is not split; it keeps only the lower case and
    // the replaced "%".
    result = a;
  }
  if (result.size() > kNormalMax) result.resize(kNormalMax);
  return result;
}

}  // namespace base

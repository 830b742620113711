// ftn/template.cc - the address template language.
#include "ftn/template.h"

#include <cstdio>

#include "base/text.h"
#include "config/settings.h"
#include "console/status.h"

namespace ftn {

using base::starts_nocase;

namespace {

bool has_address_char(std::string_view s) { return s.find_first_of("!%@") != std::string_view::npos; }

// Bounded result of one expansion pass.
struct Out {
  std::string text;
  // Text that does not fit is cut at the limit, not refused, so a value may be inserted in part.
  void put(std::string_view s) {
    if (text.size() >= kTemplateMax) return;
    text.append(s.substr(0, kTemplateMax - text.size()));
  }
  void put(char c) {
    if (text.size() < kTemplateMax) text += c;
  }
};

std::string number(unsigned v) { return std::to_string(v); }

// expand_pass - one pass over templ; counts the site insertions holding a star.
std::string expand_pass(std::string_view templ, std::string_view name, std::string_view site,
                        const base::FtnAddress& a, int& site_stars) {
  // The position in this list is the case number in the switch below, so both must change
  // together. Matching is by prefix: "*username" gives the user followed by "name", and a new
  // entry that begins with an existing name has to stand before it.
  static constexpr std::string_view kVars[] = {"user",   "site", "mysite", "domain",
                                               "myfeed", "zone", "net",    "node",
                                               "point",  "ftn",  "fnz"};
  Out out;
  out.text.reserve(64);
  std::size_t i = 0;
  while (i < templ.size() && out.text.size() < kTemplateMax) {
    const char c = templ[i++];
    if (c != '*') {
      out.put(c);
      continue;
    }
    const std::string_view rest = templ.substr(i);
    std::size_t v = 0;
    while (v < std::size(kVars) && !starts_nocase(rest, kVars[v])) ++v;
    if (v == std::size(kVars)) {
      // Unknown variable: one star, the next character consumed.
      out.put('*');
      // The swallowed character is not examined, so "**user" gives the plain text "*user" and not
      // a star followed by the name. A star at the very end has nothing to swallow.
      if (i < templ.size()) ++i;
      continue;
    }
    i += kVars[v].size();
    switch (v) {
      case 0: out.put(name); break;
      case 1:
        out.put(site);
        // This counts insertions, not stars: a site with two stars inserted once counts one, and a
        // site inserted twice counts two.
        if (site.find('*') != std::string_view::npos) ++site_stars;
        break;
      case 2: out.put(config::settings.mysite); break;
      case 3: out.put(config::settings.domain); break;
      case 4: out.put(config::settings.myfeed); break;
      case 5: out.put(number(a.zone)); break;
      case 6: out.put(number(a.net)); break;
      case 7: out.put(number(a.node)); break;
      case 8: out.put(number(a.point)); break;
      case 9: out.put(ftn_dash_form(a)); break;
      case 10: out.put(ftn_fnz_form(a)); break;
    }
  }
  for (char& ch : out.text)
    if (ch == ' ') ch = '.';
  // A member of a local object is not moved implicitly, so without std::move the text would be
  // copied.
  return std::move(out.text);
}

}  // namespace

// The form drops what the SENDTO address already implies. With SENDTO 1:105/42, 2:250/10 gives
// "2-250-10-0", 1:105/7.2 gives "105-7-2", 1:106/7 gives "106-7" and 1:105/7 gives "7". A zone of
// 0 on either side counts as the same zone.
std::string ftn_dash_form(const base::FtnAddress& a) {
  const base::FtnAddress& s = config::settings.sendto_address;
  const unsigned to_zone = s.zone ? s.zone : a.zone;
  const bool same_zone = a.zone == 0 || to_zone == a.zone;
  char buf[48];
  if (!same_zone)
    std::snprintf(buf, sizeof buf, "%u-%u-%u-%u", unsigned(a.zone), unsigned(a.net),
                  unsigned(a.node), unsigned(a.point));
  else if (a.point != 0)
    std::snprintf(buf, sizeof buf, "%u-%u-%u", unsigned(a.net), unsigned(a.node),
                  unsigned(a.point));
  else if (a.net != s.net)
    std::snprintf(buf, sizeof buf, "%u-%u", unsigned(a.net), unsigned(a.node));
  else
    std::snprintf(buf, sizeof buf, "%u", unsigned(a.node));
  return buf;
}

std::string ftn_fnz_form(const base::FtnAddress& a) {
  // Four ten-digit values just fit: four times 11 characters, three dots and the closing NUL make
  // 48.
  char buf[48];
  if (a.point != 0)
    std::snprintf(buf, sizeof buf, "p%u.f%u.n%u.z%u", unsigned(a.point), unsigned(a.node),
                  unsigned(a.net), unsigned(a.zone));
  else
    std::snprintf(buf, sizeof buf, "f%u.n%u.z%u", unsigned(a.node), unsigned(a.net),
                  unsigned(a.zone));
  return buf;
}

std::string expand_template(std::string_view name, std::string_view site, const base::FtnAddress& current_ftn) {
  std::string_view templ;
  if (has_address_char(name))
    templ = name;
  else if (!site.empty())
    templ = has_address_char(site) ? site : std::string_view(config::settings.mapstylesite);
  else
    templ = config::settings.mapstylelocal;
  if (templ.empty()) {
    console::status_print("templ==NULL; ERROR IN LOGIC. CONTACT PROGRAMMER.");
    return "template.error";
  }
  int site_stars = 0;
  std::string first = expand_pass(templ, name, site, current_ftn, site_stars);
  if (site_stars != 1) return first;
  int ignored = 0;
  return expand_pass(first, name, site, current_ftn, ignored);
}

std::string ftn_name_to_user(std::string_view name) {
  std::string out;
  out.reserve(name.size());
  for (char c : name) {
    if (c == ' ') {
      if (!out.empty() && out.back() == ' ') continue;
      out += ' ';
    } else if (c == '!' || c == '@' || c == '%' || c == '*' || c == '^' || c == '.') {
      // A dot in the name must not look like a blank, which is written as a dot below. "J. Smith"
      // becomes "J_.Smith", and site_lookup turns that back into "J. Smith".
      out += '_';
    } else {
      out += c;
    }
  }
  while (!out.empty() && out.back() == ' ') out.pop_back();
  for (char& c : out)
    if (c == ' ') c = '.';
  return out;
}

bool ftn_pattern_match(std::string_view pattern, const base::FtnAddress& a) {
  base::FtnAddress p;
  base::ftn_parse(pattern, p);
  // The order handles missing zones: a pattern without a zone takes the address's zone, and an
  // address without one then clears the pattern's zone, so zones cannot cause a mismatch.
  if (p.zone == 0) p.zone = a.zone;
  if (a.zone == 0) p.zone = 0;
  if (p.zone == base::FTN_ANY) p.zone = a.zone;
  // Each wildcard field takes the address's own value, which leaves only the literal fields to
  // decide in same_node.
  if (p.net == base::FTN_ANY) p.net = a.net;
  if (p.node == base::FTN_ANY) p.node = a.node;
  if (p.point == base::FTN_ANY) p.point = a.point;
  return p.same_node(a);
}

}  // namespace ftn

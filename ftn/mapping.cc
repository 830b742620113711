// ftn/mapping.cc - FTN users to Internet addresses, and the outgoing lookups.
#include "ftn/mapping.h"

#include "base/rfc_normalise.h"
#include "base/text.h"
#include "base/wildcard.h"
#include "config/settings.h"
#include "config/store.h"
#include "console/status.h"
#include "ftn/template.h"

namespace ftn {

using base::equal_nocase;
using base::Fields;
using base::for_each_line;
using base::lower_in_place;

namespace {

void debug_match(std::string_view name, const base::FtnAddress& a, std::string_view entry) {
  if (!config::settings.debugusercfg) return;
  // The views are not NUL-terminated, so each goes out as "%.*s" with its length; precision must
  // be an int and "%u" an unsigned, hence the casts.
  console::status_print("debuguserscfg: %.*s %u:%u/%u.%u match on %.*s", int(name.size()),
                        name.data(), unsigned(a.zone), unsigned(a.net), unsigned(a.node),
                        unsigned(a.point), int(entry.size()), entry.data());
}

// is_fnz_action - FNZ, FIDONET or the FTN domain written as a word.
bool is_fnz_action(std::string_view action) {
  return equal_nocase(action, "FNZ") || equal_nocase(action, "FIDONET") ||
         equal_nocase(action, base::kFtnDomain);
}

}  // namespace

std::optional<std::string> user_map_lookup(std::string_view name, const base::FtnAddress& current_ftn) {
  std::optional<std::string> result;
  for_each_line(config::store.user, [&](std::string_view line) {
    Fields f{line};
    const std::string_view internet = f.token();
    const std::string_view pattern = f.token();
    // The name is the whole rest of the line, not a token, because FTN user names contain blanks.
    const std::string_view ftn_name = f.rest();
    if (!equal_nocase(ftn_name, name) || !ftn_pattern_match(pattern, current_ftn)) return false;
    debug_match(name, current_ftn, line);
    // Any spelling of the word in the entry is returned as lower-case "bounce"; map_ftn_sender and
    // sender_authorized compare with that exact text, so changing it here would turn refusals into
    // addresses.
    result = equal_nocase(internet, "bounce") ? std::string("bounce")
                                              : expand_template(internet, "", current_ftn);
    return true;
  });
  return result;
}

// The first entry whose pattern fits ends the scan whatever its action, so specific patterns must
// stand before general ones. An action that is no known keyword is itself used as the template.
std::optional<std::string> site_map_lookup(std::string_view name, const base::FtnAddress& current_ftn) {
  std::optional<std::string> result;
  for_each_line(config::store.site, [&](std::string_view line) {
    Fields f{line};
    const std::string_view action = f.token();
    const std::string_view pattern = f.token();
    const std::string_view third = f.token();
    if (!ftn_pattern_match(pattern, current_ftn)) return false;
    debug_match(name, current_ftn, line);
    if (equal_nocase(action, "GATE") || equal_nocase(action, "GATEWAY")) {
      result = expand_template(name, "*ftn", current_ftn);
    } else if (is_fnz_action(action)) {
      std::string_view domain = third.empty() ? std::string_view(base::kFtnDomain) : third;
      // The template already ends in a dot, so a domain written with a leading one must lose it:
      // ".example.org" and "example.org" both give "*user@*fnz.example.org".
      if (!domain.empty() && domain.front() == '.') domain.remove_prefix(1);
      std::string templ = "*user@*fnz.";
      templ += domain;
      result = expand_template(name, templ, current_ftn);
    } else if (equal_nocase(action, "BOUNCE")) {
      // The user is refused: no address.
    } else if (equal_nocase(action, "LOCAL")) {
      result = expand_template(ftn_name_to_user(name), "", current_ftn);
    } else {
      result = expand_template(ftn_name_to_user(name), action, current_ftn);
    }
    // This also stops after BOUNCE with result still unset, so a later, wider entry cannot admit
    // the refused user.
    return true;
  });
  return result;
}

std::string map_undefined(std::string_view name, const base::FtnAddress& current_ftn) {
  const std::string undef = config::cfg_value("MAPSTYLEUNDEF");
  // Without MAPSTYLEUNDEF the user gets the gateway form of the FTN address
  // through MAPSTYLESITE, so that unknown users of different nodes stay apart.
  if (undef.empty()) return expand_template(name, "*ftn", current_ftn);
  return expand_template(name, undef, current_ftn);
}

// A refusal does not end the mapping here: "bounce" and an empty expansion both fall through to
// the next source, down to map_undefined. Code that must honour refusals needs sender_authorized
// instead.
std::optional<std::string> map_ftn_sender(std::string_view name, const base::FtnAddress& current_ftn) {
  std::optional<std::string> r = user_map_lookup(name, current_ftn);
  if (r && !r->empty() && *r != "bounce") return r;
  r = site_map_lookup(name, current_ftn);
  if (r && !r->empty()) return r;
  std::string u = map_undefined(name, current_ftn);
  if (u.empty()) return std::nullopt;
  return u;
}

std::optional<std::string> sender_authorized(std::string_view name, const base::FtnAddress& current_ftn) {
  std::optional<std::string> r = user_map_lookup(name, current_ftn);
  // A USER bounce is final and must be tested before the SITE lookup, or a SITE entry covering the
  // same node would admit the user again.
  if (r && *r == "bounce") return std::nullopt;
  if (r && !r->empty()) return r;
  r = site_map_lookup(name, current_ftn);
  if (r && !r->empty()) return r;
  return std::nullopt;
}

std::string mapfu_lookup(std::string_view name) {
  while (!name.empty() && name.front() == ' ') name.remove_prefix(1);
  std::string result;
  for_each_line(config::store.main, [&](std::string_view line) {
    // Both keywords are six characters long with their blank, which is why one substr(6) serves
    // for either.
    if (!line.starts_with("MAPFU ") && !line.starts_with("MAPUF ")) return false;
    Fields f{line.substr(6)};
    const std::string_view address = f.token();
    const std::string_view ftn_name = f.rest();
    // Incomplete lines are skipped; without the test for an empty ftn_name, an empty name would
    // match a line holding only an address.
    if (address.empty() || ftn_name.empty() || !equal_nocase(ftn_name, name)) return false;
    result.assign(address);
    return true;
  });
  return result;
}

std::string route_spool(std::string_view address) {
  while (!address.empty() && address.front() == ' ') address.remove_prefix(1);
  std::string addr = base::rfc_normalise(address, "");
  lower_in_place(addr);
  while (!addr.empty() && addr.back() == ' ') addr.pop_back();

  std::string result;
  std::string pattern;
  for_each_line(config::store.main, [&](std::string_view line) {
    if (!line.starts_with("ROUTESPOOL ")) return false;
    Fields f{line.substr(11)};
    const std::string_view neighbour = f.token();
    std::string_view site = f.token();
    if (site.empty()) site = neighbour;
    pattern.assign("*[@%!.]");
    pattern.append(site);
    lower_in_place(pattern);
    // The length before the closing separator is kept so that the same buffer can be cut back for
    // the second try, where the site ends the address.
    const std::size_t stem = pattern.size();
    pattern.append("[@%!.]*");
    if (!base::wildcard_match(pattern, addr)) {
      pattern.resize(stem);
      if (!base::wildcard_match(pattern, addr)) return false;
    }
    result.assign(neighbour);
    return true;
  });
  return result.empty() ? config::settings.myfeed : result;
}

// Unlike route_spool, this matches the address as passed, only lower-cased and not normalised.
bool address_blocked(std::string_view address) {
  std::string addr(address);
  lower_in_place(addr);
  bool blocked = false;
  std::string pattern;
  for_each_line(config::store.blockaddr, [&](std::string_view line) {
    const bool sign_block = line.front() != '-';
    if (line.front() == '-' || line.front() == '+') line.remove_prefix(1);
    while (!line.empty() && line.front() == ' ') line.remove_prefix(1);
    pattern.assign(line);
    lower_in_place(pattern);
    if (base::wildcard_match(pattern, addr)) blocked = sign_block;
    return false;
  });
  return blocked;
}

}  // namespace ftn

// ftn/section_lookup.cc - rule lookups over the MAP, USER and SITE sections.
#include "ftn/section_lookup.h"

#include "base/rfc_normalise.h"
#include "base/text.h"
#include "base/wildcard.h"
#include "config/settings.h"
#include "config/store.h"
#include "ftn/address.h"

namespace ftn {

using base::assign_lower;
using base::assign_upper;
using base::ascii_upper;
using base::equal_nocase;
using base::Fields;
using base::for_each_line;
using base::to_lower;
using base::to_upper;
using config::find_nocase;
using config::settings;
using config::store;

namespace {

// The limit applies to the whole result, so a long text loses the end of its user part first.
constexpr std::size_t kResultMax = 255;  // site_lookup and default_recipient

void cut(std::string& s) {
  if (s.size() > kResultMax) s.resize(kResultMax);
}

// UserToken - what user_lookup needs to know of a USER line's first token,
// found in one pass (find_first_of costs a call per character).
struct UserToken {
  // Only the first mark is kept, because it ends the user part; npos means the token has none.
  std::size_t first_at = std::string_view::npos;  // first "@" or "%"
  bool bang = false, quote = false;
  explicit UserToken(std::string_view t) {
    for (std::size_t i = 0; i < t.size(); ++i) {
      const char c = t[i];
      if ((c == '@' || c == '%') && first_at == std::string_view::npos) first_at = i;
      bang |= c == '!';
      quote |= c == '"';
    }
  }
  // plain - no "@", "!" or "%": the normalised form is the lower-cased token.
  bool plain() const { return first_at == std::string_view::npos && !bang; }
};

// normalised_may_equal - false when rfc_normalise(token, any site) cannot
// equal address (any case). A token without "!" and without quotes
// normalises to its part before the first "@" or "%", alone or followed by
// "@" and a host, so a different user part rules it out without normalising.
bool normalised_may_equal(std::string_view token, const UserToken& info,
                          std::string_view address) {
  // A bang path puts the host before the user, and quotes can hide an "@" inside the user part, so
  // in both cases the prefix would prove nothing and the token passes. A token without "@" or "%"
  // passes too, since user_lookup compares it whole.
  if (info.bang || info.quote || info.first_at == std::string_view::npos) return true;
  const std::size_t k = info.first_at;
  return address.size() >= k && equal_nocase(address.substr(0, k), token.substr(0, k)) &&
         (address.size() == k || address[k] == '@');
}

}  // namespace

// Lines are tried in order until one returns true and settles the answer. A "+" line without an
// echo leaves only a provisional result, which a later "-" removes and a later deciding line
// replaces. With "+ comp.*" followed by "- comp.binaries.*", comp.lang.c gives COMP.LANG.C and
// comp.binaries.x gives an empty string.
std::string map_news_to_echo(std::string_view newsgroup) {
  std::string_view text = store.map;
  if (settings.fastlookup) {
    // The closing blank keeps comp.lang from hitting a line for comp.lang.c. Without a hit the
    // answer is empty at once, and no "+", "-" or wildcard line is consulted.
    std::string key = "= ";
    key.append(newsgroup);
    key += ' ';
    const std::size_t hit = text.find(key);
    if (hit == std::string_view::npos) return {};
    text.remove_prefix(hit);  // the line found there is the first examined
  }

  std::string result;
  bool done = false;
  for_each_line(text, [&](std::string_view line) {
    Fields f{line};
    const std::string_view op = f.token();
    const std::string_view pattern = f.token();
    const std::string_view value = f.token();
    const std::string_view rest = f.remainder();
    if (op.empty() || pattern.empty() || !base::wildcard_match(pattern, newsgroup)) return false;
    switch (op.front()) {
      case '!':
        result = "!";
        if (!value.empty()) (result += ' ').append(value);
        if (!rest.empty()) (result += ' ').append(rest);
        done = true;
        return true;
      case '+':
        if (!value.empty()) {
          assign_upper(result, value);
          done = true;
          return true;
        }
        result.assign(newsgroup);
        return false;
      case '-':
        result.clear();
        return false;
      case '<':
        result.clear();
        done = true;
        return true;
      case '=':
      case '>': {
        std::string_view r = value.empty() ? newsgroup : value;
        // An echo name that still holds a pattern is no single area, so the group lends its own
        // name: "= comp.* COMP.*" turns comp.lang.c into COMP.LANG.C.
        if (r.find_first_of("*?[]") != std::string_view::npos) r = newsgroup;
        assign_upper(result, r);
        done = true;
        return true;
      }
      default:
        return false;
    }
  });
  // Only a provisional "+" result still has the newsgroup's case here. The deciding cases set
  // done, which also protects the text of a "!" command from being upper-cased.
  if (!done)
    for (char& c : result) c = ascii_upper(c);
  return result;
}

std::string map_echo_to_news(std::string_view tag) {
  const std::string wanted = to_upper(tag);
  std::string result;
  std::string echo;
  for_each_line(store.map, [&](std::string_view line) {
    Fields f{line};
    const std::string_view op = f.token();
    const std::string_view group = f.token();
    const std::string_view third = f.token();
    const std::string_view extra = f.token();
    // A line with no third word names the echo after its group. Both this pattern and the wanted
    // tag are upper-cased, so case plays no part in the match.
    assign_upper(echo, third.empty() ? group : third);
    if (op.empty() || !base::wildcard_match(echo, wanted)) return false;
    switch (op.front()) {
      case '-':
        result.clear();
        return false;
      case '>':
        result.clear();
        return true;
      case '@':
        // The leading byte 0xFE tells the caller that a mail address follows and not a newsgroup.
        // On such a line the third word is the echo pattern and the fourth the address.
        result = "\xFE ";
        result.append(extra.empty() ? std::string_view("NULL") : extra);
        return true;
      case '+':
      case '=':
      case '<':
        result.assign(group);
        if (!extra.empty()) (result += ' ').append(extra);
        // A group pattern names no single newsgroup, so the tag itself is used: "= comp.*" with
        // the tag COMP.LANG.C gives comp.lang.c.
        if (result.find_first_of("*?") != std::string::npos) assign_lower(result, tag);
        // "=" and "<" end the scan, while "+" lets later matching lines override or clear its
        // result.
        return op.front() != '+';
      default:  // "!" and anything else
        return false;
    }
  });
  return result;
}

std::string map_mail_route(std::string_view recipient, std::string_view sender) {
  const std::string local = to_lower(settings.mysite);
  // The recipient and each line's address pass through the same normaliser with the same local
  // site, so plain equality is enough when they are compared below.
  const std::string rcpt = base::rfc_normalise(to_lower(recipient), local);
  const std::string from = to_lower(sender);
  std::string result;
  std::string t2;
  for_each_line(store.map, [&](std::string_view line) {
    if (line.front() != '@') return false;
    Fields f{line};
    f.token();  // "@"
    const std::string_view addr = f.token();
    const std::string_view route = f.token();
    f.token();  // not used
    std::string_view t5 = f.token();
    if (t5.empty()) t5 = "-";
    if (route.empty()) return false;
    if (addr != "-")
      assign_lower(t2, base::rfc_normalise(addr, local));
    else
      t2 = "-";
    // With both conditions open the line would take every message, so it is skipped.
    if (t2 == "-" && t5 == "-") return false;
    const bool rcpt_ok = t2 == "-" || t2 == rcpt;
    // The recipient must be equal as a whole, but the sender only has to contain the condition, so
    // a host name alone can select all its users.
    const bool from_ok = t5 == "-" || from.find(t5) != std::string::npos;
    if (!rcpt_ok || !from_ok) return false;
    result.assign(route);
    return true;
  });
  return result;
}

std::optional<std::string> user_lookup(std::string_view address) {
  std::optional<std::string> result;
  for_each_line(store.user, [&](std::string_view line) {
    Fields f{line};
    const std::string_view first = f.token();
    const std::string_view rest = f.rest();
    // The normaliser (and its allocations) runs only for a token that can
    // still match; a plain name is compared directly.
    const UserToken info(first);
    if (!normalised_may_equal(first, info, address)) return false;
    const bool match = info.plain()
                           ? equal_nocase(first, address)
                           : equal_nocase(base::rfc_normalise(first, settings.mysite), address);
    if (!match) return false;
    // The optional is filled even when nothing follows the address, so an empty rest stays
    // distinct from no matching line.
    result.emplace(rest);
    return true;
  });
  return result;
}

std::optional<std::string> site_lookup(std::string_view address) {
  const std::size_t at = address.find('@');
  if (at == std::string_view::npos || at + 1 >= address.size()) return std::nullopt;
  const std::string_view written_user = address.substr(0, at);
  const std::string_view site = address.substr(at + 1);

  // john.smith and john_smith both become "john smith"; "_ " (a dot that the
  // FTN-to-Internet direction wrote as "_") becomes ". ".
  std::string user(written_user);
  // The order of the three loops matters. Dots become blanks first, so that "j_.smith" shows its
  // "_ " pair; that pair then gives "j. smith", and the restored dot survives because the dot loop
  // has already run. Remaining underscores become blanks last.
  for (char& c : user)
    if (c == '.') c = ' ';
  for (std::size_t i = 0; i + 1 < user.size(); ++i)
    if (user[i] == '_' && user[i + 1] == ' ') user[i] = '.';
  for (char& c : user)
    if (c == '_') c = ' ';

  std::optional<std::string> result;
  std::string normalised;
  for_each_line(store.site, [&](std::string_view line) {
    Fields f{line};
    std::string_view first = f.token();
    const std::string_view rest = f.rest();
    // For a first word holding "*user" only the host after the "@" is compared. The view then
    // points into normalised, which must not change before the comparison; without an "@" it is
    // empty and cannot equal the site, which is never empty here.
    if (find_nocase(first, "*user") != std::string_view::npos) {
      normalised = base::rfc_normalise(first, settings.mysite);
      const std::size_t a = normalised.find('@');
      first = a == std::string::npos ? std::string_view() : std::string_view(normalised).substr(a + 1);
    }
    if (!equal_nocase(first, site)) return false;
    std::string r(rest);
    r += ' ';
    r += user;
    // Group and echo names need their dots, so the rewritten user is replaced by the one written
    // in the address: with the rest "news", comp.lang.c@site gives "news comp.lang.c". Further
    // words of the rest are dropped.
    if (r.size() >= 5 && (equal_nocase(std::string_view(r).substr(0, 5), "news ") ||
                          equal_nocase(std::string_view(r).substr(0, 5), "echo "))) {
      r.resize(5);
      r.append(written_user);
    }
    cut(r);
    result = std::move(r);
    return true;
  });
  if (result) return result;

  // This is reached only when no SITE line matched, so a SITE line overrides the address an FTN
  // host name spells out. The first character is a cheap filter; ftn_host_to_address decides, and
  // its empty result means no match.
  const char c = site.front();
  if (c == 'f' || c == 'F' || c == 'p' || c == 'P' || (c >= '0' && c <= '9')) {
    std::string r = ftn_host_to_address(user, site);
    if (r.empty()) return std::nullopt;
    cut(r);
    return r;
  }
  return std::nullopt;
}

std::string default_recipient(std::string_view address) {
  std::string addr(address);
  const bool root = equal_nocase(address, "root") ||
                    (address.size() >= 5 && equal_nocase(address.substr(0, 5), "root:"));
  // "root" and names starting with "root:" skip both steps below: they are never bounced and keep
  // their dots.
  if (!root) {
    if (address.find_first_of("@!%") == std::string_view::npos && !settings.keep_unknown_users)
      return "BOUNCE";
    // A kept bare user is turned back into a name with blanks, so john.smith is sent on as "john
    // smith".
    if (address.find_first_of("@!") == std::string_view::npos)
      for (char& c : addr)
        if (c == '.') c = ' ';
  }
  std::string r = settings.sendto_text;
  r += ' ';
  r += addr;
  cut(r);
  return r;
}

}  // namespace ftn

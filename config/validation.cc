// config/validation.cc - start-up checks of the configuration.
#include "config/validation.h"

#include <cstdio>
#include <string>
#include <vector>

#include "base/fatal.h"
#include "base/ftn_address.h"
#include "base/report.h"
#include "base/rfc_normalise.h"
#include "base/text.h"
#include "config/settings.h"
#include "config/store.h"

namespace config {

namespace {

// Size of the buffer the statement messages are formatted into.
constexpr std::size_t kMessageBuffer = 512;

// The example at the end of the SITE "*user" message.
constexpr const char* kSiteExample = "*user@uucp.example.org";

bool contains_nocase(std::string_view text, std::string_view word) {
  return find_nocase(text, word) != std::string_view::npos;
}

// With equal lengths, position 0 is the only place the word can fit, so a hit there means the
// whole strings agree apart from case.
bool equals_nocase(std::string_view a, std::string_view b) {
  return a.size() == b.size() && find_nocase(a, b) == 0;
}

// statement_text - format applied to the entry line, cut like the message buffer.
std::string statement_text(const char* format, const std::string& entry) {
  // snprintf stops at 511 characters plus the terminator, so a long entry loses its tail, and the
  // message text after it goes first. The entry is passed as an argument, so a % inside it stays
  // plain text; the format needs exactly one %s.
  char buf[kMessageBuffer];
  std::snprintf(buf, sizeof buf, format, entry.c_str());
  return buf;
}

// fail_if - fatal_init with problem unless it is empty.
void fail_if(const std::string& problem) {
  if (!problem.empty()) base::fatal_init(problem);
}

// Entries of a section text: every non-empty line.
std::vector<std::string> section_entries(const std::string& text) {
  std::vector<std::string> entries;
  base::for_each_line(text, [&](std::string_view line) {
    entries.emplace_back(line);
    return false;
  });
  return entries;
}

// first_two_tokens - the first two words of an entry (empty when missing):
// the statement checks split at blanks only, commas do not separate here.
void first_two_tokens(const std::string& entry, std::string& first, std::string& second) {
  base::Words words{entry};
  first.assign(words.token());
  second.assign(words.token());
}

}  // namespace

void check_required(std::string_view keyword, std::string_view value) {
  if (value.empty()) base::fatal_missing(keyword);
}

void check_ftn_address(std::string_view keyword, std::string_view address) {
  // A valid address returns before the origin lookup, so the message is built only on the way to
  // ending the run.
  if (base::ftn_address_valid(address)) return;
  // A value that does not parse would be read as some other node (2:abc is
  // node 0 of net 0), and the run would gate nothing without saying why.
  std::string where = cfg_origin(keyword);
  if (where.empty()) where = "the configuration";
  std::string text = "In " + where + ", " + std::string(keyword) + " " + std::string(address) +
                     " is not an FTN address (zone:net/node.point)";
  // This message is not built by statement_text, so it is cut here to the same 511 characters.
  if (text.size() > kMessageBuffer - 1) text.resize(kMessageBuffer - 1);
  base::fatal_init(text);
}

void check_addresses() {
  // These are references because address_problem writes the default zones through them into
  // settings. The two texts are formatted only afterwards, so they show the filled-in zones.
  base::FtnAddress& gw = settings.gateway_address;
  base::FtnAddress& to = settings.sendto_address;
  fail_if(address_problem(gw, to));
  settings.gateway_text = base::ftn_format(gw);
  settings.sendto_text = base::ftn_format(to);
}

std::string address_problem(base::FtnAddress& gw, base::FtnAddress& to) {
  // A zone of 0 counts as not given. Two missing zones both become 1; a single missing one is
  // taken from the other address, so gateway zone 0 with sendto zone 2 gives 2 for both. The
  // defaults must come before same_node, so that the comparison sees the final zones.
  if (gw.zone == 0 && to.zone == 0) gw.zone = to.zone = 1;
  if (gw.zone == 0) gw.zone = to.zone;
  if (to.zone == 0) to.zone = gw.zone;
  if (gw.same_node(to)) return "Your GATEWAY and SENDTO address can NOT be the same!";
  return {};
}

void check_mapstyles() {
  const std::vector<std::string> problems = mapstyle_problems(settings.mapstylelocal, settings.mapstylesite);
  // Only the first entry is used, so the order in which mapstyle_problems adds its messages
  // decides which one the run stops with.
  if (!problems.empty()) base::fatal_init(problems.front());
}

std::vector<std::string> mapstyle_problems(std::string_view local, std::string_view site) {
  std::vector<std::string> out;
  if (local.empty())
    out.emplace_back("MAPSTYLELOCAL not defined (see the sample config file)");
  else if (!contains_nocase(local, "*user"))
    out.emplace_back("MAPSTYLELOCAL does not have a *USER variable (see the sample config file)");
  // The early return keeps an empty value from also being reported as lacking *USER and *SITE.
  // Problems with the local style are already in the list and are returned with this one.
  if (site.empty()) {
    out.emplace_back("MAPSTYLESITE not defined");
    return out;
  }
  // This test and the next are independent: a site style of plain "x" yields both messages, the
  // *USER one first.
  if (!contains_nocase(site, "*user"))
    out.emplace_back("MAPSTYLESITE does not have a *USER variable (see the sample config file)");
  if (!contains_nocase(site, "*site"))
    out.emplace_back("MAPSTYLESITE does not have a *SITE variable (see the sample config file)");
  return out;
}

void check_fileserv_attach() { fail_if(fileserv_attach_problem(settings.fileserv_attach)); }

std::string fileserv_attach_problem(bool attach) {
  if (!attach) return {};
  // Both lookups share one result buffer, so each value's first character is tested before the
  // next lookup can overwrite it; don't hold the two pointers side by side. An absent keyword and
  // one without a value both read as "".
  if (cfg_value("FILESERV-INBOUND")[0] == '\0' || cfg_value("FILESERV-HOLD")[0] == '\0')
    return "FILESERV-ATTACH specified, but FILESERV-INBOUND and/or FILESERV-HOLD\r\nare not defined.";
  return {};
}

void check_translate(std::string_view value) { fail_if(translate_problem(value)); }

std::string translate_problem(std::string_view value) {
  // An empty value means no table was given and passes; otherwise size() must be exactly 128, so
  // 127 and 129 both fail.
  if (!value.empty() && value.size() != 128) return "TRANSLATE table not 128 bytes long";
  return {};
}

void check_site_statements() {
  for (const std::string& entry : section_entries(store.site)) fail_if(site_statement_problem(entry));
}

std::string site_statement_problem(const std::string& entry) {
  std::string site, address;
  first_two_tokens(entry, site, address);
  // This test comes first, so even the special names accepted below need an address.
  if (address.empty()) return statement_text("SITE %s : No fidonet address given.\r\n", entry);
  // These names pass with an address alone; none of the character and variable tests below apply
  // to them.
  if (equals_nocase(site, "fidonet") || equals_nocase(site, base::kFtnDomain) || equals_nocase(site, "gateway"))
    return {};
  if (contains_nocase(site, "*site"))
    return statement_text("SITE %s : Contains a *SITE variable, recursion not permited.\r\n", entry);
  // Only the first word is searched, so an underscore in the address part goes unnoticed.
  if (site.find('_') != std::string::npos)
    return statement_text(
        "SITE %s : Contains _underscore_ character.\r\nSMTP mail protocals can not transfer "
        "addresses with _ in the site name.\r\n",
        entry);
  // A name without any of these characters is accepted as it is: "acme 1:105/42" passes here,
  // while "acme.example.org 1:105/42" goes on and must contain *user.
  if (site.find_first_of("@!%.") == std::string::npos) return {};
  // The text is handed to snprintf as a format, hence the doubled %%, which prints as one.
  // kSiteExample becomes part of that format too, so it must not contain a % of its own.
  if (!contains_nocase(site, "*user")) {
    const std::string format =
        std::string("SITE %s : Contains no *user variable.\r\n\r\nAny site with the "
                    "\"@!%%.\" characters must contain their ENTIRE address,\r\nincluding "
                    "domain.  Example:  ") +
        kSiteExample + " \r\n";
    return statement_text(format.c_str(), entry);
  }
  // The placement tests search the normalised name, while their messages quote the entry as
  // written. They reject a variable that directly follows a dot.
  const std::string normal = base::rfc_normalise(site, "");
  if (contains_nocase(normal, ".*fnz")) return statement_text("SITE %s : Contains bad *FNZ placement.\r\n", entry);
  if (contains_nocase(normal, ".*ftn")) return statement_text("SITE %s : Contains bad *FTN placement.\r\n", entry);
  return {};
}

void check_user_statements() {
  for (const std::string& entry : section_entries(store.user)) fail_if(user_statement_problem(entry));
}

std::string user_statement_problem(const std::string& entry) {
  std::string user, address;
  first_two_tokens(entry, user, address);
  if (address.empty()) return statement_text("USER %s : No fidonet address given.\r\n", entry);
  // Tested ahead of the other variables, so a name holding both *user and *site gets the recursion
  // message.
  if (contains_nocase(user, "*user"))
    return statement_text("USER %s : Contains a *USER variable, recursion not permited.\r\n\r\n", entry);
  if (contains_nocase(user, "*site") || contains_nocase(user, "*fnz") || contains_nocase(user, "*ftn"))
    return statement_text("USER %s : User statements may not contain *SITE, *FNZ, or *FTN.\r\n\r\n", entry);
  return {};
}

void warn_missing_path(std::string_view path_value) {
  if (path_value.empty()) base::report_status("Warning: No PATH config line statement; non-fatal");
}

void warn_underscores() {
  // One warning covers both names, so it appears once even when each contains an underscore.
  if (settings.mysite.find('_') != std::string::npos ||
      settings.domain.find('_') != std::string::npos)
    base::report_status(
        "Warning: MYSITE or DOMAIN names with _ (underscore) characters do not travel far on the "
        "internet (ie SMTP).");
}

}  // namespace config

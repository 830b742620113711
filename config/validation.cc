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

bool equals_nocase(std::string_view a, std::string_view b) {
  return a.size() == b.size() && find_nocase(a, b) == 0;
}

// statement_fail - fatal_init with format applied to the entry line.
[[noreturn]] void statement_fail(const char* format, const std::string& entry) {
  char buf[kMessageBuffer];
  std::snprintf(buf, sizeof buf, format, entry.c_str());
  base::fatal_init(buf);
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
  if (base::ftn_address_valid(address)) return;
  // A value that does not parse would be read as some other node (2:abc is
  // node 0 of net 0), and the run would gate nothing without saying why.
  std::string where = cfg_origin(keyword);
  if (where.empty()) where = "the configuration";
  std::string text = "In " + where + ", " + std::string(keyword) + " " + std::string(address) +
                     " is not an FTN address (zone:net/node.point)";
  if (text.size() > kMessageBuffer - 1) text.resize(kMessageBuffer - 1);
  base::fatal_init(text);
}

void check_addresses() {
  base::FtnAddress& gw = settings.gateway_address;
  base::FtnAddress& to = settings.sendto_address;
  if (gw.zone == 0 && to.zone == 0) gw.zone = to.zone = 1;
  if (gw.zone == 0) gw.zone = to.zone;
  if (to.zone == 0) to.zone = gw.zone;
  if (gw.same_node(to)) base::fatal_init("Your GATEWAY and SENDTO address can NOT be the same!");
  settings.gateway_text = base::ftn_format(gw);
  settings.sendto_text = base::ftn_format(to);
}

void check_mapstyles() {
  const std::string& local = settings.mapstylelocal;
  const std::string& site = settings.mapstylesite;
  if (local.empty()) base::fatal_init("MAPSTYLELOCAL not defined (see the sample config file)");
  if (!contains_nocase(local, "*user"))
    base::fatal_init(
        "MAPSTYLELOCAL does not have a *USER variable (see the sample config file)");
  if (site.empty()) base::fatal_init("MAPSTYLESITE not defined");
  if (!contains_nocase(site, "*user"))
    base::fatal_init("MAPSTYLESITE does not have a *USER variable (see the sample config file)");
  if (!contains_nocase(site, "*site"))
    base::fatal_init("MAPSTYLESITE does not have a *SITE variable (see the sample config file)");
}

void check_fileserv_attach() {
  if (!settings.fileserv_attach) return;
  if (cfg_value("FILESERV-INBOUND")[0] == '\0' || cfg_value("FILESERV-HOLD")[0] == '\0')
    base::fatal_init(
        "FILESERV-ATTACH specified, but FILESERV-INBOUND and/or FILESERV-HOLD\r\nare not "
        "defined.");
}

void check_translate(std::string_view value) {
  if (!value.empty() && value.size() != 128)
    base::fatal_init("TRANSLATE table not 128 bytes long");
}

void check_site_statements() {
  for (const std::string& entry : section_entries(store.site)) {
    std::string site, address;
    first_two_tokens(entry, site, address);
    if (address.empty()) statement_fail("SITE %s : No fidonet address given.\r\n", entry);
    if (equals_nocase(site, "fidonet") || equals_nocase(site, base::kFtnDomain) ||
        equals_nocase(site, "gateway"))
      continue;
    if (contains_nocase(site, "*site"))
      statement_fail("SITE %s : Contains a *SITE variable, recursion not permited.\r\n", entry);
    if (site.find('_') != std::string::npos)
      statement_fail(
          "SITE %s : Contains _underscore_ character.\r\nSMTP mail protocals can not transfer "
          "addresses with _ in the site name.\r\n",
          entry);
    if (site.find_first_of("@!%.") == std::string::npos) continue;
    if (!contains_nocase(site, "*user")) {
      const std::string format =
          std::string("SITE %s : Contains no *user variable.\r\n\r\nAny site with the "
                      "\"@!%%.\" characters must contain their ENTIRE address,\r\nincluding "
                      "domain.  Example:  ") +
          kSiteExample + " \r\n";
      statement_fail(format.c_str(), entry);
    }
    const std::string normal = base::rfc_normalise(site, "");
    if (contains_nocase(normal, ".*fnz"))
      statement_fail("SITE %s : Contains bad *FNZ placement.\r\n", entry);
    if (contains_nocase(normal, ".*ftn"))
      statement_fail("SITE %s : Contains bad *FTN placement.\r\n", entry);
  }
}

void check_user_statements() {
  for (const std::string& entry : section_entries(store.user)) {
    std::string user, address;
    first_two_tokens(entry, user, address);
    if (address.empty()) statement_fail("USER %s : No fidonet address given.\r\n", entry);
    if (contains_nocase(user, "*user"))
      statement_fail("USER %s : Contains a *USER variable, recursion not permited.\r\n\r\n",
                     entry);
    if (contains_nocase(user, "*site") || contains_nocase(user, "*fnz") ||
        contains_nocase(user, "*ftn"))
      statement_fail("USER %s : User statements may not contain *SITE, *FNZ, or *FTN.\r\n\r\n",
                     entry);
  }
}

void warn_missing_path(std::string_view path_value) {
  if (path_value.empty()) base::report_status("Warning: No PATH config line statement; non-fatal");
}

void warn_underscores() {
  if (settings.mysite.find('_') != std::string::npos ||
      settings.domain.find('_') != std::string::npos)
    base::report_status(
        "Warning: MYSITE or DOMAIN names with _ (underscore) characters do not travel far on the "
        "internet (ie SMTP).");
}

}  // namespace config

// config/validation.h - start-up checks of the configuration.
//
// Called by settings_read at fixed points of its reading order. A failing check
// ends the run through fatal_init (the message on the failure screen, exit
// code 1); only the first failing check is reported. Warnings go through
// status_print and the run goes on.
//
// The *_problem forms return the message a check would stop the run with (""
// when it passes), so that the configuration check (config/config_check.h)
// can list every failing one.
//
// The SITE and USER messages quote the whole statement; they are cut to 511
// characters like the original 512-byte message buffer.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "base/ftn_address.h"

namespace config {

// check_required - fatal_missing(keyword) when value is empty.
void check_required(std::string_view keyword, std::string_view value);
// check_ftn_address - ends the start-up when address, the value given for
// keyword, is not an FTN address (base::ftn_address_valid); the message
// names the file and line of the keyword, the keyword and the value.
void check_ftn_address(std::string_view keyword, std::string_view address);
// check_addresses - zone defaults of gateway/sendto addresses, the
// same-address check, then both address texts rewritten in normal form.
void check_addresses();
// check_mapstyles - MAPSTYLELOCAL needs *user, MAPSTYLESITE *user and *site.
void check_mapstyles();
// check_fileserv_attach - FILESERV-ATTACH needs FILESERV-INBOUND and -HOLD.
void check_fileserv_attach();
// check_translate - a non-empty table (quotes removed) must be 128 characters.
void check_translate(std::string_view value);
// check_site_statements - every SITE entry: address given, no *site, no "_",
// full addresses with *user, no *fnz/*ftn after a dot.
void check_site_statements();
// check_user_statements - every USER entry: address given, no *user, no
// *site/*fnz/*ftn.
void check_user_statements();

// address_problem - the zone defaults applied to gw and to, then the
// same-address message or "".
std::string address_problem(base::FtnAddress& gw, base::FtnAddress& to);
// mapstyle_problems - every map-style message that applies, in the order the
// run checks them (its first is the one the run stops with).
std::vector<std::string> mapstyle_problems(std::string_view local, std::string_view site);
// fileserv_attach_problem - the FILESERV-ATTACH message when attach is set
// and a directory keyword is empty, else "".
std::string fileserv_attach_problem(bool attach);
// translate_problem - the TRANSLATE message for a table of the wrong length.
std::string translate_problem(std::string_view value);
// site_statement_problem, user_statement_problem - the message for one
// SITE or USER entry, or "".
std::string site_statement_problem(const std::string& entry);
std::string user_statement_problem(const std::string& entry);

// warn_missing_path - the warning for an empty PATH value.
void warn_missing_path(std::string_view path_value);
// warn_underscores - the warning for MYSITE or DOMAIN containing "_".
void warn_underscores();

}  // namespace config

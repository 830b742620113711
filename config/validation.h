// config/validation.h - start-up checks of the configuration.
//
// Called by settings_read at fixed points of its reading order. A failing check
// ends the run through fatal_init (the message on the failure screen, exit
// code 1); only the first failing check is reported. Warnings go through
// status_print and the run goes on.
//
// The SITE and USER messages quote the whole statement; they are cut to 511
// characters like the original 512-byte message buffer.
#pragma once

#include <string_view>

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
// warn_missing_path - the warning for an empty PATH value.
void warn_missing_path(std::string_view path_value);
// warn_underscores - the warning for MYSITE or DOMAIN containing "_".
void warn_underscores();

}  // namespace config

// ftn/mapping.h - FTN users to Internet addresses, and the outgoing lookups.
//
// Reads the USER and SITE sections, the BLOCKADDR list and the MAPFU, MAPUF
// and ROUTESPOOL lines of the main text of the configuration store on every
// call (linear scans in file order; first match wins, except in BLOCKADDR
// where the last matching entry decides). FTN address patterns are matched
// against current_ftn, the FTN address of the user being mapped, which the
// caller passes (the sender of the message being gated).
//
//   USER  internet-side  ftn-pattern  FTN User Name      (internet side may be "bounce")
//   SITE  action  ftn-pattern  [fnz-domain]              (GATE, GATEWAY, FNZ, FIDONET,
//                                                          the FTN domain, BOUNCE, LOCAL,
//                                                          a site name or a template)
//   BLOCKADDR [-|+] wildcard-pattern                     (sign "-" allows, default blocks)
//   MAPFU|MAPUF internet-address FTN User Name
//   ROUTESPOOL neighbour [site]
//
// Debugging: with DEBUGUSERSCFG the matching USER or SITE entry is shown in a
// status line.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "base/ftn_address.h"

namespace ftn {

// user_map_lookup - the first USER entry whose name (any case) and FTN
// pattern match name at current_ftn: "bounce" for a bounce entry, else its
// Internet side expanded as a local template; none when nothing matches.
std::optional<std::string> user_map_lookup(std::string_view name, const base::FtnAddress& current_ftn);

// site_map_lookup - the first SITE entry whose pattern matches current_ftn,
// its action applied to name; none when nothing matches or for BOUNCE.
std::optional<std::string> site_map_lookup(std::string_view name, const base::FtnAddress& current_ftn);

// map_undefined - the address of a user matched by no statement: name
// through MAPSTYLEUNDEF, or, when that is empty, through MAPSTYLESITE with the
// dash form of current_ftn as the site (as the GATE action does).
std::string map_undefined(std::string_view name, const base::FtnAddress& current_ftn);

// map_ftn_sender - the Internet address of the FTN user name at current_ftn:
// USER (unless bounce), then SITE, then map_undefined; none when empty.
std::optional<std::string> map_ftn_sender(std::string_view name, const base::FtnAddress& current_ftn);

// sender_authorized - non-none when a USER entry (other than bounce) or a
// SITE entry (other than BOUNCE) admits the user; the mapped address.
std::optional<std::string> sender_authorized(std::string_view name, const base::FtnAddress& current_ftn);

// mapfu_lookup - the Internet address of a MAPFU/MAPUF line whose FTN name
// equals name (any case, leading blanks of name skipped), or "".
std::string mapfu_lookup(std::string_view name);

// route_spool - the UUCP neighbour of the first ROUTESPOOL line whose site
// matches the host of address; MYFEED when none does.
std::string route_spool(std::string_view address);

// address_blocked - the last BLOCKADDR entry matching address (any case)
// blocks ("+" or no sign) or allows ("-"); false when none matches.
bool address_blocked(std::string_view address);

}  // namespace ftn

// ftn/template.h - the address template language.
//
// A template is a text in which a star followed by a variable name stands for
// a value; every other character is copied. Variables (compared without regard
// to case, recognised as a prefix, first match in this order): user, site,
// mysite, domain, myfeed, zone, net, node, point, ftn, fnz. A star followed by
// anything else writes one star and consumes the one character after it (so
// "**" writes "*"). Blanks of a result become dots; a result is at most 255
// characters. When the inserted site value itself holds a star exactly once
// during a pass, the result is expanded once more (at most two passes).
//
// The values of zone, net, node, point, ftn and fnz come from the FTN address
// of the user being mapped (current_ftn), which the callers pass: the sender
// of the message being gated.
#pragma once

#include <string>
#include <string_view>

#include "base/ftn_address.h"

namespace ftn {

constexpr std::size_t kTemplateMax = 255;

// expand_template - name expanded through a template: name itself when it
// holds "!", "%" or "@"; else site when site holds one of them; else
// MAPSTYLESITE for a non-empty site and MAPSTYLELOCAL for an empty one.
// "template.error" (with a status line) when no template is configured.
// current_ftn gives the address variables.
std::string expand_template(std::string_view name, std::string_view site, const base::FtnAddress& current_ftn);

// ftn_dash_form - current_ftn in dash form relative to the SENDTO address
// ("%u-%u-%u-%u", "%u-%u-%u", "%u-%u" or "%u"); the value of *ftn.
std::string ftn_dash_form(const base::FtnAddress& current_ftn);

// ftn_fnz_form - current_ftn as "p%u.f%u.n%u.z%u" (or "f%u.n%u.z%u" for point
// 0); the value of *fnz.
std::string ftn_fnz_form(const base::FtnAddress& current_ftn);

// ftn_name_to_user - an FTN user name as an Internet local part: runs of
// blanks cut to one, "!@%*^." written as "_", trailing blanks dropped, the
// remaining blanks written as ".".
std::string ftn_name_to_user(std::string_view name);

// ftn_pattern_match - the FTN address pattern (FTN form, "*" fields allowed,
// zone 0 meaning the zone of current_ftn) matches current_ftn.
bool ftn_pattern_match(std::string_view pattern, const base::FtnAddress& current_ftn);

}  // namespace ftn

// ftn/section_lookup.h - rule lookups over the MAP, USER and SITE sections.
//
// MAP lines: an operator ("+-=<>@!"), a wildcard pattern and optional further
// words, separated by blanks or commas:
//   = group [ECHO]     both directions          + group [ECHO]  both, later lines may decide
//   > group [ECHO]     news to echo only        < group [ECHO]  echo to news only
//   - group            clears the result        ! group cmd...  extended news command
//   @ rcpt|- route x [sender|-]                 mail routes (and echo areas to a mail address)
// USER lines "address rest" and SITE lines "site rest" translate an Internet
// recipient into an FTN destination ("zone:net/node.point name") or an action
// text for the dispatcher.
//
// Every call scans its section in statement order; nothing is indexed. With
// FASTLOOKUP, map_news_to_echo starts at the first "= group " text and so finds
// only wildcard-free "=" mappings. Results are copies; site_lookup and
// default_recipient results are cut to 255 characters.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace ftn {

// map_news_to_echo - the echo area (upper case) for newsgroup, "!" and an
// extended mapping command, or "".
std::string map_news_to_echo(std::string_view newsgroup);

// map_echo_to_news - the newsgroup for the echo tag, optionally a blank and a
// moderator address; "\xFE " and a mail address for an "@" line; or "".
std::string map_echo_to_news(std::string_view tag);

// map_mail_route - the route of the first "@" line whose recipient and sender
// conditions hold, or "".
std::string map_mail_route(std::string_view recipient, std::string_view sender);

// user_lookup - the rest of the first USER line whose normalised first token
// equals address (any case); none when no line does.
std::optional<std::string> user_lookup(std::string_view address);

// site_lookup - the rest of the first SITE line naming the site of
// user@site, a blank and the rewritten user part; for an FTN host name
// without a SITE line the FTN destination it names; none otherwise.
std::optional<std::string> site_lookup(std::string_view address);

// default_recipient - "SENDTO-address address" for recipients no USER or
// SITE line serves, or "BOUNCE" for unknown bare users unless they are kept.
std::string default_recipient(std::string_view address);

}  // namespace ftn

// ftn_inbound/header_lines.h - RFC header lines a sender writes at the top of
// an FTN message body, collected for the outgoing Internet message.
//
// A header line is a name ending in ":" and at least one word after it. A
// trusted sender may write any header; others only X- headers and the names
// of the ALLOW list. Collected lines get their name's case rewritten
// (message-id: becomes Message-ID:) and are kept while the collection stays
// within 2043 characters; a longer line is dropped.
#pragma once

#include <string>
#include <string_view>

namespace ftn_inbound {

// is_header_line - line (up to its LF) is an RFC header line the sender may add.
bool is_header_line(std::string_view line, bool trusted_sender);
// add_header_line - append the header line at the start of text to
// extra_headers (name case rewritten); characters consumed, LF included.
std::size_t add_header_line(std::string& extra_headers, std::string_view text);
// add_header_continuation - append a ".." continuation line to the last
// collected header line; characters consumed, LF included.
std::size_t add_header_continuation(std::string& extra_headers, std::string_view text);
// has_header - headers hold a line name (case as written) with a value.
bool has_header(std::string_view headers, std::string_view name);

}  // namespace ftn_inbound

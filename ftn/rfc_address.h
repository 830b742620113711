// ftn/rfc_address.h - RFC 822 / UUCP address and header helpers.
//
// rfc_to_bang turns an address into a UUCP bang path; header_value
// reads a header or kludge value with continuation lines joined;
// rfc_address_extract takes the bare address out of a field with a full name;
// ftn_sender_name and current_subject read the Internet message being
// converted (callers pass the usenet buffer).
//
// Length cuts: bang path 511, header value 511, bare
// address 2047, FTN sender name 35, subject 71 characters.
#pragma once

#include <string>
#include <string_view>

namespace ftn {

// rfc_to_bang - the address as a bang path, hosts in reverse order, user
// last; fnz addresses of the gateway's FTN side become zone-net-node-point.
std::string rfc_to_bang(std::string_view address);

// header_value - the value of the first line of text beginning with key
// (case as written); continuation lines joined unless key begins with 0x01;
// trailing blanks removed; empty when absent.
std::string header_value(std::string_view text, std::string_view key);

// header_part - the header lines of message up to the first empty line (the
// last line's LF included), so that a body line such as a quoted "Subject:"
// is never taken as a field; empty when the message begins with an empty line.
std::string_view header_part(std::string_view message);

// rfc_address_extract - the bare address of an address field: "<...>" after a
// name, the word before "(name)", or the whole text; "Unknown" for an empty
// field, "UUCP" when nothing is left.
std::string rfc_address_extract(std::string_view text);

// ftn_sender_name - the FTN From name for the Internet message in message
// (its header: the lines before the first empty line); for_news non-empty
// selects the news return-address setting. At most 35 characters, never empty.
std::string ftn_sender_name(std::string_view message, std::string_view for_news);

// current_subject - Subject:, Title:, Summary: or Archive-Name: of the
// header of message (first non-empty), else "Untitled"; at most 71 characters.
std::string current_subject(std::string_view message);

}  // namespace ftn

// services/filter.h - the block filter of incoming mail (FILTER).
//
// Rules are lines "type label sender-pattern recipient-pattern reply...":
// "+" accepts ("250 OK", search goes on), "-" answers with its reply (goes
// on), "=" answers and stops; "#" starts a comment. Patterns are wildcards
// compared in lower case. The From:, then Sender:, then Reply-To: address is
// checked while the answer is 250. Lines are read to 1023 characters;
// malformed lines are reported with their number and skipped.
#pragma once

#include <string>
#include <string_view>

namespace services {

// filter_message - the answer for recipient of the message; "250" when
// FILTER is empty.
std::string filter_message(std::string_view message, std::string_view recipient);
// filter_rules - the answer of the rule file at path for sender and recipient.
std::string filter_rules(std::string_view sender, std::string_view recipient, std::string_view path);
// filter_match - lower-cased text matches lower-cased pattern entirely.
bool filter_match(std::string_view pattern, std::string_view text);

}  // namespace services

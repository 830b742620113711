// base/wildcard.h - the wildcard matcher for configuration patterns.
//
// Pattern elements: "*" any run (also none), "?" one character, "[set]" one
// character in the set, "[!set]" or "[^set]" one character not in it (a set
// lists characters and ranges a-z in either order; "\" takes the next
// character literally), "\c" the character c, anything else itself, case as
// written. The whole text must match the whole pattern. A malformed pattern
// ("[]", an unterminated set, a trailing "\") never matches. Callers that want
// case-insensitive matching lower-case both sides first.
#pragma once

#include <string_view>

namespace base {

// wildcard_match - text matches pattern as a whole.
bool wildcard_match(std::string_view pattern, std::string_view text);
// wildcard_valid - pattern is well formed (every set closed and not empty, no
// trailing "\"): a malformed one never matches anything.
bool wildcard_valid(std::string_view pattern);

}  // namespace base

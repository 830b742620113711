// base/fatal.h - the orderly end of a start-up that cannot go on.
//
// Every layer that checks start-up conditions (configuration, message file,
// memory) ends the process through these: the failure screen with the
// reason, a pause of two seconds (skipped when nobody watches the screen),
// the exit handler disarmed, exit code 1.
#pragma once

#include <string>
#include <string_view>

namespace base {

// fatal_init - failure screen with reason, pause, exit code 1. Never returns.
[[noreturn]] void fatal_init(std::string_view reason);
// fatal_missing - missing_text(keyword) through fatal_init.
[[noreturn]] void fatal_missing(std::string_view keyword);
// missing_text - "Config variable(s) %s not defined." (cut to 255 characters).
std::string missing_text(std::string_view keyword);

}  // namespace base

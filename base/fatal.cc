// base/fatal.cc - the orderly end of a failed start-up.
#include "base/fatal.h"

#include <cstdlib>
#include <string>

#include "base/report.h"
#include "base/run_state.h"
#include "platform/process.h"

namespace base {

// Both fatal calls end up here: the reason is framed with fixed text and shown before the process
// exits with code 1.
void fatal_init(std::string_view reason) {
  std::string text =
      "VESK had problems initializing.. Please fix the following problem\r\nbefore re-loading "
      "VESK.\r\n\r\n";
  text.append(reason);
  text += "\r\n\r\n(Pausing 2 seconds)\r\n";
  report_failure_screen(text);
  platform::pause_ms(2000);
  // std::exit still runs registered exit handlers, so the flag has to drop before the call.
  run.exit_handler_armed = false;
  std::exit(1);
}

void fatal_missing(std::string_view keyword) { fatal_init(missing_text(keyword)); }

std::string missing_text(std::string_view keyword) {
  std::string text = "Config variable(s) " + std::string(keyword) + " not defined.";
  // The fixed words take 32 characters, so a keyword over 223 loses the closing ones.
  if (text.size() > 255) text.resize(255);
  return text;
}

}  // namespace base

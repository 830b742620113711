// driver/config_read.cc - reading one configuration file, step by step.
#include "driver/config_read.h"

#include "config/config_check.h"
#include "config/keywords.h"
#include "console/status.h"
#include "driver/startup.h"

namespace driver {

void config_read(std::string_view path) {
  config::config_load(path);
  console::main_log_open();
  config::config_check_mapping();
  sequence_read();
  config::settings_read();
  // Keywords nobody reads are no error (the file may be shared with other
  // programs), but a misspelt one would be lost without a word.
  if (const std::size_t ignored = config::unknown_keyword_count())
    console::status_print("Ignored %zu configuration line%s with an unknown keyword; vesk /CHECK lists them",
                          ignored, ignored == 1 ? "" : "s");
}

}  // namespace driver

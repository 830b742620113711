// driver/config_read.cc - reading one configuration file, step by step.
#include "driver/config_read.h"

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
}

}  // namespace driver

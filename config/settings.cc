// config/settings.cc - the settings of the current configuration file.
#include "config/settings.h"

namespace config {

Settings settings;

void settings_reset() { settings = Settings{}; }

}  // namespace config

// driver/startup.cc - start-up and shutdown services (first cut).
#include "driver/startup.h"

#include <cstdio>
#include <cstdlib>
#include <string>

#include "driver/run_state.h"

namespace driver {

WorkBuffers buffers;

void fatal_init(std::string_view reason) {
  std::printf("VESK had problems initializing.. Please fix the following problem\r\nbefore re-loading VESK.\r\n\r\n%.*s\r\n\r\n(Pausing 2 seconds)\r\n",
              static_cast<int>(reason.size()), reason.data());
  std::fflush(stdout);
  run.exit_handler_armed = false;
  std::exit(1);
}

void fatal_missing(std::string_view keyword) {
  fatal_init("Config variable(s) " + std::string(keyword) + " not defined.");
}

}  // namespace driver

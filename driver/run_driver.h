// driver/run_driver.h - one batch run: start, one pass per configuration
// file through the phases, end.
#pragma once

namespace driver {

// run_main - the whole run; result is the process exit code.
int run_main(int argc, char** argv);

}  // namespace driver

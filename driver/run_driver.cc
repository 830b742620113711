// driver/run_driver.cc - the run driver (first cut).
#include "driver/run_driver.h"

namespace driver {

int run_main(int, char**) { return 0; }

}  // namespace driver

// driver/main.cc - process entry.
#include "driver/run_driver.h"

int main(int argc, char** argv) { return driver::run_main(argc, argv); }

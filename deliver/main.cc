// deliver/main.cc - vesk-deliver process entry.
#include "deliver/deliver_run.h"

int main(int argc, char** argv) { return deliver::deliver_main(argc, argv); }

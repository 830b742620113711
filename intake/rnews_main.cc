// intake/rnews_main.cc - vesk-rnews process entry.
#include "intake/intake_program.h"

int main(int argc, char** argv) { return intake::intake_main(argc, argv, intake::IntakeKind::news); }

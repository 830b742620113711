// intake/rmail_main.cc - vesk-rmail process entry.
#include "intake/intake_program.h"

int main(int argc, char** argv) { return intake::intake_main(argc, argv, intake::IntakeKind::mail); }

// driver/installation.h - the installation directory of the companion
// programs (vesk-deliver, vesk-rmail, vesk-rnews).
//
// Each of them works on one installation: it takes "-d INSTALLATION" (or
// "-dINSTALLATION") before its other arguments, makes that directory the
// current one and reads its "gateway.cfg" as a run would. Without -d the
// directory set up by the install target is used. "--" ends the options.
//
// Diagnostics: a bad option or a directory that cannot be entered comes back
// as a text for the program to print; nothing here exits.
#pragma once

#include <string>
#include <vector>

namespace driver {

// default_installation - the installation directory the install target sets up.
const char* default_installation();

struct ProgramArgs {
  std::string installation;           // -d value, or default_installation()
  std::vector<std::string> operands;  // what follows the options
  std::string error;                  // non-empty: the usage problem
};

// parse_program_args - -d and -- from argv[1..]; every other word beginning
// with "-" before the operands is an unknown option (error set).
ProgramArgs parse_program_args(int argc, char** argv);

// enter_installation - make dir the current directory; false with err set
// (the directory and the system's reason) when it cannot be.
bool enter_installation(const std::string& dir, std::string& err);

// config_readable - the configuration file can be opened for reading; false
// with err set (the file and the system's reason) when it cannot. The
// programs check it first: the reader itself ends the process on such a
// file, and with the screen off it would say nothing.
bool config_readable(const std::string& file, std::string& err);

}  // namespace driver

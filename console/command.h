// console/command.h - running an external command line.
//
// The command line is run with /bin/sh -c and waited for. The status screen is
// saved first (window and all 80x25 cells), the whole screen made the window
// with the cursor on row 24 and attribute 9, and everything written back
// afterwards; the terminal is in its normal mode while the program runs.
//
// Security: callers quote every file path they put into the line with
// platform::shell_quote; program names and options from the configuration
// are used as written.
#pragma once

#include <string_view>

namespace console {

// run_command - run command_line; its exit status, negative when the program
// could not be started: -1 when the shell could not be started, -127 when the
// shell found no such program, -126 when it could not execute it (so a program
// of its own that exits with 126 or 127 also reads as not started), and
// -128 - signal when it was ended by a signal.
int run_command(std::string_view command_line);

}  // namespace console

// driver/check_run.h - vesk /CHECK: the configuration checked, nothing run.
//
// Each configuration file is read as a run reads it (its includes, the
// edits of the stored text), then every problem is listed, one line each,
// on standard output: "<file>:<line>: <problem>", or "<file>: <problem>"
// for what is missing, warnings as "<file>: warning: <text>", and a last
// line per file with the count. Besides the configuration itself the gateway
// message file is checked: it can be read and holds every section a run
// requires.
//
// Nothing is changed: no lock is taken, no log opened, no sequence file
// read or written, no temporary file made, no directory created; the screen
// is left alone.
#pragma once

#include <string>
#include <vector>

namespace driver {

// check_run - check each of files; the exit code: 0 when none has a problem
// (warnings do not count), else 1.
int check_run(const std::vector<std::string>& files);

}  // namespace driver

// tests/standin_program.h - stand-in programs for the tests of the companion
// programs: shell scripts written into a scratch directory that record their
// arguments (one per line) and their standard input, and end as told.
#pragma once

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "tests/test_support.h"

namespace testing_support {

// write_script - an executable shell script name in dir with body.
inline std::string write_script(const ScratchDir& dir, const std::string& name, const std::string& body) {
  const std::string path = dir.file(name);
  dir.write(name, "#!/bin/sh\n" + body);
  std::filesystem::permissions(path, std::filesystem::perms::owner_all);
  return path;
}

// recording_program - a script that appends its arguments, one per line
// after a "--call" line, to name.args and its input to name.input.N (N counts
// the calls), writes error_line to standard error and runs tail (an exit or
// a kill). Returns its path.
inline std::string recording_program(const ScratchDir& dir, const std::string& name, const std::string& error_line,
                                     const std::string& tail) {
  const std::string log = dir.file(name + ".args");
  const std::string input = dir.file(name + ".input");
  return write_script(dir, name,
                      "n=$(cat '" + log + "' 2>/dev/null | grep -c -- '^--call$')\n"
                      "echo --call >> '" + log + "'\n"
                      "for a in \"$@\"; do printf '%s\\n' \"$a\" >> '" + log + "'; done\n"
                      "cat > '" + input + ".'$n\n"
                      "printf '%s\\n' '" + error_line + "' >&2\n" + tail + "\n");
}

// recorded_calls - the argument vectors a recording program was called with.
inline std::vector<std::vector<std::string>> recorded_calls(const ScratchDir& dir, const std::string& name) {
  std::vector<std::vector<std::string>> calls;
  std::ifstream in(dir.file(name + ".args"));
  std::string line;
  while (std::getline(in, line)) {
    if (line == "--call")
      calls.emplace_back();
    else if (!calls.empty())
      calls.back().push_back(line);
  }
  return calls;
}

}  // namespace testing_support

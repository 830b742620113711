// platform/spawn.h - a program started with an argument vector and waited for.
//
// No shell is involved: argv[0] is the path of the program (not searched in
// PATH) and every argument reaches it as one word, whatever it holds. The
// program's standard input is an open file from its current position (or
// /dev/null), its standard output is discarded and its standard error is
// collected; only its first line is kept. Signals that this process ignores
// or blocks are reset to their defaults for the program.
//
// Diagnostics: a program that cannot be started (missing, not executable)
// gives SpawnEnd::not_started with the errno value, never a child exit code.
// A program that ends but leaves a descendant holding its standard error
// open does not hold up the wait: what is there when it has ended is read,
// the rest is not waited for.
#pragma once

#include <string>
#include <vector>

namespace platform {

enum class SpawnEnd { exited, killed, not_started };

struct SpawnResult {
  SpawnEnd end = SpawnEnd::not_started;
  // exited: the exit status (0-255); killed: the signal; not_started: errno.
  int status = 0;
  // First line of the standard error output, without its line end, at most
  // 511 bytes; control characters shown as '?'.
  std::string error_line;
};

// spawn_wait - run argv (argv[0] the program's path) with standard input
// from input_handle at its current position (0 or below: /dev/null) and wait
// until it has ended.
SpawnResult spawn_wait(const std::vector<std::string>& argv, int input_handle);

// RunningProgram - a program started by spawn_start, not yet waited for.
struct RunningProgram {
  int pid = 0;
  int error_fd = -1;  // read end of its standard error
};

// spawn_start - the first half of spawn_wait: start the program, so that the
// caller can do other work while it runs. False (result filled in, nothing
// to wait for) when it could not be started.
bool spawn_start(const std::vector<std::string>& argv, int input_handle, RunningProgram& running,
                 SpawnResult& result);
// spawn_finish - the second half: collect the error output and wait until
// the started program has ended.
SpawnResult spawn_finish(RunningProgram& running);

// spawn_describe - "exited with status N", "was killed by signal N (NAME)"
// or "could not be started: TEXT", for status lines.
std::string spawn_describe(const SpawnResult& result);

}  // namespace platform

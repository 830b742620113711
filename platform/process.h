// platform/process.h - process services: environment, time zone, clock,
// pauses, program path, exit handlers, open-file limit, signals, commands.
#pragma once

#include <functional>
#include <string>
#include <string_view>

namespace platform {

// program_path - resolved path of the running executable (/proc/self/exe).
std::string program_path();
// find_program - the path of the executable program name: name itself when
// it holds a "/", else the first match in the directories of PATH; "" when
// there is none.
std::string find_program(std::string_view name);

// process_id - this process's id.
long process_id();
// process_alive - a process with this id exists (also one that this process
// may not signal); false for ids that cannot be one (0, negative, too large).
bool process_alive(long pid);
// pid_text_alive - process_alive of a decimal id written as text; false for
// text that is not one.
bool pid_text_alive(std::string_view text);

// env_get - value of an environment variable, empty when unset.
std::string env_get(const char* name);
bool env_is_set(const char* name);
// env_put - "NAME=value" into the environment; false on failure.
bool env_put(std::string_view assignment);
// tz_reread - make the C library re-read TZ.
void tz_reread();

// clock_hundredths - monotonic time since process start, hundredths of a second.
unsigned long clock_hundredths();

// interactive - standard output is a terminal (pauses and screen drawing apply).
bool stdout_is_terminal();
bool stdin_is_terminal();
// pause_ms - sleep, skipped when standard output is not a terminal.
void pause_ms(unsigned ms);

// raise_open_files - allow at least n open files; false with err set on failure.
bool raise_open_files(int n, std::string& err);

// at_exit - run fn when the process exits normally (exit() or return from main).
void at_exit(void (*fn)());

// Signals: SIGINT, SIGTERM and SIGHUP set a flag the first time; a second
// signal calls the emergency hook (terminal restore) and ends the process.
void signals_install(void (*emergency)());
// signal_stop_requested - a stop signal has arrived.
bool signal_stop_requested();
// signal_reset - clear the flag (tests only).
void signal_reset();

// shell_quote - text quoted for /bin/sh as one word.
std::string shell_quote(std::string_view text);

// shell_run - run a command line with /bin/sh -c and wait. Result: the exit
// status, or a negative value when it could not be started (-1, errno set) or
// died by signal N (-128 - N). Buffered standard output is flushed first.
// before/after are called around it (terminal normal mode, redraw).
int shell_run(std::string_view command_line);
void shell_set_hooks(void (*before)(), void (*after)());
// shell_set_path - the shell shell_run starts (default "/bin/sh"; tests only).
void shell_set_path(std::string_view shell);

}  // namespace platform

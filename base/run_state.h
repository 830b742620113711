// base/run_state.h - process-wide run flags, counters and arguments.
//
// The run driver sets these; every layer consults them. They are never reset
// between configuration files except where the run driver says so.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace base {

struct RunState {
  std::vector<std::string> args;  // entry 0 is program_path; at most 50
  bool mail_enabled = true;
  bool news_enabled = true;
  bool fido_enabled = true;
  bool abort_requested = false;
  bool video_enabled = true;
  bool exit_handler_armed = false;
  bool trace_enabled = false;
  std::uint32_t total_to_fidonet = 0;
  std::uint32_t total_to_usenet = 0;
  std::uint32_t msg_sequence = 0;
  std::uint32_t job_sequence = 0;
};
extern RunState run;

// run_state_reset - everything back to process start (tests).
void run_state_reset();

// has_config_args - some argument after entry 0 is non-empty and not a switch.
bool has_config_args();
// arg_switch - the upper-cased argument that begins with the switch text
// (case-insensitive prefix test), or nullptr. Valid until the next call.
// Entry 0 is the program's path, absolute here: an installation under
// /check or /mail must not turn on /CHECK or /MAIL, so it is not looked at.
const char* arg_switch(std::string_view text);

}  // namespace base

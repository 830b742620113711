// base/run_state.cc - run flags, counters and the argument table.
#include "base/run_state.h"

#include "base/text.h"

namespace base {

// One process-wide record holds the flags, counters and arguments, and both argument queries read
// it afresh on each call.
RunState run;

void run_state_reset() { run = RunState{}; }

bool has_config_args() {
  if (run.args.size() < 2) return false;
  for (std::size_t i = 1; i < run.args.size(); ++i)
    if (!run.args[i].empty() && run.args[i][0] != '/') return true;
  return false;
}

namespace {
std::string switch_buffer;
}  // namespace

const char* arg_switch(std::string_view text) {
  const std::string wanted = to_upper(text.substr(0, 63));
  for (std::size_t i = 1; i < run.args.size(); ++i) {
    // The buffer is overwritten for every argument tried, so even a search that finds nothing
    // changes the text behind an earlier result.
    switch_buffer = to_upper(run.args[i]);
    if (switch_buffer.find(wanted) == 0) return switch_buffer.c_str();
  }
  return nullptr;
}

}  // namespace base

// driver/check_run.cc - vesk /CHECK: the configuration checked, nothing run.
#include "driver/check_run.h"

#include <algorithm>
#include <cstdio>

#include "base/run_state.h"
#include "config/config_check.h"
#include "config/keywords.h"
#include "config/reader.h"
#include "config/store.h"
#include "messages/message_file.h"

namespace driver {

namespace {

// message_file_problems - the gateway message file opens and holds every
// section the start-up check requires.
void message_file_problems(const std::string& top, std::vector<config::CheckProblem>& out) {
  const std::string named = config::cfg_value("MESSAGES");
  std::string where = named.empty() ? top : config::keyword_where("MESSAGES");
  if (where.empty()) where = top;
  const std::string file = named.empty() ? messages::kMsgDefaultFile : "MESSAGES " + named;
  messages::msg_open();
  if (!messages::msg_is_open()) {
    out.push_back({where, "gateway message file " + file + " cannot be read"});
    return;
  }
  for (const char* section : messages::kDaemonMessages) {
    messages::msg_select(section);
    if (!messages::msg_in_section())
      out.push_back({where, "Could not locate #" + std::string(section) + "# in gateway message file " + file});
    while (messages::msg_in_section()) messages::msg_next_line();
  }
  messages::msg_close();
}

// in_file_order - the problems with a line first, by file (in the order the
// files were read) and line; then the others as they were found.
void in_file_order(std::vector<config::CheckProblem>& problems) {
  struct Key {
    bool lineless;
    std::size_t file, line;
  };
  const auto key = [](const config::CheckProblem& p) {
    const std::size_t colon = p.where.rfind(':');
    if (colon == std::string::npos || colon + 1 == p.where.size() ||
        p.where.find_first_not_of("0123456789", colon + 1) != std::string::npos)
      return Key{true, 0, 0};
    const std::string file = p.where.substr(0, colon);
    const auto& files = config::store.origin_files;
    const std::size_t index = std::size_t(std::find(files.begin(), files.end(), file) - files.begin());
    return Key{false, index, std::stoul(p.where.substr(colon + 1))};
  };
  std::stable_sort(problems.begin(), problems.end(), [&](const config::CheckProblem& a, const config::CheckProblem& b) {
    const Key ka = key(a), kb = key(b);
    if (ka.lineless != kb.lineless) return kb.lineless;
    if (ka.lineless) return false;
    return ka.file != kb.file ? ka.file < kb.file : ka.line < kb.line;
  });
}

// check_one - the problems of one configuration file, printed; the number
// of problems (warnings not counted).
std::size_t check_one(const std::string& file) {
  config::config_load(file);
  std::vector<config::CheckProblem> problems = config::config_check(file);
  if (!config::store.origin_files.empty()) message_file_problems(file, problems);
  in_file_order(problems);
  std::size_t count = 0;
  for (const config::CheckProblem& p : problems) {
    std::printf("%s: %s%s\n", p.where.c_str(), p.warning ? "warning: " : "", p.text.c_str());
    if (!p.warning) ++count;
  }
  if (count == 0)
    std::printf("%s: no problems found\n", file.c_str());
  else
    std::printf("%s: %zu problem%s found\n", file.c_str(), count, count == 1 ? "" : "s");
  config::store_release();
  return count;
}

}  // namespace

int check_run(const std::vector<std::string>& files) {
  // The reader's and the message file's screen lines stay unseen; nothing
  // that is written for a run is written.
  base::run.video_enabled = false;
  config::reader.check_only = true;
  std::size_t problems = 0;
  for (const std::string& file : files) problems += check_one(file);
  config::reader.check_only = false;
  std::fflush(stdout);
  return problems == 0 ? 0 : 1;
}

}  // namespace driver

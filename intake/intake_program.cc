// intake/intake_program.cc - vesk-rmail and vesk-rnews.
#include "intake/intake_program.h"

#include <cstdio>
#include <cstdlib>

#include "config/keywords.h"
#include "config/reader.h"
#include "config/store.h"
#include "console/status.h"
#include "driver/installation.h"
#include "base/run_state.h"
#include "platform/path.h"
#include "platform/process.h"
#include "uucp/job_writer.h"

namespace intake {

namespace {

constexpr int kUsage = 64;
constexpr int kDataErr = 65;
constexpr int kTempFail = 75;
constexpr std::uint64_t kDefaultLimit = 10ull * 1024 * 1024;
constexpr unsigned kDefaultWait = 30;

const char* program_name = "vesk-rmail";
// Set by finish and read by exit_guard. While it is false, an exit is taken as one that
// intake_main did not decide on.
bool exit_chosen = false;

// An exit that intake_main did not choose (the configuration reader ends
// the process on an unreadable file) must not tell the caller to give up.
void exit_guard() {
  // An exit handler cannot change the pending exit status, so the process is ended here with
  // _Exit. That call need not flush the streams, hence the explicit flushes around the message.
  if (exit_chosen) return;
  std::fflush(nullptr);
  std::fprintf(stderr, "%s: the configuration could not be read; try again later\n", program_name);
  std::fflush(stderr);
  std::_Exit(kTempFail);
}

// Once exit_guard is registered, intake_main must return through here. A plain return code would
// reach the guard with exit_chosen still false and end as 75.
int finish(int code, const std::string& message = "") {
  if (!message.empty()) std::fprintf(stderr, "%s: %s\n", program_name, message.c_str());
  exit_chosen = true;
  return code;
}

// uux_value - an environment value uuxqt sets, when it is one safe word.
std::string uux_value(const char* name) {
  const std::string v = platform::env_get(name);
  // The value becomes one word of the "U <user> <node>" line, where a blank would shift the
  // fields. Empty makes the caller use its fallback.
  if (v.empty() || v.size() > 255 || !uucp::uucp_address_safe(v) || v.find(' ') != std::string::npos) return "";
  return v;
}

}  // namespace

// On false, bytes keeps its old value. "64K" stops at i = 2 and gives 64 * 1024 = 65536; "10MB" is
// refused because the suffix must be the last character.
bool parse_limit(std::string_view text, std::uint64_t& bytes) {
  if (text.empty()) {
    bytes = kDefaultLimit;
    return true;
  }
  std::uint64_t n = 0;
  std::size_t i = 0;
  for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
    if (n > (~std::uint64_t(0) - 9) / 10 / (1024 * 1024)) return false;
    n = n * 10 + std::uint64_t(text[i] - '0');
  }
  // A suffix without digits, such as "K", is no number.
  if (i == 0) return false;
  if (i + 1 == text.size() && (text[i] == 'k' || text[i] == 'K'))
    n *= 1024;
  else if (i + 1 == text.size() && (text[i] == 'm' || text[i] == 'M'))
    n *= 1024 * 1024;
  else if (i != text.size())
    return false;
  bytes = n;
  return true;
}

int intake_main(int argc, char** argv, IntakeKind kind) {
  const bool mail = kind == IntakeKind::mail;
  program_name = mail ? "vesk-rmail" : "vesk-rnews";
  exit_chosen = false;

  const driver::ProgramArgs args = driver::parse_program_args(argc, argv);
  if (!args.error.empty() || (mail && args.operands.empty()) || (!mail && !args.operands.empty())) {
    std::fprintf(stderr, "%s: %s\nusage: %s\n", program_name,
                 !args.error.empty() ? args.error.c_str() : mail ? "no recipient given" : "no arguments are taken",
                 mail ? "vesk-rmail [-d INSTALLATION] RECIPIENT..." : "vesk-rnews [-d INSTALLATION]");
    return finish(kUsage);
  }
  IntakeRequest req;
  req.kind = kind;
  req.recipients = args.operands;
  // Checked before the installation is entered, so a bad address gives the final code 65 even when
  // the configuration would only give 75.
  for (const std::string& r : req.recipients) {
    const std::string problem = recipient_problem(r);
    if (!problem.empty()) return finish(kDataErr, problem + " cannot be taken");
  }

  std::string err;
  if (!driver::enter_installation(args.installation, err)) return finish(kTempFail, err);

  if (!driver::config_readable("gateway.cfg", err)) return finish(kTempFail, err);
  // Only the store is built: no main log, no sequence file, no screen.
  platform::at_exit(exit_guard);
  base::run.args = {platform::program_path()};
  base::run.video_enabled = false;
  console::report_install();
  // Started once per message: the texts stay in memory, nothing is written
  // to TEMP or the installation for them.
  config::reader.memory_only = true;
  // This call may end the process itself, so exit_guard must be registered before it.
  config::config_build("gateway.cfg");

  req.mysite = config::cfg_value("MYSITE");
  req.myfeed = config::cfg_value("MYFEED");
  if (req.mysite.empty() || req.myfeed.empty())
    return finish(kTempFail, "MYSITE and MYFEED must be set in gateway.cfg");
  // MYFEED becomes a directory name below SPOOL, and a separator or a name like ".." would lead
  // elsewhere. The check above ensures that [0] exists.
  if (req.myfeed.find_first_of("/\\") != std::string::npos || req.myfeed[0] == '.')
    return finish(kTempFail, "MYFEED must be a plain name");
  req.spool_dir = platform::dir_with_sep(platform::to_native(config::cfg_value("SPOOL"))) + req.myfeed + "/";
  if (!parse_limit(config::cfg_value("INTAKE-LIMIT"), req.limit))
    return finish(kTempFail, "INTAKE-LIMIT must be a number of bytes (with K or M for kilo- or megabytes)");
  const char* wait = config::cfg_find("INTAKE-WAIT");
  // The setting is in seconds, wait_ms in milliseconds: 5 becomes 5000, and an unset or empty
  // value 30000.
  req.wait_ms = (wait && *wait ? config::config_number(wait) : kDefaultWait) * 1000u;
  req.user = uux_value("UU_USER");
  req.node = uux_value("UU_MACHINE");
  if (req.node.empty()) req.node = req.myfeed;
  // For mail an empty user is left as it is, which tells intake_take to use the sender from the
  // input.
  if (!mail && req.user.empty()) req.user = "news";

  const IntakeResult r = intake_take(req, [](char* buf, std::size_t n) -> long {
    const std::size_t got = std::fread(buf, 1, n, stdin);
    // fread returns 0 both at the end and on an error. Without this test a broken input would pass
    // for a complete message. Bytes read before the error are handed over first.
    if (got == 0 && std::ferror(stdin)) return -1;
    return static_cast<long>(got);
  });
  switch (r.status) {
    case IntakeStatus::taken:
      return finish(0);
    case IntakeStatus::refused:
      return finish(kDataErr, r.message);
    case IntakeStatus::temporary:
      break;
  }
  return finish(kTempFail, r.message + "; try again later");
}

}  // namespace intake

// deliver/deliver_run.cc - vesk-deliver: the gateway's jobs handed to the
// host's mailer, news server or UUCP.
#include "deliver/deliver_run.h"

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <set>
#include <thread>

#include "config/keywords.h"
#include "config/reader.h"
#include "config/settings.h"
#include "config/store.h"
#include "base/text.h"
#include "console/status.h"
#include "driver/installation.h"
#include "base/run_state.h"
#include "deliver/job_removal.h"
#include "driver/config_read.h"
#include "platform/file.h"
#include "platform/lockfile.h"
#include "platform/path.h"
#include "platform/process.h"
#include "platform/spawn.h"

namespace deliver {

namespace {

constexpr int kTempFail = 75;

// data_start - where the program's input begins: after the first line when
// it is a "From " line and skip_from is set, else at the start.
long long data_start(int handle, bool skip_from) {
  if (!skip_from) return 0;
  char buf[4096];
  long long offset = 0;
  for (bool first = true;; first = false) {
    const long n = platform::file_read(handle, buf, sizeof buf);
    if (n <= 0) return first ? 0 : offset;  // a "From " line without its end: nothing follows
    const std::string_view chunk(buf, static_cast<std::size_t>(n));
    if (first && chunk.substr(0, 5) != "From ") return 0;
    const std::size_t nl = chunk.find('\n');
    if (nl != std::string_view::npos) return offset + static_cast<long long>(nl) + 1;
    offset += n;
  }
}

enum class Outcome { delivered, temporary, failed, refused };

struct Attempt {
  Outcome outcome = Outcome::failed;
  std::string text;  // why, for a status line
};

// hand_over - one try of one job.
Attempt hand_over(const DeliverPlan& plan, const SpoolJob& job, const Transport& transport) {
  Attempt a;
  Handover h;
  std::string reason;
  if (!handover_for(job, transport, plan.host, h, reason)) {
    a.outcome = Outcome::refused;
    a.text = reason;
    return a;
  }
  const std::string data = job.dir + job.data_file;
  const int handle = platform::file_open(data, platform::Mode::read_once, platform::Share::none);
  if (handle <= 0) {
    a.outcome = Outcome::refused;
    a.text = "cannot open the data file " + data + ": " + platform::error_text(errno);
    return a;
  }
  const long long start = data_start(handle, h.skip_from_line);
  platform::file_seek(handle, start, SEEK_SET);
  const platform::SpawnResult r = platform::spawn_wait(h.argv, handle);
  platform::file_close(handle);
  if (r.end == platform::SpawnEnd::exited && r.status == 0) {
    a.outcome = Outcome::delivered;
    return a;
  }
  a.outcome = r.end == platform::SpawnEnd::exited && r.status == kTempFail ? Outcome::temporary : Outcome::failed;
  a.text = transport.program + " " + platform::spawn_describe(r);
  if (!r.error_line.empty()) a.text += ": " + r.error_line;
  return a;
}

// removal_paths - the job's files as they are named on disk, in their order
// of removal: the command file first, so that what is left is no job.
JobRemover::JobPaths removal_paths(const SpoolJob& job) {
  return {platform::resolve_existing(job.dir + job.command_file),
          platform::resolve_existing(job.dir + job.execute_file),
          platform::resolve_existing(job.dir + job.data_file)};
}

std::string describe(const SpoolJob& job) {
  if (job.news) return "rnews";
  return "rmail, " + std::to_string(job.recipients.size()) +
         (job.recipients.size() == 1 ? " recipient" : " recipients");
}

bool stop(const DeliverPlan& plan) { return plan.stop_requested && plan.stop_requested(); }

}  // namespace

DeliverTotals deliver_jobs(const DeliverPlan& plan) {
  DeliverTotals t;
  std::vector<SpoolJob> jobs;
  std::vector<JobProblem> problems;
  for (const SiteDir& s : plan.sites) list_complete_jobs(s.dir, s.site, jobs, problems);
  for (const JobProblem& p : problems) plan.report("Job " + p.command_file + " left alone: " + p.reason);
  t.refused += problems.size();

  // A delivered job's files are removed while the next jobs are handed over.
  // Before a program starts, every job delivered but the last has lost its
  // command file, and every one but the last two all of its files.
  JobRemover remover;
  auto settle = [&](std::size_t commands, std::size_t pending) {
    for (const std::vector<RemovalFailure>& job : remover.settle(commands, pending)) {
      for (const RemovalFailure& f : job)
        plan.report("*Could not remove " + f.path + ": " + platform::error_text(f.error) + "*");
      ++t.not_removed;
    }
  };
  auto delivered = [&](const SpoolJob& job) {
    const Transport& transport = job.news ? plan.news : plan.mail;
    plan.report("Job " + job.job + " (" + describe(job) + ") handed to " + way_name(transport.way));
    ++(job.news ? t.news : t.mail);
    remover.add(removal_paths(job));
  };

  // try_job - one try; true when the job is done with for this run.
  auto try_job = [&](const SpoolJob& job, bool last_try) {
    const Transport& transport = job.news ? plan.news : plan.mail;
    settle(1, 2);
    const Attempt a = hand_over(plan, job, transport);
    switch (a.outcome) {
      case Outcome::delivered:
        delivered(job);
        return true;
      case Outcome::temporary:
        plan.report("Job " + job.job + " not delivered: " + a.text +
                    (last_try ? " (left for the next run)" : " (temporary; tried again)"));
        if (last_try) ++t.failed;
        return last_try;
      case Outcome::failed:
        plan.report("Job " + job.job + " not delivered: " + a.text + " (left for the next run)");
        ++t.failed;
        return true;
      case Outcome::refused:
        plan.report("Job " + job.job + " left alone: " + a.text);
        ++t.refused;
        return true;
    }
    return true;
  };

  std::vector<const SpoolJob*> again;
  const bool no_retries = plan.retry_pauses_ms.empty();
  for (std::size_t i = 0; i < jobs.size(); ++i) {
    if (stop(plan)) {
      t.stopped += jobs.size() - i;
      break;
    }
    if (!try_job(jobs[i], no_retries)) again.push_back(&jobs[i]);
  }
  settle(0, 0);
  for (std::size_t round = 0; round < plan.retry_pauses_ms.size() && !again.empty(); ++round) {
    if (stop(plan)) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(plan.retry_pauses_ms[round]));
    const bool last_try = round + 1 == plan.retry_pauses_ms.size();
    std::vector<const SpoolJob*> still;
    for (std::size_t i = 0; i < again.size(); ++i) {
      if (stop(plan)) {
        still.insert(still.end(), again.begin() + static_cast<std::ptrdiff_t>(i), again.end());
        break;
      }
      if (!try_job(*again[i], last_try)) still.push_back(again[i]);
    }
    again.swap(still);
    settle(0, 0);
  }
  t.stopped += again.size();  // only a stop leaves jobs here
  return t;
}

namespace {

// Lines for the main log not yet written, and when the first was made.
struct LogLines {
  std::string text;
  unsigned count = 0;
  std::chrono::steady_clock::time_point first;
};
LogLines& log_lines() {
  static LogLines lines;
  return lines;
}

// flush_log - the waiting lines appended to the main log, which is open
// only for that moment.
void flush_log() {
  LogLines& l = log_lines();
  if (l.count == 0) return;
  int log = console::log_open("LOG");
  console::log_write(log, l.text);
  console::log_close(log);
  l.text.clear();
  l.count = 0;
}

// The status lines of the program: standard output at once, the main log
// every 100 lines or 2 seconds, and at the end.
void report_line(const std::string& text) {
  const std::string line = console::status_stamp() + " " + text;
  std::fputs((line + "\n").c_str(), stdout);
  std::fflush(stdout);
  LogLines& l = log_lines();
  const auto now = std::chrono::steady_clock::now();
  if (l.count++ == 0) l.first = now;
  l.text += line + "\n";
  if (l.count >= 100 || now - l.first >= std::chrono::seconds(2)) flush_log();
}

// The site directories: MYFEED's, and with ROUTESPOOL each neighbour's.
std::vector<SiteDir> site_dirs() {
  const std::string spool = platform::dir_with_sep(platform::to_native(config::cfg_value("SPOOL")));
  std::vector<SiteDir> out;
  std::set<std::string> seen;
  auto add = [&](std::string site) {
    if (site.empty() || !plain_spool_name(site) || !seen.insert(site).second) return;
    out.push_back({spool + site + "/", site});
  };
  add(config::settings.myfeed);
  if (config::settings.routespool) {
    base::for_each_line(config::store.main, [&](std::string_view line) {
      if (line.substr(0, 11) == "ROUTESPOOL ") {
        base::Fields f{line.substr(11)};
        add(std::string(f.token()));
      }
      return false;
    });
  }
  return out;
}

}  // namespace

int deliver_main(int argc, char** argv) {
  const driver::ProgramArgs args = driver::parse_program_args(argc, argv);
  if (!args.error.empty() || !args.operands.empty()) {
    std::fprintf(stderr, "vesk-deliver: %s\nusage: vesk-deliver [-d INSTALLATION]\n",
                 args.error.empty() ? "no arguments are taken" : args.error.c_str());
    return 64;
  }
  std::string err;
  if (!driver::enter_installation(args.installation, err)) {
    std::fprintf(stderr, "vesk-deliver: %s\n", err.c_str());
    return 1;
  }

  // The configuration is read as a run reads it; its status lines reach the
  // main log only, a failure still shows on the failure screen.
  if (!driver::config_readable("gateway.cfg", err)) {
    std::fprintf(stderr, "vesk-deliver: %s\n", err.c_str());
    return 255;
  }
  const std::string program = platform::program_path();
  base::run.args = {program};
  base::run.video_enabled = false;
  console::report_install();
  config::reader.memory_only = true;  // no temporary files for the reader's texts
  driver::config_read("gateway.cfg");
  console::log_close(console::logs.main_log);
  platform::env_put(base::to_upper(config::settings.tz));
  platform::tz_reread();

  const std::string lock_path = platform::lock_name_for(program, ".");
  int lock = 0;
  switch (platform::lock_take(lock_path, lock, err)) {
    case platform::LockResult::acquired:
      break;
    case platform::LockResult::held:
      std::fprintf(stderr, "Program %s is already running; aborting.\n", program.c_str());
      return 1;
    case platform::LockResult::error:
      std::fprintf(stderr, "Could not open lock file %s: %s\n", lock_path.c_str(), err.c_str());
      return 1;
  }

  DeliverPlan plan;
  plan.report = report_line;
  plan.stop_requested = platform::signal_stop_requested;
  bool ok = parse_transport(config::cfg_value("DELIVER-MAIL"), false, plan.mail, err);
  if (ok) ok = parse_transport(config::cfg_value("DELIVER-NEWS"), true, plan.news, err);
  if (!ok) {
    report_line(err);
    flush_log();
    platform::lock_drop(lock_path, lock);
    return 1;
  }
  const auto& s = config::settings;
  plan.host = s.mypath.find('.') != std::string::npos ? s.mypath : s.mysite + "." + s.domain;
  plan.sites = site_dirs();
  platform::signals_install(nullptr);

  const DeliverTotals t = deliver_jobs(plan);
  report_line("Jobs handed over: " + std::to_string(t.mail) + " mail to " + way_name(plan.mail.way) + " (" +
              plan.mail.program + "), " + std::to_string(t.news) + " news to " + way_name(plan.news.way) + " (" +
              plan.news.program + ")");
  report_line("Jobs left in the spool: " + std::to_string(t.failed + t.refused + t.stopped) + " (" +
              std::to_string(t.failed) + " failed, " + std::to_string(t.refused) + " refused, " +
              std::to_string(t.stopped) + " not tried)");
  if (t.stopped > 0) report_line("Stopped by a signal");
  flush_log();
  platform::lock_drop(lock_path, lock);
  return t.left() ? kTempFail : 0;
}

}  // namespace deliver

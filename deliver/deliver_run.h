// deliver/deliver_run.h - vesk-deliver: the gateway's jobs handed to the
// host's mailer, news server or UUCP.
//
// vesk-deliver [-d INSTALLATION] reads the installation's configuration as a
// run does (its texts kept in memory, no temporary files), takes its own
// lock (vesk-deliver.lck in the installation), and hands every complete job
// of SPOOL/MYFEED (and, with ROUTESPOOL, of each ROUTESPOOL neighbour's
// directory) to the program that DELIVER-MAIL or DELIVER-NEWS names
// (deliver/transport.h), one job at a time in job order.
//
// Contract:
// - A job is deleted only after its program exited with status 0: the
//   command file first (so that it is no longer complete), then the execute
//   and the data file, while the next jobs are handed over (in threads of
//   the deliverer's own, deliver/job_removal.h). A job whose files cannot
//   all be removed may be handed over again by the next run; a duplicate is
//   acceptable, a lost job is not.
// - Exit status 75 (EX_TEMPFAIL) is a temporary failure: the job is tried
//   again after the other jobs, after each pause of retry_pauses_ms. Every
//   other failure (another status, a signal, a program that cannot be
//   started) leaves the job for the next run at once. Either way a status
//   line names the job, the program, how it ended and the first line of its
//   error output.
// - A stop signal (SIGINT, SIGTERM, SIGHUP) ends the run after the current
//   job; the rest stays in the spool. A deliverer killed outright leaves the
//   job it was handing over, and the one handed over before it, complete in
//   the spool: every job is delivered at least once, at most these two twice.
//   Of the job before these it may leave the execute and the data file,
//   which are no job without their command file.
// - Totals (jobs handed over per way, jobs left) are printed and logged.
//
// Exit codes: 0 when every complete job was handed over; 75 when jobs stay
// in the spool for the next run; 1 when the run could not start (the
// installation directory, the lock, a bad DELIVER- keyword, a configuration
// that fails the start-up checks); 255 when gateway.cfg cannot be read, as
// for vesk; 64 for a bad command line.
//
// Diagnostics: status lines ("mm-dd-yy  hh:mm:ss text") go to standard
// output at once and to the main log (LOG) every 100 lines or 2 seconds and
// at the end; the log is open only while lines are appended, so that a
// gateway run is never kept from its log for long.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "deliver/transport.h"

namespace deliver {

struct SiteDir {
  std::string dir;   // with its separator
  std::string site;  // the neighbour's name
};

struct DeliverPlan {
  std::vector<SiteDir> sites;
  Transport mail, news;
  std::string host;  // qualifies a bare sender
  std::vector<unsigned> retry_pauses_ms = {1000, 4000};
  std::function<void(const std::string&)> report;  // one status line
  std::function<bool()> stop_requested;            // nullptr: never
};

struct DeliverTotals {
  unsigned long mail = 0;         // rmail jobs handed over
  unsigned long news = 0;         // rnews jobs handed over
  unsigned long failed = 0;       // jobs whose program failed, left in the spool
  unsigned long refused = 0;      // jobs that could not be read or were refused, left
  unsigned long not_removed = 0;  // handed over, but not all of their files removed
  unsigned long stopped = 0;      // jobs not tried because of a stop signal
  bool left() const { return failed + refused + stopped > 0; }
};

// deliver_jobs - hand over every complete job of the plan's sites.
DeliverTotals deliver_jobs(const DeliverPlan& plan);

// deliver_main - the program: arguments, installation, configuration, lock,
// deliver_jobs, totals; the exit code.
int deliver_main(int argc, char** argv);

}  // namespace deliver

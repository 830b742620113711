// driver/run_driver.cc - the run driver.
//
// One invocation is one batch run: prepare the process and the screen, then
// for each configuration file named on the command line (or "gateway.cfg")
// read the configuration, open the logs, run the phases in their fixed order,
// close everything, print the totals and save the sequence counters. With
// /CHECK it only checks the configuration files (driver/check_run.h).
//
// Diagnostics: start-up failures end the process inside the services called
// (exit code 1, or 255 for an unreadable configuration file); failures inside
// a phase are reported by the phase and the run goes on.
#include "driver/run_driver.h"

#include <cstdio>
#include <string>
#include <vector>

#include "base/run_state.h"
#include "base/work_buffers.h"
#include "base/text.h"
#include "config/settings.h"
#include "config/store.h"
#include "console/console.h"
#include "console/status.h"
#include "console/status_screen.h"
#include "driver/check_run.h"
#include "driver/config_read.h"
#include "driver/startup.h"
#include "ftn/rfc_date.h"
#include "ftn_inbound/inbound_scan.h"
#include "messages/message_file.h"
#include "platform/process.h"
#include "services/fileserv_scan.h"
#include "services/list_explode.h"
#include "to_ftn/internet_gateway.h"
#include "uucp/uucp_scan.h"

namespace driver {

namespace {

using base::arg_switch;
using base::run;

constexpr std::size_t kMaxArgs = 50;

// fill_arguments - the argument table: program path first, at most 50 entries.
void fill_arguments(int argc, char** argv) {
  run.args.clear();
  for (int i = 0; i < argc && argv[i] && run.args.size() < kMaxArgs; ++i) run.args.emplace_back(argv[i]);
  if (run.args.empty()) run.args.emplace_back();
  run.args[0] = platform::program_path();
}

// config_file_names - the configuration files of the run: the arguments
// before the first switch, or "gateway.cfg" when no argument names one. Only
// a switch ends the list; an empty argument is a file name that cannot be
// opened.
std::vector<std::string> config_file_names() {
  if (!base::has_config_args()) return {"gateway.cfg"};
  std::vector<std::string> files;
  for (std::size_t i = 1; i < run.args.size() && run.args[i].rfind('/', 0) != 0; ++i) files.push_back(run.args[i]);
  return files;
}

// set_time_zone - put "TZ=<value>" into the environment, upper-cased.
void set_time_zone() {
  const std::string tz = base::to_upper(config::settings.tz);
  if (!platform::env_put(tz)) {
    console::status_print("COULD NOT SET ENVIRONMENT VARIABLE TZ CORRECTLY!");
    console::status_print("For best results, SET %s before loading VESK.", tz.c_str());
    platform::pause_ms(1000);
  }
  console::status_print("Time Zone:  %s", tz.c_str());
  platform::tz_reread();
}

// open_logs - the special logs of this configuration file.
void open_logs() {
  console::Logs& l = console::logs;
  l.header_log = console::log_open("LOGEMAIL");
  if (l.header_log == 0) l.header_log = console::log_open("LOGMAIL");
  if (l.header_log == 0) l.header_log = console::log_open("EMAILLOG");
  if (l.header_log == 0) console::status_print("Not logging headers to disk.");
  l.kept_log = console::log_open("LOGKEPT");
  l.dumped_log = console::log_open("LOGDUMPED");
  l.bounced_log = console::log_open("LOGBOUNCED");
  l.fileserv_log = console::log_open("LOGFILESERV");
  l.configs_log = console::log_open("LOGCONFIGS");
  l.traffic_log = console::log_open("LOGTRAFFIC");
  if (l.traffic_log > 0) console::traffic_run_start(ftn::rfc_date_now());
}

// The gateway phases in their order. A phase operation arrives with the
// subsystem that does the work; until then its slot is empty and the phase
// does nothing.
struct Phase {
  const char* name;
  bool (*runs)();   // condition checked after the keyboard poll
  void (*work)();   // the phase operation, or nullptr
};

bool either_side() { return run.mail_enabled || run.news_enabled; }

// Internet-to-FTN scans: each scan has its own gateway object, which owns
// the outbound packets and the reply jobs of that scan.
void scan_uucp() {
  to_ftn::InternetGateway gateway;
  uucp::uucp_scan(gateway, base::buffers.usenet_buffer_size);
}
void scan_bags() {
  to_ftn::InternetGateway gateway;
  uucp::bag_scan(gateway, base::buffers.usenet_buffer_size);
}

const Phase kPhases[] = {
    // The FTN scan reports "Skipping FIDO" itself when the FTN side is off.
    {"inbound FTN packets", [] { return !run.abort_requested; }, ftn_inbound::scan_ftn_inbound},
    {"UUCP inbound", [] { return either_side() && !run.abort_requested; }, scan_uucp},
    {".Bag files", [] { return either_side() && !run.abort_requested; }, scan_bags},
    {"mailing-list explode", [] { return either_side() && !run.abort_requested; }, services::ml_explode_all},
    {"file-server requests", [] { return run.mail_enabled && !run.abort_requested; }, services::fileserv_scan},
    // Picks up the work the earlier phases queued for the gateway's own side.
    {"UUCP inbound again",
     [] { return !config::cfg_defined("TEST") && either_side() && !run.abort_requested; },
     scan_uucp},
};

// run_phases - each phase after a keyboard poll, when its condition holds.
void run_phases() {
  for (const Phase& phase : kPhases) {
    console::keyboard_check();
    if (phase.runs() && phase.work) phase.work();
  }
}

// close_logs - the logs of this configuration file, the main log excepted.
void close_logs() {
  console::Logs& l = console::logs;
  console::log_close(l.header_log);
  messages::msg_close();
  console::log_close(l.kept_log);
  console::log_close(l.dumped_log);
  console::log_close(l.bounced_log);
  console::log_close(l.fileserv_log);
  console::log_close(l.configs_log);
  console::log_close(l.traffic_log);
}

}  // namespace

int run_main(int argc, char** argv) {
  console::report_install();
  std::string err;
  if (!platform::raise_open_files(30, err)) {
    std::printf("Error on _grow_handles(30): %s\n", err.c_str());
    platform::pause_ms(4000);
  }
  fill_arguments(argc, argv);
  // The check changes nothing: no lock, no screen, no log.
  if (arg_switch("/CHECK")) return check_run(config_file_names());
  const std::string program = run.args[0];
  const bool locking = arg_switch("/NOLOCK") == nullptr;
  if (locking) lock_acquire(program);

  console::console_start();
  if (arg_switch("/TRACE")) run.trace_enabled = true;
  console::status_screen_init();

  for (const std::string& file : config_file_names()) {
    console::select_window(console::progress_window);
    config_read(file);
    // Holding the lock, no earlier run can still be at work here.
    if (locking) after_dead_runs();

    console::select_window(console::log_window);
    set_time_zone();
    memory_allocate();
    run.video_enabled = true;
    messages::msg_open();
    daemon_messages_check();
    if (config::cfg_defined("NOVIDEO") || arg_switch("/NOVIDEO")) {
      console::status_print("NOVIDEO specified; good luck! :-)");
      run.video_enabled = false;
    }
    open_logs();

    run_phases();

    close_logs();
    memory_release();
    run.video_enabled = true;
    console::status_print("Total messages to FidoNet: %lu", static_cast<unsigned long>(run.total_to_fidonet));
    console::status_print("Total messages to Usenet: %lu", static_cast<unsigned long>(run.total_to_usenet));
    sequence_write();
    config::store_release();
    console::log_close(console::logs.main_log);
  }

  // The main log is not written any more; the exit handler's line reaches the
  // screen only.
  console::log_close(console::logs.main_log);
  int code = 0;
  if (locking) code = lock_release(program);
  return code & 0xff;
}

}  // namespace driver

// Fuzz the FTN phase on one packet: the header checks, the packet reader and
// the netmail and echomail conversion with everything they write (rmail
// jobs, the rnews batch, bounces, file-attach requests, badecho.log).
//
// The input is the whole packet file. It is written into the inbound
// directory of a scratch installation (on /dev/shm when there is one, so the
// per-packet flush costs nothing) and handed to check_packet, as the inbound
// scan would. The installation is read once with config_read, like a run:
// a trusted-sender password, an ALLOW list, file attaches, signatures,
// SAFETHREADS, MAP lines to a group, a moderator, a mail address, a dumping
// moderator and a wildcard, USER and SITE statements; logs go to /dev/null.
// Byte 54 of the packet header (product data the gateway never reads) is
// taken as the LINEBREAK width, so the line wrapping is fuzzed too (0: off).
// After each input everything the run wrote is removed again.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <system_error>

#include "config/keywords.h"
#include "config/settings.h"
#include "console/status.h"
#include "driver/run_state.h"
#include "driver/startup.h"
#include "ftn_inbound/inbound_scan.h"
#include "messages/message_file.h"

#ifndef VESK_SOURCE_DIR
#define VESK_SOURCE_DIR "."
#endif

namespace {

namespace fs = std::filesystem;

constexpr const char kConfig[] =
    "MYSITE vesk\n"
    "MYFEED feed\n"
    "DOMAIN example.org\n"
    "SEEN-BY 250/1 250/10\n"
    "PATH 250/10\n"
    "TZ GMT0\n"
    "ORGANIZATION Example FTN Gateway\n"
    "GATEWAY 2:250/10 inbound PKT\n"
    "SENDTO 2:250/1 outbound\n"
    "SPOOL spool\n"
    "PASSWORD Sesame\n"
    "SAFETHREADS\n"
    "SIGNATURES\n"
    "FILESERV-FILEATTACH\n"
    "FILESERV-INBOUND inbound/\n"
    "FILESERV-HOLD hold/\n"
    "MAPSTYLELOCAL *user@*mysite.*domain\n"
    "MAPSTYLESITE *user@*site.*mysite.*domain\n"
    "MAPSTYLEUNDEF *user@*fnz.fidonet.org\n"
    "USER sysop 2:250/10 Gate Keeper\n"
    "USER bounce 2:250/99 Not Wanted\n"
    "SITE GATE 2:250/*\n"
    "SITE bbs 2:250/11\n"
    "MAPFU postmaster@example.org Postmaster\n"
    "BLOCKADDR *@spam.example\n"
    "BLOCKADDR -abuse@spam.example\n"
    "ALLOW Reply-To:\n"
    "MAP = alt.test VESK.TEST\n"
    "MAP < comp.moderated MOD.ECHO moderator@example.net\n"
    "MAP < null.group NULL.ECHO NULL\n"
    "MAP @ list MAIL.ECHO list@example.net\n"
    "MAP < fido.* FIDO.*\n"
    "LOG /dev/null\n"
    "LOGEMAIL /dev/null\n"
    "LOGBOUNCED /dev/null\n"
    "LOGTRAFFIC /dev/null\n";

std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

void write_file(const std::string& path, const char* data, std::size_t size) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(data, static_cast<std::streamsize>(size));
}

std::string scratch;

void remove_scratch() {
  std::error_code ec;
  if (!scratch.empty()) fs::remove_all(scratch, ec);
}

// setup - the scratch installation, read like a run reads it.
bool setup() {
  const char* shm = "/dev/shm";
  const char* tmp = std::getenv("TMPDIR");
  std::string base = fs::is_directory(shm) ? shm : (tmp && *tmp ? tmp : "/tmp");
  base += "/vesk-fuzz-XXXXXX";
  std::string buf = base;
  if (!mkdtemp(buf.data())) std::abort();
  scratch = buf;
  std::atexit(remove_scratch);
  fs::current_path(scratch);
  for (const char* sub : {"inbound", "hold", "spool/feed", "outbound"}) fs::create_directories(sub);
  write_file("gateway.cfg", kConfig, sizeof kConfig - 1);
  const std::string msg = read_file(std::string(VESK_SOURCE_DIR) + "/examples/installation/GATEWAY.MSG");
  if (msg.empty()) std::abort();
  write_file("GATEWAY.MSG", msg.data(), msg.size());

  driver::run.args = {"/usr/local/bin/vesk", "gateway.cfg"};
  config::config_read("gateway.cfg");
  driver::memory_allocate();
  messages::msg_open();
  driver::run.video_enabled = false;
  console::Logs& l = console::logs;
  l.header_log = console::log_open("LOGEMAIL");
  l.bounced_log = console::log_open("LOGBOUNCED");
  l.traffic_log = console::log_open("LOGTRAFFIC");
  return true;
}

// clear_dir - every entry below dir removed, dir itself kept.
void clear_dir(const char* dir) {
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(dir, ec)) fs::remove_all(e.path(), ec);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static bool ready = setup();
  (void)ready;
  config::settings.linebreak = size > 54 ? data[54] : 0;
  write_file("inbound/FUZZ.PKT", reinterpret_cast<const char*>(data), size);
  ftn_inbound::check_packet("inbound/", "FUZZ.PKT");

  // Nothing of this input is left for the next one.
  clear_dir("inbound");
  clear_dir("hold");
  clear_dir("spool/feed");
  std::error_code ec;
  for (const char* name : {"badecho.log", "MSGID.IDX", "MSGID.LST", "VESK1", "VESK2"}) fs::remove(name, ec);
  return 0;
}

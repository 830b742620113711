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
// taken as the LINEBREAK width, so the line wrapping is fuzzed too (0: off),
// and byte 55 as the size of the FTN text buffer in units of 8 bytes (0: the
// size the run allocates), so that short inputs reach texts that are cut.
// A message-id index with two records lets SAFETHREADS replies find the
// article they answer (one posted to groups, one with followups to its poster).
//
// Every input starts from the same state: the counters that name jobs,
// bounces and set-aside packets, the names the job writers have taken and
// the index handles are reset (the packet's session, with its job writer and
// reader, is made for each packet anyway), and everything the previous input
// wrote is removed
// again. The process works in the scratch directory only while an input runs;
// between inputs it is back where it was started, so that relative corpus
// paths keep working, and libFuzzer's artifacts (crash-*, leak-*, ...) are
// written under an absolute prefix, not into the scratch directory.
#include <fcntl.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <system_error>
#include <vector>

#include "base/run_state.h"
#include "base/work_buffers.h"
#include "config/settings.h"
#include "console/status.h"
#include "driver/config_read.h"
#include "driver/startup.h"
#include "ftn/address.h"
#include "ftn_inbound/inbound_scan.h"
#include "messages/message_file.h"
#include "platform/path.h"
#include "to_ftn/msgid_index.h"
#include "uucp/job_writer.h"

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
int home = -1;                      // the directory the process was started in
std::uint32_t fido_buffer_size = 0;  // as allocated by the run

void remove_scratch() {
  std::error_code ec;
  if (!scratch.empty()) fs::remove_all(scratch, ec);
}

void put_le32(std::string& out, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) out += static_cast<char>((v >> (8 * i)) & 0xFF);
}

// write_msgid_index - MSGID.IDX and MSGID.LST as the Internet side leaves
// them: 0000abcd answers an article in two groups, 0000abce one whose
// followups go to its poster.
void write_msgid_index() {
  const char* records[][2] = {
      {"0000abcd", "0000abcd <ref1@news.example> <art1@news.example>\r\nalt.test,comp.other\r\n"},
      {"0000abce", "0000abce <ref2@news.example> <art2@news.example>\r\nposter@news.example\r\n"},
  };
  std::string idx, lst;
  for (const auto& r : records) {
    put_le32(idx, static_cast<std::uint32_t>(std::strtoul(r[0], nullptr, 16)));
    put_le32(idx, static_cast<std::uint32_t>(lst.size()));
    lst += r[1];
  }
  write_file("MSGID.IDX", idx.data(), idx.size());
  write_file("MSGID.LST", lst.data(), lst.size());
}

// setup - the scratch installation, read like a run reads it. Leaves the
// process in the scratch directory.
void setup() {
  const char* shm = "/dev/shm";
  const char* tmp = std::getenv("TMPDIR");
  std::string base = fs::is_directory(shm) ? shm : (tmp && *tmp ? tmp : "/tmp");
  base += "/vesk-fuzz-XXXXXX";
  std::string buf = base;
  if (!mkdtemp(buf.data())) std::abort();
  scratch = fs::absolute(buf).string();
  std::atexit(remove_scratch);
  home = open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (home < 0) std::abort();
  fs::current_path(scratch);
  for (const char* sub : {"inbound", "hold", "spool/feed", "outbound"}) fs::create_directories(sub);
  write_file("gateway.cfg", kConfig, sizeof kConfig - 1);
  const std::string msg = read_file(std::string(VESK_SOURCE_DIR) + "/examples/installation/GATEWAY.MSG");
  if (msg.empty()) std::abort();
  write_file("GATEWAY.MSG", msg.data(), msg.size());
  write_msgid_index();

  base::run.args = {"/usr/local/bin/vesk", "gateway.cfg"};
  console::report_install();
  driver::config_read("gateway.cfg");
  driver::memory_allocate();
  fido_buffer_size = base::buffers.fido_buffer_size;
  messages::msg_open();
  base::run.video_enabled = false;
  console::Logs& l = console::logs;
  l.header_log = console::log_open("LOGEMAIL");
  l.bounced_log = console::log_open("LOGBOUNCED");
  l.traffic_log = console::log_open("LOGTRAFFIC");
}

// The entries of the installation, kept from one input to the next.
const std::set<std::string>& installation() {
  static const std::set<std::string> names = [] {
    std::set<std::string> n;
    for (const auto& e : fs::directory_iterator(".")) n.insert(e.path().filename().string());
    return n;
  }();
  return names;
}

// clear_dir - every entry below dir removed, dir itself kept.
void clear_dir(const char* dir) {
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(dir, ec)) fs::remove_all(e.path(), ec);
}

// reset_state - the process-wide state an input can change, as after setup.
void reset_state() {
  base::run.msg_sequence = 0;
  base::run.job_sequence = 0;
  base::run.total_to_usenet = 0;
  base::run.total_to_fidonet = 0;
  uucp::job_names_reset();
  to_ftn::msgid_state_reset();
  ftn::address_state_reset();
  platform::name_cache_reset();
}

// clean_up - everything the input wrote removed: files next to the
// installation (badecho.log, ...) and the contents of its directories.
void clean_up() {
  std::vector<fs::path> extra;
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(".", ec))
    if (!installation().count(e.path().filename().string())) extra.push_back(e.path());
  for (const fs::path& p : extra) fs::remove_all(p, ec);
  for (const char* dir : {"inbound", "hold", "outbound", "spool"}) clear_dir(dir);
  fs::create_directories("spool/feed", ec);
}

}  // namespace

// The artifacts of libFuzzer (crash-*, leak-*, timeout-*) go to the starting
// directory, not to the scratch directory where the input runs: a relative
// -artifact_prefix (or none, which means "./") is made absolute. (The replay
// main does not call this.)
extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
  static std::vector<std::string> storage;
  static std::vector<char*> args;
  const std::string cwd = fs::current_path().string() + "/";
  bool prefix = false;
  storage.reserve(static_cast<std::size_t>(*argc) + 1);
  for (int i = 0; i < *argc; ++i) {
    std::string a = (*argv)[i];
    for (const char* flag : {"-artifact_prefix=", "-exact_artifact_path="}) {
      const std::size_t n = std::strlen(flag);
      if (a.compare(0, n, flag) != 0) continue;
      if (flag[1] == 'a') prefix = true;
      if (a.size() > n && a[n] != '/') a = flag + cwd + a.substr(n);
    }
    storage.push_back(a);
  }
  if (!prefix) storage.push_back("-artifact_prefix=" + cwd);
  for (std::string& a : storage) args.push_back(a.data());
  args.push_back(nullptr);
  *argc = static_cast<int>(storage.size());
  *argv = args.data();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const bool ready = (setup(), installation(), true);
  if (!ready || chdir(scratch.c_str()) != 0) std::abort();

  reset_state();
  config::settings.linebreak = size > 54 ? data[54] : 0;
  base::buffers.fido_buffer_size = size > 55 && data[55] != 0 ? 8u * data[55] : fido_buffer_size;
  write_file("inbound/FUZZ.PKT", reinterpret_cast<const char*>(data), size);
  ftn_inbound::check_packet("inbound/", "FUZZ.PKT");

  // Nothing of this input is left for the next one.
  clean_up();
  if (fchdir(home) != 0) std::abort();
  return 0;
}

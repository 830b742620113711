// Fuzz the UUCP side's readers of outside input: the scan of one execute
// file (X.) with its data file, and the scan of one .Bag file, in a scratch
// spool, gated by the real Internet-to-FTN gateway into a scratch outbound.
// That covers the X. file reader (lines, the "I" name and its refusal, the
// munged data file name, the command dispatch), the batch reader (entry
// lines, counts, resynchronisation, rmail recipients, the buffer cut), the
// decompressing opener (marker lines, 0x1F data, run through gzip), and the
// recipient dispatch, news to echomail and the packet writer behind them.
//
// Input: byte 0 selects switches (bit 0 CRLF, 1 mail skipped, 2 news
// skipped, 3 no data file laid, 4 the data file laid as a symbolic link to a
// file outside the spool, 5 the X. file under a lower-case name, 6 a .Bag
// file laid, 7 a small message buffer of 64 + 16 * byte 1 bytes); the rest
// is the X. file, the data file and the .Bag file, separated by "\n@@@@\n".
//
// After each input: the files outside the spool directory are untouched,
// no temporary dot-file is left in the spool, .Bag or outbound directory,
// every packet reads back whole (fuzz/packet_check.h), and an X. file is
// never deleted while its data file stays. The scratch directory is on
// /dev/shm when there is one and is emptied between inputs; it is the
// current directory while an input runs (VESK1 and VESK2 are written
// there), so give libFuzzer an absolute -artifact_prefix.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "base/run_state.h"
#include "base/work_buffers.h"
#include "config/settings.h"
#include "console/status.h"
#include "driver/config_read.h"
#include "fuzz/packet_check.h"
#include "messages/message_file.h"
#include "to_ftn/internet_gateway.h"
#include "uucp/spool_name.h"
#include "uucp/uucp_scan.h"

#ifndef VESK_SOURCE_DIR
#define VESK_SOURCE_DIR "."
#endif

namespace {

namespace fs = std::filesystem;

constexpr std::string_view kSeparator = "\n@@@@\n";
constexpr const char* kVictim = "keep this file\n";

std::string scratch;
std::string home;  // the current directory between inputs

void remove_scratch() {
  std::error_code ec;
  if (!scratch.empty()) fs::remove_all(scratch, ec);
}

std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

void write_file(const std::string& path, std::string_view bytes) {
  std::ofstream out(path, std::ios::binary);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  if (!out) std::abort();
}

// setup - a configuration read like a run reads it, the installation in the
// scratch directory (its current directory, where VESK1 and VESK2 go).
void setup() {
  const char* tmp = std::getenv("TMPDIR");
  std::string base = fs::is_directory("/dev/shm") ? "/dev/shm" : (tmp && *tmp ? tmp : "/tmp");
  std::string dir = base + "/vesk-fuzz-uucp-XXXXXX";
  if (!mkdtemp(dir.data())) std::abort();
  scratch = fs::absolute(dir).string();
  home = fs::current_path().string();
  std::atexit(remove_scratch);
  if (chdir(scratch.c_str()) != 0) std::abort();
  setenv("TEMP", scratch.c_str(), 1);
  // Status lines would go to standard output once per file; libFuzzer
  // reports on standard error.
  if (!std::freopen("/dev/null", "w", stdout)) std::abort();

  const std::string msg = read_file(VESK_SOURCE_DIR "/examples/installation/GATEWAY.MSG");
  if (msg.empty()) std::abort();
  write_file("GATEWAY.MSG", msg);
  const std::string config =
      "MYSITE vesk\nMYFEED feed\nDOMAIN example.org\nSEEN-BY 250/1 250/10\nPATH 250/10\nTZ GMT0\n"
      "GATEWAY 2:250/10 inbound PKT\nSENDTO 2:250/1 outbound\nSPOOL spool\nBAGS bags\n"
      "DECOMPRESS gzip -dc\nMAXPKT 20\nSPLIT 4000\nORIGIN Fuzzed gateway\n"
      "MAPSTYLELOCAL *user@*mysite.*domain\nMAPSTYLESITE *user@*site.*mysite.*domain\n"
      "MAPSTYLEUNDEF *user@*fnz.fidonet.org\nUSER sysop 2:250/10 Gate Keeper\nUSER bounce 2:250/99 Not Wanted\n"
      "SITE GATE 2:250/*\nSITE bbs 2:250/11\nMAPFU postmaster@example.org Postmaster\n"
      "MAP = alt.test VESK.TEST\nMAP = comp.os.linux.misc LINUX\n= fido.sysop SYSOP\n"
      "KEEP Organization:\nKILL Path:\nHIDE Received:\nLOG /dev/null\n";
  write_file("gateway.cfg", config);
  base::run.args = {"/usr/local/bin/vesk", "gateway.cfg"};
  console::report_install();
  driver::config_read("gateway.cfg");
  base::run.video_enabled = false;
  messages::msg_open();
  if (chdir(home.c_str()) != 0) std::abort();
}

// reset - the spool, .Bag and outbound directories empty, the files a run
// keeps in the installation (message-id index, temporary files) gone, and
// the files outside the spool in place.
void reset() {
  std::error_code ec;
  for (const char* sub : {"spool", "bags", "outbound"}) fs::remove_all(sub, ec);
  for (const char* name : {"MSGID.IDX", "MSGID.LST", "VESK1", "VESK2"}) fs::remove(name, ec);
  fs::create_directories("spool/feed");
  fs::create_directories("bags");
  fs::create_directories("outbound");
  write_file("victim", kVictim);
  write_file("spool/victim", kVictim);
}

// part - the index-th piece of text between separators ("" past the last).
std::string_view part(std::string_view text, int index) {
  for (int i = 0; i < index; ++i) {
    const std::size_t at = text.find(kSeparator);
    if (at == std::string_view::npos) return {};
    text.remove_prefix(at + kSeparator.size());
  }
  return text.substr(0, text.find(kSeparator));
}

// i_name - the "I" value of an X. file as the scan takes it: the first line
// beginning with "I", after the letter and one separator, blanks trimmed.
std::string i_name(std::string_view x) {
  std::size_t at = x.rfind("I", 0) == 0 ? 0 : x.find("\nI");
  if (at == std::string_view::npos) return {};
  if (x[at] == '\n') ++at;
  std::size_t end = x.find('\n', at);
  std::string value(x.substr(at + 1, end == std::string_view::npos ? std::string_view::npos : end - at - 1));
  if (!value.empty() && value.back() == '\r') value.pop_back();
  const std::size_t first = value.find_first_not_of(" \t");
  value.erase(0, first == std::string::npos ? value.size() : first);
  while (!value.empty() && (value.back() == ' ' || value.back() == '\t')) value.pop_back();
  return value;
}

// check_no_temporaries - no dot-file was left in dir.
void check_no_temporaries(const char* dir) {
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(dir, ec)) {
    const std::string name = e.path().filename().string();
    if (!name.empty() && name[0] == '.') std::abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const bool ready = (setup(), true);
  if (!ready || size < 2) return 0;
  if (chdir(scratch.c_str()) != 0) std::abort();
  reset();

  const std::uint8_t bits = data[0];
  const std::string_view rest(reinterpret_cast<const char*>(data) + 2, size - 2);
  const std::string_view x = part(rest, 0), d = part(rest, 1), bag = part(rest, 2);
  config::settings.crlf = bits & 1;
  base::run.mail_enabled = !(bits & 2);
  base::run.news_enabled = !(bits & 4);
  base::run.abort_requested = false;
  const std::size_t buffer = (bits & 128) ? 64 + 16 * std::size_t(data[1]) : 1000000;
  base::buffers.usenet_buffer_size = static_cast<std::uint32_t>(buffer);

  // The X. file under the transport's munged name; its data file under the
  // munged "I" name when that is a plain name.
  const std::string xpath = "spool/feed/" + std::string((bits & 32) ? "gc0001.x" : "GC0001.X");
  write_file(xpath, x);
  std::string dpath;
  const std::string input = i_name(x);
  if (!(bits & 8) && uucp::xfile_name_refusal(input).empty() && input.size() < 200) {
    dpath = "spool/feed/" + uucp::spool_name(input, "vesk", "feed");
    if (bits & 16) {
      std::error_code ec;
      fs::create_symlink(scratch + "/victim", dpath, ec);
    } else {
      write_file(dpath, d);
    }
  }
  if (bits & 64) write_file("bags/00000001.bag", bag);

  {
    to_ftn::InternetGateway gateway;
    uucp::uucp_scan(gateway, buffer);
  }
  {
    to_ftn::InternetGateway gateway;
    uucp::bag_scan(gateway, buffer);
  }

  if (read_file("victim") != kVictim || read_file("spool/victim") != kVictim) std::abort();
  std::error_code ec;
  if (!dpath.empty() && !fs::exists(xpath, ec) && fs::is_regular_file(fs::symlink_status(dpath, ec))) std::abort();
  for (const char* dir : {"spool/feed", "bags", "outbound"}) check_no_temporaries(dir);
  for (const auto& e : fs::directory_iterator("outbound", ec)) fuzz_support::check_packet(read_file(e.path().string()));
  if (chdir(home.c_str()) != 0) std::abort();
  return 0;
}

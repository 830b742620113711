// Fuzz the conversion of an Internet message into FTN packets: the RFC date,
// the header treatment, the kludges, splitting into parts, origin and Via
// lines, and the packet writer that holds them.
//
// Input: byte 0 selects switches (bit 0 BOTTOMHEADERS, 1 MULTIPLEHEADERS,
// 2 KEEPTHREADS, 3 FSC-35, 4 PARTIAL-35, 5 a translated cancel, 6 netmail
// instead of echomail, 7 a message cut when read), byte 1 is SHORTKLUDGE,
// byte 2 the header modes (news and mail: its value modulo 3 and divided by
// 3, modulo 3) and the size of the message buffer (bit 7: just big enough
// for the text, so grunged messages may be given up); the rest is the
// message. SPLIT is 4000, so short inputs are split too.
//
// After each input the packets written must read back whole, every 0x01
// byte must begin a line (only the gateway's own kludges start with one),
// and every date field must be 19 characters. The packets are written to a
// scratch outbound directory (on /dev/shm when there is one) and removed.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <system_error>
#include <vector>

#include "config/keywords.h"
#include "fuzz/packet_check.h"
#include "console/status.h"
#include "driver/config_read.h"
#include "config/settings.h"
#include "base/run_state.h"
#include "base/work_buffers.h"
#include "to_ftn/ftn_message_writer.h"
#include "to_ftn/packet_writer.h"
#include "to_ftn/rfc_date_parse.h"

namespace {

namespace fs = std::filesystem;

std::string scratch;

void remove_scratch() {
  std::error_code ec;
  if (!scratch.empty()) fs::remove_all(scratch, ec);
}

// setup - a configuration read like a run reads it, with its outbound
// directory and temporary files in the scratch directory.
void setup() {
  const char* tmp = std::getenv("TMPDIR");
  std::string base = fs::is_directory("/dev/shm") ? "/dev/shm" : (tmp && *tmp ? tmp : "/tmp");
  std::string dir = base + "/vesk-fuzz-XXXXXX";
  if (!mkdtemp(dir.data())) std::abort();
  scratch = fs::absolute(dir).string();
  std::atexit(remove_scratch);
  setenv("TEMP", scratch.c_str(), 1);
  const std::string config =
      "MYSITE vesk\nMYFEED feed\nDOMAIN example.org\nSEEN-BY 250/1 250/10\nPATH 250/10\nTZ GMT0\n"
      "GATEWAY 2:250/10.3 inbound PKT\nSENDTO 2:250/1 " + scratch + "/outbound\n"
      "ORIGIN Fuzzed gateway\nORIGIN=ORGANIZATION From \nSPLIT 4000\nFLAGS DIR\nTRANSLATE_CONTROL\n"
      "MAPSTYLELOCAL *user@*mysite.*domain\nMAPSTYLESITE *user@*site.*mysite.*domain\n"
      "KEEP Subject:\nHIDE Message-Id:\nKILL Path:\nHIDE Received:\nLOG /dev/null\n";
  const std::string path = scratch + "/gateway.cfg";
  std::ofstream(path, std::ios::binary) << config;
  base::run.args = {"/usr/local/bin/vesk", path};
  console::report_install();
  driver::config_read(path);
  base::run.video_enabled = false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const bool ready = (setup(), true);
  if (!ready || size < 3) return 0;

  auto& s = config::settings;
  const std::uint8_t bits = data[0];
  s.bottomheaders = bits & 1;
  s.multipleheaders = (bits & 2) || s.bottomheaders;
  s.keep_threads = bits & 4;
  s.fsc35 = bits & 8;
  s.partial35 = bits & 16;
  s.shortkludge = data[1];
  s.news_header_mode = (data[2] & 0x7F) % 3;
  s.mail_header_mode = (data[2] & 0x7F) / 3 % 3;
  base::run.msg_sequence = 0;

  uucp::InternetMessage message;
  message.text.assign(reinterpret_cast<const char*>(data) + 3, size - 3);
  message.cut = bits & 128;
  base::buffers.usenet_buffer_size =
      (data[2] & 0x80) ? static_cast<std::uint32_t>(message.text.size() + 1) : 1000000u;

  to_ftn::FtnTarget target;
  target.cancel_control = bits & 32;
  if (bits & 64) {
    target.to_name = "Some User";
    base::ftn_parse("1:105/42.7", target.dest);
    target.recipient = "some.user@vesk";
  } else {
    target.area = "fuzz.echo";
    target.to_name = "All";
  }

  if (to_ftn::ftn_date_from_rfc(message.text).size() != 19) std::abort();
  {
    to_ftn::PacketWriter packet;
    if (!packet.open()) std::abort();
    to_ftn::ftn_write_message(packet, message, target);
    if (!packet.commit()) std::abort();
    for (const std::string& name : packet.published()) {
      std::ifstream in(name, std::ios::binary);
      const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
      fuzz_support::check_packet(bytes);
      std::error_code ec;
      fs::remove(name, ec);
    }
  }
  return 0;
}

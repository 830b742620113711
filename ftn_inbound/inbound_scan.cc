// ftn_inbound/inbound_scan.cc - the FTN phase: candidates in the inbound
// directory, header checks, the messages of accepted packets, and what
// becomes of each packet afterwards.
//
// A processed packet is deleted only after the spool it was gated into has
// been flushed to disk: once before the last file of each job is published
// (so the transport never sees a job whose data could still be lost), and
// once after, for the names. A packet that held bad
// echomail, one from which a job could not be written, and one whose spool
// could not be flushed are renamed aside to "%x.bad" instead (never over an
// existing file), so that nothing is lost and nothing is gated twice; the
// sysop renames them back. The packet password is compared but never shown.
#include "ftn_inbound/inbound_scan.h"

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "base/run_state.h"
#include "base/text.h"
#include "config/settings.h"
#include "config/store.h"
#include "console/status.h"
#include "console/status_screen.h"
#include "ftn/address.h"
#include "ftn_inbound/echomail.h"
#include "ftn_inbound/netmail.h"
#include "ftn_inbound/packet_reader.h"
#include "ftn_inbound/packet_session.h"
#include "platform/dir.h"
#include "platform/file.h"
#include "platform/path.h"
#include "uucp/job_writer.h"

namespace ftn_inbound {

namespace {

constexpr std::size_t kPacketHeader = 58;
constexpr int kRenameTries = 200;

// gateway_words - the fields of the GATEWAY value (blanks, tabs and commas
// separate them).
std::vector<std::string> gateway_words() {
  std::vector<std::string> words;
  base::for_each_field(config::cfg_value("GATEWAY"), [&](std::string_view w) { words.emplace_back(w); });
  return words;
}

// read_header - the first 58 bytes of an open file; false when shorter.
bool read_header(int handle, unsigned char* header) {
  std::size_t got = 0;
  while (got < kPacketHeader) {
    const long n = platform::file_read(handle, header + got, kPacketHeader - got);
    if (n <= 0) return false;
    got += static_cast<std::size_t>(n);
  }
  return true;
}

// rename_aside - rename the packet to "%x.bad" in its directory, numbered by
// msg_sequence; true when it was renamed.
bool rename_aside(const std::string& path) {
  const std::size_t sep = platform::last_sep(path);
  // Without a directory part the name stays in the current directory.
  const std::string dir = sep == std::string::npos ? std::string() : path.substr(0, sep + 1);
  for (int attempt = 0; attempt < kRenameTries; ++attempt) {
    char name[16];
    std::snprintf(name, sizeof name, "%x.bad", static_cast<unsigned>(base::run.msg_sequence++));
    const std::string target = dir + name;
    console::status_print("Trying to rename to %s", target.c_str());
    if (platform::file_rename(path, target, /*no_replace=*/true) == 0) {
      console::status_print("Successfully renamed packet to .\\%s", target.c_str());
      return true;
    }
  }
  console::status_print("Giving up after 200 tries of renaming that file!");
  return false;
}

}  // namespace

void scan_ftn_inbound() {
  console::select_window(console::progress_window);
  if (!base::run.fido_enabled) {
    console::status_print("Skipping FIDO");
    return;
  }
  console::window_print("Scanning FTSC\r\n");

  const std::vector<std::string> words = gateway_words();
  const std::string directory = platform::dir_with_sep(words.size() > 1 ? words[1] : std::string());
  std::string pattern = "*.*";
  if (words.size() > 2) pattern = words[2].find('.') == std::string::npos ? "*." + words[2] : words[2];
  console::status_print("Scanning for %s", (directory + pattern).c_str());

  for (const platform::DirEntry& entry : platform::dir_list(directory, pattern)) {
    console::keyboard_check();
    if (base::run.abort_requested) break;
    if (entry.name.empty() || entry.name[0] == '.') continue;
    check_packet(directory, entry.name);
  }
}

void check_packet(std::string_view directory, std::string_view name) {
  std::string path(directory);
  path += name;
  const int handle = platform::file_open(path, platform::Mode::read, platform::Share::deny_write);
  if (handle <= 0) return;
  unsigned char h[kPacketHeader] = {};
  const bool whole = read_header(handle, h);
  platform::file_close(handle);
  if (!whole || le16(h, 18) != 2) return;

  const std::uint16_t capability = le16(h, 44);
  const bool type2plus = le16(h, 40) == static_cast<std::uint16_t>((capability >> 8) | (capability << 8));

  base::FtnAddress ours = config::settings.gateway_address;
  base::FtnAddress theirs;
  theirs.net = le16(h, 22);
  theirs.node = le16(h, 2);
  if (type2plus) {
    theirs.zone = le16(h, 48);
    theirs.point = le16(h, 52);
    if (theirs.zone == 0) ours.zone = 0;
  } else {
    ours.zone = ours.point = 0;
  }
  console::status_print("Comparing %u:%u/%u.%u with %u:%u/%u.%u", unsigned(ours.zone), unsigned(ours.net), unsigned(ours.node), unsigned(ours.point),
                        unsigned(theirs.zone), unsigned(theirs.net), unsigned(theirs.node), unsigned(theirs.point));
  if (!ours.same_node(theirs)) return;  // meant for another node
  console::status_print(type2plus ? "Found %s (Type 2+)" : "Found %s (Type 2)", path.c_str());

  const std::string wanted = config::cfg_value("PKTPASSWORD");
  if (!wanted.empty()) {
    const char* pw = reinterpret_cast<const char*>(h + 26);
    const std::string given(pw, strnlen(pw, 8));
    if (!base::equal_nocase(given, wanted)) {
      console::status_print("Wrong password!");
      return;
    }
  }
  process_packet(path);
}

void process_packet(std::string_view path_view) {
  const std::string path(path_view);
  if (config::find_nocase(path, ".bad") != std::string::npos) return;  // set aside earlier
  const int handle = platform::file_open(path, platform::Mode::read, platform::Share::deny_write);
  if (handle <= 0) {
    console::status_print("Unexpected error reopening file: %s", path.c_str());
    return;
  }
  PacketSession session;

  // The jobs of the packet become visible to the transport only once their
  // data is on disk: one flush for every 1,000 jobs and one at the end.
  session.jobs.defer_triggers(true);
  unsigned char header[kPacketHeader];
  if (read_header(handle, header)) {
    PacketReader reader(handle);
    while (reader.next(session)) {
      if (session.message.area.empty())
        process_netmail(session);
      else
        process_echomail(session);
    }
  }
  platform::file_close(handle);
  session.close_news_batch();
  session.jobs.uucp_publish_waiting();

  const bool test = config::cfg_defined("TEST");
  const bool bad = session.bad_packet;
  const bool failed = session.output_failed();
  if (bad) console::status_print("Last packet was bad (see badecho.log)");
  if (failed) console::status_print("Jobs from %s could not all be written; keeping the packet", path.c_str());

  // Everything gated from the packet reaches the disk before the packet goes.
  bool flushed = true;
  if (bad || failed || !test) {
    const std::string spool = uucp::uucp_spool_dir();
    flushed = platform::sync_filesystem(spool.empty() ? std::string_view(".") : std::string_view(spool));
    if (!flushed) console::status_print("Could not flush the spool to disk; keeping the packet %s", path.c_str());
  }

  const bool keep = failed || !flushed;
  bool renamed = false;
  if (bad || keep) renamed = rename_aside(path);
  // A packet that must be kept is never deleted, not even when every rename
  // failed; a bad one is, after 200 failed renames (it is in badecho.log).
  if (!test && !keep && !renamed) platform::file_remove(path);
}

}  // namespace ftn_inbound

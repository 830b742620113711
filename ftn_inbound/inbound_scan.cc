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
// sysop renames them back. A corrupt packet (packet_reader.h) is set aside
// the same way, after the complete messages before the corruption.
//
// Every candidate that is not gated gets a status line saying why: not a
// regular file, unreadable or held by another program, too short for a
// header, not a type 2 packet, meant for another node (with its address),
// a wrong password, or a directory that would not let it be removed after
// gating (it would be gated again on every run). The result of every remove
// and rename of a packet is checked. The packet password is compared but
// never shown.
#include "ftn_inbound/inbound_scan.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "base/ftn_address.h"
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

// read_header - up to the first 58 bytes of an open file; the count read.
std::size_t read_header(int handle, unsigned char* header) {
  std::size_t got = 0;
  while (got < kPacketHeader) {
    const long n = platform::file_read(handle, header + got, kPacketHeader - got);
    if (n <= 0) break;
    got += static_cast<std::size_t>(n);
  }
  return got;
}

// rename_aside - rename the packet to "%x.bad" in its directory, numbered by
// msg_sequence; true when it was renamed. A name that exists takes the next
// number; any other failure ends the tries with a status line saying why.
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
    if (errno != EEXIST) {
      console::status_print("Could not rename %s to %s: %s", path.c_str(), target.c_str(),
                            platform::error_text(errno).c_str());
      return false;
    }
  }
  console::status_print("Giving up after 200 tries of renaming that file!");
  return false;
}

// kind_text - why a listed entry is no packet file, "" for a regular file.
const char* kind_text(const platform::DirEntry& entry) {
  if (entry.is_regular) return "";
  return entry.is_dir ? "a directory" : "not a regular file";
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

  for (const platform::DirEntry& entry : platform::dir_list_all(directory, pattern)) {
    console::keyboard_check();
    if (base::run.abort_requested) break;
    if (entry.name.empty() || entry.name[0] == '.') continue;
    if (!entry.is_regular) {
      console::status_print("%s%s is %s, not a packet; left in place", directory.c_str(), entry.name.c_str(),
                            kind_text(entry));
      continue;
    }
    check_packet(directory, entry.name);
  }
}

void check_packet(std::string_view directory, std::string_view name) {
  std::string path(directory);
  path += name;
  const int handle = platform::file_open(path, platform::Mode::read, platform::Share::deny_write);
  if (handle <= 0) {
    if (errno == EWOULDBLOCK)
      console::status_print("%s is in use by another program; left for a later run", path.c_str());
    else
      console::status_print("Cannot read %s: %s; left in place", path.c_str(), platform::error_text(errno).c_str());
    return;
  }
  unsigned char h[kPacketHeader] = {};
  const std::size_t got = read_header(handle, h);
  platform::file_close(handle);
  if (got < kPacketHeader) {
    console::status_print("%s is too short for a packet (%zu bytes, a packet header has %zu); left in place",
                          path.c_str(), got, kPacketHeader);
    return;
  }
  if (le16(h, 18) != 2) {
    console::status_print("%s is not a type 2 packet (type %u); left in place", path.c_str(), unsigned(le16(h, 18)));
    return;
  }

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
  if (!ours.same_node(theirs)) {
    // Meant for another node: the address shown is the packet's, with the
    // type 2 copy of its zone where the header has no other.
    base::FtnAddress shown = theirs;
    if (!type2plus) shown.zone = le16(h, 36);
    console::status_print("%s is for %s, not for this gateway; left in place", path.c_str(),
                          base::ftn_format(shown).c_str());
    return;
  }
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
  // A packet that could not be removed afterwards would be gated again on
  // every run: it is not gated at all.
  if (!config::cfg_defined("TEST")) {
    if (const int err = platform::remove_check(path); err != 0) {
      console::status_print("%s could not be removed after gating (%s); not gated", path.c_str(),
                            platform::error_text(err).c_str());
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
  unsigned char header[kPacketHeader];
  if (read_header(handle, header) < kPacketHeader) {
    platform::file_close(handle);
    console::status_print("Unexpected error reopening file: %s", path.c_str());
    return;
  }
  PacketSession session;

  // The jobs of the packet become visible to the transport only once their
  // data is on disk: one flush for every 500 jobs and one at the end.
  session.jobs.defer_publication(true);
  bool corrupt = false;
  {
    PacketReader reader(handle, path);
    while (reader.next(session)) {
      if (session.message.area.empty())
        process_netmail(session);
      else
        process_echomail(session);
    }
    if (reader.corrupt()) {
      corrupt = true;
      console::status_print("Packet %s is corrupt at offset %lld (%s); nothing from there on is gated",
                            path.c_str(), reader.corrupt_at(), reader.corrupt_reason().c_str());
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
  if (bad || failed || corrupt || !test) {
    const std::string spool = uucp::uucp_spool_dir();
    flushed = platform::sync_filesystem(spool.empty() ? std::string_view(".") : std::string_view(spool));
    if (!flushed) console::status_print("Could not flush the spool to disk; keeping the packet %s", path.c_str());
  }

  // A corrupt packet is kept whole for the sysop: what follows the
  // corruption was never gated.
  const bool keep = failed || !flushed || corrupt;
  bool renamed = false;
  if (bad || keep) renamed = rename_aside(path);
  // A packet that must be kept is never deleted, not even when every rename
  // failed; a bad one is, after 200 failed renames (it is in badecho.log).
  if (test || keep || renamed) return;
  if (platform::file_remove(path) == 0) return;
  // Gated, but still there: set aside so that it is not gated again.
  console::status_print("Could not delete %s: %s", path.c_str(), platform::error_text(errno).c_str());
  if (!rename_aside(path)) console::status_print("%s stays in place and will be gated again", path.c_str());
}

}  // namespace ftn_inbound

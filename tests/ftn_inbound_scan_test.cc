// tests/ftn_inbound_scan_test.cc - the FTN phase: candidates, header checks,
// and what becomes of a packet after its messages were gated.
#include "ftn_inbound/inbound_scan.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "base/run_state.h"
#include "driver/startup.h"
#include "ftn_inbound/bounce_fido.h"
#include "platform/dir.h"
#include "platform/file.h"
#include "tests/config_test_util.h"
#include "tests/test_support.h"

namespace {

using testing_support::PacketHeader;
using testing_support::PackedMessage;

// Runs the FTN inbound phase on real packet files in a scratch directory and judges it by which
// files remain, what reaches the spool and which lines the log gained. A test calls configure
// first, which loads a configuration and makes the in and spool directories, then writes packets
// into in and calls scan. Flags and counters in base::run are global, so tests that change them
// steer the next scan directly. The packet and echomail helpers build the bytes, from a bare
// header up to a complete echomail message.
class ScanTest : public config_test::ConfigEnv {
 protected:
  // Undoes configure's memory_allocate before the base fixture takes down what it set up, the
  // reverse of the order in which the two were done.
  void TearDown() override {
    driver::memory_release();
    ConfigEnv::TearDown();
  }

  // configure - the base configuration with GATEWAY and extra lines.
  void configure(const std::string& gateway, std::initializer_list<std::string> extra = {}) {
    // These names are relied on below: scan reads vesk.log back, and the spool helpers walk the
    // spool directory.
    std::string text = config_test::make_config({"GATEWAY"}, {"GATEWAY " + gateway, "SPOOL spool", "LOG vesk.log"});
    // An empty extra string adds only a blank line, which PacketPassword uses for its row without
    // a password.
    for (const std::string& line : extra) text += line + "\n";
    dir.mkdir("in");
    dir.mkdir("spool");
    read(text);
    // Must follow read, so that the allocation happens with this test's configuration already
    // loaded.
    driver::memory_allocate();
    base::run.video_enabled = false;
  }

  // scan - run the phase; the status lines it logged.
  std::string scan() {
    // The log grows across scans, so its length is taken first and only the part added by this run
    // is returned. A loop can then check each row without seeing lines from the rows before it.
    const std::size_t before = dir.read("vesk.log").size();
    ftn_inbound::scan_ftn_inbound();
    return dir.read("vesk.log").substr(before);
  }

  // The two zero bytes are the end marker, standing where the next message type would be. They are
  // built by count because a "\0\0" literal would convert to an empty string.
  static std::string packet(const PacketHeader& h, const std::string& messages = "") {
    return testing_support::packet_header(h) + messages + std::string(2, '\0');
  }

  // Builds one message for area TEST with lines ending in CR, as packets carry them. The origin
  // text decides its fate: with an address in parentheses the message is gated, while "no address
  // here" makes it a bad one.
  static std::string echomail(const std::string& origin) {
    PackedMessage m;
    m.from = "Joe Sysop";
    m.text = "AREA:TEST\r\x01MSGID: 2:250/20 1\rHello world\r--- \r * Origin: " + origin + "\r";
    return testing_support::packed_message(m);
  }

  // spool_holds - some file under the spool contains text.
  bool spool_holds(const std::string& text) const {
    // Walks subdirectories too, since jobs may lie below the spool. dir.read takes names relative
    // to the scratch directory, hence the conversion of each path.
    for (const auto& e : std::filesystem::recursive_directory_iterator(dir.file("spool")))
      if (e.is_regular_file() &&
          dir.read(std::filesystem::relative(e.path(), dir.path()).string()).find(text) != std::string::npos)
        return true;
    return false;
  }
  // spool_unpublished - some file under the spool still has its dot-name.
  bool spool_unpublished() const {
    // Looks at directories as well as files. Indexing the first character is valid because an
    // entry met while iterating has a non-empty name.
    for (const auto& e : std::filesystem::recursive_directory_iterator(dir.file("spool")))
      if (e.path().filename().string()[0] == '.') return true;
    return false;
  }
};

// A plain type 2 header is matched on net and node only, so zone 3 is accepted. A type 2+ header
// must also match in zone and point, except that zone 0 fits any zone: 0:250/11 is accepted and
// 3:250/11 is refused.
TEST_F(ScanTest, DestinationDecidesAcceptance) {
  struct Case {
    const char* what;
    std::uint16_t zone, node, point;
    bool type2plus;
    std::uint16_t type;
    bool zero_capability;  // words at 40 and 44 both 0
    bool accepted;
    // Null where no "Found" line is to be checked, which is the case for each refused row.
    const char* found;
  } cases[] = {
      {"type 2, other zone", 3, 11, 0, false, 2, false, true, "(Type 2)"},
      {"type 2, other node", 2, 12, 0, false, 2, false, false, nullptr},
      {"type 2+, exact", 2, 11, 0, true, 2, false, true, "(Type 2+)"},
      {"type 2+, point", 2, 11, 1, true, 2, false, false, nullptr},
      {"type 2+, other zone", 3, 11, 0, true, 2, false, false, nullptr},
      {"type 2+, zone 0", 0, 11, 0, true, 2, false, true, "(Type 2+)"},
      {"40 and 44 both 0", 0, 11, 0, false, 2, true, true, "(Type 2+)"},
      {"not a type 2 packet", 2, 11, 0, true, 3, false, false, nullptr},
  };
  configure("2:250/11 in");
  for (const auto& c : cases) {
    PacketHeader h;
    h.dest_zone = c.zone;
    h.dest_node = c.node;
    h.dest_point = c.point;
    h.type2plus = c.type2plus;
    h.packet_type = c.type;
    std::string bytes = packet(h);
    // Clearing the word at 44 turns a header that would be reported as Type 2 into one reported as
    // Type 2+. The row also has zone 0, so it passes the stricter comparison.
    if (c.zero_capability) bytes[44] = bytes[45] = '\0';
    dir.write("in/0000ABCD.PKT", bytes);
    const std::string log = scan();
    // An accepted packet without messages is finished at once and deleted; a refused one stays
    // where it was.
    EXPECT_EQ(dir.exists("in/0000ABCD.PKT"), !c.accepted) << c.what;
    if (c.found) {
      EXPECT_NE(log.find("Found in/0000ABCD.PKT " + std::string(c.found)), std::string::npos) << c.what;
    }
    // The packet type is checked before the address, so the type 3 row never gets as far as a
    // comparison.
    EXPECT_EQ(log.find("Comparing ") != std::string::npos, c.type == 2) << c.what;
    // Refused packets are still there and would be scanned again in the next row.
    dir.remove("in/0000ABCD.PKT");
  }
  PacketHeader other;
  other.dest_node = 12;
  other.type2plus = false;
  dir.write("in/x.pkt", packet(other));
  // For a plain type 2 packet both sides are logged with zone 0 and point 0, showing that those
  // parts take no part in the decision.
  EXPECT_NE(scan().find("Comparing 0:250/11.0 with 0:250/12.0"), std::string::npos);
}

// The comparison ignores case and covers the full eight characters of the field. An empty password
// in the packet does not satisfy a configured one, but with none configured whatever the packet
// carries is accepted.
TEST_F(ScanTest, PacketPassword) {
  struct Case {
    const char* configured;
    const char* in_packet;
    bool accepted;
  } cases[] = {
      {"zebra12", "ZEBRA12", true},
      {"ABCDEFGH", "abcdefgh", true},  // 8 characters, no NUL
      {"zebra12", "zebra13", false},
      {"zebra12", "", false},
      {nullptr, "whatever", true},
  };
  for (const auto& c : cases) {
    // Each row loads a fresh configuration, so a password from an earlier row cannot affect a
    // later one.
    configure("2:250/11 in", {c.configured ? std::string("PKTPASSWORD ") + c.configured : std::string()});
    PacketHeader h;
    h.password = c.in_packet;
    dir.write("in/1.pkt", packet(h));
    const std::string log = scan();
    EXPECT_EQ(dir.exists("in/1.pkt"), !c.accepted) << c.in_packet;
    EXPECT_EQ(log.find("Wrong password!") != std::string::npos, !c.accepted) << c.in_packet;
    if (c.configured) {
      // The configured password must not show up in the log, whether the packet was accepted or
      // not. The search ignores case because the packet may spell it differently.
      EXPECT_EQ(config::find_nocase(log, c.configured), std::string::npos) << log;
    }
    dir.remove("in/1.pkt");
  }
}

TEST_F(ScanTest, PatternWordIsAnExtension) {
  // The third GATEWAY field is put behind "*." to form the pattern, so PKT gives *.PKT. Matching
  // ignores case: a.pkt and B.PKT are both taken.
  configure("2:250/11,in,PKT");
  for (const char* name : {"a.pkt", "B.PKT", "c.msg"}) dir.write(std::string("in/") + name, packet({}));
  EXPECT_NE(scan().find("Scanning for in/*.PKT"), std::string::npos);
  EXPECT_FALSE(dir.exists("in/a.pkt"));
  EXPECT_FALSE(dir.exists("in/B.PKT"));
  EXPECT_TRUE(dir.exists("in/c.msg"));

  configure("2:250/11\tin 0??");
  for (const char* name : {"d.012", "e.pkt", "f.0123"}) dir.write(std::string("in/") + name, packet({}));
  EXPECT_NE(scan().find("Scanning for in/*.0??"), std::string::npos);
  EXPECT_FALSE(dir.exists("in/d.012"));
  EXPECT_TRUE(dir.exists("in/e.pkt"));
  EXPECT_TRUE(dir.exists("in/f.0123"));
}

TEST_F(ScanTest, PacketsLeftAlone) {
  configure("2:250/11 in");
  dir.write("in/.partial.pkt", packet({}));  // a dot-file: output in progress
  dir.write("in/held.pkt", packet({}));      // still held by the mailer
  // The handle has to stay open during the scan, because the deny_all share is what keeps the scan
  // from opening the packet.
  const int held = platform::file_open(dir.file("in/held.pkt"), platform::Mode::read, platform::Share::deny_all);
  ASSERT_GT(held, 0);
  const std::string log = scan();
  platform::file_close(held);
  EXPECT_TRUE(dir.exists("in/.partial.pkt"));
  EXPECT_TRUE(dir.exists("in/held.pkt"));
  // Neither file got as far as the address check, although both carry a header that would be
  // accepted.
  EXPECT_EQ(log.find("Comparing"), std::string::npos) << log;

  // held.pkt is free by now and would be gated, so only the abort flag can explain that it stays.
  base::run.abort_requested = true;
  EXPECT_EQ(scan().find("Comparing"), std::string::npos);
  EXPECT_TRUE(dir.exists("in/held.pkt"));
  base::run.abort_requested = false;

  base::run.fido_enabled = false;
  EXPECT_NE(scan().find("Skipping FIDO"), std::string::npos);
  EXPECT_TRUE(dir.exists("in/held.pkt"));
  // Set back because base::run outlives this check.
  base::run.fido_enabled = true;

  // Calls process_packet directly with a name that does not exist, as if the file had vanished
  // after it was listed. The log length is taken here because scan is not involved.
  const std::size_t before = dir.read("vesk.log").size();
  ftn_inbound::process_packet("in/missing.pkt");
  EXPECT_NE(dir.read("vesk.log").find("Unexpected error reopening file: in/missing.pkt", before), std::string::npos);
}

TEST_F(ScanTest, CandidatesThatAreNotGatedAreReported) {
  configure("2:250/11 in");
  PacketHeader other;
  other.dest_node = 12;
  PacketHeader type3;
  type3.packet_type = 3;
  // A valid packet of 60 bytes, 58 of header and 2 of end marker. Its first 30 bytes serve as the
  // short candidate.
  const std::string good = packet({});
  struct Case {
    const char* name;
    std::string bytes;
    bool directory;  // a directory of that name instead of a file
    const char* line;
  } cases[] = {
      {"empty.pkt", "", false, "in/empty.pkt is too short for a packet (0 bytes, a packet header has 58); left in place"},
      {"short.pkt", good.substr(0, 30), false,
       "in/short.pkt is too short for a packet (30 bytes, a packet header has 58); left in place"},
      {"adir.pkt", "", true, "in/adir.pkt is a directory, not a packet; left in place"},
      {"type3.pkt", packet(type3), false, "in/type3.pkt is not a type 2 packet (type 3); left in place"},
      {"other.pkt", packet(other), false, "in/other.pkt is for 2:250/12, not for this gateway; left in place"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.directory)
      dir.mkdir(std::string("in/") + c.name);
    else
      dir.write(std::string("in/") + c.name, c.bytes);
    EXPECT_NE(scan().find(c.line), std::string::npos);
    EXPECT_TRUE(dir.exists(std::string("in/") + c.name));
    // remove_all handles the directory row as well as the file rows.
    std::filesystem::remove_all(dir.file(std::string("in/") + c.name));
  }
  // Held by the mailer: in use, left for a later run.
  dir.write("in/held.pkt", good);
  // Closed only after the scan below, so the packet is still locked when the scan tries it.
  const int held = platform::file_open(dir.file("in/held.pkt"), platform::Mode::read, platform::Share::deny_all);
  ASSERT_GT(held, 0);
  EXPECT_NE(scan().find("in/held.pkt is in use by another program; left for a later run"), std::string::npos);
  platform::file_close(held);
}

TEST_F(ScanTest, CorruptPacketIsSetAsideWhole) {
  configure("2:250/11 in");
  PackedMessage odd;
  odd.type = 7;
  const std::string first = echomail("Test BBS (2:250/20)");
  // The second message starts with type 7, right after the 58 header bytes and the first message.
  // That start is the offset the log must name.
  const std::string bytes = testing_support::packet_header({}) + first + testing_support::packed_message(odd);
  dir.write("in/1.pkt", bytes);
  const std::string log = scan();
  EXPECT_NE(log.find("Packet in/1.pkt is corrupt at offset " + std::to_string(58 + first.size()) +
                     " (message type 7 where a message must start); nothing from there on is gated"),
            std::string::npos)
      << log;
  EXPECT_FALSE(dir.exists("in/1.pkt"));
  // The new name comes from a running number, so the file is looked up by its extension. Exactly
  // one may exist, and it must hold the whole packet, including the message already gated.
  const auto kept = platform::dir_list(dir.file("in"), "*.bad");
  ASSERT_EQ(kept.size(), 1u);
  EXPECT_EQ(dir.read("in/" + kept[0].name), bytes);
  EXPECT_TRUE(spool_holds("Hello world"));  // the message before it is gated
}

TEST_F(ScanTest, TestModeKeepsAGoodPacket) {
  // With TEST set the packet is still found and processed but not deleted; the same message
  // without TEST makes the packet disappear in the next test.
  configure("2:250/11 in", {"TEST"});
  dir.write("in/1.pkt", packet({}, echomail("Test BBS (2:250/20)")));
  EXPECT_NE(scan().find("Found in/1.pkt"), std::string::npos);
  EXPECT_TRUE(dir.exists("in/1.pkt"));
}

TEST_F(ScanTest, GatedEchomailBecomesOneBatchAndThePacketGoes) {
  configure("2:250/11 in");
  dir.write("in/1.pkt", packet({}, echomail("Test BBS (2:250/20)") + echomail("Test BBS (2:250/20)")));
  const std::string log = scan();
  EXPECT_FALSE(dir.exists("in/1.pkt"));
  EXPECT_TRUE(spool_holds("#! rnews"));
  EXPECT_TRUE(spool_holds("rnews"));
  EXPECT_FALSE(spool_unpublished());  // the batch and its job files are all out
  // This line would mean that a job failed, in which case the packet is kept under a .bad name
  // instead of being deleted.
  EXPECT_EQ(log.find("could not all be written"), std::string::npos) << log;
}

// A packet that is only a header leaves the reader at the end of its file;
// the next packet, opened under the same handle number, is still read whole.
TEST_F(ScanTest, PacketAfterAHeaderOnlyPacketIsRead) {
  configure("2:250/11 in");
  dir.write("in/1.pkt", testing_support::packet_header({}));  // 58 bytes, no end marker
  scan();
  // A header with no messages counts as a finished packet and is deleted, even without the end
  // marker.
  EXPECT_FALSE(dir.exists("in/1.pkt"));
  dir.write("in/2.pkt", packet({}, echomail("Test BBS (2:250/20)")));
  scan();
  EXPECT_FALSE(dir.exists("in/2.pkt"));
  EXPECT_TRUE(spool_holds("Hello world"));
}

TEST_F(ScanTest, BadPacketIsRenamedAsideAndNotReadAgain) {
  configure("2:250/11 in");
  // The sequence number in hex becomes the file name. 2a is occupied, so the packet goes to 2b.bad
  // and the counter ends at 2c, the next unused number.
  base::run.msg_sequence = 0x2a;
  dir.write("in/2a.bad", "taken");  // never replaced: the next number is used
  dir.write("in/1.pkt", packet({}, echomail("no address here")));
  const std::string log = scan();
  EXPECT_NE(log.find("Last packet was bad (see badecho.log)"), std::string::npos);
  EXPECT_NE(log.find("Trying to rename to in/2a.bad"), std::string::npos);
  EXPECT_FALSE(dir.exists("in/1.pkt"));
  EXPECT_EQ(dir.read("in/2a.bad"), "taken");
  EXPECT_TRUE(dir.exists("in/2b.bad"));
  EXPECT_EQ(base::run.msg_sequence, 0x2cu);
  EXPECT_TRUE(dir.exists("badecho.log"));

  // The *.* pattern lists it again, but it is never processed again.
  const std::string badecho = dir.read("badecho.log");
  scan();
  EXPECT_TRUE(dir.exists("in/2b.bad"));
  // An unchanged badecho.log shows that the second scan did not process the message again.
  EXPECT_EQ(dir.read("badecho.log"), badecho);
}

// GATEWAY's fields are read alike by the scan and by the file-attach guard,
// whether blanks or commas separate them: a file attach cannot move away a
// file the scan takes for a packet.
TEST_F(ScanTest, GatewayFieldsAreReadAlikeByTheScanAndTheFileAttachGuard) {
  for (const char* gateway : {"2:250/11 in PK2", "2:250/11,in,PK2", "2:250/11, in ,PK2"}) {
    SCOPED_TRACE(gateway);
    // The file-attach directory is the same as the gateway's inbound directory, so both sides see
    // the same files.
    configure(gateway, {"FILESERV-INBOUND in/", "FILESERV-HOLD hold/"});
    dir.mkdir("hold");
    // Only 20 bytes, less than a 58-byte header, so the scan leaves it in place and it is still
    // there for the guard to protect.
    dir.write("in/0000ABCD.PK2", "waiting for the scan");
    dir.write("in/NOTES.TXT", "attached");
    EXPECT_NE(scan().find("Scanning for in/*.PK2"), std::string::npos);
    // Both names are offered for moving. The one matching the packet pattern stays, and the other
    // goes to hold, which proves that the guard does not simply refuse everything.
    ftn_inbound::hold_attached_files("0000ABCD.PK2 NOTES.TXT");
    EXPECT_EQ(dir.read("in/0000ABCD.PK2"), "waiting for the scan");
    EXPECT_FALSE(dir.exists("hold/0000ABCD.PK2"));
    EXPECT_EQ(dir.read("hold/NOTES.TXT"), "attached");
    dir.remove("in/0000ABCD.PK2");
    dir.remove("hold/NOTES.TXT");
  }
}

TEST_F(ScanTest, PacketWhoseJobFailedIsKept) {
  configure("2:250/11 in");
  // A plain file called feed blocks the creation of a directory of that name, so writing the job
  // fails after the packet was read successfully.
  dir.write("spool/feed", "a file where the feed's spool directory belongs");
  const std::string bytes = packet({}, echomail("Test BBS (2:250/20)"));
  dir.write("in/1.pkt", bytes);
  const std::string log = scan();
  EXPECT_NE(log.find("*Could not create "), std::string::npos) << log;
  EXPECT_NE(log.find("could not all be written; keeping the packet"), std::string::npos) << log;
  // Keeping the packet means renaming it to a .bad name with its bytes unchanged, so the original
  // name is gone and the next scan does not gate it twice.
  EXPECT_FALSE(dir.exists("in/1.pkt"));
  const auto kept = platform::dir_list(dir.file("in"), "*.bad");
  ASSERT_EQ(kept.size(), 1u);
  EXPECT_EQ(dir.read("in/" + kept[0].name), bytes);
}

}  // namespace

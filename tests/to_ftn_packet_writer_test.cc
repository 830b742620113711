// tests/to_ftn_packet_writer_test.cc - outbound packets: header bytes, names
// and the counter, MAXPKT roll-over, empty packets, and publication only by
// a commit that found every byte on disk.
#include "to_ftn/packet_writer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "config/settings.h"
#include "config/store.h"
#include "base/run_state.h"
#include "platform/dir.h"
#include "tests/config_test_util.h"
#include "tests/test_support.h"

namespace {

// Checks outbound packets byte by byte and the rules for publishing them. A writer is opened,
// takes messages, and starts another packet once MAXPKT is passed; ended packets wait under
// dot-names until a commit gives them their .pkt names. One failed write makes that commit publish
// none of the waiting packets, and the next interval starts afresh. The packet number and the
// total of messages sent live in base::run, outside the writer, so tests set or compare them
// there.
std::uint16_t word_at(const std::string& b, std::size_t at) {
  return static_cast<std::uint16_t>(static_cast<unsigned char>(b[at]) | static_cast<unsigned char>(b[at + 1]) << 8);
}

base::FtnAddress address(const char* text) {
  base::FtnAddress a;
  base::ftn_parse(text, a);
  return a;
}

TEST(PacketHeaderBytes, FieldsAsWritten) {
  testing_support::load_main_text("");
  const std::string b = to_ftn::packet_header_bytes(address("2:250/11"), address("1:105/42.7"), "");
  ASSERT_EQ(b.size(), 58u);
  struct Field {
    std::size_t at;
    std::uint16_t value;
  };
  // The origin is 2:250/11 and the destination 1:105/42.7, so each address part can be told apart
  // by its value. The zones stand twice, at 34 and 36 and again at 46 and 48, and the word at 40
  // is the one at 44 with its bytes swapped. The date and time words from 4 to 14 stay zero.
  const Field fields[] = {{0, 11},  {2, 42},  {4, 0},  {6, 0},   {8, 0},  {10, 0},      {12, 0},
                          {14, 0},  {16, 0},  {18, 2}, {20, 250}, {22, 105}, {34, 2},   {36, 1},
                          {38, 0},  {40, 0x0100}, {44, 0x0001}, {46, 2}, {48, 1}, {50, 0}, {52, 7},
                          {54, 0},  {56, 0}};
  for (const Field& f : fields) EXPECT_EQ(word_at(b, f.at), f.value) << "offset " << f.at;
  // The offsets 24, 25, 42 and 43 hold single bytes, which is why they are not in the table of
  // words.
  EXPECT_EQ(static_cast<unsigned char>(b[24]), to_ftn::kProductCode);
  EXPECT_EQ(b[25], 0);
  EXPECT_EQ(b[42], 0);
  EXPECT_EQ(b[43], 0x63);
  EXPECT_EQ(b.substr(26, 8), std::string(8, '\0'));
}

TEST(PacketHeaderBytes, PointOriginAndPassword) {
  struct Case {
    const char* gateway;
    bool oldtosser;
    const char* password;
    // A gateway that is a point puts 0xFFFF in the net word at 20 and its real net, 250, at 38.
    // With OLDTOSSER the net stays at 20 and 38 is zero. The point number is at 50 either way.
    std::uint16_t net20, net38, point50;
    std::string password_bytes;
  };
  const Case cases[] = {
      {"2:250/11.5", false, "", 0xFFFF, 250, 5, std::string(8, '\0')},
      {"2:250/11.5", true, "", 250, 0, 5, std::string(8, '\0')},
      {"2:250/11", false, "", 250, 0, 0, std::string(8, '\0')},
      {"2:250/11", false, "ABCDEFGHIJK", 250, 0, 0, "ABCDEFGH"},
      {"2:250/11", false, "pw", 250, 0, 0, std::string("pw\0\0\0\0\0\0", 8)},
  };
  for (const Case& c : cases) {
    // Loaded anew for each case, since the header bytes depend on OLDTOSSER and the last case's
    // setting would otherwise remain.
    testing_support::load_main_text(c.oldtosser ? "OLDTOSSER\n" : "");
    const std::string b = to_ftn::packet_header_bytes(address(c.gateway), address("2:250/1"), c.password);
    EXPECT_EQ(word_at(b, 20), c.net20) << c.gateway << c.oldtosser;
    EXPECT_EQ(word_at(b, 38), c.net38) << c.gateway << c.oldtosser;
    EXPECT_EQ(word_at(b, 50), c.point50) << c.gateway;
    // The password field is exactly eight bytes: a longer password is cut to "ABCDEFGH" and a
    // shorter one is filled up with NULs.
    EXPECT_EQ(b.substr(26, 8), c.password_bytes) << c.password;
  }
}

// The packed messages of a packet file, checking that it ends right.
std::vector<testing_support::PackedMessage> parse_packet(const std::string& p) {
  bool ended = false;
  auto m = testing_support::packed_messages(p, &ended);
  // Not fatal, so the caller still gets the messages parsed so far and can report its own mismatch
  // too.
  EXPECT_TRUE(ended) << "packet not ended right";
  return m;
}

class PacketWriterTest : public config_test::ConfigEnv {
 protected:
  // The extra lines come after the base configuration. Each test that looks at log() relies on the
  // LOG name given here.
  void configure(std::initializer_list<std::string> extra = {}) {
    std::string text = config_test::make_config({}, {"LOG vesk.log"});
    for (const std::string& line : extra) text += line + "\n";
    read(text);
    base::run.video_enabled = false;
  }

  // message - one echomail message of n text bytes.
  static void message(to_ftn::PacketWriter& w, std::size_t n, const std::string& subject = "Hello") {
    // The order is the one the writer needs: the roll-over comes before the message, so a message
    // is never split between packets, and the count then belongs to the packet that holds it.
    w.roll_if_full();
    w.count_message();
    to_ftn::PackedHeader h;
    h.date = "15 Jan 00  17:34:56";
    h.to = "All";
    h.from = "Joe Sender";
    h.subject = subject;
    w.write_header(h);
    // The NUL ends the packed message's text; without it a reader would run on into the next
    // message.
    w.write(std::string(n, 'x') + '\0');
  }

  // names - the entries of the outbound directory, sorted.
  std::vector<std::string> names() const {
    std::vector<std::string> out;
    // The directory need not exist, as when no packet could be made, and that counts as no
    // entries. Unlike dir_list with "*.*", this listing shows dot-names too.
    if (!std::filesystem::exists(dir.file("outbound"))) return out;
    for (const auto& e : std::filesystem::directory_iterator(dir.file("outbound")))
      out.push_back(e.path().filename().string());
    std::sort(out.begin(), out.end());
    return out;
  }
  std::string log() const { return dir.exists("vesk.log") ? dir.read("vesk.log") : ""; }
};

TEST_F(PacketWriterTest, MessagesAsWritten) {
  configure({"PKTPASSWORD secret"});
  to_ftn::PacketWriter w;
  ASSERT_TRUE(w.open());
  message(w, 3, "Hello");
  to_ftn::PackedHeader h;
  h.netmail = true;
  h.dest = address("1:105/42.7");
  h.date = "1 Jan";  // short dates are padded; NULs end a string
  // The length of 6 keeps the NUL inside the string. Built from the literal alone it would already
  // end at "Sys", and the writer's cut would go untested.
  const std::string to("Sys\0op", 6);
  h.to = to;
  h.from = "Me";
  h.subject = "Re";
  w.write_header(h);
  w.write(std::string("body\0", 5));
  // No close() before it: the commit ends the packet that is still open.
  ASSERT_TRUE(w.commit());
  ASSERT_EQ(w.published().size(), 1u);
  const std::string p = dir.read("outbound/00000000.pkt");
  // The packet's own header goes to SENDTO even though it holds netmail for another net; only the
  // packed message carries the final destination.
  EXPECT_EQ(p.substr(0, 58), to_ftn::packet_header_bytes(config::settings.gateway_address,
                                                        config::settings.sendto_address, "secret"));
  const auto m = parse_packet(p);
  ASSERT_EQ(m.size(), 2u);
  // Echomail: gateway to SENDTO, attribute 0.
  EXPECT_EQ(m[0].orig_node, 11);
  EXPECT_EQ(m[0].dest_node, 1);
  EXPECT_EQ(m[0].orig_net, 250);
  EXPECT_EQ(m[0].dest_net, 250);
  EXPECT_EQ(m[0].attribute, 0);
  // The date field has a fixed 20 bytes: 19 characters and a NUL here, and five characters with 15
  // NULs for the short date below.
  EXPECT_EQ(m[0].date, std::string("15 Jan 00  17:34:56\0", 20));
  EXPECT_EQ(m[0].to, "All");
  EXPECT_EQ(m[0].from, "Joe Sender");
  EXPECT_EQ(m[0].subject, "Hello");
  EXPECT_EQ(m[0].text, "xxx");
  // Netmail: the destination's node and net, private and in transit.
  EXPECT_EQ(m[1].dest_node, 42);
  EXPECT_EQ(m[1].dest_net, 105);
  // Private is 0x0001 and in transit is 0x0020.
  EXPECT_EQ(m[1].attribute, 0x0021);
  EXPECT_EQ(m[1].date, std::string("1 Jan", 5) + std::string(15, '\0'));
  EXPECT_EQ(m[1].to, "Sys");
  EXPECT_EQ(m[1].text, "body");
}

TEST_F(PacketWriterTest, NamesAndCounter) {
  configure();
  dir.mkdir("outbound");
  dir.write("outbound/0000001A.PKT", "theirs");  // taken, in another case
  // The counter starts on the taken number. The writer must see 0000001A.PKT as the same name
  // despite its capitals, move on to 1b, and leave the counter at 1c for the next packet.
  base::run.msg_sequence = 0x1A;
  to_ftn::PacketWriter w;
  ASSERT_TRUE(w.open());
  EXPECT_EQ(w.path(), "outbound/0000001b.pkt");
  message(w, 10);
  ASSERT_TRUE(w.close());
  ASSERT_TRUE(w.commit());
  EXPECT_EQ(base::run.msg_sequence, 0x1Cu);
  EXPECT_EQ(names(), (std::vector<std::string>{"0000001A.PKT", "0000001b.pkt"}));
  EXPECT_EQ(dir.read("outbound/0000001A.PKT"), "theirs");
}

TEST_F(PacketWriterTest, NameTakenBeforeCommitGetsTheNextNumber) {
  configure();
  to_ftn::PacketWriter w;
  ASSERT_TRUE(w.open());
  message(w, 10);
  ASSERT_EQ(w.path(), "outbound/00000000.pkt");
  // The path shown by an open packet is only its intended name. The commit must not replace a file
  // that has appeared there since, so it moves on to the next number.
  dir.write("outbound/00000000.PKT", "theirs");  // another writer, meanwhile
  ASSERT_TRUE(w.commit());
  EXPECT_EQ(w.published(), std::vector<std::string>{"outbound/00000001.pkt"});
  EXPECT_EQ(names(), (std::vector<std::string>{"00000000.PKT", "00000001.pkt"}));
  EXPECT_EQ(dir.read("outbound/00000000.PKT"), "theirs");
  EXPECT_EQ(parse_packet(dir.read("outbound/00000001.pkt")).size(), 1u);
}

TEST_F(PacketWriterTest, MaxpktRollsOverAfterTheMessageThatPassesIt) {
  configure({"MAXPKT 50"});
  EXPECT_EQ(config::settings.maxpkt, 50000u);  // below 10000: kilobytes
  to_ftn::PacketWriter w;
  ASSERT_TRUE(w.open());
  // Five texts are 45000 bytes and with their headers still under 50000; the sixth makes 54000 and
  // passes it. Twelve messages therefore fill two packets of six.
  for (int i = 0; i < 12; ++i) message(w, 9000);
  // Ended packets wait; nothing has its name yet.
  for (const std::string& n : names()) EXPECT_EQ(n[0], '.') << n;
  ASSERT_TRUE(w.close());
  ASSERT_TRUE(w.commit());
  const std::vector<std::string> n = names();
  ASSERT_EQ(n, (std::vector<std::string>{"00000000.pkt", "00000001.pkt"}));
  // 58 + 6 messages of 9042 bytes pass 50000 only with the sixth.
  const std::string first = dir.read("outbound/00000000.pkt");
  EXPECT_EQ(parse_packet(first).size(), 6u);
  EXPECT_GT(first.size(), 50000u);
  // Takes away the last message and the two-byte packet end: before the sixth message the packet
  // was still within the limit, so it did not roll over late.
  EXPECT_LE(first.size() - 9042 - 2, 50000u);
  EXPECT_EQ(parse_packet(dir.read("outbound/00000001.pkt")).size(), 6u);
}

// A commit flushes up to eight waiting packets one by one and more at once
// (the file system); either way every packet is published, in order.
TEST_F(PacketWriterTest, CommitPublishesFewAndManyWaitingPackets) {
  // 10000 is no longer below the bound for kilobytes, so it is taken as bytes. Two texts of 6000
  // pass it, which puts two messages in a packet.
  configure({"MAXPKT 10000"});
  // Three messages give (3 + 1) / 2 = 2 packets and twenty give 21 / 2 = 10, one count on each
  // side of eight.
  for (const int messages : {3, 20}) {
    // Clears the packets of the first round, which would otherwise be counted in the second.
    std::filesystem::remove_all(dir.file("outbound"));
    to_ftn::PacketWriter w;
    ASSERT_TRUE(w.open());
    for (int i = 0; i < messages; ++i) message(w, 6000, "Part " + std::to_string(i));
    ASSERT_TRUE(w.close());
    ASSERT_TRUE(w.commit());
    const std::vector<std::string> n = names();
    ASSERT_EQ(n.size(), static_cast<std::size_t>(messages + 1) / 2) << messages;
    EXPECT_EQ(w.published().size(), n.size());
    int seen = 0;
    // The names are numbers padded to the same width, so sorting them gives the order of writing.
    // The count runs on across packets and would show a lost, repeated or misplaced message.
    for (const std::string& name : n) {
      for (const auto& m : parse_packet(dir.read("outbound/" + name)))
        EXPECT_EQ(m.subject, "Part " + std::to_string(seen++)) << name;
    }
    EXPECT_EQ(seen, messages);
  }
}

TEST_F(PacketWriterTest, EmptyPacketsLeaveNothing) {
  configure();
  {
    to_ftn::PacketWriter w;
    ASSERT_TRUE(w.open());
    EXPECT_TRUE(w.commit());
    EXPECT_TRUE(w.close());
    EXPECT_TRUE(w.commit());
  }
  EXPECT_TRUE(names().empty());
  // A commit after messages, then one with none: one packet.
  to_ftn::PacketWriter w;
  ASSERT_TRUE(w.open());
  message(w, 5);
  ASSERT_TRUE(w.commit());
  // A second commit with nothing written since succeeds and must not publish an empty packet or
  // the same one again.
  ASSERT_TRUE(w.commit());
  ASSERT_TRUE(w.close());
  ASSERT_TRUE(w.commit());
  const std::vector<std::string> n = names();
  ASSERT_EQ(n.size(), 1u);
  EXPECT_EQ(parse_packet(dir.read("outbound/" + n[0])).size(), 1u);
}

TEST_F(PacketWriterTest, NothingVisibleBeforeCommitAndUnpublishedDropped) {
  configure({"MAXPKT 10000"});
  {
    to_ftn::PacketWriter w;
    ASSERT_TRUE(w.open());
    for (int i = 0; i < 5; ++i) message(w, 6000);
    w.close();
    // Other programs that list "*.*" must not see a packet before its commit, even one already
    // ended. The five messages stand in three files, two, two and one.
    EXPECT_TRUE(platform::dir_list(dir.file("outbound"), "*.*").empty());
    EXPECT_EQ(names().size(), 3u);  // dot-names only
  }  // never committed: removed
  EXPECT_TRUE(names().empty());

  // After a commit the writer goes on with a new packet.
  to_ftn::PacketWriter w;
  ASSERT_TRUE(w.open());
  message(w, 10);
  ASSERT_TRUE(w.commit());
  // The commit leaves no packet open; the next message opens one by itself, so open() is not
  // needed again.
  EXPECT_FALSE(w.is_open());
  message(w, 10);
  EXPECT_TRUE(w.is_open());
  ASSERT_TRUE(w.commit());
  EXPECT_EQ(names().size(), 2u);
}

using testing_support::FileSizeLimit;

TEST_F(PacketWriterTest, FailedWritePublishesNothing) {
  configure({"MAXPKT 10000"});
  to_ftn::PacketWriter w;
  ASSERT_TRUE(w.open());
  message(w, 20000);  // a whole packet, ended and waiting after the roll-over
  {
    // The limit holds only inside this block, so the later commit and the reading of the log are
    // not affected. Each text of 200000 bytes is larger than a file may grow here.
    FileSizeLimit limit(150000);
    for (int i = 0; i < 3; ++i) message(w, 200000);
    w.close();
  }
  EXPECT_TRUE(w.failed());
  // The first packet was complete, yet it is held back too: a commit publishes everything since
  // the last one or nothing.
  EXPECT_FALSE(w.commit());
  EXPECT_TRUE(names().empty());  // neither packet, no temporary file
  EXPECT_NE(log().find("Could not"), std::string::npos) << log();
  EXPECT_NE(log().find("not published after a failure"), std::string::npos) << log();

  // The next commit interval starts afresh.
  ASSERT_TRUE(w.open());
  message(w, 10);
  ASSERT_TRUE(w.commit());
  EXPECT_EQ(names().size(), 1u);
}

// The run's total of messages to FidoNet counts the messages of published
// packets only: not those waiting, not those of a packet that failed.
TEST_F(PacketWriterTest, MessagesCountOncePublished) {
  configure({"MAXPKT 10000"});
  base::run.total_to_fidonet = 0;
  to_ftn::PacketWriter w;
  ASSERT_TRUE(w.open());
  // Twice MAXPKT by itself, so the next message rolls over and the two short ones share the second
  // packet.
  message(w, 20000);  // fills the first packet
  message(w, 10);
  message(w, 10);
  EXPECT_EQ(base::run.total_to_fidonet, 0u);
  ASSERT_TRUE(w.commit());
  EXPECT_EQ(base::run.total_to_fidonet, 3u);
  EXPECT_EQ(names().size(), 2u);

  message(w, 10);
  {
    FileSizeLimit limit(150000);
    // Goes into the same packet as the short message before it, so when this write fails that
    // message is lost with it and neither may be counted.
    message(w, 200000);
  }
  EXPECT_FALSE(w.commit());
  EXPECT_EQ(base::run.total_to_fidonet, 3u);
  message(w, 10);
  // Closing only ends the packet. Its message enters the total at the commit further down, which
  // brings it from 3 to 4.
  w.close();
  EXPECT_EQ(base::run.total_to_fidonet, 3u) << "waiting";
  {
    to_ftn::PacketWriter dropped;
    ASSERT_TRUE(dropped.open());
    message(dropped, 10);
    // Leaving the block destroys a writer whose packet was ended but not committed, so its message
    // must never reach the total.
    dropped.close();
  }
  EXPECT_EQ(base::run.total_to_fidonet, 3u) << "never published";
  ASSERT_TRUE(w.commit());
  EXPECT_EQ(base::run.total_to_fidonet, 4u);
}

TEST_F(PacketWriterTest, PacketThatCannotBeCreated) {
  configure();
  // A plain file in the directory's place makes creating the packet fail without any change of
  // permissions.
  dir.write("outbound", "a file where the directory should be");
  to_ftn::PacketWriter w;
  EXPECT_FALSE(w.open());
  EXPECT_NE(log().find("Could not create outbound/00000000.pkt!"), std::string::npos) << log();
  message(w, 10);  // not written, and so not lost: the commit says so
  EXPECT_FALSE(w.commit());
  // The failed commit has also cleared the failure; otherwise every later commit would fail for a
  // message already reported.
  EXPECT_TRUE(w.commit());  // nothing offered since
}

TEST_F(PacketWriterTest, MessageWhileClosedIsAFailure) {
  configure();
  to_ftn::PacketWriter w;
  // This writer was never opened, unlike one closed by a commit, so it does not start a packet by
  // itself. The message has nowhere to go, and the commit has to report that.
  message(w, 10);
  EXPECT_FALSE(w.commit());
  EXPECT_TRUE(names().empty());
}

}  // namespace

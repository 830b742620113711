// tests/to_ftn_crashmail_toss_test.cc - our packets as an independent tosser
// reads them: Debian's crashmail tosses a netmail and an echomail split into
// parts into *.msg areas, and the stored messages are read back.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "config/settings.h"
#include "driver/run_state.h"
#include "platform/file.h"
#include "to_ftn/ftn_message_writer.h"
#include "to_ftn/packet_writer.h"
#include "tests/test_support.h"
#include "tests/to_ftn_test_util.h"

namespace {

constexpr const char* kCrashmail = "/usr/bin/crashmail";

// One stored message of a *.msg area (the 190-byte header, then the text).
struct StoredMessage {
  // The names, subject and date have lost the NUL padding of their fixed fields. The text runs
  // from the end of the header to its first NUL and keeps CR as its line end.
  std::string from, to, subject, date, text;
  std::uint16_t dest_node = 0, orig_node = 0, orig_net = 0, dest_net = 0, attribute = 0;
};

// A field with no NUL in it is returned whole, so a name that fills all its bytes survives. substr
// throws when at lies past the end, so read_area checks the file size first.
std::string field(const std::string& b, std::size_t at, std::size_t n) {
  std::string s = b.substr(at, n);
  return s.substr(0, s.find('\0'));
}
// Low byte first: the bytes FA 00 give 250. The casts to unsigned char keep a byte of 80 hex or
// more from being sign-extended where char is signed.
std::uint16_t word(const std::string& b, std::size_t at) {
  return static_cast<std::uint16_t>(static_cast<unsigned char>(b[at]) | static_cast<unsigned char>(b[at + 1]) << 8);
}

// The messages of an area directory in number order (1.msg is crashmail's
// high-water mark, the rest are the tossed messages).
std::vector<StoredMessage> read_area(const std::string& dir) {
  // Directory order is unspecified and a sort by name would put 10.msg before 2.msg, so the number
  // leads the pair and the sort is numeric.
  std::vector<std::pair<long, std::string>> files;
  for (const auto& e : std::filesystem::directory_iterator(dir)) {
    const std::string name = e.path().filename().string();
    // stol reads the leading digits and stops at the dot. It throws for a .msg name that does not
    // begin with a number, which fails the test.
    if (name.size() > 4 && name.substr(name.size() - 4) == ".msg")
      files.emplace_back(std::stol(name), e.path().string());
  }
  std::sort(files.begin(), files.end());
  std::vector<StoredMessage> out;
  for (const auto& [number, path] : files) {
    std::string b;
    EXPECT_TRUE(platform::read_whole_file(path, b));
    if (b.size() < 190) continue;
    StoredMessage m;
    m.from = field(b, 0, 36);
    m.to = field(b, 36, 36);
    m.subject = field(b, 72, 72);
    m.date = field(b, 144, 20);
    m.dest_node = word(b, 166);
    m.orig_node = word(b, 168);
    m.orig_net = word(b, 172);
    m.dest_net = word(b, 174);
    m.attribute = word(b, 186);
    // Without a closing NUL find gives npos, and npos - 190 is still longer than any file, so the
    // text then runs to the end of the file.
    m.text = b.substr(190, b.find('\0', 190) - 190);
    if (m.text.empty() && m.subject.empty()) continue;  // the high-water mark
    out.push_back(m);
  }
  return out;
}

class CrashmailToss : public to_ftn_test::ToFtnEnv {
 protected:
  void SetUp() override {
    ToFtnEnv::SetUp();
    // GTEST_SKIP in SetUp also keeps the test body from running, so a machine without the tosser
    // reports a skip and not a failure.
    if (!std::filesystem::exists(kCrashmail)) GTEST_SKIP() << "crashmail is not installed";
  }

  // crashmail_prefs - a tosser for 2:250/1 fed by the gateway 2:250/11.
  std::string crashmail_prefs() const {
    const std::string d = dir.path();
    // The caller depends on this side effect: the packet is copied into cmin only after the
    // preferences are built, and read_area throws on a directory that does not exist.
    for (const char* sub : {"cmin", "cmout", "cmtmp", "netmail", "echo", "bad"}) dir.mkdir(sub);
    return "SYSOP \"Test Sysop\"\n"
           "LOGFILE \"" + d + "/crashmail.log\"\n"
           "LOGLEVEL 6\n"
           "DUPEFILE \"" + d + "/crashmail.dupes\" 200\n"
           "DUPEMODE IGNORE\n"
           "LOOPMODE IGNORE\n"
           "INBOUND \"" + d + "/cmin\"\n"
           "OUTBOUND \"" + d + "/cmout\"\n"
           "TEMPDIR \"" + d + "/cmtmp\"\n"
           "CREATEPKTDIR \"" + d + "/cmtmp\"\n"
           "PACKETDIR \"" + d + "/cmout\"\n"
           "STATSFILE \"" + d + "/crashmail.stats\"\n"
           "AKA 2:250/1\n"
           "DOMAIN \"FidoNet\"\n"
           "NODE 2:250/11 \"\" \"\"\n"
           "NETMAIL \"NETMAIL\" 2:250/1 MSG \"" + d + "/netmail\"\n"
           "AREA \"BAD\" 2:250/1 MSG \"" + d + "/bad\"\n"
           "AREA \"TEST.ECHO\" 2:250/1 MSG \"" + d + "/echo\"\n"
           "EXPORT 2:250/11\n";
  }
};

TEST_F(CrashmailToss, NetmailAndSplitEchomail) {
  // Only the netmail has an Organization line, so KEEP shows there, while the header block of the
  // article shrinks to a single CR.
  configure({"ORIGIN Gateway test", "SPLIT 4000", "KEEP Organization:"});

  const std::string netmail =
      "From: Joe Sender <joe@inet.example>\n"
      "Subject: Greetings from the net\n"
      "Date: Mon, 15 Jan 2000 12:34:56 -0500\n"
      "Message-Id: <abc@inet.example>\n"
      "Organization: Inet Example\n"
      "\n"
      "Hello John,\n"
      "this came through the gateway.\n";
  std::string article =
      "From: Ann Poster <ann@news.example>\n"
      "Newsgroups: alt.test\n"
      "Subject: A long article\n"
      "Date: Tue, 16 Jan 2000 08:00:00 +0100\n"
      "Message-Id: <long@news.example>\n"
      "\n";
  std::string body;
  // A part takes at most 4000 + 160 characters of body, so two hold no more than 8320 and a body
  // of 9000 needs a third.
  for (int i = 0; body.size() < 9000; ++i) body += "Line " + std::to_string(i) + " of a long article.\n";
  article += body;

  to_ftn::PacketWriter w;
  ASSERT_TRUE(w.open());
  uucp::InternetMessage m;
  m.text = netmail;
  to_ftn::FtnTarget mail;
  mail.to_name = "John Doe";
  ftn::ftn_parse("2:250/1", mail.dest);
  mail.recipient = "john.doe@gate";
  to_ftn::ftn_write_message(w, m, mail);
  m.text = article;
  to_ftn::FtnTarget echo;
  echo.area = "test.echo";
  echo.to_name = "All";
  to_ftn::ftn_write_message(w, m, echo);
  ASSERT_TRUE(w.commit());
  // Both messages went into one packet, so copying published()[0] hands the tosser everything.
  ASSERT_EQ(w.published().size(), 1u);

  // The tosser takes the packet from its inbound.
  dir.write("crashmail.prefs", crashmail_prefs());
  std::filesystem::copy_file(w.published()[0], dir.file("cmin/" + std::filesystem::path(w.published()[0]).filename().string()));
  const auto run = testing_support::run_program(std::string(kCrashmail) + " SETTINGS crashmail.prefs TOSS", dir.path());
  // Read before the assertions so that a failure prints the tosser's own log, which is missing if
  // it stopped before opening one.
  const std::string cmlog = dir.exists("crashmail.log") ? dir.read("crashmail.log") : "";
  ASSERT_EQ(run.exit_code, 0) << run.output << cmlog;
  EXPECT_TRUE(read_area(dir.file("bad")).empty()) << cmlog;

  const auto net = read_area(dir.file("netmail"));
  ASSERT_EQ(net.size(), 1u) << cmlog;
  EXPECT_EQ(net[0].from, "Joe Sender");
  EXPECT_EQ(net[0].to, "John Doe");
  EXPECT_EQ(net[0].subject, "Greetings from the net");
  // 12:34:56 at -0500 is 17:34:56 in UTC.
  EXPECT_EQ(net[0].date, "15 Jan 00  17:34:56");
  EXPECT_EQ(net[0].orig_node, 11);
  EXPECT_EQ(net[0].orig_net, 250);
  EXPECT_EQ(net[0].dest_node, 1);
  EXPECT_NE(net[0].text.find("\x01INTL 2:250/1 2:250/11\r"), std::string::npos) << net[0].text;
  EXPECT_NE(net[0].text.find("\x01MSGID: 2:250/11 "), std::string::npos);
  EXPECT_NE(net[0].text.find("Organization: Inet Example\r"), std::string::npos);
  EXPECT_NE(net[0].text.find("Hello John,\rthis came through the gateway.\r"), std::string::npos);
  EXPECT_NE(net[0].text.find("\x01Via 2:250/11 "), std::string::npos);

  const auto parts = read_area(dir.file("echo"));
  ASSERT_EQ(parts.size(), 3u) << cmlog;
  std::string joined;
  for (std::size_t i = 0; i < parts.size(); ++i) {
    const StoredMessage& p = parts[i];
    EXPECT_EQ(p.from, "Ann Poster");
    EXPECT_EQ(p.to, "All");
    EXPECT_EQ(p.subject, i == 0 ? "A long article" : "0" + std::to_string(i + 1) + ":A long article");
    EXPECT_EQ(p.date, "16 Jan 00  07:00:00");
    const std::string split = " 0" + std::to_string(i + 1) + "/03 ++++++++++\r";
    const std::size_t at = p.text.find(split);
    ASSERT_NE(at, std::string::npos) << p.text.substr(0, 300);
    // Two truth values are compared: the MSGID has to be in the first part and absent from the
    // later ones.
    EXPECT_EQ(p.text.find("\x01MSGID:") != std::string::npos, i == 0);
    // The body piece: after the SPLIT line, up to the origin block.
    const std::size_t begin = at + split.size();
    // The CR before the tear line counts as part of the origin block and stays out of the piece. A
    // piece that ends in its own CR still keeps that one.
    const std::size_t origin = p.text.find("\r---\r * Origin: Gateway test (2:250/11)\r");
    ASSERT_NE(origin, std::string::npos) << p.text.substr(p.text.size() - 200);
    joined += p.text.substr(begin, origin - begin);
  }
  std::string ftn_body = body;
  std::replace(ftn_body.begin(), ftn_body.end(), '\n', '\r');
  // The first part carries the article's header block: only the CR of the
  // empty line, as no header line of it is kept.
  EXPECT_EQ(joined, "\r" + ftn_body);
}

}  // namespace

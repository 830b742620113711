// tests/ftn_inbound_bounce_test.cc - bounces to FTN senders, held file
// attaches and their file-server requests.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "base/run_state.h"
#include "base/text.h"
#include "console/status.h"
#include "ftn/address.h"
#include "ftn_inbound/bounce_fido.h"
#include "ftn_inbound/packet_session.h"
#include "messages/message_file.h"
#include "tests/config_test_util.h"
#include "tests/test_support.h"
#include "uucp/job_writer.h"
#include "uucp/spool_name.h"

namespace {

namespace fs = std::filesystem;
using Strings = std::vector<std::string>;

// Each "#name#" line starts a section that the gateway looks up by name. The "bouncefido:long"
// section is left empty here because SetUp fills it, and "#fileattach#" has to follow it directly
// since that line marks the insertion point.
constexpr const char* kMessages =
    "Test messages\n"
    "#bouncefido:blockaddress#\n"
    "Your mail to *sentto (forward *forwardto) was blocked.\n"
    "Sender *whofrom, replies to *returnto.\n"
    "#bouncefido:long#\n"
    "#fileattach#\n"
    ";Files for *sentto from *returnto (*whofrom, *forwardto)\n";

// normalised - the text with the values of its Date: and Message-ID: lines
// replaced by "*" (they hold the current time).
std::string normalised(std::string text) {
  // A key counts only at the start of a line, so the same words inside a body are left alone. The
  // value ends before "\r" or "\n", which keeps the line ending for comparison. On a last line
  // without one, end is npos and replace stops at the end of the text.
  for (const char* key : {"Date: ", "Message-ID: "}) {
    for (std::size_t at = text.find(key); at != std::string::npos; at = text.find(key, at + 1)) {
      if (at != 0 && text[at - 1] != '\n') continue;
      const std::size_t value = at + std::string_view(key).size();
      const std::size_t end = text.find_first_of("\r\n", value);
      text.replace(value, end - value, "*");
    }
  }
  return text;
}

// Fixture for whole bounce and file-request runs. configure() builds a gateway and a session,
// message() fills that session's message for the call under test, and rmail_jobs() and requests()
// read back what reached the feed's spool directory. The logs are read after close_all().
class Bounce : public config_test::ConfigEnv {
 protected:
  void SetUp() override {
    ConfigEnv::SetUp();
    std::string messages = kMessages;
    // A section longer than the bounce text: it is cut at 2047 characters.
    std::string long_section;
    // 40 lines of 100 characters give 4000, well over the 2047 limit that TextsAreCut checks.
    for (int i = 0; i < 40; ++i) long_section += std::string(99, char('a' + i % 26)) + "\n";
    // Text put just before "#fileattach#" becomes the body of "bouncefido:long", the section above
    // it.
    messages.insert(messages.find("#fileattach#"), long_section);
    dir.write("GATEWAY.MSG", messages);
    dir.mkdir("inbound");
    dir.mkdir("hold");
  }
  void TearDown() override {
    close_all();
    ConfigEnv::TearDown();
  }
  void close_all() {
    // The session goes first, then the rest of the phase is closed. Tests that read bounced.log or
    // header.log call this beforehand.
    session_.reset();
    testing_support::close_ftn_phase();
  }
  // Starts from nothing each time, so a test can call it once per case and find only that case's
  // jobs. The inbound and hold directories are not emptied. extra holds further configuration
  // lines; spool is relative to the test directory.
  void configure(const Strings& extra = {}, const std::string& spool = "spool") {
    close_all();
    std::error_code ec;
    // Only "spool" is removed, also when another spool directory is named. An error lands in ec
    // instead of being thrown.
    fs::remove_all(dir.file("spool"), ec);
    std::string cfg =
        "MYSITE gate\nMYFEED feed\nDOMAIN example.org\nSEEN-BY 250/10\nPATH 250/10\nTZ GMT0\n"
        "SENDTO 2:250/1 outbound\n"
        "MAPSTYLELOCAL *user@*mysite.*domain\nMAPSTYLESITE *user@*site.example.org\n"
        "= alt.test TEST\nTCPIP\nLOGEMAIL header.log\nLOGBOUNCED bounced.log\n";
    cfg += "SPOOL " + dir.file(spool) + "\n";
    cfg += "FILESERV-INBOUND " + dir.file("inbound/") + "\n";
    cfg += "FILESERV-HOLD " + dir.file("hold/") + "\n";
    bool gateway = false;
    for (const std::string& line : extra) {
      cfg += line + "\n";
      // A GATEWAY line in extra takes the place of the default one below, so the configuration has
      // one inbound pattern set by the test.
      gateway = gateway || line.starts_with("GATEWAY ");
    }
    if (!gateway) cfg += "GATEWAY 2:250/10 inbound PKT\n";
    read(cfg);
    messages::msg_open();
    // log_open is given the keyword, not a file name. The name comes from the LOGEMAIL and
    // LOGBOUNCED lines above, so the configuration must have been read by now.
    console::logs.header_log = console::log_open("LOGEMAIL");
    console::logs.bounced_log = console::log_open("LOGBOUNCED");
    session_ = std::make_unique<ftn_inbound::PacketSession>();
    // The sender's node. It shows up in bounce texts where *whofrom is replaced: "John Smith,
    // 2:250/11".
    base::ftn_parse("2:250/11", session_->current_ftn);
  }

  // message - the session, its message from the sender name with subject and body.
  ftn_inbound::PacketSession& message(const std::string& from, const std::string& subject,
                                      const std::string& body) {
    // Only these three fields are set; the others stay as the session has them. The reference
    // returned is to the fixture's own session, so configure() must have run first.
    session_->message.from_name = from;
    session_->message.subject = subject;
    session_->message.body = body;
    return *session_;
  }

  // rmail_jobs - recipient and data file of each job in the feed's spool.
  std::vector<std::pair<std::string, std::string>> rmail_jobs() const {
    // Jobs are gathered with their id in front, because directory order is unspecified and the
    // sort below needs something stable to order them by.
    std::vector<std::pair<std::string, std::string>> out;
    std::vector<std::pair<std::string, std::pair<std::string, std::string>>> named;
    std::error_code ec;
    // No feed directory means that no job was written, which gives an empty list and not an error.
    if (!fs::is_directory(dir.file("spool/feed"), ec)) return out;
    for (const auto& e : fs::directory_iterator(dir.file("spool/feed"))) {
      const std::string name = e.path().filename().string();
      const std::string lower = base::to_lower(name);
      if (!lower.ends_with(".xqt") && !lower.ends_with(".x")) continue;
      const std::string x = dir.read("spool/feed/" + name);
      // The execute file must name both a data file (F line) and an rmail command (C line); other
      // jobs are passed over. The leading line feed ties each match to the start of a line.
      const std::size_t f = x.find("\nF D.");
      const std::size_t c = x.find("\nC rmail ");
      if (f == std::string::npos || c == std::string::npos) continue;
      // "\nF D." is 5 characters long. With a match at 10 and the line ending at 23, the id is the
      // 23 - 10 - 5 = 8 characters from position 15.
      const std::string job = x.substr(f + 5, x.find('\n', f + 1) - f - 5);
      const std::string d = uucp::spool_name("D." + job, "gate", "feed");
      // The data file may carry the spool name with "at" added; that one is taken when present,
      // otherwise the plain name.
      const std::string data = dir.exists("spool/feed/" + d + "at") ? dir.read("spool/feed/" + d + "at")
                                                                    : dir.read("spool/feed/" + d);
      // "\nC rmail " is 9 characters, so the recipient runs from c + 9 to the end of that line.
      named.push_back({job, {x.substr(c + 9, x.find('\n', c + 1) - c - 9), data}});
    }
    std::sort(named.begin(), named.end());
    for (auto& n : named) out.push_back(n.second);
    return out;
  }
  // requests - the request files of the feed's spool directory.
  Strings requests() const {
    Strings out;
    std::error_code ec;
    if (!fs::is_directory(dir.file("spool/feed"), ec)) return out;
    for (const auto& e : fs::directory_iterator(dir.file("spool/feed")))
      if (e.path().extension() == ".Req")
        out.push_back(dir.read("spool/feed/" + e.path().filename().string()));
    // Sorted by content, since neither the directory order nor the file names are of interest to
    // the tests.
    std::sort(out.begin(), out.end());
    return out;
  }

  // Null until the first configure(), which replaces it on every later call.
  std::unique_ptr<ftn_inbound::PacketSession> session_;
};

// Follows one blocked message through the mail job, the counter and both logs. In the section text
// *sentto and *forwardto both become the blocked address, *whofrom the sender's name and node, and
// *returnto the address the bounce is mailed to.
TEST_F(Bounce, BlockedAddressBounce) {
  configure();
  ftn_inbound::bounce_to_ftn_sender(message("John Smith", "Plans", "Original \x84 body\n"), "joe@spam.example",
                                    "jsmith@gate.example.org", "bouncefido:blockaddress");
  const auto jobs = rmail_jobs();
  ASSERT_EQ(jobs.size(), 1u);
  EXPECT_EQ(jobs[0].first, "jsmith@gate.example.org");
  // No 8-bit translation: the original body is returned as it was.
  EXPECT_EQ(normalised(jobs[0].second),
            "Date: *\n"
            "From: mailer-daemon@gate.example.org (Gateway Mail Daemon)\n"
            "Subject: (Bounced) Plans\n"
            "Message-ID: *\n"
            "X-FTN-From: jsmith@gate.example.org (John Smith)\n"
            "X-FTN-To: joe@spam.example\n"
            "X-Original-Subject: Plans\n"
            "\n\nDear jsmith@gate.example.org (John Smith)\n\n"
            "Your mail to joe@spam.example (forward joe@spam.example) was blocked.\n"
            "Sender John Smith, 2:250/11, replies to jsmith@gate.example.org.\n"
            "A copy of the original message body is listed below:\n\n"
            "-----8< cut here 8< ------------------------------------\n"
            "Original \x84 body\n");
  // normalised() hid the Message-ID value, so its form is checked on the raw data: it opens with
  // "<" and ends in the gateway's domain right before the X-FTN-From line.
  EXPECT_TRUE(jobs[0].second.find("\nMessage-ID: <") != std::string::npos &&
              jobs[0].second.find("@gate.example.org>\nX-FTN-From") != std::string::npos);
  EXPECT_EQ(base::run.total_to_usenet, 1u);

  // Closes the logs before they are read. One record, with CR LF line ends, is expected in each.
  close_all();
  const std::string lines =
      "Date: *\r\nTo  : jsmith@gate.example.org (fidonet)\r\n"
      "From: mailer-daemon@gate.example.org (fidonet)\r\nWas-Sent-To: joe@spam.example\r\n"
      "Subj: (Bounced) Plans\r\n\r\n";
  EXPECT_EQ(normalised(dir.read("bounced.log")), lines);
  EXPECT_EQ(normalised(dir.read("header.log")), lines);
}

TEST_F(Bounce, DaemonLoopGuard) {
  struct Case {
    const char* return_to;
    const char* sent_to;  // where the bounce goes
    bool guarded;
  } const cases[] = {
      {"MAILER-DAEMON@x.example", "root@gate", true},  {"mailer-daemon@x.example", "root@gate", true},
      {"list-bounces@x.example", "root@gate", true},   {"Bounce@x.example", "root@gate", true},
      {"daemon@x.example", "daemon@x.example", false}, {"joe@x.example", "joe@x.example", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.return_to);
    configure();
    ftn_inbound::send_bounce(message("John Smith", "Subj", "Body\n"), "a@b.example", c.return_to, "TEXT\n");
    const auto jobs = rmail_jobs();
    ASSERT_EQ(jobs.size(), 1u);
    EXPECT_EQ(jobs[0].first, c.sent_to);
    const std::string loop = std::string("TEXT\nThis message was going to be bounced back to ") +
                             c.return_to + ". Potential error loop between daemons. A copy of the original";
    // Works both ways: a guarded case must hold the notice and an unguarded one must not.
    EXPECT_EQ(jobs[0].second.find(loop) != std::string::npos, c.guarded) << jobs[0].second;
    // Even when the bounce is redirected to root, the header still names the address that the
    // message came with.
    EXPECT_NE(jobs[0].second.find(std::string("X-FTN-From: ") + c.return_to + " (John Smith)\n"),
              std::string::npos);
  }
}

TEST_F(Bounce, TextsAreCut) {
  // The bounce text holds at most 2047 characters of its section.
  configure();
  ftn_inbound::bounce_to_ftn_sender(message("John Smith", "S", "Body\n"), "a@b.example", "joe@x.example",
                                    "bouncefido:long");
  auto jobs = rmail_jobs();
  ASSERT_EQ(jobs.size(), 1u);
  const std::string& data = jobs[0].second;
  // The X-FTN-From line also holds "(John Smith)", so the search starts at "Dear ". The 14
  // characters skipped are the name in parentheses (12) and two line feeds.
  const std::size_t from = data.find("(John Smith)\n\n", data.find("Dear ")) + 14;
  const std::size_t to = data.find("A copy of the original");
  ASSERT_NE(to, std::string::npos);
  EXPECT_EQ(to - from, 2047u);

  // The whole text before the body holds at most 8191 characters.
  configure();
  // This text is passed directly, so the section limit does not apply. Header lines and x's
  // together fill 8191 characters, the "A copy of the original" line no longer fits, and the 4
  // body bytes follow at once.
  ftn_inbound::send_bounce(message("John Smith", "S", "BODY"), "a@b.example", "joe@x.example", std::string(9000, 'x'));
  jobs = rmail_jobs();
  ASSERT_EQ(jobs.size(), 1u);
  EXPECT_EQ(jobs[0].second.size(), 8191u + 4u);
  EXPECT_TRUE(jobs[0].second.ends_with("xxBODY"));
}

TEST_F(Bounce, UnsentBounceIsNotLogged) {
  // A bounce counts, and the bounce and header logs record it, only once its
  // job is published.
  dir.write("blocker", "a file where the spool directory should be");
  // "blocker" is a plain file, so no directory can be made below it and publishing the job fails.
  configure({}, "blocker/spool");
  ftn_inbound::send_bounce(message("John Smith", "S", "Body\n"), "a@b.example", "joe@x.example", "TEXT\n");
  EXPECT_EQ(base::run.total_to_usenet, 0u);
  EXPECT_GT(session_->jobs.failures(), 0u);
  close_all();
  EXPECT_EQ(dir.read("bounced.log").find("Was-Sent-To: a@b.example\r\n"), std::string::npos);
  EXPECT_EQ(dir.read("header.log").find("To  : joe@x.example (fidonet)\r\n"), std::string::npos);
}

TEST_F(Bounce, HoldAttachedFiles) {
  configure({"LOG main.log"});
  for (const char* name : {"REPORT.ZIP", "bare.txt", "KEEP.TXT", "taken.txt"})
    dir.write("inbound/" + std::string(name), name);
  // Held files get upper-case names, so inbound/taken.txt collides with this one.
  dir.write("hold/TAKEN.TXT", "older");
  dir.write("elsewhere/OTHER.ZIP", "other");
  // One subject covers the full inbound path, a bare name, other Unix and DOS directories, dot
  // names, a missing file and a name already held. The double space shows that runs of blanks
  // separate names too.
  const std::string subject = dir.file("inbound/REPORT.ZIP") + "  bare.txt " +
                              dir.file("elsewhere/OTHER.ZIP") + " C:\\X\\KEEP.TXT .. . MISSING.ZIP taken.txt";
  ftn_inbound::hold_attached_files(subject);
  EXPECT_EQ(dir.read("hold/REPORT.ZIP"), "REPORT.ZIP");
  EXPECT_FALSE(dir.exists("inbound/REPORT.ZIP"));
  EXPECT_EQ(dir.read("hold/BARE.TXT"), "bare.txt");
  // Files named with another directory stay where they are.
  EXPECT_TRUE(dir.exists("elsewhere/OTHER.ZIP"));
  EXPECT_FALSE(dir.exists("hold/OTHER.ZIP"));
  EXPECT_TRUE(dir.exists("inbound/KEEP.TXT"));
  EXPECT_FALSE(dir.exists("hold/KEEP.TXT"));
  // A held file of the same name is never replaced.
  EXPECT_EQ(dir.read("hold/TAKEN.TXT"), "older");
  EXPECT_TRUE(dir.exists("inbound/taken.txt"));
  // Each file that could not be moved is reported.
  const std::string log = dir.read("main.log");
  // The report gives the name in upper case, although the file in the inbound is taken.txt.
  EXPECT_NE(log.find("Attached file " + dir.file("inbound/") + "TAKEN.TXT not held in " + dir.file("hold/") +
                      ": File exists"),
            std::string::npos)
      << log;
  EXPECT_NE(log.find("Attached file " + dir.file("inbound/") + "MISSING.ZIP not held in"), std::string::npos);
  // The ".." and "." in the subject must not move the directories themselves.
  EXPECT_TRUE(fs::is_directory(dir.file("inbound")));
  EXPECT_TRUE(fs::is_directory(dir.file("hold")));
}

TEST_F(Bounce, MailWaitingInTheInboundIsNotHeld) {
  // A sender naming the mail the inbound holds for the gateway (packets, the
  // GATEWAY pattern, mail bundles) or a dot-file cannot move it away.
  configure({"GATEWAY 2:250/10 inbound PK2"});
  // A .PKT file stays although the GATEWAY pattern is PK2. The bundle names end in two day letters
  // plus a digit or a letter, and both cases of letters are covered.
  const std::vector<std::string> waiting = {"0000ABCD.PKT", "0000ABCD.pk2", "1234ABCD.MO0", "1234abcd.tua",
                                            ".hidden"};
  for (const std::string& name : waiting) dir.write("inbound/" + name, name);
  dir.write("inbound/NOTES.MO", "notes");  // two letters: no bundle
  std::string subject;
  for (const std::string& name : waiting) subject += name + " ";
  // NOTES.MO comes last, so its move also shows that refused names do not stop the rest of the
  // list.
  ftn_inbound::hold_attached_files(subject + "NOTES.MO");
  for (const std::string& name : waiting) {
    EXPECT_EQ(dir.read("inbound/" + name), name);
    EXPECT_FALSE(dir.exists("hold/" + base::to_upper(name))) << name;
  }
  EXPECT_EQ(dir.read("hold/NOTES.MO"), "notes");
}

TEST_F(Bounce, RequestAttachedFiles) {
  // The size is the split value, else FILESERV-DEFAULT, else 42000, and at least 4000: a split of
  // 1000 gives 4000, one of 5000 stays 5000. The recipient at the gateway's own site gets 9990.
  struct Case {
    std::uint32_t split;
    const char* fileserv_default;  // value or nullptr
    const char* recipient;
    const char* size;
  } const cases[] = {
      {0, nullptr, "ann@other.example", "SIZE:42000\n"},
      {1000, nullptr, "ann@other.example", "SIZE:4000\n"},
      {5000, nullptr, "ann@other.example", "SIZE:5000\n"},
      {0, "20000", "ann@other.example", "SIZE:20000\n"},
      {0, "1000", "ann@other.example", "SIZE:4000\n"},
      {0, nullptr, "sysop@gate", "SIZE:9990\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.recipient) + " " + std::to_string(c.split));
    configure(c.fileserv_default ? Strings{std::string("FILESERV-DEFAULT ") + c.fileserv_default}
                                 : Strings{});
    // configure() removed the spool, and writing a request does not create the feed directory, as
    // the last part of this test relies on.
    dir.mkdir("spool/feed");
    ftn_inbound::request_attached_files(message("John Smith", "C:\\INBOUND\\REPORT.ZIP d:/x/y.txt  plain", ""),
                                        c.recipient, "js@else.example", c.split);
    // Exactly one request file is expected. Its first line is the recipient, followed by the
    // expanded #fileattach# text, where *whofrom is the return address here and not the sender's
    // name. File names lose their DOS or Unix directories, turn upper case and end in CR LF.
    EXPECT_EQ(requests(), Strings{std::string(c.recipient) + "\n;Files for " + c.recipient +
                                  " from js@else.example (js@else.example, " + c.recipient + ")\n" + c.size +
                                  "REPORT.ZIP\r\nY.TXT\r\nPLAIN\r\n"});
  }

  // A requester that would read back as a list command, or as more than one
  // line, gets no request file.
  for (const std::string& requester : {std::string("CCLIST a@b.example"), std::string("ccfile /etc/passwd"),
                                       std::string(600, 'a') + "@b.example"}) {
    SCOPED_TRACE(requester.substr(0, 20));
    configure();
    // With the directory in place, an empty result can only come from the refusal.
    dir.mkdir("spool/feed");
    ftn_inbound::request_attached_files(message("John Smith", "REPORT.ZIP", ""), requester, "js@else.example", 0);
    EXPECT_TRUE(requests().empty());
    EXPECT_EQ(session_->request_failures, 0u);  // refused, not failed
  }

  // A request file that cannot be made counts as a failure of the packet.
  configure();
  ftn_inbound::request_attached_files(message("John Smith", "REPORT.ZIP", ""), "ann@other.example",
                                      "js@else.example", 0);  // no spool/feed directory
  EXPECT_TRUE(requests().empty());
  EXPECT_EQ(session_->request_failures, 1u);
  EXPECT_TRUE(session_->output_failed());
}

}  // namespace

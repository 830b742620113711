// tests/to_ftn_recipient_dispatch_test.cc - one recipient of an Internet
// mail through the filter, the services, the mail routes, the USER and SITE
// statements or the default rule, and every action; what comes out is read
// back from the outbound packets and the UUCP spool.
#include "to_ftn/recipient_dispatch.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "console/status.h"
#include "ftn/address.h"
#include "platform/terminal.h"
#include "tests/internet_test_util.h"
#include "to_ftn/internet_gateway.h"

namespace {

using internet_test::FtnMessage;
using internet_test::Mail;
using internet_test::parse_mail;
using internet_test::Strings;

// Runs Internet mail through the gateway one recipient at a time and compares three readouts: FTN
// messages, UUCP jobs and traffic lines. Most tests are tables of cases handed to check, which
// calls serve once per row; a few call serve directly to look at several recipients, the status
// text, the header log or the screen. serve writes the configuration, builds the message, feeds
// the gateway between begin_output and end_output, and reads the results back once the gateway is
// gone. The last test calls the sender classifier on its own.
constexpr const char* kJoe = "Joe Sender <joe@far.example>";
// The daemon counterpart of kJoe: the same recipient is often tried with both, because a daemon
// sender must not be sent a bounce in most cases.
constexpr const char* kDaemon = "Mail Delivery <MAILER-DAEMON@relay.example>";

// What one dispatch gave: FTN messages, UUCP jobs, traffic lines.
struct Outcome {
  Strings ftn;      // FtnMessage::summary()
  Strings jobs;     // "rmail to | Subject | first body line", "rnews | Newsgroups"
  Strings traffic;  // the traffic log's lines, CR LF removed
};

// One dispatch and what it must give.
struct Case {
  const char* what;
  // These go after the three statements serve puts in every configuration, so each case also has
  // the USER, SITE and FILTER lines found there.
  Strings config;         // lines added to the base configuration
  const char* from;       // the From: value ("" for none)
  const char* recipient;
  // Compared as whole lists, so order and count matter, and {} demands that nothing came out of
  // that kind.
  Strings ftn, jobs, traffic;
};

class Dispatch : public internet_test::GatewayTest {
 protected:
  void SetUp() override {
    GatewayTest::SetUp();
    // The text after the sender pattern decides the outcome, as FilterAnswers shows: 250 lets the
    // mail go on, 1000 takes the rest as an action, and any other number bounces. The quiet rule
    // has no number at all and counts as 0, which drops the mail.
    dir.write("filter.txt",
              "= spam *@spam.example * 550 Go away\n"
              "= quiet *@quiet.example * dropped\n"
              "= lists *@lists.example * 1000 ECHO FILTER.ECHO\n"
              "= empty *@empty.example * 1000\n"
              "= ok *@ok.example * 250 fine\n");
    // Sent back by the INFO cases, where this one line must appear as the first body line of the
    // reply.
    dir.write("info.txt", "Information for you\n");
  }

  // check - every case on its own configuration.
  void check(const std::vector<Case>& cases) {
    for (const Case& c : cases) {
      // Names the case in every failure message below; without it a failing row of the table could
      // not be told from the others.
      SCOPED_TRACE(c.what);
      // One recipient per call, so all three lists belong to it alone. The checks that follow are
      // EXPECT and not ASSERT, so a wrong list hides neither the other two nor the later cases.
      const Outcome out = serve(c.config, c.from, {c.recipient});
      EXPECT_EQ(out.ftn, c.ftn);
      EXPECT_EQ(out.jobs, c.jobs);
      EXPECT_EQ(out.traffic, c.traffic);
    }
  }

  // serve - one message from `from` to each recipient, as a scan serves it.
  Outcome serve(const Strings& config, const std::string& from, const Strings& recipients,
                const std::string& extra_header = "") {
    Strings cfg = {"USER joe 2:250/20 Joe Smith", "SITE *user@far.example 2:250/30", "FILTER filter.txt"};
    cfg.insert(cfg.end(), config.begin(), config.end());
    configure(cfg);
    std::error_code ec;
    // check calls serve many times within one test, and packets left by the case before would be
    // counted as this one's. A directory that does not exist yet is no error here.
    internet_test::fs::remove_all(dir.file("outbound"), ec);
    internet_test::fs::create_directories(dir.file("spool/feed"));  // made by the UUCP scan
    std::string text;
    // An empty sender leaves the header out altogether instead of writing an empty From: line; the
    // "no From: line" case depends on that.
    if (!from.empty()) text += "From: " + from + "\n";
    // extra_header must consist of whole lines, each with its own line feed, since the "\n" before
    // Body is the blank line that ends the header.
    text += "Subject: Test\nDate: Sat, 01 Jan 2000 10:00:00 +0000\n" + extra_header + "\nBody\n";
    // The second argument is the requestor, the address a bounce goes to when the message has no
    // From: line. The one message object is handed to every recipient in turn, so changes made
    // while serving one are seen by the next.
    uucp::InternetMessage message = internet_test::internet_message(text, "feed!uucp");
    {
      // The inner block ends the gateway's life before anything is read back, so the packets and
      // spool files are examined in their final state.
      to_ftn::InternetGateway gateway;
      gateway.begin_output();
      for (const std::string& r : recipients) {
        // Done anew for each recipient, so that no counts carry over from the one before.
        console::traffic_reset();
        // A fixed figure, not the real size of the text; with the recipient count of 1 it gives
        // the "100/1" in the expected lines.
        console::traffic.message_length = 100;
        console::traffic.recipient_count = 1;
        gateway.mail_recipient(message, r);
      }
      EXPECT_TRUE(gateway.end_output());
    }
    Outcome out;
    for (const FtnMessage& m : internet_test::outbound_messages(dir.file("outbound"))) out.ftn.push_back(m.summary());
    for (const internet_test::SpoolJob& job : jobs()) {
      // A news batch starts with a line that is not part of the article, so parsing begins after
      // the first line feed. Should there be none, npos + 1 is 0 and the data is kept whole.
      const std::string data = job.command == "rnews" ? job.data.substr(job.data.find('\n') + 1) : job.data;
      const Mail mail = parse_mail(data);
      if (job.command == "rnews") {
        out.jobs.push_back("rnews | " + mail.fields.at("Newsgroups"));
        continue;
      }
      // Only the first line is kept, enough to tell a bounce, an information reply and a forwarded
      // mail apart. A body without a line feed is taken whole.
      const std::string body = mail.body.substr(0, mail.body.find('\n'));
      out.jobs.push_back(job.command + " | " + mail.fields.at("Subject") + " | " + body);
    }
    std::string lines = log("traffic.log");
    for (std::size_t pos = 0; pos < lines.size();) {
      const std::size_t end = lines.find('\n', pos);
      // A reply line such as "eo:1234/1 x" becomes "eo:SIZE/1 x": the digits between position 3
      // and the slash are replaced. Other kinds keep their figure, which serve has fixed.
      std::string line = lines.substr(pos, end - pos);
      // The size of a reply depends on its date and ids.
      if (line.rfind("eo:", 0) == 0) line.replace(3, line.find('/') - 3, "SIZE");
      out.traffic.push_back(line);
      pos = end + 1;
    }
    return out;
  }
};

// Traffic lines: kind, message length/recipients, bare recipient, bare
// sender, FTN address, word.
TEST_F(Dispatch, UserSiteAndTheDefaultRule) {
  // Host names and case do not matter for a USER match, yet the log keeps the recipient as
  // written. Names made from an address turn dots into blanks, so bob.jones becomes "bob jones",
  // and f20.n250.z2 is read as 2:250/20. Kept unknown mail goes to 2:250/1, while an unknown site
  // keeps the full address as its name. A bounce logs two lines, first the incoming mail and then
  // the reply.
  check({
      {"USER statement", {}, kJoe, "joe@gate.example.org", {"NET 2:250/20 Joe Smith"}, {},
       {"ei:100/1 joe@gate.example.org joe@far.example 2:250/20 Joe Smith"}},
      {"USER in another case", {}, kJoe, "JOE@Gate", {"NET 2:250/20 Joe Smith"}, {},
       {"ei:100/1 JOE@Gate joe@far.example 2:250/20 Joe Smith"}},
      {"SITE statement", {}, kJoe, "bob.jones@far.example", {"NET 2:250/30 bob jones"}, {},
       {"ei:100/1 bob.jones@far.example joe@far.example 2:250/30 bob jones"}},
      {"FTN host name", {}, kJoe, "john.smith@f20.n250.z2.fidonet.org", {"NET 2:250/20 john smith"}, {},
       {"ei:100/1 john.smith@f20.n250.z2.fidonet.org joe@far.example 2:250/20 john smith"}},
      {"unknown user bounced", {}, kJoe, "nobody@gate", {},
       {"rmail joe@far.example | Message returned to sender | No user nobody@gate here; this goes back to "
        "joe@far.example."},
       {"ei:100/1 nobody@gate joe@far.example 2:250/10 bounced",
        "eo:SIZE/1 mailer-daemon@gate.example.org joe@far.example 2:250/10 mailer-daemon"}},
      {"unknown user kept", {"KEEPUNKNOWNUSERS"}, kJoe, "john.doe@gate", {"NET 2:250/1 john doe"}, {},
       {"ei:100/1 john.doe@gate joe@far.example 2:250/1 john doe"}},
      {"unknown site bounced", {}, kJoe, "x@nowhere.example", {},
       {"rmail joe@far.example | Message returned to sender | No site for x@nowhere.example; back to "
        "joe@far.example."},
       {"ei:100/1 x@nowhere.example joe@far.example 2:250/10 bounced",
        "eo:SIZE/1 mailer-daemon@gate.example.org joe@far.example 2:250/10 mailer-daemon"}},
      {"unknown site kept", {"KEEPUNKNOWNSITES"}, kJoe, "x@nowhere.example", {"NET 2:250/1 x@nowhere.example"},
       {}, {"ei:100/1 x@nowhere.example joe@far.example 2:250/1 x@nowhere.example"}},
      {"KEEP UNKNOWN keeps both", {"KEEP UNKNOWN"}, kJoe, "a.b@gate", {"NET 2:250/1 a b"}, {},
       {"ei:100/1 a.b@gate joe@far.example 2:250/1 a b"}},
      {"unknown site kept, user not", {"KEEPUNKNOWNSITES"}, kJoe, "nobody@gate", {},
       {"rmail joe@far.example | Message returned to sender | No user nobody@gate here; this goes back to "
        "joe@far.example."},
       {"ei:100/1 nobody@gate joe@far.example 2:250/10 bounced",
        "eo:SIZE/1 mailer-daemon@gate.example.org joe@far.example 2:250/10 mailer-daemon"}},
  });
}

// Answering a daemon could start two mailers bouncing to each other for ever, so undeliverable
// mail from one goes to 2:250/1 under a name with "root:" in front.
TEST_F(Dispatch, LoopGuardForDaemonSenders) {
  // The root: name is itself looked up among the USER statements, so "USER root:nobody" moves such
  // mail to 2:250/40. The list-owner recipient is an exception to the guard: its bounce goes out
  // even to a daemon.
  check({
      {"daemon to an unknown user", {}, kDaemon, "nobody@gate", {"NET 2:250/1 root:nobody"}, {},
       {"ei:100/1 nobody@gate MAILER-DAEMON@relay.example 2:250/1 root:nobody"}},
      {"daemon to an unknown site", {}, "uucp@relay.example", "x@nowhere.example",
       {"NET 2:250/1 root:x@nowhere.example"}, {},
       {"ei:100/1 x@nowhere.example uucp@relay.example 2:250/1 root:x@nowhere.example"}},
      {"USER statement for the root: name", {"USER root:nobody 2:250/40 Sysop"}, kDaemon, "nobody@gate",
       {"NET 2:250/40 Sysop"}, {}, {"ei:100/1 nobody@gate MAILER-DAEMON@relay.example 2:250/40 Sysop"}},
      {"daemon to an owner address is answered", {}, kDaemon, "list-owner@gate", {},
       {"rmail MAILER-DAEMON@relay.example | Message returned to sender | No user list-owner@gate here; this goes "
        "back to MAILER-DAEMON@relay.example."},
       {"ei:100/1 list-owner@gate MAILER-DAEMON@relay.example 2:250/10 bounced",
        "eo:SIZE/1 mailer-daemon@gate.example.org MAILER-DAEMON@relay.example 2:250/10 mailer-daemon"}},
      {"daemon to an error address is answered", {"USER bug-errors 2:250/20 Bugs"}, "bounce@relay.example",
       "bug-errors@gate", {"NET 2:250/20 Bugs"}, {},
       {"ei:100/1 bug-errors@gate bounce@relay.example 2:250/20 Bugs"}},
      // Without From: the sender is "Unknown", no daemon; the requestor is answered.
      {"no From: line", {}, "", "nobody@gate", {},
       {"rmail feed!uucp | Message returned to sender | No user nobody@gate here; this goes back to feed!uucp."},
       {"ei:100/1 nobody@gate unknown 2:250/10 bounced",
        "eo:SIZE/1 mailer-daemon@gate.example.org feed!uucp 2:250/10 mailer-daemon"}},
      {"daemon to a known user", {}, kDaemon, "joe@gate", {"NET 2:250/20 Joe Smith"}, {},
       {"ei:100/1 joe@gate MAILER-DAEMON@relay.example 2:250/20 Joe Smith"}},
  });
}

// Service names work without any USER statement, but a statement for the same name wins, as the
// fileserv case at 2:250/50 shows. From a daemon, ftpmail falls to the root: rule, whereas
// d1agnostics leaves no message, job or log line. The expected dump contains the program's version
// text and has to change along with it.
TEST_F(Dispatch, ServiceNames) {
  check({
      {"fileserv", {}, kJoe, "fileserv@gate", {}, {}, {"ei:100/1 fileserv@gate joe@far.example 2:250/10 fileserv"}},
      {"ftpmail in capitals", {}, kJoe, "FTPMAIL@gate", {}, {},
       {"ei:100/1 FTPMAIL@gate joe@far.example 2:250/10 fileserv"}},
      {"fileserv with a USER statement", {"USER fileserv 2:250/50 File Server"}, kJoe, "fileserv@gate",
       {"NET 2:250/50 File Server"}, {}, {"ei:100/1 fileserv@gate joe@far.example 2:250/50 File Server"}},
      {"ftpmail from a daemon", {}, kDaemon, "ftpmail@gate", {"NET 2:250/1 root:ftpmail"}, {},
       {"ei:100/1 ftpmail@gate MAILER-DAEMON@relay.example 2:250/1 root:ftpmail"}},
      {"d1agnostics", {}, kJoe, "d1agnostics@gate", {},
       {"rmail joe@far.example | Information request | Diagnostics dump - VESK V.03.921207  (Dec 07 2002)"},
       {"ei:100/1 d1agnostics@gate d1agnostics 2:250/10 service",
        "eo:SIZE/1 mailer-daemon@gate.example.org joe@far.example 2:250/10 mailer-daemon"}},
      {"d1agnostics from a daemon", {}, kDaemon, "d1agnostics@gate", {}, {}, {}},
  });
}

TEST_F(Dispatch, EveryAction) {
  // A forwarded mail keeps its own subject and body. Both FORWARD cases share this value because
  // the daemon guard does not apply to forwarding.
  const std::string fwd = "rmail new@else.example | Test | Body";
  // The log prefix follows the action: "no" for NEWS, "ni" for ECHO and "ei" for the rest. An INFO
  // reply is logged as coming from the recipient, not from mailer-daemon, and INFO does obey the
  // daemon guard. The user name null discards the mail without a log line. A name of 40 letters is
  // cut to 35, the most an FTN message's name field holds beside its closing zero byte.
  check({
      {"NEWS", {"USER n1 NEWS alt.test,alt.misc"}, kJoe, "n1@gate", {}, {"rnews | alt.test,alt.misc"},
       {"no:100/1 n1@gate joe@far.example 2:250/10 email-to-news"}},
      {"ECHO", {"USER e1 ECHO LOCAL.ECHO"}, kJoe, "e1@gate", {"ECHO LOCAL.ECHO All"}, {},
       {"ni:100/1 e1@gate joe@far.example 2:250/10 email-to-echo"}},
      {"FUNCTION", {"USER f1 FUNCTION prog"}, kJoe, "f1@gate", {}, {},
       {"ei:100/1 f1@gate joe@far.example 2:250/10 function"}},
      {"UUSEND", {"USER u1 UUSEND host"}, kJoe, "u1@gate", {}, {}, {"ei:100/1 u1@gate joe@far.example 2:250/10 uusend"}},
      {"SAVETEXT, also from a daemon", {"USER s1 SAVETEXT file"}, kDaemon, "s1@gate", {}, {},
       {"ei:100/1 s1@gate MAILER-DAEMON@relay.example 2:250/10 savetext"}},
      {"SORTSAVE", {"USER s2 SORTSAVE file"}, kJoe, "s2@gate", {}, {},
       {"ei:100/1 s2@gate joe@far.example 2:250/10 sortsave"}},
      {"SAVESORT", {"USER s3 SAVESORT file"}, kJoe, "s3@gate", {}, {},
       {"ei:100/1 s3@gate joe@far.example 2:250/10 sortsave"}},
      {"LOGTEXT", {"USER l1 LOGTEXT file"}, kJoe, "l1@gate", {}, {}, {"ei:100/1 l1@gate joe@far.example 2:250/10 logtext"}},
      {"INFO", {"USER i1 INFO info.txt"}, kJoe, "i1@gate", {},
       {"rmail joe@far.example | Information request | Information for you"},
       {"ei:100/1 i1@gate joe@far.example 2:250/10 info", "eo:SIZE/1 i1@gate joe@far.example 2:250/10 i1@gate"}},
      {"INFO from a daemon", {"USER i1 INFO info.txt"}, kDaemon, "i1@gate", {"NET 2:250/1 root:i1"}, {},
       {"ei:100/1 i1@gate MAILER-DAEMON@relay.example 2:250/1 root:i1"}},
      {"FORWARD", {"USER w1 FORWARD new@else.example"}, kJoe, "w1@gate", {}, {fwd},
       {"ei:100/1 w1@gate joe@far.example 2:250/10 forward",
        "eo:SIZE/1 mailer-daemon@gate.example.org new@else.example 2:250/10 forward"}},
      {"FORWARD from a daemon", {"USER w1 FORWARD new@else.example"}, kDaemon, "w1@gate", {}, {fwd},
       {"ei:100/1 w1@gate MAILER-DAEMON@relay.example 2:250/10 forward",
        "eo:SIZE/1 mailer-daemon@gate.example.org new@else.example 2:250/10 forward"}},
      {"BOUNCE", {"USER b1 BOUNCE"}, kJoe, "b1@gate", {},
       {"rmail joe@far.example | Message returned to sender | No user b1@gate here; this goes back to "
        "joe@far.example."},
       {"ei:100/1 b1@gate joe@far.example 2:250/10 bounced",
        "eo:SIZE/1 mailer-daemon@gate.example.org joe@far.example 2:250/10 mailer-daemon"}},
      {"BOUNCESITE", {"USER b2 BOUNCESITE"}, kJoe, "b2@gate", {},
       {"rmail joe@far.example | Message returned to sender | No site for b2@gate; back to joe@far.example."},
       {"ei:100/1 b2@gate joe@far.example 2:250/10 bounced",
        "eo:SIZE/1 mailer-daemon@gate.example.org joe@far.example 2:250/10 mailer-daemon"}},
      {"FILESERV", {"USER fs FILESERVER"}, kJoe, "fs@gate", {}, {}, {"ei:100/1 fs@gate joe@far.example 2:250/10 fileserv"}},
      {"NULL user", {"USER nul 2:250/20 null"}, kJoe, "nul@gate", {}, {}, {}},
      {"quoted name", {"USER q 2:250/20 \"Joe Q. Public\""}, kJoe, "q@gate", {"NET 2:250/20 Joe Q. Public"}, {},
       {"ei:100/1 q@gate joe@far.example 2:250/20 Joe Q. Public"}},
      {"name cut to 35", {"USER long 2:250/20 " + std::string(40, 'n')}, kJoe, "long@gate",
       {"NET 2:250/20 " + std::string(35, 'n')}, {},
       {"ei:100/1 long@gate joe@far.example 2:250/20 " + std::string(35, 'n')}},
      {"comma after the address", {"USER c 2:250/20,Comma Name"}, kJoe, "c@gate", {"NET 2:250/20 Comma Name"}, {},
       {"ei:100/1 c@gate joe@far.example 2:250/20 Comma Name"}},
  });
}

// A statement that matches but lacks the name is not treated as an unknown user: no bounce and no
// log line, just the status message.
TEST_F(Dispatch, UserStatementWithoutName) {
  const Outcome out = serve({"USER bad 2:250/20"}, kJoe, {"bad@gate"});
  EXPECT_TRUE(out.ftn.empty());
  EXPECT_TRUE(out.jobs.empty());
  EXPECT_TRUE(out.traffic.empty());
  EXPECT_TRUE(has_status("Invalid USER statement for 2:250/20: missing parameters!")) << screen_;
}

TEST_F(Dispatch, MailingListRoutes) {
  // The first route matches the recipient's name; the second has "-" in that place and matches the
  // sender's far.example instead. someone@gate has no USER statement and would otherwise bounce,
  // so the route must be tried before the default rule. In these log lines the echo area stands
  // where the sender usually is.
  check({
      {"recipient route", {"@ list LIST.ECHO"}, kJoe, "list@gate", {"ECHO LIST.ECHO All"}, {},
       {"li:100/1 list@gate LIST.ECHO 2:250/10 mailing list"}},
      {"sender route", {"@ - SENDER.ECHO x far.example"}, kJoe, "someone@gate", {"ECHO SENDER.ECHO All"}, {},
       {"li:100/1 someone@gate SENDER.ECHO 2:250/10 mailing list"}},
  });
}

TEST_F(Dispatch, FilterAnswers) {
  // joe@gate has a USER statement in every configuration, so each outcome other than plain
  // delivery proves that the filter is asked first. The log tells a bounce by number,
  // "bounced-via-blockfile", from the plain "bounced" of a 1000 without an action. The daemon
  // guard holds here too, and the mail goes to root:joe rather than to Joe Smith.
  check({
      {"250 goes on", {}, "x@ok.example", "joe@gate", {"NET 2:250/20 Joe Smith"}, {},
       {"ei:100/1 joe@gate x@ok.example 2:250/20 Joe Smith"}},
      {"0 ignores", {}, "x@quiet.example", "joe@gate", {}, {},
       {"ei:100/1 joe@gate x@quiet.example 2:250/10 ignored-via-blockfile"}},
      {"1000 is an action", {}, "x@lists.example", "joe@gate", {"ECHO FILTER.ECHO All"}, {},
       {"ni:100/1 joe@gate x@lists.example 2:250/10 email-to-echo"}},
      {"1000 without an action bounces", {}, "x@empty.example", "joe@gate", {},
       {"rmail x@empty.example | Message returned to sender | No user joe@gate here; this goes back to "
        "x@empty.example."},
       {"ei:100/1 joe@gate x@empty.example 2:250/10 bounced",
        "eo:SIZE/1 mailer-daemon@gate.example.org x@empty.example 2:250/10 mailer-daemon"}},
      {"any other number bounces", {}, "x@spam.example", "joe@gate", {},
       {"rmail x@spam.example | Message returned to sender | No user joe@gate here; this goes back to "
        "x@spam.example."},
       {"ei:100/1 joe@gate x@spam.example 2:250/10 bounced-via-blockfile",
        "eo:SIZE/1 mailer-daemon@gate.example.org x@spam.example 2:250/10 mailer-daemon"}},
      {"a filter bounce for a daemon goes to root:", {}, "mailer-daemon@spam.example", "joe@gate",
       {"NET 2:250/1 root:joe"}, {}, {"ei:100/1 joe@gate mailer-daemon@spam.example 2:250/1 root:joe"}},
  });
}

TEST_F(Dispatch, EveryRecipientOfOneMessage) {
  // The same message for each recipient; a bounce's CR rewrite is seen by
  // the ones after it.
  const Outcome out = serve({}, kJoe, {"joe@gate", "nobody@gate", "bob@far.example"});
  // Only the first and third recipients give netmail, in the order served; bob is placed by the
  // SITE statement.
  EXPECT_EQ(out.ftn, (Strings{"NET 2:250/20 Joe Smith", "NET 2:250/30 bob"}));
  ASSERT_EQ(out.jobs.size(), 1u);
  // One line each for joe and bob, and two for nobody, the incoming mail and its bounce: 1 + 2 + 1
  // = 4.
  EXPECT_EQ(out.traffic.size(), 4u);
}

TEST_F(Dispatch, HeaderLogAndMessageWindow) {
  const std::string from = "A Very Long Full Name Of Someone Who Writes <joe@far.example>";
  serve({}, from, {"joe@gate"});
  EXPECT_EQ(log("header.log"),
            "\nDate: Sat, 01 Jan 2000 10:00:00 +0000\nFrom: joe@far.example (internet)\n"
            "To:   joe@gate (fidonet)\nSubj: Test\n\n");
  // The message window (columns 2-62, rows 14-22): the From: value cut to
  // 54 characters, the normalised recipient, the subject, the translation.
  Strings rows;
  // Rows count from 0 here, so 13 to 21 are the rows 14 to 22 named above; likewise position 1
  // with length 61 covers columns 2 to 62.
  for (int r = 13; r <= 21; ++r) {
    std::string row = platform::screen_row_text(r).substr(1, 61);
    // On a blank row find_last_not_of gives npos, and npos + 1 wraps to 0, so the whole row is
    // erased and compares equal to "".
    row.erase(row.find_last_not_of(' ') + 1);
    rows.push_back(row);
  }
  EXPECT_EQ(rows[0], "From: " + from.substr(0, 54));
  EXPECT_EQ(rows[1], "To  : joe");
  EXPECT_EQ(rows[2], "Subj: Test");
  EXPECT_EQ(rows[3], "");
  EXPECT_EQ(rows[4], "Translates to 2:250/20 Joe Smith");
}

TEST_F(Dispatch, SenderClassification) {
  // Hides the file's outer Case within this test, which needs just a sender and a verdict.
  struct Case {
    const char* from;
    bool daemon;
  } const cases[] = {
      {"MAILER-DAEMON@x.example", true}, {"uucp@x.example", true},     {"Bounce@x.example", true},
      {"list-bounces@x.example", true},  {"demon@x.example", true},    {"Mailer@x.example", true},
      {"a!b!uucp", true},                 {"joe@x.example", false},
      {"Joe <joe@x.example>", false},    {"uucpadmin@x.example", false},
  };
  for (const Case& c : cases) {
    // The classifier takes a whole message, not an address. The table shows that case is ignored,
    // that a bang path such as a!b!uucp is judged by its last part, and that a name merely
    // starting with uucp, as uucpadmin does, is no daemon.
    const std::string text = std::string("From: ") + c.from + "\n\nbody\n";
    EXPECT_EQ(to_ftn::sender_is_daemon(text), c.daemon) << c.from;
  }
  // Only the header counts: a body line never makes a daemon.
  EXPECT_FALSE(to_ftn::sender_is_daemon("Subject: no sender\n\nFrom: MAILER-DAEMON@x.example\n"));
}

}  // namespace

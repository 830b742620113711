// tests/messages_daemon_reply_test.cc - bounces, information replies and
// forwards to Internet senders, read back from the spool as the transport
// reads them.
#include "messages/daemon_reply.h"

#include <gtest/gtest.h>

#include <string>

#include "base/run_state.h"
#include "tests/internet_test_util.h"

namespace {

using internet_test::internet_message;
using internet_test::Mail;
using internet_test::parse_mail;
using internet_test::Strings;

// The body deliberately mixes a CR LF line end with a plain LF one. With CRs turned into LFs,
// "Line one\r\nLine two\n" comes out as "Line one\n\nLine two\n", so a blank line between the two
// shows that the conversion took place.
const char kRefused[] =
    "From: Joe Sender <joe@far.example>\n"
    "To: nobody@gate.example.org\n"
    "Subject: Hello\n"
    "\n"
    "Line one\r\nLine two\n";

// Adds nothing to the base fixture; it only gives the suite its name. Each test gets an object of
// its own, and with it a fresh replies writer.
class DaemonReply : public internet_test::GatewayTest {};

// The rows walk down the order of preference: Errors-To, Resent-Sender, Resent-From, Sender, From,
// and last the requestor. A field that is present but empty counts as absent, so the second row
// falls through to Resent-Sender.
TEST_F(DaemonReply, ReplyAddressIsTheFirstSenderFieldPresent) {
  struct Case {
    const char* header;
    const char* requestor;
    const char* reply_to;
  } const cases[] = {
      {"Errors-To: errors@far.example\nFrom: joe@far.example\n", "", "errors@far.example"},
      {"Errors-To: \nResent-Sender: rs@far.example\nFrom: joe@far.example\n", "", "rs@far.example"},
      {"Resent-From: Resent <rf@far.example>\nSender: s@far.example\n", "", "rf@far.example"},
      {"Sender: s@far.example\nFrom: joe@far.example\n", "", "s@far.example"},
      {"From: Joe Sender <joe@far.example>\n", "", "joe@far.example"},
      {"Subject: none of them\n", "feedhost!uupoll", "feedhost!uupoll"},
      // A field in the body never chooses where the bounce goes.
      {"From: joe@far.example\n\nErrors-To: victim@else.example\n", "", "joe@far.example"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.header);
    // Reading the configuration anew also removes the spool, so the count of one job below cannot
    // include the job of an earlier row.
    configure();
    // The header text ends in a line end already, so the "\n" added here makes the empty line that
    // closes the header. In the last row the header was closed earlier, which leaves its Errors-To
    // line in the body.
    auto message = internet_message(std::string(c.header) + "\nbody\n", c.requestor);
    messages::daemon_bounce(replies, message, "nobody", "BOUNCE", 0);
    // The this-> is needed: the local variable is in scope in its own initializer and hides the
    // method of the same name.
    const auto jobs = this->jobs();
    ASSERT_EQ(jobs.size(), 1u);
    // The address goes to two places, the rmail command that delivers the reply and the To: field
    // the reader sees, and they must agree.
    EXPECT_EQ(jobs[0].command, std::string("rmail ") + c.reply_to);
    EXPECT_EQ(parse_mail(jobs[0].data).fields["To"], c.reply_to);
  }
}

// Mode 0 picks the user text of the message file and -1 the site text, with *sentto replaced by
// "nobody" and *returnto by the reply address. A file named after BOUNCE takes the place of that
// text; if it cannot be opened, the standard text is used and a status line says so.
TEST_F(DaemonReply, BounceTextsAndTheRefusedMessage) {
  struct Case {
    const char* action;
    int mode;
    bool readable_file;
    const char* explanation;  // what precedes the refused message
    const char* status;       // a status line that must be printed, or ""
  } const cases[] = {
      {"BOUNCE", 0, false, "No user nobody here; this goes back to joe@far.example.\n", ""},
      {"BOUNCESITE", -1, false, "No site for nobody; back to joe@far.example.\n", ""},
      {"BOUNCE why.txt", 0, true, "Read this first.\n", ""},
      {"BOUNCE missing.txt", 0, false, "No user nobody here; this goes back to joe@far.example.\n",
       "Could not send bounce text file missing.txt"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.action);
    configure();
    // Written with CR LF while the expected explanation has a bare LF, so the row also checks that
    // the file's line ends are converted.
    if (c.readable_file) dir.write("why.txt", "Read this first.\r\n");
    // Empties the captured screen, so the checks below can only match lines printed by this row.
    // has_status() itself clears nothing and may be asked repeatedly.
    status();
    // Made anew for each row because the bounce edits the message text in place.
    auto message = internet_message(kRefused);
    messages::daemon_bounce(replies, message, "nobody", c.action, c.mode);
    if (*c.status) {
      EXPECT_TRUE(has_status(c.status)) << screen_;
    }
    EXPECT_TRUE(has_status("Bouncing back to: joe@far.example"));
    const auto jobs = this->jobs();
    ASSERT_EQ(jobs.size(), 1u);
    EXPECT_EQ(jobs[0].user, "mailer-daemon gate");
    // The two comment lines take 18 characters each and "U mailer-da" takes 11, 47 together. The
    // comparison stops inside the U line, whose whole value is checked just above.
    EXPECT_EQ(jobs[0].execute.substr(0, 47), "#-f mailer-daemon\n# Zelbo is alive!\nU mailer-da");
    const Mail mail = parse_mail(jobs[0].data);
    EXPECT_EQ(mail.envelope.substr(0, 19), "From mailer-daemon ");
    // The list keeps order and repeats, which the map of fields would hide: a second Subject, or a
    // field of the refused message strayed into the header, would show here.
    EXPECT_EQ(mail.names, (Strings{"Date", "From", "To", "Subject", "Message-ID"}));
    EXPECT_EQ(mail.fields.at("From"), "mailer-daemon@gate.example.org (Gateway Mail Daemon)");
    EXPECT_EQ(mail.fields.at("Subject"), "Message returned to sender");
    // The first eight digits are the message sequence number. It must be zero again for every row,
    // although each bounce advances it.
    EXPECT_EQ(mail.fields.at("Message-ID").substr(0, 10), "<00000000_");
    EXPECT_TRUE(mail.fields.at("Message-ID").ends_with("@gate.example.org>"));
    // The refused message follows whole, its CRs turned into LFs (also in
    // the message itself, as later recipients see it).
    EXPECT_EQ(mail.body, std::string(c.explanation) + "From: Joe Sender <joe@far.example>\n"
                                                      "To: nobody@gate.example.org\nSubject: Hello\n\n"
                                                      "Line one\n\nLine two\n");
    EXPECT_EQ(message.text.find('\r'), std::string::npos);
  }
}

TEST_F(DaemonReply, MailReadersTakeTheDataFiles) {
  // Python's mail parser reads a bounce and a forward as the mail reader
  // behind rmail would: envelope line, header fields, body.
  configure();
  auto message = internet_message(kRefused);
  // Both calls share one message, so the forward starts from text whose CRs the bounce has already
  // turned into LFs.
  messages::daemon_bounce(replies, message, "nobody", "BOUNCE", 0);
  messages::daemon_forward(replies, message, "old@gate", "FORWARD new@else.example");
  const auto jobs = this->jobs();
  ASSERT_EQ(jobs.size(), 2u);
  // The jobs come sorted by name, and the job number rises with each reply, so the bounce is first
  // and the forward second.
  dir.write("bounce.eml", jobs[0].data);
  dir.write("forward.eml", jobs[1].data);
  dir.write("show.py",
            "import email, sys\n"
            "for name in sys.argv[1:]:\n"
            "    m = email.message_from_binary_file(open(name, 'rb'))\n"
            "    print(m.get_unixfrom().split()[1], '|', m['To'], '|', m['Subject'], '|', m['From'], '|',\n"
            "          m['X-Forwarding-Note'], '|', m.get_payload().splitlines()[0], '|', len(m.defects))\n");
  // Runs in the scratch directory, which is why the script and the mails go by bare names. It
  // needs python3 on the path.
  const auto run = testing_support::run_program("python3 show.py bounce.eml forward.eml", dir.path());
  ASSERT_EQ(run.exit_code, 0) << run.output;
  EXPECT_EQ(run.output,
            "mailer-daemon | joe@far.example | Message returned to sender | mailer-daemon@gate.example.org "
            "(Gateway Mail Daemon) | None | No user nobody here; this goes back to joe@far.example. | 0\n"
            "example!else!new | nobody@gate.example.org | Hello | Joe Sender <joe@far.example> | Was sent to "
            "old@gate; forwarding to new@else.example | Line one | 0\n");
}

TEST_F(DaemonReply, InformationReplies) {
  // The table has one entry for each of the 128 byte values with the high bit set, all of them
  // '?', so the byte 0x84 in info.txt must arrive as '?'. PAGESAT is set from the start to show
  // that information replies go out regardless.
  configure({"PAGESAT", "TRANSLATE \"" + std::string(128, '?') + "\""});
  // The blank after \x84 ends the escape; without it the 'a' of "all" would be read as a further
  // hex digit.
  dir.write("info.txt", "Opening hours\r\n\x84 all day\n");
  auto message = internet_message(kRefused);
  messages::daemon_reply(replies, message, "info@gate", "INFO info.txt", 1, "info@gate", "Info Desk");
  // No gone.txt exists, so a fixed sentence becomes the body and the reply is still sent. The name
  // "help" has no '@' and gets the gateway's domain, whereas "info@gate" above is used as given.
  messages::daemon_reply(replies, message, "info@gate", "INFO gone.txt", 1, "help", "help");
  EXPECT_TRUE(has_status("Sending info file back to user"));
  EXPECT_TRUE(has_status("Sending info to: joe@far.example"));
  const auto jobs = this->jobs();
  ASSERT_EQ(jobs.size(), 2u);
  const Mail first = parse_mail(jobs[0].data);
  EXPECT_EQ(first.fields.at("From"), "info@gate (Info Desk)");
  EXPECT_EQ(first.fields.at("Subject"), "Information request");
  // The file in text mode through the 8-bit translation; no refused message.
  EXPECT_EQ(first.body, "Opening hours\n? all day\n");
  const Mail second = parse_mail(jobs[1].data);
  EXPECT_EQ(second.fields.at("From"), "help@gate.example.org (help)");
  EXPECT_EQ(second.body, "<info file was not available on host machine>\n");
  // A CR LF split between two blocks of the copy is still one line end.
  dir.write("long.txt", std::string(8190, 'a') + "\r\nb\rc\r\n");
  // The CR is at offset 8190 and the LF at 8191, so a block of 8191 bytes ends between them. The
  // lone CR between b and c must survive: only the pair is joined here, unlike in a refused
  // message, where each CR becomes an LF.
  messages::daemon_reply(replies, message, "info@gate", "INFO long.txt", 1, "help", "help");
  ASSERT_EQ(this->jobs().size(), 3u);
  EXPECT_EQ(parse_mail(this->jobs()[2].data).body, std::string(8190, 'a') + "\nb\rc\n");
  // PAGESAT suppresses bounces only.
  messages::daemon_bounce(replies, message, "nobody", "BOUNCE", 0);
  EXPECT_TRUE(has_status("PAGESAT keyword defined; bounced message not written"));
  EXPECT_EQ(this->jobs().size(), 3u);
}

TEST_F(DaemonReply, CountersLogsAndTraffic) {
  configure();
  // Set after configure() and to values that differ, so that neither counter can be mistaken for
  // the other.
  base::run.msg_sequence = 7;
  base::run.job_sequence = 0x20;
  auto message = internet_message(kRefused);
  messages::daemon_bounce(replies, message, "nobody@gate", "BOUNCE", 0);
  EXPECT_EQ(base::run.msg_sequence, 8u);
  EXPECT_EQ(base::run.job_sequence, 0x21u);
  messages::daemon_forward(replies, message, "old@gate", "FORWARD new@else.example");
  // A forward takes a job number but no message number, since it passes on the sender's header
  // instead of making a Message-ID.
  EXPECT_EQ(base::run.msg_sequence, 8u);
  EXPECT_EQ(base::run.job_sequence, 0x22u);
  EXPECT_EQ(base::run.total_to_usenet, 2u);

  const auto jobs = this->jobs();
  ASSERT_EQ(jobs.size(), 2u);
  EXPECT_EQ(parse_mail(jobs[0].data).fields.at("Message-ID").substr(0, 10), "<00000007_");
  const std::string bounce_size = std::to_string(jobs[0].data.size());
  const std::string forward_size = std::to_string(jobs[1].data.size());
  // log() closes the logs before it reads, so the direct reads of the other two files below find
  // their entries complete. The size in each line is that of the data file in the spool.
  EXPECT_EQ(log("traffic.log"),
            "eo:" + bounce_size + "/1 mailer-daemon@gate.example.org joe@far.example 2:250/10 mailer-daemon\n" +
                "eo:" + forward_size + "/1 mailer-daemon@gate.example.org new@else.example 2:250/10 forward\n");

  const std::string bounced = dir.read("bounced.log");
  const std::string header = dir.read("header.log");
  // An entry opens with an empty line, so the search starts at 1 to find the end of the Date line.
  // The date depends on the clock and is left out of the comparison.
  const std::size_t date_end = bounced.find("\n", 1);
  ASSERT_EQ(bounced.substr(0, 7), "\nDate: ");
  EXPECT_EQ(bounced.substr(date_end),
            "\nTo  : joe@far.example (internet)\nFrom: mailer-daemon@gate.example.org (fidonet)\n"
            "Was-sent-to: nobody@gate\nSubj: Message returned to sender\n");
  // A bounce is entered alike in both logs; a forward goes to header.log alone, after it. The
  // check above, running to the end of bounced.log, would fail on any further entry there.
  ASSERT_EQ(header.substr(0, bounced.size()), bounced);
  const std::string forward_log = header.substr(bounced.size());
  EXPECT_EQ(forward_log.substr(forward_log.find("\n", 1)),
            "\nTo  : new@else.example (internet)\nFrom: mailer-daemon@gate.example.org (fidonet)\n"
            "Subj: Message forwarded from account old@gate to new@else.example\n");
}

// A scan's replies wait for its commit: they count in the totals and get
// their log lines when their jobs are published, never when a writer drops
// them unpublished (their input is gated again later).
TEST_F(DaemonReply, DeferredRepliesCountOncePublished) {
  configure();
  auto message = internet_message(kRefused);
  // Counts line ends, a missing file giving 0. Unlike log() it leaves the logs open, as later
  // replies still have to write to them.
  const auto lines = [this](const char* name) {
    const std::string text = dir.exists(name) ? dir.read(name) : "";
    std::size_t n = 0;
    for (std::size_t at = text.find('\n'); at != std::string::npos; at = text.find('\n', at + 1)) ++n;
    return n;
  };
  {
    uucp::JobWriter deferred;
    deferred.defer_publication(true);
    messages::daemon_bounce(deferred, message, "nobody@gate", "BOUNCE", 0);
    messages::daemon_forward(deferred, message, "old@gate", "FORWARD new@else.example");
    EXPECT_EQ(base::run.total_to_usenet, 0u);
    EXPECT_EQ(lines("traffic.log") + lines("bounced.log") + lines("header.log"), 0u);
    // Publishes both waiting jobs at once; the totals, the spool and the log lines checked next
    // all change with this call.
    EXPECT_TRUE(deferred.uucp_publish_waiting());
    EXPECT_EQ(base::run.total_to_usenet, 2u);
    EXPECT_EQ(jobs().size(), 2u);
    EXPECT_EQ(lines("traffic.log"), 2u);
  }
  {
    // Goes out of scope without publishing, which discards its job. The totals and the spool must
    // then stand where the first block left them.
    uucp::JobWriter dropped;
    dropped.defer_publication(true);
    messages::daemon_bounce(dropped, message, "nobody@gate", "BOUNCE", 0);
  }
  EXPECT_EQ(base::run.total_to_usenet, 2u);
  EXPECT_EQ(jobs().size(), 2u);
  EXPECT_EQ(log("traffic.log").find("joe@far.example"), log("traffic.log").rfind("joe@far.example"));
  // Six line ends make one entry: the opening empty line, Date, To, From, Was-sent-to and Subj. A
  // second bounce would give 12.
  EXPECT_EQ(lines("bounced.log"), 6u) << "one bounce entry";
}

TEST_F(DaemonReply, Forwards) {
  struct Case {
    const char* action;
    const char* text;
    const char* target;     // "" when nothing is sent
    const char* user_line;  // the U line of the job
    const char* body;
  } const cases[] = {
      {"FORWARD new@else.example", "From: joe@far.example\n\nHi\r\n", "new@else.example", "example!else!new gate",
       "From: joe@far.example\n\nHi\n\n"},
      // A leading envelope line is skipped, in the "From " form the reader's
      // header-name normalisation gives it too.
      {"FORWARD new@else.example", "from joe Mon Jan 1\rFrom: joe@far.example\n\nHi\n", "new@else.example",
       "example!else!new gate", "From: joe@far.example\n\nHi\n"},
      {"FORWARD new@else.example", "From joe Mon Jan 1 remote from feed\nFrom: joe@far.example\n\nHi\n",
       "new@else.example", "example!else!new gate", "From: joe@far.example\n\nHi\n"},
      {"FORWARD null", "From: joe@far.example\n\nHi\n", "", "", ""},
      {"FORWARD", "From: joe@far.example\n\nHi\n", "root@gate", " gate", "From: joe@far.example\n\nHi\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.action);
    configure();
    status();
    auto message = internet_message(c.text);
    messages::daemon_forward(replies, message, "old@gate", c.action);
    const auto jobs = this->jobs();
    // For "FORWARD null" the message is dropped: no job is made, and a spool directory that does
    // not exist also reads as no jobs.
    if (!*c.target) {
      EXPECT_TRUE(jobs.empty());
      continue;
    }
    ASSERT_EQ(jobs.size(), 1u);
    EXPECT_EQ(jobs[0].command, std::string("rmail ") + c.target);
    // A bare FORWARD goes to root at the local site and leaves the user part empty, so the value
    // begins with a blank.
    EXPECT_EQ(jobs[0].user, c.user_line);
    const std::string data = jobs[0].data;
    const std::string note = std::string("X-Forwarding-Note: Was sent to old@gate; forwarding to ") + c.target + "\n";
    const std::size_t at = data.find(note);
    ASSERT_NE(at, std::string::npos) << data;
    // The note is the last line put before the original message, so all that follows it must be
    // that message without its envelope line. In the first row "Hi\r\n" arrives as "Hi\n\n".
    EXPECT_EQ(data.substr(at + note.size()), c.body);
    if (std::string(c.action) == "FORWARD") {
      EXPECT_TRUE(has_status("Forward specified for mail sent to old@gate; no forwarding address defined.  "
                             "Forwarding to YOUR account."));
    }
  }
}

// The reply address becomes part of the rmail command line, where a blank, ';' or '`' could mean
// something to a shell and a leading '-' could pass for an option. The third sender has a usable
// From, yet a refused Errors-To does not fall back to it as an empty one would.
TEST_F(DaemonReply, UnsafeReplyAddressIsRefused) {
  const char* const senders[] = {"From: joe;rm -rf .@far.example\n", "From: `id`@far.example\n",
                                 "Errors-To: -oQ/tmp/x@far.example\nFrom: joe@far.example\n"};
  for (const char* header : senders) {
    SCOPED_TRACE(header);
    configure();
    status();
    auto message = internet_message(std::string(header) + "\nbody\n");
    messages::daemon_bounce(replies, message, "nobody", "BOUNCE", 0);
    // The information reply must refuse the same addresses as the bounce; the empty spool and the
    // zero total below cover both calls.
    messages::daemon_reply(replies, message, "info", "INFO", 1, "info", "info");
    EXPECT_TRUE(has_status("Could not create bounce handle"));
    EXPECT_TRUE(jobs().empty());
    EXPECT_EQ(base::run.total_to_usenet, 0u);
    EXPECT_EQ(log("bounced.log"), "");
  }
}

}  // namespace

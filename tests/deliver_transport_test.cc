// tests/deliver_transport_test.cc - the DELIVER- keywords and the argument
// vectors that hand a job over.
#include "deliver/transport.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using Argv = std::vector<std::string>;

// An empty value picks the default by kind of job: sendmail for mail, rnews for news. A way
// without a path gets its usual program, and the way is matched without regard to case, as
// "SENDMAIL /usr/lib/sendmail" shows. uux is allowed for both kinds, while sendmail and rnews are
// each refused for the other. A third word is an error, so options cannot be given here.
TEST(DeliverTransport, KeywordValues) {
  struct Case {
    const char* value;
    // Chooses the keyword the value belongs to, and with it the name in the error text:
    // DELIVER-NEWS when true, DELIVER-MAIL when false.
    bool news;
    bool ok;
    // Not compared in the rows that are expected to fail.
    deliver::Way way;
    const char* program;  // or the error's text
  } cases[] = {
      {"", false, true, deliver::Way::sendmail, "/usr/sbin/sendmail"},
      {"", true, true, deliver::Way::rnews, "/usr/bin/rnews"},
      {"sendmail", false, true, deliver::Way::sendmail, "/usr/sbin/sendmail"},
      {"SENDMAIL /usr/lib/sendmail", false, true, deliver::Way::sendmail, "/usr/lib/sendmail"},
      {"uux", false, true, deliver::Way::uux, "/usr/bin/uux"},
      {"uux /opt/uucp/bin/uux", true, true, deliver::Way::uux, "/opt/uucp/bin/uux"},
      {"rnews /usr/lib/news/bin/rnews", true, true, deliver::Way::rnews, "/usr/lib/news/bin/rnews"},
      {"rnews", false, false, deliver::Way::sendmail, "DELIVER-MAIL: unknown way \"rnews\" (sendmail or uux)"},
      {"sendmail", true, false, deliver::Way::sendmail, "DELIVER-NEWS: unknown way \"sendmail\" (rnews or uux)"},
      {"smtp", false, false, deliver::Way::sendmail, "DELIVER-MAIL: unknown way"},
      {"sendmail /usr/sbin/sendmail -t", false, false, deliver::Way::sendmail,
       "DELIVER-MAIL: only a way and one program may be given"},
  };
  for (const Case& c : cases) {
    deliver::Transport t;
    std::string err;
    EXPECT_EQ(deliver::parse_transport(c.value, c.news, t, err), c.ok) << c.value;
    if (c.ok) {
      EXPECT_EQ(t.way, c.way) << c.value;
      EXPECT_EQ(t.program, c.program) << c.value;
    } else {
      // rfind with position 0 tests for a prefix, so a row may give just the start of the message.
      EXPECT_EQ(err.rfind(c.program, 0), 0u) << err;
    }
  }
}

// An address that already has an "@" or a "!" is passed on unchanged, and a bare name gets the
// gateway's domain. The daemon's name, in either case, becomes the null sender "<>". An empty
// sender stays empty, which is different from "<>": handover_for then leaves out -f altogether.
TEST(DeliverTransport, EnvelopeSenderRoutesBounceBackToTheGateway) {
  struct Case {
    const char* sender;
    const char* envelope;
  } cases[] = {
      {"Ann.Example@11.gateway.example.org", "Ann.Example@11.gateway.example.org"},
      {"mailer-daemon", "<>"},  // a bounce is never bounced
      {"MAILER-DAEMON", "<>"},
      {"vesk-l", "vesk-l@gateway.example.org"},
      {"site!user", "site!user"},
      {"", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(deliver::envelope_sender(c.sender, "gateway.example.org"), c.envelope);
}

// The base job that the tests below copy and alter. Its recipients are one "@" address and one
// bang path, both acceptable to sendmail and to uux.
deliver::SpoolJob mail_job() {
  deliver::SpoolJob job;
  job.site = "uunet";
  job.job = "gatewayM12ab";
  job.grade = 'M';
  job.sender = "Ann.Example@11.gateway.example.org";
  job.recipients = {"friend@mail.example", "host!path!user"};
  return job;
}

// Each way has its own form. sendmail gets the sender after -f and the recipients after "--",
// which ends the options. uux gets the grade, the remote command as site!rmail or site!rnews, and
// each recipient in parentheses. rnews gets no arguments at all. The program's path is the first
// element in each case.
TEST(DeliverTransport, ArgumentVectorsPerWay) {
  deliver::SpoolJob news;
  news.site = "uunet";
  news.news = true;
  news.grade = 'N';
  deliver::SpoolJob bounce = mail_job();
  // Gives "-f <>" with sendmail, and -n in place of "-a address" with uux.
  bounce.sender = "mailer-daemon";
  deliver::SpoolJob unsigned_job = mail_job();
  unsigned_job.sender.clear();
  // A grade that is not a letter: the uux row expects "-g M" for this mail job and not "-g .".
  unsigned_job.grade = '.';

  struct Case {
    const char* what;
    deliver::SpoolJob job;
    deliver::Way way;
    const char* program;
    Argv argv;
    // True in the sendmail rows alone, also in the one without a sender; the uux and rnews rows
    // keep the From line in what is handed over.
    bool skip_from;
  } cases[] = {
      {"sendmail", mail_job(), deliver::Way::sendmail, "/usr/sbin/sendmail",
       {"/usr/sbin/sendmail", "-oi", "-f", "Ann.Example@11.gateway.example.org", "--", "friend@mail.example",
        "host!path!user"},
       true},
      {"sendmail bounce", bounce, deliver::Way::sendmail, "/s",
       {"/s", "-oi", "-f", "<>", "--", "friend@mail.example", "host!path!user"}, true},
      {"sendmail without sender", unsigned_job, deliver::Way::sendmail, "/s",
       {"/s", "-oi", "--", "friend@mail.example", "host!path!user"}, true},
      {"rnews", news, deliver::Way::rnews, "/usr/bin/rnews", {"/usr/bin/rnews"}, false},
      {"uux mail", mail_job(), deliver::Way::uux, "/usr/bin/uux",
       {"/usr/bin/uux", "-p", "-r", "-g", "M", "-a", "Ann.Example@11.gateway.example.org", "uunet!rmail",
        "(friend@mail.example)", "(host!path!user)"},
       false},
      {"uux bounce", bounce, deliver::Way::uux, "/u",
       {"/u", "-p", "-r", "-g", "M", "-n", "uunet!rmail", "(friend@mail.example)", "(host!path!user)"}, false},
      {"uux without a grade", unsigned_job, deliver::Way::uux, "/u",
       {"/u", "-p", "-r", "-g", "M", "-n", "uunet!rmail", "(friend@mail.example)", "(host!path!user)"}, false},
      {"uux news", news, deliver::Way::uux, "/u", {"/u", "-p", "-r", "-g", "N", "uunet!rnews"}, false},
  };
  for (const Case& c : cases) {
    deliver::Handover h;
    std::string reason;
    const deliver::Transport transport{c.way, c.program};
    ASSERT_TRUE(deliver::handover_for(c.job, transport, "gateway.example.org", h, reason)) << c.what << reason;
    // Compares element by element, so the order of the options and the split into separate
    // arguments both count.
    EXPECT_EQ(h.argv, c.argv) << c.what;
    EXPECT_EQ(h.skip_from_line, c.skip_from) << c.what;
  }
}

// sendmail and uux are given the same job, since uux has the stricter rule: its arguments are read
// again on the remote side. Blanks in quotes and parentheses pass for sendmail but not for uux.
// Shell characters, a line break or a leading "-" refuse the job for both, whether they stand in
// the recipient or in the sender.
TEST(DeliverTransport, UnsafeRecipientOrSenderRefusesTheJob) {
  const deliver::Transport sendmail{deliver::Way::sendmail, "/s"};
  const deliver::Transport uux{deliver::Way::uux, "/u"};
  struct Case {
    const char* recipient;
    const char* sender;
    bool sendmail_ok;
    bool uux_ok;
  } cases[] = {
      {"a@b", "x@y", true, true},
      {"a;rm -rf ~@b", "x@y", false, false},
      {"-oQ/tmp@b", "x@y", false, false},
      {"$(id)@b", "x@y", false, false},
      {"a@b\nC uucp x", "x@y", false, false},
      {"`id`@b", "x@y", false, false},
      {"\"john doe\"@b", "x@y", true, false},  // uux would split it on the remote side
      {"a(b)@c", "x@y", true, false},          // would end uux's parentheses
      {"a@b", "x|y@z", false, false},
      {"a@b", "-X/tmp/log", false, false},
      {"a@b", "x y@z", false, false},
  };
  for (const Case& c : cases) {
    deliver::SpoolJob job = mail_job();
    // The first recipient is good, so a refusal shows that one bad address stops the whole job and
    // is not just left out.
    job.recipients = {"ok@fine.example", c.recipient};
    job.sender = c.sender;
    deliver::Handover h;
    std::string reason;
    EXPECT_EQ(deliver::handover_for(job, sendmail, "h", h, reason), c.sendmail_ok) << c.recipient << c.sender;
    EXPECT_EQ(deliver::handover_for(job, uux, "h", h, reason), c.uux_ok) << c.recipient << c.sender;
    // The uux call came last, so the reason checked here is the one it gave, also in the rows that
    // sendmail accepts.
    if (!c.uux_ok) {
      EXPECT_NE(reason.find("refused: unsafe on a command line"), std::string::npos) << reason;
    }
    // One row has a line break inside the recipient; the reason must not carry it on, or one
    // message would become two lines.
    EXPECT_EQ(reason.find('\n'), std::string::npos) << reason;
  }
}

}  // namespace

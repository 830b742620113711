// tests/ftn_inbound_netmail_test.cc - netmail to Internet mail: recipients,
// sender address, header lines, the mail written into the UUCP spool.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "base/text.h"
#include "config/keywords.h"
#include "config/settings.h"
#include "console/status.h"
#include "ftn/address.h"
#include "ftn/mapping.h"
#include "ftn/rfc_date.h"
#include "ftn/translate_8bit.h"
#include "ftn_inbound/netmail.h"
#include "ftn_inbound/packet_session.h"
#include "messages/message_file.h"
#include "tests/config_test_util.h"
#include "tests/test_support.h"
#include "uucp/job_writer.h"
#include "uucp/spool_name.h"

namespace {

namespace fs = std::filesystem;
using testing_support::count;

constexpr const char* kMessages =
    "Test messages\n"
    "#bouncefido:badaddress#\n"
    "BAD *sentto from *whofrom back to *returnto\n"
    "#bouncefido:notauthorized#\n"
    "NOTAUTH *sentto\n"
    "#bouncefido:blockaddress#\n"
    "BLOCKED *sentto\n"
    "#bouncefido:fileattach#\n"
    "FILEATTACH *sentto\n"
    "#bouncefido:filerequest#\n"
    "FILEREQ *sentto\n"
    "#bouncefido:returnrequest#\n"
    "RETURNREQ *sentto\n"
    "#fileattach#\n"
    ";Files for *sentto from *returnto\n"
    "#signature# *@sig.example\n"
    "-- \n"
    "signed *whofrom for *returnto\n";

// One UUCP job found in the spool.
struct Job {
  std::string name;     // job name (site, grade, number)
  std::string execute;  // X. file
  std::string data;     // D. file

  // line - the rest of the first execute-file line beginning with prefix.
  std::string line(const std::string& prefix) const {
    std::size_t at = execute.find("\n" + prefix);
    if (execute.compare(0, prefix.size(), prefix) == 0)
      at = 0;
    else if (at != std::string::npos)
      ++at;
    if (at == std::string::npos) return "?";
    const std::size_t end = execute.find('\n', at);
    return execute.substr(at + prefix.size(), end - at - prefix.size());
  }
  std::string rmail() const { return line("C rmail "); }
  // header - up to and including the empty line.
  std::string header() const { return data.substr(0, data.find("\n\n") + 2); }
  std::string body() const {
    const std::size_t at = data.find("\n\n");
    return at == std::string::npos ? "" : data.substr(at + 2);
  }
};

// A netmail message as the packet reader hands it over.
struct Mail {
  std::string to = "john@host.example";
  std::string body = "Hello\n";
  std::string kludges;
  std::string from = "John Smith";
  std::string subject = "Greetings";
  std::string origin;
  std::uint16_t attribute = 0;
  std::uint16_t net = 250, node = 11;
  bool trusted = false;
  std::string cc_list;
};

class Netmail : public config_test::ConfigEnv {
 protected:
  void SetUp() override {
    ConfigEnv::SetUp();
    dir.write("GATEWAY.MSG", kMessages);
  }
  void TearDown() override {
    close_all();
    ConfigEnv::TearDown();
  }
  void close_all() {
    session_.reset();
    testing_support::close_ftn_phase();
  }

  // configure - a fresh spool and a configuration with the extra lines.
  void configure(const std::vector<std::string>& extra = {}) {
    close_all();
    std::error_code ec;
    fs::remove_all(dir.file("spool"), ec);
    std::string cfg =
        "MYSITE gate\nMYFEED feed\nDOMAIN example.org\nSEEN-BY 250/10\nPATH 250/10\nTZ GMT0\n"
        "GATEWAY 2:250/10 inbound PKT\nSENDTO 2:250/1 outbound\n"
        "MAPSTYLELOCAL *user@*mysite.*domain\nMAPSTYLESITE *user@*site.example.org\n"
        "= alt.test TEST\nTCPIP\nLOGEMAIL header.log\nLOGBOUNCED bounced.log\nLOGTRAFFIC traffic.log\n";
    cfg += "SPOOL " + dir.file("spool") + "\n";
    // The extra lines come first, so that their USER entries match first.
    for (const std::string& line : extra) cfg += line + "\n";
    cfg += "USER js@else.example 2:250/11 John Smith\n";
    read(cfg);
    messages::msg_open();
    console::logs.header_log = console::log_open("LOGEMAIL");
    console::logs.bounced_log = console::log_open("LOGBOUNCED");
    console::logs.traffic_log = console::log_open("LOGTRAFFIC");
    session_ = std::make_unique<ftn_inbound::PacketSession>();
  }

  ftn_inbound::PacketSession& session() { return *session_; }

  void gate(const Mail& mail) {
    session().message_reset();
    ftn_inbound::FtnMessage& m = session().message;
    const auto put = [&](int off, std::uint16_t v) {
      m.header[off] = static_cast<unsigned char>(v & 0xFF);
      m.header[off + 1] = static_cast<unsigned char>(v >> 8);
    };
    put(0, 2);
    put(2, mail.node);
    put(4, 10);
    put(6, mail.net);
    put(8, 250);
    put(10, mail.attribute);
    m.date = "05 Jan 95  14:03:00";
    m.to_name = mail.to;
    m.from_name = mail.from;
    m.subject = mail.subject;
    m.text = mail.kludges;
    m.body = mail.body;
    m.origin = mail.origin;
    session().trusted_sender = mail.trusted;
    session().cc_list = mail.cc_list;
    ftn_inbound::process_netmail(session());
  }

  // jobs - the jobs in the spool directory of the feed, in job order.
  std::vector<Job> jobs() const {
    std::vector<Job> out;
    const std::string spool = dir.file("spool/feed");
    std::error_code ec;
    if (!fs::is_directory(spool, ec)) return out;
    for (const auto& e : fs::directory_iterator(spool)) {
      const std::string lower = base::to_lower(e.path().filename().string());
      if (!lower.ends_with(".xqt") && !lower.ends_with(".x")) continue;
      Job job;
      job.execute = dir.read("spool/feed/" + e.path().filename().string());
      const std::size_t f = job.execute.find("\nF D.");
      if (f == std::string::npos) continue;
      job.name = job.execute.substr(f + 5, job.execute.find('\n', f + 1) - f - 5);
      const std::string d = uucp::spool_name("D." + job.name, "gate", "feed");
      job.data = dir.exists("spool/feed/" + d + "at") ? dir.read("spool/feed/" + d + "at")
                                                      : dir.read("spool/feed/" + d);
      out.push_back(job);
    }
    std::sort(out.begin(), out.end(), [](const Job& a, const Job& b) { return a.name < b.name; });
    return out;
  }
  std::vector<std::string> rmail_lines() const {
    std::vector<std::string> out;
    for (const Job& j : jobs()) out.push_back(j.rmail());
    return out;
  }
  std::string current_ftn() const { return base::ftn_format(session_->current_ftn); }

  std::unique_ptr<ftn_inbound::PacketSession> session_;
};

using Strings = std::vector<std::string>;

TEST_F(Netmail, RecipientsFromNameAndLines) {
  struct Case {
    const char* what;
    const char* to;
    const char* body;
    Strings extra;           // configuration lines
    Strings rmail;           // recipients of the jobs, in order
    const char* to_lines;    // To:/Cc: part of the first job's header
    const char* body_after;  // the first job's body
  } const cases[] = {
      {"To: line replaces the UUCP name",
       "UUCP",
       "To: john@host.example\nHello\n",
       {},
       {"john@host.example"},
       "To: john@host.example\n",
       "Hello\n"},
      {"name and To: line give To and Cc",
       "john@host.example",
       "To: ann@other.example\nHi\n",
       {},
       {"john@host.example", "ann@other.example"},
       "To: john@host.example\nCc: ann@other.example\n",
       "Hi\n"},
      {"Cc: after To:",
       "UUCP",
       "to: a@x.example\nCC: b@y.example\nText\n",
       {},
       {"a@x.example", "b@y.example"},
       "To: a@x.example\nCc: b@y.example\n",
       "Text\n"},
      {"NOCC keeps the Cc: line in the text",
       "UUCP",
       "To: a@x.example\nCc: b@y.example\nText\n",
       {"NOCC"},
       {"a@x.example"},
       "To: a@x.example\n",
       "Cc: b@y.example\nText\n"},
      {"Cc: before To: is text",
       "a@x.example",
       "Cc: b@y.example\nTo: c@z.example\n",
       {},
       {"a@x.example"},
       "To: a@x.example\n",
       "Cc: b@y.example\nTo: c@z.example\n"},
      {"full name and angle brackets",
       "UUCP",
       "To: Jim Smith <jim@host.example>\nHi\n",
       {},
       {"jim@host.example"},
       "To: jim@host.example\n",
       "Hi\n"},
      {"quoted name keeps its blank and comma",
       "UUCP",
       "To: \"Smith, Jim\" <jim@host.example>\n",
       {},
       {"jim@host.example"},
       "To: jim@host.example\n",
       ""},
      {"address and name in parentheses",
       "UUCP",
       "To: jim@host.example (Jim Smith)\n",
       {},
       {"jim@host.example"},
       "To: jim@host.example\n",
       ""},
      {"several addresses on one line",
       "UUCP",
       "To: a@x.example,b@y.example\n",
       {},
       {"a@x.example", "b@y.example"},
       "To: a@x.example\nCc: b@y.example\n",
       ""},
      {"MAPFU on the FTN name",
       "Joe Bloggs",
       "Hi\n",
       {"MAPFU joe@x.example Joe Bloggs"},
       {"joe@x.example"},
       "To: joe@x.example\n",
       "Hi\n"},
      {"MAPFU on a To: line",
       "UUCP",
       "To: Joe Bloggs\nHi\n",
       {"MAPFU joe@x.example Joe Bloggs"},
       {"joe@x.example"},
       "To: joe@x.example\n",
       "Hi\n"},
      {"NULL line after a kept name is dumped",
       "john@host.example",
       "To: null\nHi\n",
       {},
       {"john@host.example"},
       "To: john@host.example\nCc: NULL@\n",
       "Hi\n"},
      {"blank lines skipped, indented text kept",
       "UUCP",
       "\n  To: a@x.example\n\n   Indented\nmore\n",
       {},
       {"a@x.example"},
       "To: a@x.example\n",
       "   Indented\nmore\n"},
      {"size: line is consumed",
       "UUCP",
       "To: a@x.example\nSize: 1000\nText\n",
       {},
       {"a@x.example"},
       "To: a@x.example\n",
       "Text\n"},
      {"header lines between recipient lines",
       "UUCP",
       "X-Mailer: fido\nTo: a@x.example\nText\n",
       {},
       {"a@x.example"},
       "To: a@x.example\n",
       "Text\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    configure(c.extra);
    Mail mail;
    mail.to = c.to;
    mail.body = c.body;
    gate(mail);
    const std::vector<Job> all = jobs();
    EXPECT_EQ(rmail_lines(), c.rmail);
    if (all.empty()) continue;
    for (const Job& job : all) {
      const std::string h = job.header();
      EXPECT_TRUE(h.ends_with(std::string(c.to_lines) + "\n")) << h;
      EXPECT_EQ(job.body(), c.body_after);
    }
  }
}

TEST_F(Netmail, RecipientListAndTableLimits) {
  configure();
  Mail mail;
  mail.to = "UUCP";
  mail.body.clear();
  for (int i = 0; i < 60; ++i) mail.body += "To: user" + std::to_string(i) + "@x.example\n";
  mail.body += "Text\n";
  gate(mail);
  const Strings rmail = rmail_lines();
  ASSERT_EQ(rmail.size(), 50u);
  EXPECT_EQ(rmail.front(), "user0@x.example");
  EXPECT_EQ(rmail.back(), "user49@x.example");
  const std::string h = jobs().front().header();
  EXPECT_EQ(count(h, "\nCc: "), 49u);

  // A To: line longer than the recipient list is cut, never overflows it.
  configure();
  mail.body = "To: " + std::string(5000, 'a') + "@x.example\nText\n";
  gate(mail);
  EXPECT_EQ(session().message.to_name.size(), 4095u);
}

TEST_F(Netmail, SenderAddress) {
  struct Case {
    const char* kludges;
    std::uint16_t net, node;
    const char* expected;
  } const cases[] = {
      {"\x01INTL 2:250/10 2:250/11\n\x01MSGID: 2:250/11.4 1234abcd\n\x01"
       "FMPT 4\n",
       250, 11, "2:250/11.4"},
      {"", 251, 7, "2:251/7"},
      {"\x01INTL 2:250/10\n", 300, 5, "2:300/5"},
      {"\x01INTL 250/10 250/12\n", 1, 1, "2:250/12"},
      {"\x01MSGID: 3:500/7.1 abcd\n", 1, 1, "3:500/7.1"},
      {"\x01MSGID: <abc@x.example/y> 12\n", 251, 8, "2:251/8"},
      {"\x01MSGID: nonsense 12\n", 251, 9, "2:251/9"},
      {"\x01"
       "FOPT 3\n",
       250, 11, "2:250/11.3"},
      {"\x01"
       "FMPT 5\n\x01"
       "FOPT 3\n",
       250, 11, "2:250/11.5"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.kludges);
    configure();
    Mail mail;
    mail.kludges = c.kludges;
    mail.net = c.net;
    mail.node = c.node;
    mail.trusted = true;
    gate(mail);
    EXPECT_EQ(current_ftn(), c.expected);
  }
}

TEST_F(Netmail, MidKludgesAndHeaderLines) {
  configure();
  Mail mail;
  mail.kludges = "\x01MSGID: mid__abc@host.example 35240001\n\x01REPLY: mid__parent@host.example 1\n";
  gate(mail);
  std::vector<Job> all = jobs();
  ASSERT_EQ(all.size(), 1u);
  std::string h = all[0].header();
  EXPECT_NE(h.find("\nMessage-ID: <abc@host.example>\n"), std::string::npos) << h;
  EXPECT_EQ(count(h, "Message-I"), 1u) << h;
  EXPECT_NE(h.find("\nIn-Reply-To: <parent@host.example>\n"), std::string::npos) << h;

  // A Message-Id line of the body counts as well.
  configure();
  mail.kludges.clear();
  mail.trusted = true;
  mail.body = "message-id: <own@else.example>\nText\n";
  gate(mail);
  all = jobs();
  ASSERT_EQ(all.size(), 1u);
  h = all[0].header();
  EXPECT_EQ(count(h, "Message-I"), 1u) << h;
  EXPECT_NE(h.find("\nMessage-ID: <own@else.example>\n"), std::string::npos) << h;

  // Reply-To: only when allowed or trusted; X- headers always.
  struct Case {
    const char* what;
    bool allow;
    bool trusted;
    bool reply_to_in_header;
  } const cases[] = {
      {"neither", false, false, false},
      {"ALLOW", true, false, true},
      {"trusted", false, true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    configure(c.allow ? Strings{"ALLOW REPLY-TO:"} : Strings{});
    mail.trusted = c.trusted;
    mail.body = "X-Mailer: fido\nReply-To: me@else.example\nText\n";
    gate(mail);
    all = jobs();
    ASSERT_EQ(all.size(), 1u);
    h = all[0].header();
    EXPECT_NE(h.find("\nX-Mailer: fido\n"), std::string::npos) << h;
    EXPECT_EQ(h.find("\nReply-To: me@else.example\n") != std::string::npos, c.reply_to_in_header) << h;
    EXPECT_EQ(all[0].body(), c.reply_to_in_header ? "Text\n" : "Reply-To: me@else.example\nText\n");
  }
}

TEST_F(Netmail, MailHeaderAndTraffic) {
  configure({"ORGANIZATION=ORIGIN FTN:"});
  Mail mail;
  mail.origin = "My BBS (2:250/11)";
  mail.body = "Hello \x84 world\n";
  gate(mail);
  std::vector<Job> all = jobs();
  ASSERT_EQ(all.size(), 1u);
  const Job& job = all[0];
  EXPECT_EQ(job.rmail(), "john@host.example");
  EXPECT_EQ(job.line("#-f "), "js@else.example");
  const std::string date = ftn::ftn_date_to_rfc("05 Jan 95  14:03:00");
  const std::string h = job.header();
  EXPECT_TRUE(h.starts_with("From: js@else.example (John Smith)\nDate: " + date +
                            "\nSubject: Greetings\nMessage-ID: <"))
      << h;
  EXPECT_NE(h.find("@gate.example.org>\nOrganization: FTN: My BBS \nTo: john@host.example\n\n"),
            std::string::npos)
      << h;
  // The body passes the 8-bit translation (the built-in table).
  std::string expected_body = "Hello \x84 world\n";
  ftn::translate_8bit(expected_body);
  EXPECT_EQ(job.body(), expected_body);
  EXPECT_NE(expected_body[6], '\x84');
  EXPECT_EQ(base::run.total_to_usenet, 1u);
  EXPECT_EQ(session().jobs.failures(), 0u);

  console::log_close(console::logs.traffic_log);
  console::log_close(console::logs.header_log);
  EXPECT_EQ(dir.read("traffic.log"), "eo:" + std::to_string(job.data.size()) +
                                         "/1 js@else.example john@host.example 2:250/11 John Smith\n");
  EXPECT_EQ(dir.read("header.log"), "\nDate: " + date +
                                        "\nFrom: js@else.example (fidonet)\n"
                                        "To  : john@host.example (internet)\nSubj: Greetings\n");
}

TEST_F(Netmail, SenderAndErrorsToFromTheBody) {
  struct Case {
    const char* body;
    const char* envelope;  // "#-f" of the execute file
    const char* first;     // first header line
    const char* absent;    // a line that must not be there
  } const cases[] = {
      {"From: me@own.example\nText\n", "js@else.example", "Sender: js@else.example (John Smith)\n",
       "From: js@else.example"},
      {"From: me@own.example\nSender: me@relay.example\nText\n", "me@relay.example",
       "Date: ", "(John Smith)"},
      {"Errors-To: err@own.example\nText\n", "err@own.example", "From: js@else.example (John Smith)\n",
       "Sender:"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.body);
    configure();
    Mail mail;
    mail.trusted = true;
    mail.body = c.body;
    gate(mail);
    const std::vector<Job> all = jobs();
    ASSERT_EQ(all.size(), 1u);
    EXPECT_EQ(all[0].line("#-f "), c.envelope);
    EXPECT_TRUE(all[0].header().starts_with(c.first)) << all[0].header();
    EXPECT_EQ(all[0].header().find(c.absent), std::string::npos) << all[0].header();
    EXPECT_EQ(all[0].body(), "Text\n");
  }
}

TEST_F(Netmail, Refusals) {
  struct Case {
    const char* what;
    Strings extra;
    const char* to;
    bool trusted;
    Strings rmail;       // all jobs: mail and bounces
    const char* bounce;  // text of the bounce (the first job to js@else.example)
  } const cases[] = {
      {"USER bounce entry",
       {"USER bounce 2:250/11 John Smith"},
       "john@host.example",
       false,
       {"?"},
       "NOTAUTH"},
      {"blocked address",
       {"BLOCKADDR *@SPAM.EXAMPLE"},
       "joe@spam.example",
       false,
       {"js@else.example"},
       "BLOCKED joe@spam.example\n"},
      {"blocked, but trusted",
       {"BLOCKADDR *@SPAM.EXAMPLE"},
       "joe@spam.example",
       true,
       {"joe@spam.example"},
       ""},
      {"no Internet address",
       {},
       "Joe Bloggs",
       false,
       {"js@else.example"},
       "BAD Joe_Bloggs from John Smith, 2:250/11 back to js@else.example\n"},
      {"semicolon", {}, "x@y.example;reboot", false, {"js@else.example"}, "BAD x@y.example;reboot "},
      {"back quotes", {}, "`reboot`@y.example", false, {"js@else.example"}, "BAD `reboot`@y.example "},
      {"dollar", {}, "$(reboot)@y.example", false, {"js@else.example"}, "BAD $(reboot)@y.example "},
      {"pipe", {}, "x@y.example|reboot", false, {"js@else.example"}, "BAD x@y.example|reboot "},
      {"ampersand", {}, "x@y.example&reboot", false, {"js@else.example"}, "BAD x@y.example&reboot "},
      {"redirection", {}, "x@y.example>file", false, {"js@else.example"}, "BAD x@y.example>file "},
      {"backslash", {}, "x\\y@y.example", false, {"js@else.example"}, "BAD x\\y@y.example "},
      {"leading dash", {}, "-oQ/tmp@y.example", false, {"js@else.example"}, "BAD -oQ/tmp@y.example "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    configure(c.extra);
    Mail mail;
    mail.to = c.to;
    mail.trusted = c.trusted;
    gate(mail);
    const std::vector<Job> all = jobs();
    Strings rmail;
    for (const Job& j : all) rmail.push_back(j.rmail());
    if (c.rmail == Strings{"?"}) {
      // The refused sender still gets the bounce at its mapped address.
      ASSERT_EQ(all.size(), 1u);
      EXPECT_EQ(all[0].rmail(), ftn::map_ftn_sender("John Smith", session().current_ftn).value_or("none"));
    } else {
      EXPECT_EQ(rmail, c.rmail);
    }
    if (*c.bounce) {
      ASSERT_FALSE(all.empty());
      EXPECT_NE(all[0].data.find(c.bounce), std::string::npos) << all[0].data;
      EXPECT_NE(all[0].data.find("Subject: (Bounced) Greetings\n"), std::string::npos);
    }
    EXPECT_EQ(session().jobs.failures(), 0u);
  }
}

TEST_F(Netmail, SignatureAndAuthorisation) {
  // A signature for the mapped sender is added after a line feed.
  configure({"SIGNATURES", "USER sig@sig.example 2:250/12 Sig User"});
  Mail mail;
  mail.from = "Sig User";
  mail.node = 12;
  mail.body = "Text";
  gate(mail);
  std::vector<Job> all = jobs();
  ASSERT_EQ(all.size(), 1u);
  EXPECT_EQ(all[0].body(), "Text\n-- \nsigned Sig User 2:250/12 for sig@sig.example\n");

  // An unknown sender is refused unless trusted or sending to a cc list.
  struct Case {
    bool trusted;
    const char* cc_list;
    Strings rmail;
  } const cases[] = {
      {false, "", {"?"}},
      {true, "", {"john@host.example"}},
      {true, "a@x.example b@y.example", {"a@x.example b@y.example"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.cc_list);
    configure();
    mail = Mail{};
    mail.from = "Unknown User";
    mail.trusted = c.trusted;
    mail.cc_list = c.cc_list;
    gate(mail);
    all = jobs();
    ASSERT_EQ(all.size(), 1u);
    if (c.rmail == Strings{"?"}) {
      EXPECT_NE(all[0].data.find("NOTAUTH john@host.example"), std::string::npos);
      continue;
    }
    EXPECT_EQ(all[0].rmail(), c.rmail[0]);
    if (*c.cc_list) {
      EXPECT_TRUE(all[0].data.ends_with("\n\nTo Multiple Recipients\n\nHello\n")) << all[0].data;
    }
    EXPECT_TRUE(session().cc_list.empty());
  }
}

TEST_F(Netmail, AttributeBounces) {
  struct Case {
    std::uint16_t attribute;
    Strings sections;  // bounce texts, after the mail itself
  } const cases[] = {
      {ftn_inbound::kAttrFileAttached, {"FILEATTACH john@host.example"}},
      {ftn_inbound::kAttrFileRequest, {"FILEREQ john@host.example"}},
      {ftn_inbound::kAttrUpdateRequest, {"FILEREQ john@host.example"}},
      {ftn_inbound::kAttrReturnReceipt, {"RETURNREQ john@host.example"}},
      {ftn_inbound::kAttrFileRequest | ftn_inbound::kAttrReturnReceipt,
       {"FILEREQ john@host.example", "RETURNREQ john@host.example"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.attribute);
    configure();
    Mail mail;
    mail.attribute = c.attribute;
    gate(mail);
    const std::vector<Job> all = jobs();
    ASSERT_EQ(all.size(), 1 + c.sections.size());
    EXPECT_EQ(all[0].rmail(), "john@host.example");
    EXPECT_EQ(all[0].header().find("Return-Receipt-To:") != std::string::npos,
              (c.attribute & ftn_inbound::kAttrReturnReceipt) != 0);
    for (std::size_t i = 0; i < c.sections.size(); ++i) {
      EXPECT_EQ(all[1 + i].rmail(), "js@else.example");
      EXPECT_NE(all[1 + i].data.find(c.sections[i]), std::string::npos) << all[1 + i].data;
    }
  }
}

TEST_F(Netmail, FileAttachIsHeldAndRequested) {
  dir.mkdir("inbound");
  dir.mkdir("hold");
  dir.write("inbound/REPORT.ZIP", "zip");
  configure({"FILESERV-FILEATTACH", "FILESERV-INBOUND " + dir.file("inbound/"),
             "FILESERV-HOLD " + dir.file("hold/")});
  Mail mail;
  mail.attribute = ftn_inbound::kAttrFileAttached;
  mail.subject = dir.file("inbound/REPORT.ZIP");
  mail.body = "To: ann@other.example\nsplit: 1000\nSee the file\n";
  gate(mail);
  EXPECT_TRUE(dir.exists("hold/REPORT.ZIP"));
  EXPECT_FALSE(dir.exists("inbound/REPORT.ZIP"));
  EXPECT_EQ(rmail_lines(), (Strings{"john@host.example", "ann@other.example"}));
  Strings requests;
  for (const auto& e : fs::directory_iterator(dir.file("spool/feed")))
    if (e.path().extension() == ".Req")
      requests.push_back(dir.read("spool/feed/" + e.path().filename().string()));
  std::sort(requests.begin(), requests.end());
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0],
            "ann@other.example\n;Files for ann@other.example from js@else.example\nSIZE:4000\n"
            "REPORT.ZIP\r\n");
  EXPECT_EQ(requests[1],
            "john@host.example\n;Files for john@host.example from js@else.example\nSIZE:4000\n"
            "REPORT.ZIP\r\n");
}

TEST_F(Netmail, WriteInternetMail) {
  configure();
  // header_of - the header of the one mail written, "none" without one.
  const auto header_of = [&](std::string_view to, std::string_view list, std::string_view group,
                             std::string_view reply_groups, const char* extra = "") {
    std::error_code ec;
    fs::remove_all(dir.file("spool/feed"), ec);
    configure();
    session().extra_headers = extra;
    ftn_inbound::write_internet_mail(session(), {.to = to,
                                                 .to_list = list,
                                                 .group = group,
                                                 .from_rfc = "js@else.example",
                                                 .from_name = "John Smith",
                                                 .subject = "",
                                                 .date = "05 Jan 95  14:03:00",
                                                 .body = "Body\n",
                                                 .origin = "",
                                                 .reply_groups = reply_groups});
    const std::vector<Job> all = jobs();
    return all.empty() ? std::string("none") : all[0].header();
  };
  // The extra header lines are followed by exactly one line feed.
  for (const char* extra : {"X-A: 1", "X-A: 1\n", ""}) {
    SCOPED_TRACE(extra);
    const std::string h = header_of("a@x.example", "a@x.example", "", "", extra);
    EXPECT_TRUE(h.ends_with(*extra ? ">\nX-A: 1\nTo: a@x.example\n\n" : ">\nTo: a@x.example\n\n")) << h;
    EXPECT_NE(h.find("\nSubject: None\n"), std::string::npos);
  }
  // Newsgroups: for a moderated group, the reply groups first, none for a
  // routed area.
  EXPECT_NE(header_of("m@x.example", "m@x.example", "alt.test", "").find("\nNewsgroups: alt.test\n"),
            std::string::npos);
  EXPECT_NE(
      header_of("m@x.example", "m@x.example", "alt.test", "alt.a,alt.b").find("\nNewsgroups: alt.a,alt.b\n"),
      std::string::npos);
  EXPECT_EQ(header_of("m@x.example", "m@x.example", ftn_inbound::kRoutedToMail, "").find("Newsgroups:"),
            std::string::npos);

  // NULL and its variants are dumped: nothing reaches the spool.
  for (const char* to : {"NULL", "null@", "Null.", "/dev/null"}) {
    SCOPED_TRACE(to);
    EXPECT_EQ(header_of(to, to, "", ""), "none");
  }
  EXPECT_EQ(base::run.total_to_usenet, 3u + 3u);
}

TEST_F(Netmail, OrganizationLine) {
  struct Case {
    bool org_is_origin;
    const char* org_origin;
    const char* org;
    const char* origin;
    const char* expected;
  } const cases[] = {
      {true, "FTN:", "", "My BBS ", "Organization: FTN: My BBS \n"},
      {true, "FTN:", "Example Org", "My BBS", "Organization: FTN: My BBS\n"},
      {false, "", "Example Org", "My BBS", "Organization: Example Org\n"},
      {false, "", "", "My BBS", ""},
      {true, "FTN:", "Example Org", "", "Organization: Example Org\n"},
      {true, "FTN:", "", "", "Organization: FTN:\n"},
      {false, "", "", "", ""},
  };
  for (const Case& c : cases) {
    config::settings.organization_is_origin = c.org_is_origin;
    config::settings.organization_origin = c.org_origin;
    config::settings.organization = c.org;
    EXPECT_EQ(ftn_inbound::organization_line(c.origin), c.expected) << c.org << "|" << c.origin;
  }
}

TEST_F(Netmail, Translate8bit) {
  config::settings.translate = config::build_translation(std::string(128, 'x'));
  std::string text("a\x84\xFF", 3);
  text += '\0';
  text += "b";
  ftn::translate_8bit(text);
  EXPECT_EQ(text, "axx#b");
  config::settings.translate = config::build_translation("");
  text = "\x84";
  ftn::translate_8bit(text);
  EXPECT_EQ(text, std::string(1, char(config::kBuiltinTranslation[4])));
  config::settings.eight_bit = true;
  text = std::string("\x84\0", 2);
  ftn::translate_8bit(text);
  EXPECT_EQ(text, std::string("\x84\0", 2));
}

}  // namespace

// tests/ftn_inbound_echomail_test.cc - echomail to news articles, mail and badecho.log.
#include "ftn_inbound/echomail.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "base/run_state.h"
#include "config/settings.h"
#include "console/status.h"
#include "ftn/address.h"
#include "ftn_inbound/packet_session.h"
#include "messages/message_file.h"
#include "tests/config_test_util.h"
#include "tests/test_support.h"
#include "to_ftn/msgid_index.h"
#include "uucp/job_writer.h"

namespace {

// One rnews batch entry: the announced count and the bytes that follow.
struct Entry {
  // Taken from the "#! rnews N" line. It covers header, the empty line and body, so it must equal
  // header.size() + 1 + body.size().
  unsigned long count = 0;
  std::string header;
  std::string body;
};

// header_field - the value of "name: " in an article header, "" when absent.
std::string header_field(const std::string& header, const std::string& name) {
  // The line feed put before both key and header lets the first line match like the others. The
  // match is case-sensitive, which lets tests tell "Message-Id" from "Message-ID".
  std::string key = "\n" + name + ": ";
  std::string h = "\n" + header;
  std::size_t at = h.find(key);
  if (at == std::string::npos) return "";
  std::size_t start = at + key.size();
  return h.substr(start, h.find('\n', start) - start);
}

// Fixture that feeds single echomail messages to one packet session. echo() runs a message through
// process_echomail; news articles gather in the session's open batch until close_batch() publishes
// and splits it, while messages sent as mail are found with mail_data(). Status lines come from
// main.log.
class EchomailTest : public config_test::ConfigEnv {
 protected:
  void SetUp() override {
    ConfigEnv::SetUp();
    // The session is new, and the MSGID index and message file are reset as well because their
    // state lives outside it and would carry over from another test.
    session_ = std::make_unique<ftn_inbound::PacketSession>();
    to_ftn::msgid_state_reset();
    messages::message_file_reset();
    // Adds a newsgroup whose mapping has a moderator address (alt.mod) and an area that goes to a
    // mail address ("@ list"). LOG is needed by logged(), and SIGNATURES by SignatureIsAppended.
    read(config_test::make_config({}, {"LOG main.log", "SPOOL spool", "= alt.mod MOD.ECHO mod@x.example",
                                       "@ list ECHO.MAIL list@x.example", "SIGNATURES"}));
  }
  void TearDown() override {
    session_.reset();  // an open batch is dropped with it
    to_ftn::msgid_state_reset();
    messages::message_file_reset();
    ConfigEnv::TearDown();
  }

  // echo - one decoded echomail message through process_echomail.
  void echo(const std::string& area, const std::string& to, const std::string& body,
            const std::string& kludges = "", const std::string& origin = "My BBS (2:250/11)") {
    // Clears the previous message but leaves the packet's open batch alone, so several calls in a
    // row add to one batch.
    session().message_reset();
    ftn_inbound::FtnMessage& m = session().message;
    m.area = area;
    m.to_name = to;
    m.from_name = "Joe User";
    m.subject = "Hello there";
    m.date = "05 Jan 95  14:03:00";
    // The AREA line and the kludges travel in text, apart from the body. Each kludge passed in
    // brings its own leading line feed and \x01.
    m.text = "AREA:" + area + kludges;
    m.body = body;
    m.origin = origin;
    ftn_inbound::process_echomail(session());
  }

  ftn_inbound::PacketSession& session() { return *session_; }

  // close_batch - close and publish the packet's batch (as the inbound scan
  // does after the last message); its entries.
  std::vector<Entry> close_batch() {
    // A value above 0 means that a batch is open. The test is repeated as an if because EXPECT_GT
    // does not stop the function.
    EXPECT_GT(session().news_batch, 0);
    if (session().news_batch <= 0) return {};
    session().close_news_batch();
    EXPECT_EQ(session().news_batch, 0);
    EXPECT_EQ(session().jobs.failures(), 0u);
    // The session still gives the data file's name after closing, which is how the published batch
    // is found.
    return parse_batch(dir.read(uucp::uucp_spool_dir() + "feed/" + session().jobs.last_news_data_file()));
  }

  // parse_batch - split an rnews batch; every byte must belong to an entry.
  static std::vector<Entry> parse_batch(const std::string& data) {
    std::vector<Entry> out;
    std::size_t pos = 0;
    while (pos < data.size()) {
      std::size_t eol = data.find('\n', pos);
      EXPECT_NE(eol, std::string::npos);
      const std::string line = data.substr(pos, eol - pos);
      // A wrong count in the previous entry would leave pos inside an article or past the next
      // marker, so this check also proves the counts. The marker is 9 characters long.
      EXPECT_EQ(line.rfind("#! rnews ", 0), 0u) << line;
      Entry e;
      e.count = std::stoul(line.substr(9));
      pos = eol + 1;
      EXPECT_LE(pos + e.count, data.size()) << "count runs past the batch";
      const std::string article = data.substr(pos, e.count);
      pos += e.count;
      // The first empty line splits the article. "A: b\n\nhi\n" has it at 4: the header is the 5
      // characters up to and including the line feed, the body is "hi\n", and 5 + 1 + 3 gives the
      // count of 9.
      std::size_t blank = article.find("\n\n");
      EXPECT_NE(blank, std::string::npos);
      e.header = article.substr(0, blank + 1);
      e.body = article.substr(blank + 2);
      out.push_back(e);
    }
    return out;
  }

  // spool_files - contents of every published file in spool/feed.
  std::vector<std::string> spool_files() {
    std::vector<std::string> out;
    const std::string feed = dir.file("spool/feed");
    if (!std::filesystem::exists(feed)) return out;
    for (const auto& f : std::filesystem::directory_iterator(feed)) {
      const std::string name = f.path().filename().string();
      // Names that start with a dot do not count as published.
      if (name[0] != '.') out.push_back(dir.read("spool/feed/" + name));
    }
    return out;
  }
  // mail_data - the data file of the one mail job sent to rcpt.
  std::string mail_data(const std::string& rcpt) {
    // The job file and the data file are separate, so both are looked for: the job by its rmail
    // line, the data by the subject that echo() gives every message. If several data files match,
    // the last one listed is returned.
    std::vector<std::string> files = spool_files();
    bool job = false;
    std::string data;
    for (const std::string& f : files) {
      if (f.find("C rmail " + rcpt + "\n") != std::string::npos) job = true;
      if (f.find("\nSubject: Hello there\n") != std::string::npos) data = f;
    }
    EXPECT_TRUE(job) << "no rmail job for " << rcpt;
    return data;
  }

  // Holds the packet's open batch and its job writer, so one session stands for one packet until
  // the batch is closed.
  std::unique_ptr<ftn_inbound::PacketSession> session_;

  std::vector<std::string> status_lines() { return testing_support::unstamp(dir.read("main.log"), "\n"); }
  // Compares whole lines with the time stamp taken off, so part of a line does not count as a
  // match.
  bool logged(const std::string& line) {
    for (const std::string& l : status_lines())
      if (l == line) return true;
    return false;
  }
};

// The address comes from the last parentheses, so "Old (1:1/1) New (2:250/12)" gives 2:250/12, or
// from the bare text when there are none. The domain is dropped, and a missing zone or zone 0
// becomes 1.
TEST_F(EchomailTest, OriginAddressForms) {
  struct Case {
    const char* origin;
    const char* address;
  } const cases[] = {
      {"My BBS (2:250/11)", "2:250/11"},
      {"Point BBS (2:250/11.3@othernet)", "2:250/11.3"},
      {"Old (1:1/1) New (2:250/12)", "2:250/12"},
      {"No parentheses 250/11", "1:250/11"},
      {"Zone zero (0:250/11)", "1:250/11"},
  };
  // NOWHERE has no mapping, so the address is read from the origin but no article is written.
  for (const auto& c : cases) {
    echo("NOWHERE", "All", "text\n", "", c.origin);
    EXPECT_EQ(base::ftn_format(session().current_ftn), c.address) << c.origin;
    EXPECT_FALSE(session().bad_packet) << c.origin;
  }
  // An unmapped area is dumped: one status line each, no batch, no blank lines.
  EXPECT_EQ(session().news_batch, 0);
  std::size_t dumped = 0;
  for (const std::string& l : status_lines()) {
    EXPECT_FALSE(l.empty());
    if (l == "Dumped Fidonet Echomail in Area: NOWHERE (no mapping entry!)") ++dumped;
  }
  EXPECT_EQ(dumped, std::size(cases));
  EXPECT_EQ(base::run.total_to_usenet, 0u);
}

// Two messages with no address in the origin line add two records to one badecho.log. Only the
// PASSWORD value is masked; the kludges before and after it are copied as they are.
TEST_F(EchomailTest, UnusableOriginGoesToBadEchoLogWithPasswordMasked) {
  const std::string kludges = "\n\x01MSGID: 2:250/11 1234abcd\n\x01PASSWORD: Secret42\n\x01PID: x";
  echo("TEST", "All", "Body line\n", kludges, "My BBS without address");
  echo("TEST", "All", "Second\n", "", "(none)");
  EXPECT_TRUE(session().bad_packet);
  EXPECT_EQ(session().news_batch, 0);
  // Each record ends with three line feeds after the body's own, which gives four in a row.
  const std::string expected =
      "\n\nFrom: Joe User\nSubject: Hello there\nDate: 05 Jan 95  14:03:00\n"
      "Bad origin line: My BBS without address\n\nKludges follow.---\n"
      "AREA:TEST\n\x01MSGID: 2:250/11 1234abcd\n\x01PASSWORD: ********\n\x01PID: x"
      "\n\nBody follows.---Body line\n\n\n\n"
      "\n\nFrom: Joe User\nSubject: Hello there\nDate: 05 Jan 95  14:03:00\n"
      "Bad origin line: (none)\n\nKludges follow.---\nAREA:TEST\n\nBody follows.---Second\n\n\n\n";
  EXPECT_EQ(dir.read("badecho.log"), expected);
  EXPECT_EQ(dir.read("badecho.log").find("Secret42"), std::string::npos);
}

// A directory of that name keeps the log from being opened. bad_packet then stays false, so the
// flag depends on the record being written and not on the bad origin alone.
TEST_F(EchomailTest, BadEchoLogThatCannotBeOpenedDropsSilently) {
  dir.mkdir("badecho.log");
  echo("TEST", "All", "Body\n", "", "no digits here");
  EXPECT_FALSE(session().bad_packet);
  EXPECT_EQ(session().news_batch, 0);
  EXPECT_TRUE(spool_files().empty());
}

TEST_F(EchomailTest, ArticlesShareThePacketBatchAndCountsAreExact) {
  // Header-like lines at the top of the body move into the article header. The ".." line continues
  // the one before it: its dots go, its two spaces stay, and "fido  continued" results.
  echo("TEST", "Joe", "X-Mailer: fido\n..  continued\nFirst article\n");
  echo("test", "All", "Gr\x84\xE1\xDF without final line feed",
       "\n\x01MSGID: mid__abc@inet.example 35240001\n\x01REPLY: mid__ref@inet.example 1");
  EXPECT_EQ(base::run.total_to_usenet, 0u);  // counted once the batch is published
  EXPECT_EQ(base::run.msg_sequence, 1u);  // the second article brought its own id
  // Kept for the end of the test, where the next batch must have another name.
  const std::string first_batch = session().jobs.last_news_data_file();
  std::vector<Entry> entries = close_batch();
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_EQ(base::run.total_to_usenet, 2u);

  const Entry& a = entries[0];
  EXPECT_EQ(a.header.rfind("Path: ", 0), 0u) << a.header;
  const std::string after_path = a.header.substr(a.header.find('\n') + 1);
  EXPECT_EQ(after_path.rfind("From: ", 0), 0u);
  EXPECT_NE(header_field(a.header, "From").find(" (Joe User)"), std::string::npos);
  // The two-digit year is written in full and the zone is added.
  EXPECT_EQ(header_field(a.header, "Date"), "05 Jan 1995 14:03:00 GMT");
  EXPECT_EQ(header_field(a.header, "Newsgroups"), "alt.test");
  EXPECT_EQ(header_field(a.header, "Subject"), "Hello there");
  EXPECT_TRUE(header_field(a.header, "Message-ID").ends_with("@gate.example.org>"));
  EXPECT_EQ(header_field(a.header, "X-FTN-To"), "Joe");
  EXPECT_EQ(header_field(a.header, "X-Mailer"), "fido  continued");
  EXPECT_EQ(a.body, "First article\n");

  const Entry& b = entries[1];
  // An id that came with the message is written as "Message-Id", while one the gateway makes is
  // written as "Message-ID". The next check shows that only one of them is present.
  EXPECT_EQ(header_field(b.header, "Message-Id"), "<abc@inet.example>");
  EXPECT_EQ(header_field(b.header, "Message-ID"), "");
  EXPECT_EQ(header_field(b.header, "References"), "<ref@inet.example>");
  EXPECT_EQ(header_field(b.header, "X-FTN-To"), "");
  // 8-bit text is translated; the missing final line feed is added and counted.
  EXPECT_TRUE(b.body.starts_with("Gr"));
  EXPECT_TRUE(b.body.ends_with(" without final line feed\n"));
  // Read as unsigned char because a signed 8-bit character would be negative and pass the
  // comparison.
  for (unsigned char c : b.body) EXPECT_LT(c, 0x80);
  EXPECT_EQ(b.count, b.header.size() + 1 + b.body.size());

  // The next packet opens a batch of its own.
  echo("TEST", "All", "Third\n");
  // Closing ended the first batch, so the same session starts a new data file with one article.
  EXPECT_NE(session().jobs.last_news_data_file(), first_batch);
  EXPECT_EQ(close_batch().size(), 1u);
}

// Three articles share the batch, and all of them are lost with it: the counter stays at 0 and the
// status line gives the number.
TEST_F(EchomailTest, FailedBatchCountsNothingAndSaysHowManyArticlesWereNotSent) {
  echo("TEST", "All", "First\n");
  echo("TEST", "All", "Second\n");
  echo("TEST", "All", "Third\n");
  // The batch's name is taken before it is published.
  const std::string name = session().jobs.last_news_data_file();
  dir.write(uucp::uucp_spool_dir() + "feed/" + name, "someone else's");
  // Called directly because close_batch() expects a batch without failures. The file already there
  // must keep its content.
  session().close_news_batch();
  EXPECT_EQ(base::run.total_to_usenet, 0u);
  EXPECT_EQ(session().jobs.failures(), 1u);
  EXPECT_TRUE(logged("News batch " + name + " failed: 3 articles not sent")) << dir.read("main.log");
  EXPECT_EQ(dir.read(uucp::uucp_spool_dir() + "feed/" + name), "someone else's");
}

// "All" in any case, an empty name and the no_x_ftn_to setting each leave the field out.
TEST_F(EchomailTest, XFtnToOnlyForNamedRecipients) {
  struct Case {
    const char* to;
    bool no_x_ftn_to;
    const char* expected;
  } const cases[] = {
      {"Joe", false, "Joe"}, {"All", false, ""}, {"aLL", false, ""}, {"", false, ""}, {"Joe", true, ""},
  };
  for (const auto& c : cases) {
    // The setting is changed between messages of one batch, so it has to take effect when the
    // article is written and not when the batch is closed.
    config::settings.no_x_ftn_to = c.no_x_ftn_to;
    echo("TEST", c.to, "text\n");
  }
  std::vector<Entry> entries = close_batch();
  ASSERT_EQ(entries.size(), std::size(cases));
  for (std::size_t i = 0; i < entries.size(); ++i)
    EXPECT_EQ(header_field(entries[i].header, "X-FTN-To"), cases[i].expected) << cases[i].to;
}

// 1000 lines of 70 characters make 70000 bytes, more than a 16-bit count could hold (65535).
TEST_F(EchomailTest, LargeArticleCountIsNotCut) {
  std::string body;
  while (body.size() < 70000) body += std::string(69, 'x') + "\n";
  echo("TEST", "All", body);
  std::vector<Entry> entries = close_batch();
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0].count, entries[0].header.size() + 1 + body.size());
  EXPECT_GT(entries[0].count, 70000u);
  EXPECT_EQ(entries[0].body, body);
}

// References of at least 4100 characters, 2000 of extra lines and a 4000-character group list come
// to 10100 before the other fields are added. Header and empty line together must stay within
// 10239, with the body and the count still correct.
TEST_F(EchomailTest, OverlongHeaderIsCutAndKeepsItsEmptyLine) {
  session().message_reset();
  std::string refs;
  while (refs.size() < 4100) refs += "<id" + std::to_string(refs.size()) + "@inet.example> ";
  session().references = refs;
  std::string extra;
  while (extra.size() < 2000) extra += "X-Pad" + std::to_string(extra.size()) + ": padding padding\n";
  session().extra_headers = extra;
  const std::string groups = std::string(4000, 'g');
  // Called directly, since echo() would reset the references and extra headers that were just set
  // on the session.
  ftn_inbound::write_echomail_article(session(), {.area = "TEST",
                                                 .ftn_to = "All",
                                                 .from_rfc = "joe@gate.example.org",
                                                 .from_name = "Joe User",
                                                 .subject = "Subject",
                                                 .date = "05 Jan 95  14:03:00",
                                                 .body = "the body\n",
                                                 .origin = "",
                                                 .reply_groups = groups});
  std::vector<Entry> entries = close_batch();
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_LE(entries[0].header.size() + 1, 10239u);
  EXPECT_GT(entries[0].header.size(), 10000u);
  EXPECT_EQ(entries[0].body, "the body\n");
  EXPECT_EQ(entries[0].count, entries[0].header.size() + 1 + entries[0].body.size());
}

TEST_F(EchomailTest, ModeratedGroupIsMailedWithNewsgroups) {
  echo("MOD.ECHO", "All", "For the moderator\n");
  // No batch was opened: the message went to the moderator's address as mail. The Newsgroups line
  // is kept so that the mail still tells which group it was meant for.
  EXPECT_EQ(session().news_batch, 0);
  EXPECT_TRUE(logged("Moderated newsgroup alt.mod! Emailing mod@x.example instead"));
  const std::string data = mail_data("mod@x.example");
  EXPECT_NE(data.find("\nNewsgroups: alt.mod\n"), std::string::npos) << data;
  EXPECT_NE(data.find("For the moderator\n"), std::string::npos);
}

TEST_F(EchomailTest, AreaRoutedToMailHasNoNewsgroups) {
  echo("ECHO.MAIL", "All", "To the list\n");
  EXPECT_EQ(session().news_batch, 0);
  const std::string data = mail_data("list@x.example");
  // Without this check an empty result would also pass the search for a missing Newsgroups line.
  EXPECT_FALSE(data.empty());
  EXPECT_EQ(data.find("Newsgroups:"), std::string::npos) << data;
}

// Adds replies that are looked up in the MSGID index. record() plays the part of an Internet
// article gated earlier, and the kludge it returns makes an echomail message answer it.
class EchomailThreadsTest : public EchomailTest {
 protected:
  void SetUp() override {
    EchomailTest::SetUp();
    // Set after the base SetUp, because that reads the configuration.
    config::settings.safethreads = true;
  }
  // record - an Internet article in the index; the REPLY kludge answering it.
  static std::string record(const std::string& id, const std::string& refs, const std::string& followup,
                            const std::string& message = "") {
    // The hash is taken over the id without angle brackets, while the index stores it with them.
    // The kludge carries the hash as eight hex digits, the only link between the reply and the
    // stored article.
    const std::uint32_t hash = to_ftn::msgid_crc(id);
    to_ftn::msgid_index_add(hash, "<" + id + ">", refs, followup, message);
    char kludge[64];
    std::snprintf(kludge, sizeof kludge, "\n\x01REPLY: 2:250/11 %08x", hash);
    return kludge;
  }
};

TEST_F(EchomailThreadsTest, ReplyTakesReferencesAndGroupsFromTheIndex) {
  std::string long_refs;
  while (long_refs.size() < 700) long_refs += "<r" + std::to_string(long_refs.size()) + "@inet.example> ";
  // Drops the trailing space so that the expected References line has one space before the id
  // added at the end.
  long_refs.pop_back();
  const std::string k1 = record("orig@inet.example", "<ref1@inet.example>", "comp.lang.c,alt.test");
  const std::string k2 = record("deep@inet.example", long_refs, "alt.deep,alt.test");
  // The recorded groups replace the area's own alt.test, and the article's id is added after its
  // recorded references, even when these run to 700 characters.
  echo("TEST", "All", "Reply one\n", k1);
  echo("TEST", "All", "Reply two\n", k2);
  // Another node's REPLY, and SAFETHREADS off, are not looked up.
  echo("TEST", "All", "Not ours\n", "\n\x01REPLY: 2:250/99 12345678");
  config::settings.safethreads = false;
  // The same kludge as in the first reply, so only the setting can account for the missing
  // references.
  echo("TEST", "All", "Off\n", k1);

  std::vector<Entry> e = close_batch();
  ASSERT_EQ(e.size(), 4u);
  EXPECT_EQ(header_field(e[0].header, "References"), "<ref1@inet.example> <orig@inet.example>");
  EXPECT_EQ(header_field(e[0].header, "Newsgroups"), "comp.lang.c,alt.test");
  EXPECT_EQ(header_field(e[1].header, "References"), long_refs + " <deep@inet.example>");
  EXPECT_EQ(header_field(e[1].header, "Newsgroups"), "alt.deep,alt.test");
  for (int i : {2, 3}) {
    EXPECT_EQ(header_field(e[i].header, "References"), "") << i;
    EXPECT_EQ(header_field(e[i].header, "Newsgroups"), "alt.test") << i;
  }
}

// A recorded followup of "poster" turns the reply into mail. The address is taken from the From
// line stored with the article, and no batch is opened.
TEST_F(EchomailThreadsTest, FollowupToPosterIsMailed) {
  const std::string k = record("ask@inet.example", "", "poster", "From: Bob <bob@inet.example>\n");
  echo("TEST", "All", "Answer by mail\n", k);
  EXPECT_EQ(session().news_batch, 0);
  EXPECT_TRUE(logged("Followup to poster! Emailing bob@inet.example instead"));
  const std::string data = mail_data("bob@inet.example");
  // The mailed copy names the area's group, not the poster's address.
  EXPECT_NE(data.find("\nNewsgroups: alt.test\n"), std::string::npos) << data;
  // Cut down to the References line, so that the id is not matched elsewhere in the mail.
  const std::string refs = data.substr(data.find("\nReferences:") + 1);
  EXPECT_NE(refs.substr(0, refs.find('\n')).find(" <ask@inet.example>"), std::string::npos) << data;
}

TEST_F(EchomailTest, SignatureIsAppended) {
  dir.write("GATEWAY.MSG", "#bounceuucp:user#\nx\n#signature# *\n-- \nGated for *whofrom\n");
  // Opened after GATEWAY.MSG has been written, so that the signature section is found.
  messages::msg_open();
  echo("TEST", "All", "No final line feed");
  std::vector<Entry> e = close_batch();
  ASSERT_EQ(e.size(), 1u);
  // The missing line feed is added before the signature, which would otherwise continue the last
  // body line. *whofrom gives name and node with only a space between them here.
  EXPECT_EQ(e[0].body, "No final line feed\n-- \nGated for Joe User 2:250/11\n");
}

}  // namespace

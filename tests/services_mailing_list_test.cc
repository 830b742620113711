// tests/services_mailing_list_test.cc - mailing lists: capture into queue
// files (CAPTURE, CAPTUREPRIV with approval, reject rules) and the explode
// of the queue files into rmail jobs, read back from the spool.
#include "services/list_capture.h"
#include "services/list_explode.h"

#include <gtest/gtest.h>

#include <map>
#include <string>

#include "tests/internet_test_util.h"

namespace {

namespace fs = std::filesystem;
using internet_test::internet_message;
using internet_test::parse_mail;
using internet_test::Strings;
using services::CaptureKind;

// The post has one field for each kind of treatment: To and Cc are renamed, Received (with a
// continuation line), Reply-To and X-Mailer are dropped unless an option keeps them. The body has
// a CR LF line and a line of dashes.
const char kPost[] =
    "From: Joe Sender <joe@far.example>\n"
    "Date: Sat, 01 Jan 2000 10:00:00 +0000\n"
    "To: vesk-list@gate.example.org\n"
    "Cc: ann@else.example\n"
    "Subject: Hello list\n"
    "Message-Id: <m1@far.example>\n"
    "Received: from relay by gate;\n"
    "\tSat, 01 Jan 2000\n"
    "Reply-To: joe.private@far.example\n"
    "X-Mailer: Test Mailer\n"
    "\n"
    "First line\r\n"
    "------------------------------\n"
    "After the separator\n";

// The header expected under the first CAPTURE line of list_config(). The sender's own fields come
// first, then the fields made for the list; the owner is written out with the gateway's full
// domain.
const char kListHeader[] =
    "From: Joe Sender <joe@far.example>\n"
    "Date: Sat, 01 Jan 2000 10:00:00 +0000\n"
    "X-To: vesk-list@gate.example.org\n"
    "X-Cc: ann@else.example\n"
    "Subject: Hello list\n"
    "Message-Id: <m1@far.example>\n"
    "X-Listname: VESK List\n"
    "To: vesk-list@gate (Multiple recipients of VESK List)\n"
    "Reply-To: vesk-list@gate (Multiple recipients of VESK List)\n"
    "Errors-To: owner@gate.example.org\n"
    "Sender: owner@gate.example.org\n"
    "Precedence: bulk\n";
// Two empty lines part header and text, a pattern that ListHeaderOptions uses to find the end of
// the header. The line of dashes comes out with a blank in front, so it no longer begins with a
// dash.
const char kListBody[] = "\n\nFirst line\n\n -----------------------------\nAfter the separator\n\n";

// queue_files - the files of a queue directory (name -> contents).
std::map<std::string, std::string> queue_files(const std::string& dir) {
  std::map<std::string, std::string> out;
  std::error_code ec;
  // With the error code a missing directory gives an empty map instead of an exception; tests rely
  // on this after removing the directories. The map also sorts the files by name.
  for (const auto& e : fs::directory_iterator(dir, ec))
    out[e.path().filename().string()] = internet_test::read_file(e.path().string());
  return out;
}

// without_envelope - a queue file's text after its sender line and the three
// envelope lines, which are checked.
std::string without_envelope(const std::string& queue, const std::string& sender, const std::string& from) {
  std::size_t pos = 0;
  // Returns the next line without its newline and moves pos past it. A last line without a newline
  // moves pos to the end, so the final substr() stays in range.
  const auto line = [&] {
    const std::size_t end = queue.find('\n', pos);
    std::string l = queue.substr(pos, end - pos);
    pos = end == std::string::npos ? queue.size() : end + 1;
    return l;
  };
  // A \x01 marks the sender line at the top of a queue file. The envelope lines after it are
  // compared by their beginnings alone, and the calls must stay in this order because each one
  // consumes a line.
  EXPECT_EQ(line(), "\x01" + sender);
  EXPECT_EQ(line().rfind("From " + from + " ", 0), 0u);
  EXPECT_EQ(line().rfind("Received: by gate.example.org ", 0), 0u);
  EXPECT_EQ(line().rfind("  id AA", 0), 0u);
  return queue.substr(pos);
}

// Common ground for the capture tests and, through Explode, for the sending tests. list_config()
// sets up three lists, capture() offers a post to them, and one_queue_file() reads back what was
// queued.
class MailingList : public internet_test::GatewayTest {
 protected:
  void list_config(const Strings& extra = {}) {
    // The fields are queue directory, list address, owner, newsgroups, echo area, rules file and
    // list name, where the name may contain blanks. CAPTUREPRIV puts its approval file in front,
    // and "-" leaves a field unset.
    Strings cfg = {"CAPTURE lists/vesk vesk-list@gate owner - VESK.LIST vesk.rules VESK List",
                   "CAPTUREPRIV approve.txt lists/priv priv-list@gate - alt.priv PRIV.ECHO - Private",
                   "CAPTURE lists/news - - alt.vesk,- - -"};
    cfg.insert(cfg.end(), extra.begin(), extra.end());
    configure(cfg);
  }
  // capture - message as mail to the list address from sender.
  bool capture(const std::string& text, const std::string& key = "vesk-list@gate",
               const std::string& sender = "joe@far.example", CaptureKind kind = CaptureKind::mail) {
    auto message = internet_message(text);
    // The result tells whether a CAPTURE line took the message, not whether it was stored: a
    // failed write still gives true.
    return services::ml_capture_check(replies, message, kind, key, sender);
  }
  // one_queue_file - the single file of dir and its extension.
  std::string one_queue_file(const std::string& dir, const std::string& extension = ".MLQ") {
    const auto files = queue_files(dir.empty() ? "." : dir);
    EXPECT_EQ(files.size(), 1u) << dir;
    // EXPECT_EQ does not end the function, so an empty map must be caught before begin() is used.
    if (files.empty()) return "";
    EXPECT_EQ(fs::path(files.begin()->first).extension().string(), extension);
    return files.begin()->second;
  }
};

TEST_F(MailingList, CaptureFromMailWritesTheListCopy) {
  list_config();
  ASSERT_TRUE(capture(kPost));
  const std::string queue = one_queue_file(dir.file("lists/vesk"));
  EXPECT_EQ(without_envelope(queue, "joe@far.example", "owner"), std::string(kListHeader) + kListBody);
  EXPECT_EQ(replies.failures(), 0u);
}

TEST_F(MailingList, ListHeaderOptions) {
  struct Case {
    Strings config;
    const char* capture;  // the CAPTURE line
    // An owner of "-" or none leaves out Errors-To and Sender, and without a list name X-Listname
    // and the "Multiple recipients" text are missing. ML-HEADERS keeps the other fields, with the
    // poster's Reply-To as X-Reply-To, but Received also needs ML-RECEIVED-HEADERS.
    const char* header;   // the list copy's header after Message-Id (or the whole header)
  } const cases[] = {
      {{"ML-REPLYTO-SENDER"}, "CAPTURE q vesk-list@gate owner - - - VESK List",
       "X-Listname: VESK List\nTo: vesk-list@gate (Multiple recipients of VESK List)\n"
       "Reply-To: Joe Sender <joe@far.example>\nErrors-To: owner@gate.example.org\n"
       "Sender: owner@gate.example.org\nPrecedence: bulk\n"},
      {{}, "CAPTURE q vesk-list@gate -", "To: vesk-list@gate\nReply-To: vesk-list@gate\nPrecedence: bulk\n"},
      {{"ML-REPLYTO-SENDER"}, "CAPTURE q vesk-list@gate",
       "To: vesk-list@gate\nReply-To: Joe Sender <joe@far.example>\nPrecedence: bulk\n"},
      {{"ML-HEADERS"}, "CAPTURE q vesk-list@gate",
       "To: vesk-list@gate\nReply-To: vesk-list@gate\nPrecedence: bulk\n"
       "Cc: ann@else.example\nX-Reply-To: joe.private@far.example\nX-Mailer: Test Mailer\n"},
      {{"ML-HEADERS", "ML-RECEIVED-HEADERS"}, "CAPTURE q vesk-list@gate",
       "To: vesk-list@gate\nReply-To: vesk-list@gate\nPrecedence: bulk\n"
       "Cc: ann@else.example\nReceived: from relay by gate;\n\tSat, 01 Jan 2000\n"
       "X-Reply-To: joe.private@far.example\nX-Mailer: Test Mailer\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.capture);
    Strings cfg = c.config;
    cfg.push_back(c.capture);
    configure(cfg);
    // The cases share the directory q, and one_queue_file() accepts a single file.
    fs::remove_all(dir.file("q"));
    ASSERT_TRUE(capture(kPost));
    // The envelope sender is the owner when the CAPTURE line names one, otherwise "maillist".
    const std::string text = without_envelope(one_queue_file(dir.file("q")), "joe@far.example",
                                              std::string(c.capture).find("owner") != std::string::npos
                                                  ? "owner" : "maillist");
    const std::size_t at = text.find("Message-Id: <m1@far.example>\n");
    ASSERT_NE(at, std::string::npos);
    // The Message-Id line is 29 characters with its newline, so the comparison starts right behind
    // it. It runs up to and including the newline that ends the last header line, where the first
    // "\n\n\n" begins.
    EXPECT_EQ(text.substr(at + 29, text.find("\n\n\n") + 1 - at - 29), c.header) << text;
  }
  // Subject: None for a message without one; Newsgroups only with ML-NEWSGROUPS.
  configure({"CAPTURE q vesk-list@gate", "ML-NEWSGROUPS"});
  fs::remove_all(dir.file("q"));
  // The post has no Subject and names a newsgroup, so one queue file shows both the "None" and the
  // kept Newsgroups field.
  ASSERT_TRUE(capture("From: a@b.example\nNewsgroups: alt.x\n\nBody\n"));
  EXPECT_NE(one_queue_file(dir.file("q")).find("From: a@b.example\nSubject: None\nNewsgroups: alt.x\nTo:"),
            std::string::npos);
}

TEST_F(MailingList, WhichLineTakesTheMessage) {
  // "#" before an address approves it (the list file skips such a line).
  dir.write("approve.txt", "#joe@far.example\n  ann@else.example ; the editor\n# bob@far.example\n");
  list_config();
  struct Case {
    CaptureKind kind;
    // The address matches in any letter case, with the full domain or with no domain at all. The
    // news key "-" must match nothing although the third list has "-" among its groups, because
    // there it is just a placeholder.
    const char* key;
    const char* sender;
    const char* dir;  // "" when nothing takes it
    // An empty status is not checked. The news and echomail posts reach the private list although
    // NEWS and ECHO are not in approve.txt, so approval applies to mail.
    const char* status;
  } const cases[] = {
      {CaptureKind::mail, "VESK-List@Gate.example.org", "x@y.example", "lists/vesk", ""},
      {CaptureKind::mail, "vesk-list", "x@y.example", "lists/vesk", ""},
      {CaptureKind::mail, "other@gate", "x@y.example", "", ""},
      {CaptureKind::mail, "priv-list@gate", "JOE@far.example", "lists/priv",
       "checkml(approve.txt,JOE@far.example): approved"},
      {CaptureKind::mail, "priv-list@gate", "ann@else.example", "lists/priv",
       "checkml(approve.txt,ann@else.example): approved"},
      {CaptureKind::mail, "priv-list@gate", "eve@far.example", "",
       "checkml(approve.txt,eve@far.example): not approved"},
      {CaptureKind::mail, "priv-list@gate", "bob@far.example", "",
       "checkml(approve.txt,bob@far.example): not approved"},
      {CaptureKind::news, "ALT.PRIV", "NEWS", "lists/priv", ""},
      {CaptureKind::news, "alt.vesk", "NEWS", "lists/news", ""},
      {CaptureKind::news, "-", "NEWS", "", ""},
      {CaptureKind::echomail, "vesk.list", "ECHO", "lists/vesk", ""},
      {CaptureKind::echomail, "PRIV.ECHO", "ECHO", "lists/priv", ""},
      {CaptureKind::echomail, "OTHER", "ECHO", "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.key + std::string(" ") + c.sender);
    // Directories left by the previous case would show up in the listing of lists below and spoil
    // the check that nothing was written.
    fs::remove_all(dir.file("lists"));
    status();
    // The question alone is asked before the real capture, and both must give the same answer.
    EXPECT_EQ(services::ml_capture_takes(c.kind, c.key, c.sender), *c.dir != 0);
    EXPECT_TRUE(queue_files(dir.file("lists")).empty()) << "the check alone writes nothing";
    EXPECT_EQ(capture(kPost, c.key, c.sender, c.kind), *c.dir != 0);
    if (*c.dir) {
      // The sender is stored as it was passed, letter case included. The explode step compares
      // this line with the members exactly.
      EXPECT_EQ(one_queue_file(dir.file(c.dir)).rfind("\x01" + std::string(c.sender) + "\n", 0), 0u);
    }
    if (*c.status) {
      EXPECT_TRUE(has_status(c.status)) << screen_;
    }
  }
  // An approval file that cannot be opened approves nobody.
  EXPECT_FALSE(services::checkml("missing.txt", "joe@far.example"));
  EXPECT_TRUE(has_status("checkml(missing.txt,joe@far.example): can not open listfile"));

  // No CAPTURE line at all: nothing is ever taken.
  configure({"EXPLODE lists/vesk members.txt vesk-list@gate"});
  EXPECT_FALSE(capture(kPost));
}

TEST_F(MailingList, RejectRulesSaveAsMlb) {
  // Besides two working rules the file has a comment, an empty line and a field rule without text,
  // none of which may reject anything. The last case carries both an X-Mailer field and the
  // comment's text and still passes.
  dir.write("vesk.rules", "; comment line\nAny: cheap watches\nSubject: [SPAM]\n\nX-Mailer:\n");
  struct Case {
    const char* text;
    const char* extension;
  } const cases[] = {
      {"From: a@b.example\nSubject: hi\n\nBuy CHEAP Watches now\n", ".MLB"},
      {"From: a@b.example\nSubject: [SPAM] hi\n\nBody\n", ".MLB"},
      {"From: a@b.example\nSubject: [spam] hi\n\nBody\n", ".MLQ"},  // a field rule compares as written
      {"From: a@b.example\nSubject: hi\nX-Mailer: any\n\n; comment line\n", ".MLQ"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    list_config();
    fs::remove_all(dir.file("lists"));
    status();
    // A rejected post still counts as taken; it differs from a good one in its extension and in
    // the status line.
    ASSERT_TRUE(capture(c.text));
    one_queue_file(dir.file("lists/vesk"), c.extension);
    // Checked both ways: the warning must appear for .MLB and must be missing for .MLQ.
    EXPECT_EQ(has_status("CAPTURE: Invalid message - saving as .MLB file instead."),
              std::string(c.extension) == ".MLB");
  }
  // Neither the name NULL nor a rules file that does not exist rejects a post.
  EXPECT_FALSE(services::ml_rejected("NULL", "anything"));
  EXPECT_FALSE(services::ml_rejected("missing.rules", "cheap watches"));
}

TEST_F(MailingList, AQueueFileThatCannotBeWrittenKeepsTheInput) {
  // A plain file named lists keeps the directory lists/vesk from being created, which makes the
  // capture fail at the write.
  dir.write("lists", "a file where the queue directories should be");
  list_config();
  status();
  EXPECT_TRUE(capture(kPost)) << "taken, so not routed elsewhere";
  EXPECT_TRUE(has_status("Could not capture text! Could not create file."));
  // The failed write is counted in replies, since the return value does not show it.
  EXPECT_EQ(replies.failures(), 1u);
}

// ---------------------------------------------------------------------------

class Explode : public MailingList {
 protected:
  // member - an address of exactly 30 characters.
  static std::string member(int i) {
    // The name is 3 characters for 0 to 99, the padding 30 - 3 - 10 = 17 and "@x.example" 10. The
    // batch limits below depend on this fixed length.
    const std::string name = (i < 10 ? "m0" : "m") + std::to_string(i);
    return name + std::string(30 - 3 - 10, 'x') + "@x.example";
  }
  // explode_config - a list with members.txt and the given fields.
  void explode_config(const std::string& news_echo, const Strings& extra = {}) {
    // The line names the queue directory, the member file and the list address; news_echo then
    // fills in the news and the echo address, with "-" for none.
    Strings cfg = {"EXPLODE lists/vesk members.txt vesk-list@gate " + news_echo};
    cfg.insert(cfg.end(), extra.begin(), extra.end());
    list_config(cfg);
    // Removes old queue files and jobs, so one table case does not send or count those of another.
    fs::remove_all(dir.file("lists"));
    fs::remove_all(dir.file("spool"));
  }
  // queue - one queue file in lists/vesk.
  void queue(const std::string& name, const std::string& text) { dir.write("lists/vesk/" + name, text); }
  // recipients - the rmail recipients of every job, in job order.
  std::vector<Strings> recipients() {
    std::vector<Strings> out;
    for (const auto& job : jobs()) {
      Strings words;
      base::for_each_word(job.command, [&](std::string_view w) { words.emplace_back(w); });
      // The command must start with rmail; the word is then removed so that just the addresses are
      // compared.
      EXPECT_EQ(words.at(0), "rmail");
      words.erase(words.begin());
      out.push_back(words);
    }
    return out;
  }
};

TEST_F(Explode, MaxrmailBatchesTheMembers) {
  std::string list = "# the members\n";
  for (int i = 1; i <= 9; ++i) list += "  " + member(i) + " ; member " + std::to_string(i) + "\n";
  // Neither of these two lines may yield a recipient: the first is a comment, the second is the
  // sender of the queued post.
  list += "#" + member(10) + "\n" + "joe@far.example\n";
  dir.write("members.txt", list);
  // With one blank each, seven addresses take 7 * 31 = 217 characters and an eighth would make
  // 248, more than 240.
  explode_config("- -", {"MAXRMAIL 240"});
  queue("1.MLQ", "\x01joe@far.example\nFrom: joe@far.example\nSubject: S\n\nBody");
  services::ml_explode_all();

  const auto got = recipients();
  ASSERT_EQ(got.size(), 2u);
  Strings first, second;
  for (int i = 1; i <= 7; ++i) first.push_back(member(i));
  for (int i = 8; i <= 9; ++i) second.push_back(member(i));
  EXPECT_EQ(got[0], first) << "seven members of 30 characters fit 240, the eighth starts a new job";
  EXPECT_EQ(got[1], second) << "no comment line, no copy for the sender";
  for (const auto& job : jobs()) {
    EXPECT_EQ(job.execute.rfind("#-f vesk-list@gate\n# This space for rent.\nU vesk-list gate\n", 0), 0u)
        << job.execute;
    // The sender line is not mailed, and the missing newline at the end of the text is added.
    EXPECT_EQ(job.data, "From: joe@far.example\nSubject: S\n\nBody\n");
  }
  // A sent queue file is renamed from .MLQ to .MLS with its contents unchanged, sender line
  // included, so the next run does not send it again.
  EXPECT_EQ(queue_files(dir.file("lists/vesk")), (std::map<std::string, std::string>{
                                                     {"1.MLS", "\x01joe@far.example\nFrom: joe@far.example\n"
                                                               "Subject: S\n\nBody"}}));
  const std::string traffic = log("traffic.log");
  // The first number is the size of the mail, 22 + 11 + 1 + 5 = 39 bytes, and the second the
  // recipients of that job. The two jobs therefore log 39/7 and 39/2.
  EXPECT_NE(traffic.find("xo:39/7 vesk-list@gate EXPLODED 2:250/10 -\n"), std::string::npos) << traffic;
  EXPECT_NE(traffic.find("xo:39/2 vesk-list@gate EXPLODED 2:250/10 -\n"), std::string::npos) << traffic;
}

TEST_F(Explode, WhoGetsACopy) {
  dir.write("members.txt", "joe@far.example\nann@else.example\n");
  struct Case {
    const char* what;
    Strings config;
    // The marker is followed by an address, or by NEWS or ECHO for a post from there. In the ECHO
    // case the literal is split after \x01, because E and C are hex digits and would be read as
    // part of the escape.
    const char* sender_line;  // the queue file's first line
    // The order counts: the news and echo addresses come before the members of the file, all in
    // one job.
    Strings expected;
  } const cases[] = {
      {"mail: news and echo addresses too, not the sender", {}, "\x01joe@far.example\n",
       {"news@gw.example", "echo@gw.example", "ann@else.example"}},
      {"ML-COPY: the sender too", {"ML-COPY"}, "\x01joe@far.example\n",
       {"news@gw.example", "echo@gw.example", "joe@far.example", "ann@else.example"}},
      {"the comparison is exact", {}, "\x01JOE@far.example\n",
       {"news@gw.example", "echo@gw.example", "joe@far.example", "ann@else.example"}},
      {"captured from news: not to the news address", {}, "\x01NEWS\n",
       {"echo@gw.example", "joe@far.example", "ann@else.example"}},
      {"captured from echomail: not to the echo address", {}, "\x01" "ECHO\n",
       {"news@gw.example", "joe@far.example", "ann@else.example"}},
      {"no sender line: sent whole", {}, "",
       {"news@gw.example", "echo@gw.example", "joe@far.example", "ann@else.example"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    explode_config("news@gw.example echo@gw.example", c.config);
    queue("2.MLQ", std::string(c.sender_line) + "Subject: S\n\nBody\n");
    services::ml_explode_all();
    EXPECT_EQ(recipients(), std::vector<Strings>{c.expected});
    ASSERT_EQ(jobs().size(), 1u);
    // The mail starts at Subject in each case: a sender line is taken off, and a queue file
    // without one loses nothing.
    EXPECT_EQ(jobs()[0].data, *c.sender_line ? "Subject: S\n\nBody\n" : std::string(c.sender_line) +
                                                                            "Subject: S\n\nBody\n");
  }
}

TEST_F(Explode, FtnMembersGetFastReturnJobsAndTheListSignature) {
  dir.write("members.txt", "jane.doe@f1.n250.z2.fidonet.org\n");
  // The signature section is chosen by the list address, with * for any domain. *whofrom becomes
  // the poster and *sentto the list address.
  dir.write("GATEWAY.MSG", std::string(internet_test::kMessages) +
                               "#signature# vesk-list@*\n-- \nVESK list, from *whofrom to *sentto\n");
  explode_config("- -", {"FASTRETURN fidonet.org", "SIGNATURES"});
  messages::msg_open();
  queue("3.MLQ", "\x01joe@far.example\nSubject: S\n\nBody\n");
  services::ml_explode_all();
  const auto names = queue_files(dir.file("spool/feed"));
  ASSERT_EQ(names.size(), 2u);
  // The map is sorted by name, so the data file (.D) comes first and the execute file (.X) last.
  EXPECT_EQ(names.begin()->first.substr(names.begin()->first.size() - 2), ".D");
  EXPECT_EQ(names.rbegin()->first.substr(names.rbegin()->first.size() - 2), ".X");
  EXPECT_EQ(names.begin()->second, "Subject: S\n\nBody\n-- \nVESK list, from joe@far.example to vesk-list@gate\n");
  // The recipient stands in the execute file, while the data file holds just the mail with its
  // signature.
  EXPECT_NE(names.rbegin()->second.find("\nC rmail jane.doe@f1.n250.z2.fidonet.org\n"), std::string::npos);
}

TEST_F(Explode, QueueFilesStayWhenTheirMailCannotBeSent) {
  dir.write("members.txt", "ann@else.example\nbob@else.example\n");
  // No list file: reported, the queue file stays.
  explode_config("- -");
  // Removed after the configuration was read, so the list is known but its members cannot be found
  // at sending time.
  fs::remove(dir.file("members.txt"));
  queue("4.MLQ", "\x01joe@far.example\nSubject: S\n\nBody\n");
  status();
  services::ml_explode_all();
  EXPECT_TRUE(has_status("Could not open mailing list! members.txt"));
  EXPECT_EQ(queue_files(dir.file("lists/vesk")).count("4.MLQ"), 1u);

  // A spool that cannot take the jobs: none of them appears, the queue file
  // stays for the next run.
  dir.write("members.txt", "ann@else.example\n");
  // Each address has 16 characters, so two do not fit in 20 and each member gets a job of his own.
  explode_config("- -", {"MAXRMAIL 20"});
  dir.write("members.txt", "ann@else.example\nbob@else.example\n");
  queue("5.MLQ", "\x01joe@far.example\nSubject: S\n\nBody\n");
  // A plain file in place of the feed directory makes every job write fail, and the check further
  // down proves that the file itself is left alone.
  dir.write("spool/feed", "a file where the spool directory should be");
  status();
  services::ml_explode_all();
  EXPECT_TRUE(has_status("Kept lists/vesk/5.MLQ: its list mail could not be written")) << screen_;
  EXPECT_EQ(queue_files(dir.file("lists/vesk")).count("5.MLQ"), 1u);
  EXPECT_EQ(dir.read("spool/feed"), "a file where the spool directory should be");

  // The next run sends it; an .MLS of the same name makes it go away.
  fs::remove(dir.file("spool/feed"));
  dir.write("lists/vesk/5.MLS", "sent before");
  uucp::job_names_reset();
  services::ml_explode_all();
  EXPECT_EQ(recipients(), (std::vector<Strings>{{"ann@else.example"}, {"bob@else.example"}}));
  // The queue file is gone after sending, and the .MLS already there keeps its old contents
  // instead of being overwritten.
  EXPECT_EQ(queue_files(dir.file("lists/vesk")),
            (std::map<std::string, std::string>{{"5.MLS", "sent before"}}));
}

// A list mail whose jobs cannot be written in full (the data file is larger
// than the disk takes): no job appears and nothing is logged as exploded;
// the next run sends the jobs, each with its traffic line.
TEST_F(Explode, TrafficLinesOnlyForJobsThatWentOut) {
  dir.write("members.txt", "ann@else.example\nbob@else.example\n");
  explode_config("- -", {"MAXRMAIL 20"});
  // The mail is 12 bytes of header and empty line plus 5001 of body, 5013 in all. That is above
  // the limit of 4000 set below and is the size the traffic lines show.
  queue("6.MLQ", "\x01joe@far.example\nSubject: S\n\n" + std::string(5000, 'b') + "\n");
  {
    // The limit holds for this block alone, so the second run can write the same mail in full.
    testing_support::FileSizeLimit limit(4000);
    services::ml_explode_all();
  }
  EXPECT_TRUE(has_status("Kept lists/vesk/6.MLQ: its list mail could not be written")) << screen_;
  // No job may remain from the failed run, not even one whose files were partly written.
  EXPECT_TRUE(jobs().empty());

  services::ml_explode_all();
  EXPECT_EQ(recipients(), (std::vector<Strings>{{"ann@else.example"}, {"bob@else.example"}}));
  const std::string traffic = log("traffic.log");
  // Two lines in all, one for each job of the second run; a line logged by the failed run would
  // raise the count.
  EXPECT_EQ(testing_support::count(traffic, "xo:"), 2u) << traffic;
  EXPECT_EQ(testing_support::count(traffic, "xo:5013/1 vesk-list@gate EXPLODED 2:250/10 -\n"), 2u) << traffic;
}

}  // namespace

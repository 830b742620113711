// tests/uucp_scan_test.cc - the UUCP scan and the .Bag scan over scratch
// spool directories laid out as the transport leaves them, into a
// recording sink.
#include "uucp/uucp_scan.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "config/settings.h"
#include "config/store.h"
#include "driver/run_state.h"
#include "platform/process.h"
#include "tests/console_test_util.h"
#include "tests/test_support.h"
#include "tests/uucp_recording_sink.h"
#include "uucp/job_writer.h"
#include "uucp/spool_name.h"

namespace {

using Lines = std::vector<std::string>;
using testing_support::RecordingSink;

// Lays out execute, data and batch files in scratch directories, runs uucp_scan or bag_scan over
// them, and compares three results: the messages the recording sink received, the status lines and
// the files left on disk. An execute file leads the scan to its data file, whose messages go to
// the sink; the inputs are deleted after the sink's commit or end succeeds, and stay after a
// failure, a refusal or in test mode. The sink's records, the status text and the configuration
// are shared by the cases of a table, so they are cleared or reloaded before a case runs.
constexpr std::size_t kBuffer = 4096;

// rnews - one batch entry of text with its count.
std::string rnews(const std::string& text) { return "#! rnews " + std::to_string(text.size()) + "\n" + text; }

// xfile - an execute file of the transport for data file D.<data> and command.
std::string xfile(const std::string& command, const std::string& data = "uunetB0001") {
  return "U fred uunet\nF D." + data + "\nI D." + data + "\nC " + command + "\n";
}

const std::string kArticle1 = "Newsgroups: a.b\nSubject: one\n\nfirst\n";
// The header names are in lower case on purpose: the reader is expected to capitalise them.
const std::string kArticle2 = "newsgroups: c.d\nsubject: two\n\nsecond\n";
const std::string kMail = "From: alice@example.org\nSubject: hi\n\nhello\n";

// The status lines every scanned job gives; the rest say why something
// happened.
bool routine(const std::string& line) {
  // Matched at the start of the line only. A new progress message has to be added here, or it
  // turns up in why() and fails the tables that expect silence.
  for (const char* prefix : {"Scanning for ", "Found ", "Opened ", "Mail bundle name: ", "Command name: ",
                             "Requires: ", "DOS name to find: ", "No decompression needed.", "Closing ",
                             "tok=", "Decompressing on-the-fly: ", "Running: ", "Success converting data file",
                             "Host did not send compressed header"})
    if (line.rfind(prefix, 0) == 0) return true;
  return false;
}

// Holds the spool layout, a recording sink and helpers that put jobs in under their on-disk names,
// so tests can speak of jobs by their transport names.
class UucpScanTest : public testing_support::GatewayStatusTest {
 protected:
  void SetUp() override {
    GatewayStatusTest::SetUp();
    config::settings.mysite = "gateway";
    config::settings.myfeed = "uunet";
    spool_ = dir_.path() + "/spool";
    configure("");
  }
  void TearDown() override {
    // The free job functions used by one test keep their state outside the fixture; it is cleared
    // here so that no later test inherits it.
    uucp::job_state_reset();
    GatewayStatusTest::TearDown();
  }

  void configure(const std::string& lines) { testing_support::load_main_text("SPOOL " + spool_ + "\n" + lines); }
  // Ends in a slash, so a file name can be appended directly.
  std::string feed() const { return spool_ + "/uunet/"; }
  // x_name / d_name - the on-disk names of the transport's X. and D. files.
  static std::string x_name(const std::string& job = "uunetC0001") {
    return uucp::spool_name("X." + job, "gateway", "uunet");
  }
  static std::string d_name(const std::string& job = "uunetB0001") {
    // Uses the program's own name mapping, so the tests follow it: D.uunetB0001 is stored as
    // 0B0001.D.
    return uucp::spool_name("D." + job, "gateway", "uunet");
  }
  void put(const std::string& name, const std::string& content) { dir_.write("spool/uunet/" + name, content); }
  // job - an X. file and (unless nullopt) its data file, under their munged names.
  void job(const std::string& x, const std::optional<std::string>& data, const std::string& xjob = "uunetC0001",
           const std::string& djob = "uunetB0001") {
    // The data file may be left out, for tests of a missing one or those that put a link or a
    // directory in its place.
    put(x_name(xjob), x);
    if (data) put(d_name(djob), *data);
  }
  bool in_feed(const std::string& name) const { return dir_.exists("spool/uunet/" + name); }
  Lines names(const std::string& dir) const {
    Lines out;
    std::error_code ec;
    for (const auto& e : std::filesystem::directory_iterator(dir, ec)) out.push_back(e.path().filename().string());
    // Directory order is not defined, so the names are sorted before they are compared.
    std::sort(out.begin(), out.end());
    return out;
  }
  void clear_feed() {
    // Removes the directory itself too; the next put() makes it again. The sink's planned commit
    // results are not touched by this.
    std::filesystem::remove_all(feed());
    sink_.clear();
    out_.clear();
  }
  Lines status() {
    Lines lines = testing_support::unstamp(out_, "\n");
    out_.clear();
    return lines;
  }
  // why - the status lines that are not routine.
  Lines why() {
    // Goes through status(), which empties the text: a second call returns nothing new, so a test
    // calls one or the other.
    Lines out;
    for (const std::string& line : status())
      if (!routine(line)) out.push_back(line);
    return out;
  }
  // fill - {X} the X. file's path, {XN} its name, {D} the data file's path.
  Lines fill(const Lines& lines, const std::string& xjob = "uunetC0001", const std::string& djob = "uunetB0001") {
    Lines out;
    for (std::string line : lines) {
      // The closing brace keeps {X} from matching within {XN}, so the order of the fields does not
      // matter.
      const std::pair<std::string, std::string> fields[] = {
          {"{XN}", x_name(xjob)}, {"{X}", feed() + x_name(xjob)}, {"{D}", feed() + d_name(djob)}};
      // Replaces each occurrence. The values hold no field names, so the inner loop comes to an
      // end.
      for (const auto& [field, value] : fields)
        for (std::size_t p; (p = line.find(field)) != std::string::npos;) line.replace(p, field.size(), value);
      out.push_back(line);
    }
    return out;
  }
  void scan() { uucp::uucp_scan(sink_, kBuffer); }

  std::string spool_;
  RecordingSink sink_;
};

// The one test that spells out the full progress text and its order; the others look at exceptions
// through why().
TEST_F(UucpScanTest, OneMailJobStatusLines) {
  job(xfile("rmail joe bob@example.net"), kMail);
  scan();
  Lines lines = status();
  // An assertion, because lines[2] is used next and would lie outside a shorter list.
  ASSERT_GE(lines.size(), 3u);
  // The handle number is the system's.
  EXPECT_EQ(lines[2].substr(0, lines[2].find(" handle=")), "Opened " + feed() + x_name());
  // The variable line is checked above and then replaced by a fixed word, so that the list can be
  // compared whole.
  lines[2] = "Opened";
  EXPECT_EQ(lines, (Lines{"Scanning for " + feed() + "*.x", "Found " + x_name(), "Opened",
                          "Mail bundle name: D.uunetB0001", "Command name: rmail joe bob@example.net",
                          "Requires: D.uunetB0001", "DOS name to find: " + feed() + d_name()}));
  EXPECT_EQ(sink_.whats(), (Lines{"mail:joe", "mail:bob@example.net"}));
  // Two recipients give two messages, but the job is one input within one begin and end.
  EXPECT_EQ(sink_.events, (Lines{"begin", "message", "message", "end"}));
  ASSERT_EQ(sink_.records.size(), 2u);
  EXPECT_EQ(sink_.records[0].requestor, "uunet!fred");
  EXPECT_EQ(sink_.records[0].text, kMail);
  EXPECT_EQ(names(feed()), Lines{});
}

// Runs one job per case. Unusable execute files and missing data leave the inputs in place; odd
// but readable batches are served and deleted. A mail job without recipients is deleted too, as
// there is nobody to serve. A batch count larger than what is left gives the message that is
// there.
TEST_F(UucpScanTest, InputsFromTheTransport) {
  // Mail entries carry their recipients on the count line, so the four expected records come from
  // three entries: news, carl, dora, news.
  const std::string batch = rnews(kArticle1) + "#! rmail " + std::to_string(kMail.size()) + " carl dora\n" + kMail +
                            rnews(kArticle2);
  const std::string long_tail = [] {
    // Filler lines of 73 bytes push the file past the 3999-byte limit. They come after the C line,
    // so the command survives the cut.
    std::string t;
    while (t.size() < 4100) t += "# " + std::string(70, 'z') + "\n";
    return t;
  }();
  const std::string x_long = xfile("rmail joe") + long_tail;
  // Where the kept part of x_long ends: after the last line feed in its first 3999 bytes.
  const std::size_t kept_long = x_long.substr(0, 3999).rfind('\n') + 1;
  // The C line lies across byte 3999: it is dropped whole.
  std::string x_cut = "U fred uunet\nF D.uunetB0001\nI D.uunetB0001\n";
  while (x_cut.size() < 3990) x_cut += "# filler\n";
  // The three header lines take 43 bytes and 439 fillers of 9 bytes follow, so this is 3994. The
  // 21-byte C line then crosses the limit and is lost, leaving an empty command.
  const std::size_t kept_cut = x_cut.size();
  x_cut += "C rmail joe bob carl\n";
  // 5018 bytes, more than the 4096 of the buffer; the article after it must still be found.
  std::string big = "Newsgroups: a.b\n\n" + std::string(5000, 'x') + "\n";
  // The first line has 16 bytes and "Subject: a" has 10, hence offset 26 in the expected status
  // line.
  const std::string nul = std::string("Newsgroups: a.b\nSubject: a") + '\0' + "b\n\nbody\n";

  struct Case {
    const char* name;
    std::string x;
    // No value means that no data file is written, which is not the same as an empty one.
    std::optional<std::string> data;
    Lines why;       // {X}, {XN}, {D} as in fill()
    Lines records;
    bool deleted;    // both files gone; else both kept as they were
  } cases[] = {
      {"rmail job", xfile("rmail joe bob"), kMail, {}, {"mail:joe", "mail:bob"}, true},
      {"mail prefix", xfile("mailx joe"), kMail, {}, {"mail:joe"}, true},
      {"rnews job with mail entries", xfile("rnews"), batch, {}, {"news", "mail:carl", "mail:dora", "news"}, true},
      {"news command", xfile("news"), rnews(kArticle1), {}, {"news"}, true},
      {"CR LF execute file", "U fred uunet\r\nF D.uunetB0001\r\nI D.uunetB0001\r\nC rmail joe\r\n", kMail, {},
       {"mail:joe"}, true},
      // Bad input from the UUCP side.
      {"no I line", "U fred uunet\nF D.uunetB0001\nC rmail joe\n", kMail,
       {"No \"I\" line in {X}: no data file named; left in place"}, {}, false},
      {"missing data file (rmail)", xfile("rmail joe"), std::nullopt, {"Missing: {D} (skipping)"}, {}, false},
      {"missing data file (rnews)", xfile("rnews"), std::nullopt, {"Error opening {D} errno 2", "Error opening {D}"},
       {}, false},
      {"I name ../x", "U fred uunet\nI ../x\nC rmail joe\n", kMail,
       {"Refusing {X}: its data file name \"../x\" holds a path separator; left in place"}, {}, false},
      {"I name /etc/passwd", "U fred uunet\nI /etc/passwd\nC rnews\n", kMail,
       {"Refusing {X}: its data file name \"/etc/passwd\" holds a path separator; left in place"}, {}, false},
      {"I name with a backslash", "U fred uunet\nI D.x\\y\nC rnews\n", kMail,
       {"Refusing {X}: its data file name \"D.x\\y\" holds a path separator; left in place"}, {}, false},
      {"I name ..", "U fred uunet\nI D..\nC rnews\n", kMail,
       {"Refusing {X}: its data file name \"D..\" holds \"..\"; left in place"}, {}, false},
      {"I name with a control character", "U fred uunet\nI a\x01" "b\nC rnews\n", kMail,
       {"Refusing {X}: its data file name \"a\\x01b\" holds a control character; left in place"}, {}, false},
      {"I name with an escape", "U fred uunet\nI D.\x1b[2Jx\nC rnews\n", kMail,
       {"Refusing {X}: its data file name \"D.\\x1b[2Jx\" holds a control character; left in place"}, {}, false},
      {"I name continued on the next line", "U fred uunet\nI D.uunetB0001\n /../x\nC rnews\n", kMail,
       {"Refusing {X}: its data file name \"D.uunetB0001 /../x\" holds a path separator; left in place"}, {},
       false},
      {"empty I name", "U fred uunet\nI\nC rnews\n", kMail,
       {"Refusing {X}: its data file name \"\" is empty; left in place"}, {}, false},
      {"blank I name", "U fred uunet\nI   \nC rnews\n", kMail,
       {"Refusing {X}: its data file name \"\" is empty; left in place"}, {}, false},
      {"X. file over 3999 bytes", x_long, kMail,
       {"{X} is longer than 3999 bytes: all after its first " + std::to_string(kept_long) + " bytes is ignored"},
       {"mail:joe"}, true},
      {"X. file over 3999 bytes, C line cut", x_cut, kMail,
       {"{X} is longer than 3999 bytes: all after its first " + std::to_string(kept_cut) + " bytes is ignored",
        "UNKNOWN COMMAND IN {XN}: \"\""},
       {}, false},
      {"unknown command", xfile("uux foo"), kMail, {"UNKNOWN COMMAND IN {XN}: \"uux foo\""}, {}, false},
      {"rnews with more letters", xfile("rnewsx"), kMail, {"UNKNOWN COMMAND IN {XN}: \"rnewsx\""}, {}, false},
      {"no recipients", xfile("rmail"), kMail, {"No recipients for the mail in {D}: nobody to serve"}, {}, true},
      {"truncated batch", xfile("rnews"), rnews(kArticle1) + "#! rnews 900\n" + kArticle2, {}, {"news", "news"},
       true},
      {"count of 0", xfile("rnews"), "#! rnews 0\n" + kArticle1, {}, {"news"}, true},
      {"stray lines", xfile("rnews"), rnews(kArticle1) + "junk\nmore junk\n" + rnews(kArticle2),
       {"Skipped 2 stray lines in {D}"}, {"news", "news"}, true},
      {"article larger than the buffer", xfile("rnews"), rnews(big) + rnews(kArticle1), {}, {"news", "news"}, true},
      {"NUL byte in a header", xfile("rnews"), rnews(nul) + rnews(kArticle1),
       {"NUL byte at offset 26 of a message in {D}: the message ends there"}, {"news", "news"}, true},
      {"control characters in a header", xfile("rnews"), rnews("Newsgroups: a\x1b[2J\nSubject: \x01PID x\n\nb\n"),
       {}, {"news"}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    clear_feed();
    // This is where "../x" would lead from the site directory. It lies outside what clear_feed
    // removes, and the check at the end of the loop shows that the scan left it alone.
    dir_.write("spool/x", "outside the spool directory");
    job(c.x, c.data);
    scan();
    EXPECT_EQ(why(), fill(c.why));
    EXPECT_EQ(sink_.whats(), c.records);
    EXPECT_EQ(in_feed(x_name()), !c.deleted);
    // A data file that was missing from the start stays missing, even when the job is kept.
    EXPECT_EQ(in_feed(d_name()), c.data && !c.deleted);
    if (!c.deleted) {
      // Kept means kept unchanged, so that a later run meets the same input.
      EXPECT_EQ(dir_.read("spool/uunet/" + x_name()), c.x);
    }
    EXPECT_EQ(dir_.read("spool/x"), "outside the spool directory");
  }
}

// The user on the R line takes precedence over the one on the U line, while the site still comes
// from U.
TEST_F(UucpScanTest, MessagesAsTheSinkGetsThem) {
  std::string big = "Newsgroups: a.b\n\n" + std::string(5000, 'x') + "\n";
  job("U fred uunet\nR alice\nF D.uunetB0001\nI D.uunetB0001\nC rnews\n", rnews(big) + rnews(kArticle2));
  scan();
  ASSERT_EQ(sink_.records.size(), 2u);
  EXPECT_EQ(sink_.records[0].requestor, "uunet!alice");  // the R line's user
  EXPECT_TRUE(sink_.records[0].cut);
  // An oversized article is cut 10 bytes short of the buffer, to 4086, and marked; the rest of it
  // does not spill into the next article.
  EXPECT_EQ(sink_.records[0].text.size(), kBuffer - 10);
  EXPECT_FALSE(sink_.records[1].cut);
  EXPECT_EQ(sink_.records[1].text, "Newsgroups: c.d\nSubject: two\n\nsecond\n");
}

// The first scan finds no site directory and makes it. Without an execute file the sink is not
// opened at all.
TEST_F(UucpScanTest, NothingToScan) {
  scan();
  EXPECT_EQ(status(), Lines{"Scanning for " + feed() + "*.x"});
  EXPECT_TRUE(sink_.events.empty());  // no output opened
  EXPECT_TRUE(std::filesystem::is_directory(feed()));
  // Data files and outgoing jobs are not execute files.
  put(d_name(), kMail);
  // The gateway's own outgoing job: its .Xqt suffix does not match *.x, so the scan does not read
  // it back as incoming mail.
  put("3M12AB.Xqt", xfile("rmail joe"));
  scan();
  EXPECT_TRUE(sink_.events.empty());
  EXPECT_EQ(names(feed()), (Lines{"0B0001.D", "3M12AB.Xqt"}));
}

TEST_F(UucpScanTest, DotFilesAndLinksAreSkipped) {
  // A dot name marks a file still being written; it is passed over without a status line, unlike
  // the link below.
  put("." + x_name(), xfile("rmail joe"));
  put(d_name(), kMail);
  dir_.write("elsewhere.x", xfile("rmail joe"));
  // The link has the name of an execute file and points to a readable one, so it is its type that
  // gets it skipped.
  ASSERT_EQ(::symlink(dir_.file("elsewhere.x").c_str(), (feed() + "1C0002.X").c_str()), 0);
  scan();
  EXPECT_EQ(why(), Lines{"Skipping " + feed() + "1C0002.X: not a regular file"});
  EXPECT_TRUE(sink_.records.empty());
  EXPECT_EQ(names(feed()), (Lines{"." + x_name(), "0B0001.D", "1C0002.X"}));

  // A data file that is a link or a directory is not read.
  clear_feed();
  // Writing the execute file also makes the site directory again, which the link on the next line
  // needs.
  job(xfile("rmail joe"), std::nullopt);
  ASSERT_EQ(::symlink(dir_.file("elsewhere.x").c_str(), (feed() + d_name()).c_str()), 0);
  scan();
  EXPECT_EQ(why(), fill({"{D} is not a regular file; {X} left in place"}));
  clear_feed();
  // An rnews job this time, with a directory as its data file: mail and news jobs give the same
  // refusal.
  job(xfile("rnews"), std::nullopt);
  std::filesystem::create_directory(feed() + d_name());
  scan();
  EXPECT_EQ(why(), fill({"{D} is not a regular file; {X} left in place"}));
  EXPECT_TRUE(sink_.records.empty());
}

TEST_F(UucpScanTest, FailedCommitKeepsEverything) {
  job(xfile("rmail joe"), kMail);
  job(xfile("rnews", "uunetB0002"), rnews(kArticle1), "uunetC0002", "uunetB0002");
  // Applies to commit() and end_output() alike. Two jobs are too few for a commit in between, so
  // it is the one at the end that fails and keeps both.
  sink_.commit_result = false;
  scan();
  EXPECT_EQ(sink_.whats(), (Lines{"mail:joe", "news"}));
  // fill() works on lists, so its single line is taken out with [0], once for each job's own
  // names.
  EXPECT_EQ(why(), (Lines{fill({"Kept {X} and {D}: its messages could not be written"})[0],
                          fill({"Kept {X} and {D}: its messages could not be written"}, "uunetC0002", "uunetB0002")[0]}));
  EXPECT_EQ(names(feed()).size(), 4u);
  EXPECT_EQ(sink_.events.back(), "end-failed");
}

TEST_F(UucpScanTest, CommitEveryThousandInputs) {
  // 1,001 jobs: a commit after the first 1,000 deletes them; the end's
  // commit fails and keeps the last.
  char x[16], d[16];
  for (int i = 0; i < 1001; ++i) {
    // Hexadecimal numbers of four digits keep the names the same length; the last job, i = 1000,
    // is uunetC03e8.
    std::snprintf(x, sizeof x, "uunetC%04x", i);
    std::snprintf(d, sizeof d, "uunetB%04x", i);
    job(xfile("rmail joe", d), kMail, x, d);
  }
  // Taken in order: the commit after 1,000 inputs succeeds, the one at the end fails.
  sink_.commit_results = {true, false};
  scan();
  // "commit" is expected at index 1001 of the events: one "begin" and 1,000 messages stand before
  // it.
  EXPECT_EQ(sink_.records.size(), 1001u);
  Lines events;
  for (const std::string& e : sink_.events)
    if (e != "message") events.push_back(e);
  EXPECT_EQ(events, (Lines{"begin", "commit", "end-failed"}));
  // The commit came right after the 1,000th input's message.
  EXPECT_EQ(std::find(sink_.events.begin(), sink_.events.end(), "commit") - sink_.events.begin(), 1001);
  // One execute file and its data file, the job that the failed end covered.
  EXPECT_EQ(names(feed()).size(), 2u);
  Lines lines = why();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].substr(0, 5), "Kept ");
}

TEST_F(UucpScanTest, AbortEndsTheScanAfterTheCurrentInput) {
  // A sink that sees the operator's stop request while it serves the first job.
  struct StoppingSink : RecordingSink {
    void mail_recipient(uucp::InternetMessage& m, std::string_view recipient) override {
      // The message is recorded before the flag is set, so the recipient during whom the stop
      // arrives is not lost.
      RecordingSink::mail_recipient(m, recipient);
      driver::run.abort_requested = true;
    }
  } sink;
  job(xfile("rmail joe bob"), kMail);
  job(xfile("rmail carl", "uunetB0002"), kMail, "uunetC0002", "uunetB0002");
  // Called directly, because scan() would use the fixture's own sink, which does not set the flag.
  uucp::uucp_scan(sink, kBuffer);
  // Every recipient of the current input is served, and it is committed and
  // deleted as usual; the next input waits for the next run.
  EXPECT_EQ(sink.whats(), (Lines{"mail:joe", "mail:bob"}));
  EXPECT_EQ(sink.events.back(), "end");
  EXPECT_EQ(names(feed()), (Lines{d_name("uunetB0002"), x_name("uunetC0002")}));
}

// The messages reach the sink as usual; just the removal is left out, so a further run would serve
// the same job again.
TEST_F(UucpScanTest, TestModeKeepsFiles) {
  configure("TEST\n");
  job(xfile("rmail joe"), kMail);
  scan();
  EXPECT_EQ(sink_.whats(), Lines{"mail:joe"});
  EXPECT_EQ(why(), Lines{"*TEST MODE* Files will NOT be killed!"});
  EXPECT_EQ(names(feed()), (Lines{d_name(), x_name()}));
}

TEST_F(UucpScanTest, FailedRemoveIsReported) {
  // Two jobs naming one data file: the second removal finds it gone.
  job(xfile("rmail joe"), kMail);
  // Without a name of its own the job points to uunetB0001, the data file of the first job.
  job(xfile("rmail bob"), std::nullopt, "uunetC0002");
  scan();
  // Both jobs are read before anything is removed, since removal waits for the end; the second
  // therefore still finds the shared data file.
  EXPECT_EQ(sink_.whats(), (Lines{"mail:joe", "mail:bob"}));
  EXPECT_EQ(why(), fill({"Could not delete {D}: No such file or directory"}));
  // The failed removal does not stop the others: the second execute file is gone too.
  EXPECT_EQ(names(feed()), Lines{});
}

TEST_F(UucpScanTest, FastReturnJobOfThisRun) {
  // A mail job this gateway wrote for its own FTN side is found by the scan.
  config::settings.domain = "example.org";
  // Makes joe@gateway an address on this side, so the writer gives the job the short suffixes that
  // the scan looks for.
  config::settings.mypath = "gateway";
  const int h = uucp::uucp_open_mail_job("joe@gateway", "alice@example.org");
  ASSERT_GT(h, 0);
  ASSERT_TRUE(uucp::uucp_job_write(h, kMail));
  ASSERT_TRUE(uucp::uucp_close_job(h));
  // Drops the writer's status text, so that the scan starts with an empty one.
  out_.clear();
  scan();
  ASSERT_EQ(sink_.whats(), Lines{"mail:joe@gateway"});
  // Compared from the Subject line on; what stands before it is left open here.
  EXPECT_NE(sink_.records[0].text.find("\nSubject: hi\n\nhello\n"), std::string::npos);
  EXPECT_EQ(names(feed()), Lines{});
}

TEST_F(UucpScanTest, CompressedBatches) {
  const std::string batch = rnews(kArticle1) + rnews(kArticle2);
  dir_.write("plain", batch);
  auto packed = [&](const std::string& program) {
    // The shell runs in the scratch directory, so the plain and packed files are found by their
    // bare names.
    const auto r = testing_support::run_program(program + " <plain >packed", dir_.path());
    EXPECT_EQ(r.exit_code, 0) << r.output;
    return dir_.read("packed");
  };
  const std::string z = packed("compress -c");
  const std::string gz = packed("gzip -c");
  struct Case {
    const char* name;
    std::string config;
    std::string data;
    bool gated;
    std::string why;  // the decompressor's last status line when not gated
  } cases[] = {
      {"compress with marker", "DECOMPRESS compress -d\n", "#! cunbatch\n" + z, true, ""},
      {"gzip with marker", "DECOMPRESS gzip -dc\n", "#! gunbatch\n" + gz, true, ""},
      {"compress without marker", "DECOMPRESS compress -d\n", z, true, ""},
      {"gzip without marker", "DECOMPRESS gzip -dc\n", gz, true, ""},
      {"fast mode", "FASTCOMPRESS\nDECOMPRESS gzip -dc\n", gz, true, ""},
      // gzip's warning status 2 (trailing garbage): the batch is complete.
      {"gzip warning", "DECOMPRESS gzip -dcq\n", "#! gunbatch\n" + gz + "trailing garbage", true, ""},
      // Decompressors that fail: the batch is kept, none of it gated.
      {"corrupt compressed data", "DECOMPRESS gzip -dc\n", "#! gunbatch\n" + gz.substr(0, gz.size() / 2), false,
       "Filter program failed (exit status 1), nothing done"},
      {"corrupt compress data", "DECOMPRESS compress -d\n", "#! cunbatch\n\x1f\x9d\x90 garbage garbage", false,
       "Filter program failed (exit status 1), nothing done"},
      {"failing stand-in", "DECOMPRESS sh -c 'cat; exit 3'\n", "#! gunbatch\n" + batch, false,
       "Filter program failed (exit status 3), nothing done"},
      {"stand-in that writes nothing", "DECOMPRESS true\n", "#! gunbatch\n" + batch, false,
       "Filter program failed, nothing done"},
      {"decompressor that cannot start", "DECOMPRESS no-such-decompressor-xyz\n", gz, false,
       "Could not execute - error -127 dosseror "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case brings its own decompressor, so the configuration is loaded anew and the one
    // before it is gone.
    configure(c.config);
    clear_feed();
    job(xfile("rnews"), c.data);
    scan();
    Lines lines = why();
    if (c.gated) {
      EXPECT_EQ(lines, Lines{});
      EXPECT_EQ(sink_.whats(), (Lines{"news", "news"}));
      EXPECT_EQ(names(feed()), Lines{});
    } else {
      // The decompressor's own report and then the reader's. An assertion, because both lines are
      // indexed below.
      ASSERT_EQ(lines.size(), 2u);
      // Just the start is compared, as the system's error text may follow.
      EXPECT_EQ(lines[0].substr(0, c.why.size()), c.why);
      EXPECT_EQ(lines[1], fill({"Error opening {D}"})[0]);
      EXPECT_TRUE(sink_.records.empty());
      EXPECT_EQ(names(feed()), (Lines{d_name(), x_name()}));
      // The compressed file is as it was, marker included, so the job can be tried again with a
      // decompressor that works.
      EXPECT_EQ(dir_.read("spool/uunet/" + d_name()), c.data);
    }
    // No decompressed leftovers that a later batch could be mistaken for.
    if (!c.gated) {
      EXPECT_FALSE(dir_.exists("VESK2"));
    }
  }
}

// Adds nothing of its own; it groups the batch tests under another name with the same fixture.
class BagScanTest : public UucpScanTest {};

TEST_F(BagScanTest, Directories) {
  const std::string bags1 = dir_.path() + "/bags1", bags2 = dir_.path() + "/bags2";
  // Two directories, apart by two spaces and the second with a slash at its end: neither the extra
  // space nor the slash may spoil the search path.
  configure("BAGS " + bags1 + "  " + bags2 + "/\nDECOMPRESS gzip -dc\n");
  dir_.write("bags1/one.Bag", rnews(kArticle1) + rnews(kArticle2));
  dir_.write("bags1/readme.txt", "not a batch");
  dir_.write("plain", rnews(kArticle2));
  dir_.mkdir("bags2");
  // Compressed without a marker line and with its suffix in upper case; the batch must be matched
  // and unpacked all the same.
  ASSERT_EQ(testing_support::run_program("gzip -c <plain >bags2/TWO.BAG", dir_.path()).exit_code, 0);
  uucp::bag_scan(sink_, kBuffer);
  EXPECT_EQ(sink_.whats(), (Lines{"news", "news", "news"}));
  // A batch has no execute file, so there is nobody to name as its requestor.
  for (const auto& r : sink_.records) EXPECT_EQ(r.requestor, "");
  // A directory has its own begin and end, so a failure in the second would not hold back what the
  // first has finished.
  EXPECT_EQ(sink_.events, (Lines{"begin", "message", "message", "end", "begin", "message", "end"}));
  Lines lines = status();
  Lines toks;
  // Picks out how the BAGS line is taken apart: the remainder after the first directory still has
  // one leading space, after the second it is empty.
  for (const std::string& l : lines)
    if (l.rfind("tok=", 0) == 0 || l.rfind("Scanning for", 0) == 0) toks.push_back(l);
  EXPECT_EQ(toks, (Lines{"tok=", "tok=" + bags1 + " tokremainder= " + bags2 + "/",
                         "Scanning for " + bags1 + "/*.Bag", "tok=" + bags1,
                         "tok=" + bags2 + "/ tokremainder=", "Scanning for " + bags2 + "/*.Bag"}));
  EXPECT_EQ(names(bags1), Lines{"readme.txt"});
  EXPECT_EQ(names(bags2), Lines{});
}

TEST_F(BagScanTest, KeptFiles) {
  const std::string bags = dir_.path() + "/bags";
  // TEST keeps them silently.
  configure("BAGS " + bags + "\nTEST\n");
  dir_.write("bags/one.bag", rnews(kArticle1));
  uucp::bag_scan(sink_, kBuffer);
  EXPECT_EQ(sink_.whats(), Lines{"news"});
  // No test mode notice here, unlike the execute file scan, which gives one.
  EXPECT_EQ(why(), Lines{});
  EXPECT_EQ(names(bags), Lines{"one.bag"});

  // A failed commit keeps them with a status line.
  configure("BAGS " + bags + "\n");
  sink_.clear();
  // clear() empties the records but leaves this alone, so it has to be set, and put back further
  // down, by hand.
  sink_.commit_result = false;
  uucp::bag_scan(sink_, kBuffer);
  EXPECT_EQ(why(), Lines{"Kept " + bags + "/one.bag: its messages could not be written"});
  EXPECT_EQ(names(bags), Lines{"one.bag"});

  // News off: not read, kept.
  sink_.clear();
  sink_.commit_result = true;
  driver::run.news_enabled = false;
  uucp::bag_scan(sink_, kBuffer);
  EXPECT_EQ(why(), Lines{"News is being skipped."});
  EXPECT_EQ(names(bags), Lines{"one.bag"});
  // The flag is global to the program, so it is turned on again before the next part scans.
  driver::run.news_enabled = true;

  // A directory that does not exist yet is made; no output is opened.
  configure("BAGS " + dir_.path() + "/new/bags\n");
  sink_.clear();
  uucp::bag_scan(sink_, kBuffer);
  EXPECT_TRUE(std::filesystem::is_directory(dir_.path() + "/new/bags"));
  EXPECT_TRUE(sink_.events.empty());
}

// Without a BAGS line the scan ends silently, without even the "Scanning for" line.
TEST_F(BagScanTest, NoBags) {
  uucp::bag_scan(sink_, kBuffer);
  EXPECT_EQ(status(), Lines{});
  EXPECT_TRUE(sink_.events.empty());
}

// Needs no fixture, as the check looks at the name alone. A separator is reported ahead of "..",
// so "../x" gives the path separator text.
TEST(XfileNameRefusal, Table) {
  struct Case {
    const char* name;
    // Empty when the name is accepted; otherwise the words that follow the quoted name in the
    // scan's refusal line.
    const char* refusal;
  } cases[] = {
      {"D.uunetB0001", ""}, {"D.a-b_c", ""}, {"", "is empty"}, {"../x", "holds a path separator"},
      {"D.x/y", "holds a path separator"}, {"D.x\\y", "holds a path separator"}, {"..", "holds \"..\""},
      {"D..x", "holds \"..\""}, {"a\x01" "b", "holds a control character"}, {"a\x7f", "holds a control character"},
      {"D.\t", "holds a control character"},
  };
  for (const Case& c : cases) EXPECT_EQ(uucp::xfile_name_refusal(c.name), c.refusal) << c.name;
}

}  // namespace

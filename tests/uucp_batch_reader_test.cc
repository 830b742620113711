// tests/uucp_batch_reader_test.cc - rnews batches and rmail data files cut
// into messages and handed to a recording sink.
#include "uucp/batch_reader.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "config/settings.h"
#include "platform/file.h"
#include "platform/terminal.h"
#include "tests/console_test_util.h"
#include "tests/test_support.h"
#include "tests/uucp_recording_sink.h"
#include "uucp/internet_message.h"

namespace {

using Lines = std::vector<std::string>;
using testing_support::RecordingSink;

TEST(NormalizeHeaderNames, Table) {
  struct Case {
    std::string in, out;
  } cases[] = {
      {"content-type: text/plain\nMESSAGE-ID: <a@b>\n\nbody-line: stays\n",
       "Content-Type: text/plain\nMessage-Id: <a@b>\n\nbody-line: stays\n"},
      // Only up to the first blank or tab; continuation lines begin with one.
      {"subject:hello world\n\tcontinued-LINE\nx-mailer2x:\tV\n\n",
       "Subject:Hello world\n\tcontinued-LINE\nX-Mailer2X:\tV\n\n"},
      // A letter after a non-letter byte (8-bit included) is upper-cased.
      {"\xe4" "bc-def: x\n", "\xe4" "Bc-Def: x\n"},
      // CR LF line ends: no two line feeds in a row, so every line counts.
      {"from: a\r\n\r\nbody text\r\n", "From: a\r\n\r\nBody text\r\n"},
      // No empty line at all: the whole text is header.
      {"to: x\nbody: y", "To: x\nBody: y"},
      {"", ""},
      {"\n\nbody: y\n", "\n\nbody: y\n"},
  };
  for (const Case& c : cases) {
    std::string text = c.in;
    uucp::normalize_header_names(text);
    EXPECT_EQ(text, c.out) << c.in;
  }
}

TEST(SplitRecipients, Table) {
  struct Case {
    std::string text;
    std::vector<std::string> kept;
    std::size_t total;
  } cases[] = {
      {"rmail joe bob", {"joe", "bob"}, 2},
      {"rmail joe,bob ,, carl", {"joe", "bob", "carl"}, 3},
      // A quoted word keeps its blanks, commas and quotes.
      {"rmail \"John Doe, Jr\"@example.com bob", {"\"John Doe, Jr\"@example.com", "bob"}, 2},
      {" 1234 a b c", {"a", "b", "c"}, 3},  // the rest of a "#! rmail" line: the count is dropped
      {"rmail", {}, 0},
      {"", {}, 0},
      {"rmail \"a b", {"\"a b"}, 1},  // an unterminated quote runs to the end
  };
  for (const Case& c : cases) {
    std::size_t total = 99;
    EXPECT_EQ(uucp::split_recipients(c.text, &total), c.kept) << c.text;
    EXPECT_EQ(total, c.total) << c.text;
  }

  std::string many = "rmail";
  for (int i = 0; i < 300; ++i) many += " u" + std::to_string(i);
  std::size_t total = 0;
  std::vector<std::string> kept = uucp::split_recipients(many, &total);
  ASSERT_EQ(kept.size(), 250u);
  EXPECT_EQ(kept.back(), "u249");
  EXPECT_EQ(total, 300u);

  // Only the first 2047 characters of the text are used.
  kept = uucp::split_recipients("rmail " + std::string(3000, 'x'), &total);
  ASSERT_EQ(kept.size(), 1u);
  EXPECT_EQ(kept[0].size(), 2047u - 6);
}

class BatchReaderTest : public testing_support::GatewayStatusTest {
 protected:

  void write(const std::string& name, const std::string& data) {
    platform::OutputFile f;
    ASSERT_TRUE(f.open(dir_.file(name), false));
    ASSERT_TRUE(f.write(data));
    ASSERT_TRUE(f.commit(false));
  }
  Lines status() {
    Lines lines = testing_support::unstamp(out_, "\n");
    out_.clear();
    return lines;
  }
  // read_batch - news_read_batch over a file holding content; done and the
  // status lines after "No decompression needed." are returned.
  bool read_batch(const std::string& content, std::size_t buffer, Lines* lines = nullptr) {
    write("batch", content);
    out_.clear();
    uucp::BatchReader reader(sink_, buffer);
    reader.news_read_batch(dir_.file("batch"));
    Lines got = status();
    if (lines) *lines = got;
    return reader.done;
  }
  std::string path() const { return dir_.file("batch"); }

  RecordingSink sink_;
};

struct Entry {
  std::string what, text;
  bool cut;
};

std::vector<Entry> entries(const RecordingSink& sink) {
  std::vector<Entry> out;
  for (const auto& r : sink.records) out.push_back(Entry{r.what, r.text, r.cut});
  return out;
}

bool operator==(const Entry& a, const Entry& b) { return a.what == b.what && a.text == b.text && a.cut == b.cut; }
std::ostream& operator<<(std::ostream& os, const Entry& e) {
  return os << "{" << e.what << ", \"" << e.text << "\", " << e.cut << "}";
}

// rnews - an entry of text with its count.
std::string rnews(const std::string& text) { return "#! rnews " + std::to_string(text.size()) + "\n" + text; }

TEST_F(BatchReaderTest, EntriesOfABatch) {
  const std::string a1 = "Newsgroups: a\n\nfirst\n";    // 21 bytes
  const std::string a2 = "newsgroups: b\n\nsecond\n";   // 22 bytes
  const std::string a2n = "Newsgroups: b\n\nsecond\n";  // as the sink sees it
  const std::string m1 = "From: x@y\n\nmail\n";         // 16 bytes
  const std::string nul = std::string("Subject: a") + '\0' + "b\n\nbody\n";
  const std::string control = "subject:\x01x\x1b\t\x07y\n\nbody\n";
  struct Case {
    const char* name;
    std::string content;
    std::size_t buffer;
    std::vector<Entry> expected;
    Lines extra;  // status lines between the opener's and "Closing"
  } cases[] = {
      {"two articles", rnews(a1) + rnews(a2), 1000, {{"news", a1, false}, {"news", a2n, false}}, {}},
      {"empty batch", "", 1000, {}, {}},
      {"no entry lines: one message", a1, 1000, {{"news", a1, false}}, {}},
      {"entry lines are case-sensitive", "#! RNEWS 21\n" + a1, 1000, {{"news", "#! RNEWS 21\n" + a1, false}}, {}},
      // A count too small: the rest of the entry is stray lines up to the
      // next entry line.
      {"count too small", "#! rnews 15\n" + a1 + "junk\n" + rnews(a2), 1000,
       {{"news", a1.substr(0, 15), false}, {"news", a2n, false}}, {"Skipped 2 stray lines in {P}"}},
      {"count 0 takes the rest", "#! rnews 0\n" + a1 + rnews(a2), 1000,
       {{"news", a1 + "#! rnews 22\n" + a2, false}}, {}},
      {"unreadable count takes the rest", "#! rnews many\n" + a1, 1000, {{"news", a1, false}}, {}},
      {"negative count takes the rest", "#! rnews -5\n" + a1, 1000, {{"news", a1, false}}, {}},
      {"count past the end: truncated batch", rnews(a1) + "#! rnews 500\n" + a2, 1000,
       {{"news", a1, false}, {"news", a2n, true}}, {}},
      {"huge count", "#! rnews 99999999999999999999999\n" + a1, 1000, {{"news", a1, true}}, {}},
      {"entry line at the very end", rnews(a1) + "#! rnews 5\n", 1000, {{"news", a1, false}, {"news", "", true}}, {}},
      // Larger than the buffer: buffer - 10 bytes kept, the next entry found.
      {"entry larger than the buffer", rnews(a1) + rnews(a2), 21,
       {{"news", a1.substr(0, 11), true}, {"news", a2n.substr(0, 11), true}}, {}},
      {"entry of buffer - 1 bytes", rnews(a1), 22, {{"news", a1, false}}, {}},
      {"single message larger than the buffer", a1, 15, {{"news", a1.substr(0, 5), true}}, {}},
      {"mail entries", "#! rmail 16 joe \"a b\"@c\n" + m1 + rnews(a1), 1000,
       {{"mail:joe", m1, false}, {"mail:\"a b\"@c", m1, false}, {"news", a1, false}}, {}},
      {"mail entry without recipients", "#! rmail 16\n" + m1, 1000, {},
       {"No recipients for the mail in {P}: nobody to serve"}},
      // The message ends at a NUL byte; control characters pass.
      {"NUL in a header", rnews(nul), 1000, {{"news", "Subject: a", false}},
       {"NUL byte at offset 10 of a message in {P}: the message ends there"}},
      {"control characters in a header", rnews(control), 1000,
       {{"news", "Subject:\x01X\x1b\t\x07y\n\nbody\n", false}}, {}},
      // An entry line longer than 511 characters: the entry is read from the
      // rest of that line, and what follows is stray up to the end.
      {"long entry line", "#! rnews 21 " + std::string(600, 'x') + "\n" + a1, 1000,
       {{"news", "X" + std::string(20, 'x'), false}}, {"Skipped 4 stray lines in {P}"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    sink_.clear();
    Lines lines;
    EXPECT_TRUE(read_batch(c.content, c.buffer, &lines));
    EXPECT_EQ(entries(sink_), c.expected);
    Lines expected{"No decompression needed."};
    for (std::string line : c.extra) {
      const std::size_t p = line.find("{P}");
      if (p != std::string::npos) line.replace(p, 3, path());
      expected.push_back(line);
    }
    expected.push_back("Closing " + path());
    EXPECT_EQ(lines, expected);
    for (const auto& r : sink_.records) EXPECT_TRUE(r.from_uucp);
  }
}

TEST_F(BatchReaderTest, StrayLinesShowTheResyncNotice) {
  const std::string a = "Newsgroups: a\n\nbody\n";  // 20 bytes
  read_batch("#! rnews 20\n" + a + "garbage\n#! rnews 20\n" + a, 1000);
  EXPECT_EQ(sink_.records.size(), 2u);
  // Console only, on the top line: the position after the stray line.
  const std::string notice = "Corrupt news file!  Resynching.. file pointer at 40." + std::string(39, ' ');
  EXPECT_EQ(platform::screen_row_text(0), notice.substr(0, 80));
}

TEST_F(BatchReaderTest, CrlfMode) {
  // With CRLF a batch that got CR LF line ends on the way reads as LF text,
  // its counts counting the LF form; without it CRs are kept.
  const std::string entry = "Subject: a\r\n\r\nbody\r\n";  // 17 bytes as LF text
  config::settings.crlf = true;
  read_batch("#! rnews 17\r\n" + entry + "#! rnews 17\r\n" + entry, 1000);
  ASSERT_EQ(sink_.records.size(), 2u);
  EXPECT_EQ(sink_.records[1].text, "Subject: a\n\nbody\n");
  EXPECT_FALSE(sink_.records[1].cut);

  config::settings.crlf = false;
  sink_.clear();
  read_batch("#! rnews 20\r\n" + entry, 1000);
  ASSERT_EQ(sink_.records.size(), 1u);
  EXPECT_EQ(sink_.records[0].text, "Subject: a\r\n\r\nBody\r\n");  // no empty line seen
}

TEST_F(BatchReaderTest, SkippedSides) {
  const std::string a = "Newsgroups: a\n\nbody\n";
  write("batch", "#! rnews 20\n" + a);
  uucp::BatchReader reader(sink_, 1000);
  driver::run.news_enabled = false;
  reader.done = true;
  reader.news_read_batch(path());
  EXPECT_FALSE(reader.done);
  EXPECT_EQ(status(), Lines{"News is being skipped."});
  EXPECT_TRUE(sink_.records.empty());

  // Mail off: a batch with a mail entry is read but kept, so its mail is
  // not lost.
  driver::run.news_enabled = true;
  driver::run.mail_enabled = false;
  write("batch", "#! rmail 20 joe\n" + a + "#! rnews 20\n" + a);
  reader.news_read_batch(path());
  EXPECT_FALSE(reader.done);
  EXPECT_EQ(sink_.whats(), Lines{"news"});
  EXPECT_EQ(status(), (Lines{"No decompression needed.", "MAIL being skipped", "Closing " + path(),
                             "Keeping " + path() + ": it holds mail, and mail is being skipped"}));

  reader.done = true;
  reader.mail_read_job("rmail joe", path());
  EXPECT_FALSE(reader.done);
  EXPECT_EQ(status(), Lines{"MAIL being skipped"});
}

TEST_F(BatchReaderTest, UnopenableBatch) {
  uucp::BatchReader reader(sink_, 1000);
  reader.done = true;
  reader.news_read_batch(dir_.file("nothing"));
  EXPECT_FALSE(reader.done);
  EXPECT_EQ(status(), (Lines{"Error opening " + dir_.file("nothing") + " errno 2",
                             "Error opening " + dir_.file("nothing")}));
}

TEST_F(BatchReaderTest, MailJobs) {
  const std::string m = "from: x@y\nTO: joe\n\nhello\n";  // 25 bytes
  const std::string normal = "From: x@y\nTo: joe\n\nhello\n";
  std::string many = "rmail";
  for (int i = 0; i < 251; ++i) many += " u" + std::to_string(i);
  struct Case {
    const char* name;
    std::string command, data;
    std::size_t buffer;
    bool crlf;
    std::vector<Entry> expected;
    Lines status;  // {P} the data file
  } cases[] = {
      {"two recipients", "rmail joe bob@example.org", m, 1000, false,
       {{"mail:joe", normal, false}, {"mail:bob@example.org", normal, false}}, {}},
      {"mail prefix", "mail joe", m, 1000, false, {{"mail:joe", normal, false}}, {}},
      {"larger than the buffer", "rmail joe", m, 20, false, {{"mail:joe", normal.substr(0, 19), true}}, {}},
      {"buffer - 1 bytes", "rmail joe", m, 26, false, {{"mail:joe", normal, false}}, {}},
      {"CRLF read in text mode", "rmail joe", "From: x\r\n\r\nhi\r\n", 1000, true,
       {{"mail:joe", "From: x\n\nhi\n", false}}, {}},
      {"CRLF text of exactly the buffer", "rmail joe", "From: x\r\n\r\nhi\r\n", 13, true,
       {{"mail:joe", "From: x\n\nhi\n", false}}, {}},
      {"CRLF text one byte over", "rmail joe", "From: x\r\n\r\nhi\r\n", 12, true,
       {{"mail:joe", "From: x\n\nhi", true}}, {}},
      {"binary mode keeps CRs", "rmail joe", "From: x\r\n\r\nhi\r\n", 1000, false,
       {{"mail:joe", "From: x\r\n\r\nHi\r\n", false}}, {}},  // no empty line seen
      {"no recipients", "rmail", m, 1000, false, {}, {"No recipients for the mail in {P}: nobody to serve"}},
      {"NUL in the body", "rmail joe", std::string("From: x\n\nab\0cd\n", 15), 1000, false,
       {{"mail:joe", "From: x\n\nab", false}}, {"NUL byte at offset 11 of a message in {P}: the message ends there"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    sink_.clear();
    config::settings.crlf = c.crlf;
    write("D.job", c.data);
    out_.clear();
    uucp::BatchReader reader(sink_, c.buffer);
    reader.requestor = "uunet!news";
    reader.mail_read_job(c.command, dir_.file("D.job"));
    EXPECT_TRUE(reader.done);
    EXPECT_EQ(entries(sink_), c.expected);
    for (const auto& r : sink_.records) EXPECT_EQ(r.requestor, "uunet!news");
    Lines expected;
    for (std::string line : c.status) {
      const std::size_t p = line.find("{P}");
      if (p != std::string::npos) line.replace(p, 3, dir_.file("D.job"));
      expected.push_back(line);
    }
    EXPECT_EQ(status(), expected);
  }
  config::settings.crlf = false;

  // Recipients past the 250th are reported and not served.
  sink_.clear();
  write("D.job", m);
  uucp::BatchReader reader(sink_, 1000);
  reader.mail_read_job(many, dir_.file("D.job"));
  EXPECT_EQ(sink_.records.size(), 250u);
  EXPECT_EQ(status(), Lines{"251 recipients for the mail in " + dir_.file("D.job") + ": only the first 250 are served"});
  EXPECT_EQ(console::traffic.recipient_count, 251u);

  // A missing data file keeps the job.
  reader.mail_read_job("rmail joe", dir_.file("D.none"));
  EXPECT_FALSE(reader.done);
  EXPECT_EQ(status(), Lines{"Missing: " + dir_.file("D.none") + " (skipping)"});
}

}  // namespace

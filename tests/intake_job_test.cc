// tests/intake_job_test.cc - incoming mail and news left in the spool as the
// UUCP transport leaves incoming work for the gateway's scan.
#include "intake/intake_job.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "intake/intake_program.h"
#include "platform/file.h"
#include "tests/test_support.h"
#include "uucp/spool_name.h"

namespace {

using testing_support::ScratchDir;

// Entries of a directory, dot-files included.
std::vector<std::string> entries(const std::string& dir) {
  std::vector<std::string> out;
  // With an error code the iterator's constructor does not throw for a missing directory but
  // yields an empty range, so a spool that was never created reads as having no entries.
  std::error_code ec;
  for (const auto& e : std::filesystem::directory_iterator(dir, ec)) out.push_back(e.path().filename().string());
  // Directory order is unspecified; sorting lets the tests compare against fixed lists.
  std::sort(out.begin(), out.end());
  return out;
}

// An input of the given text, read in pieces of at most step bytes.
intake::InputReader input(const std::string& text, std::size_t step = 7, bool fail_at_end = false) {
  // The position is shared because the lambda's own copies are constant and the reader may itself
  // be copied; every copy then continues at the same place in the text.
  auto pos = std::make_shared<std::size_t>(0);
  return [text, step, pos, fail_at_end](char* buf, std::size_t n) -> long {
    if (*pos >= text.size()) {
      // The error comes after the whole text has been delivered, so the intake has already
      // received data when the read fails.
      if (fail_at_end) {
        errno = EIO;
        return -1;
      }
      return 0;
    }
    const std::size_t take = std::min({n, step, text.size() - *pos});
    std::copy_n(text.data() + *pos, take, buf);
    *pos += take;
    return static_cast<long>(take);
  };
}

// Fixture with a scratch spool and a ready request for mail from feed to gateway. A test fills in
// recipients or changes single fields, then passes the request to intake_take. The counter file
// lives in the same scratch directory, so job numbers start at 0 in each test and run on within
// it.
class IntakeJobTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The trailing slash is needed, since the tests form full paths by appending a file name
    // directly.
    req_.spool_dir = dir_.path() + "/spool/feed/";
    req_.mysite = "gateway";
    req_.myfeed = "feed";
    req_.node = "feed";
    req_.limit = 1000;
    // Keeps the wait short for the test that holds the counter's lock on purpose.
    req_.wait_ms = 200;
    req_.counter_path = dir_.file("INTAKE.VSK");
  }
  std::string spool(const std::string& name) const { return dir_.read("spool/feed/" + name); }

  ScratchDir dir_;
  intake::IntakeRequest req_;
};

TEST_F(IntakeJobTest, MailLeftAsTheScanExpectsIt) {
  req_.recipients = {"sysop@gateway.example.org", "\"Gate Keeper\"@gateway.example.org"};
  const std::string message = "From joe@example.com Mon Jan  1 00:00:00 2024\nFrom: joe@example.com\n\nHello\n";
  const intake::IntakeResult r = intake::intake_take(req_, input(message));
  ASSERT_EQ(r.status, intake::IntakeStatus::taken) << r.message;
  EXPECT_EQ(r.bytes, message.size());

  // The scan finds "*.x" and maps the I record with spool_name(MYSITE, MYFEED).
  const std::string job = "feedR0000";
  // Names inside the X file use the long form, such as D.feedR0000, while the file on disk has the
  // mapped form. Computing the mapping here ties the intake's file names to what the scan will
  // look for.
  const std::string x = uucp::spool_name("X." + job, "gateway", "feed");
  const std::string d = uucp::spool_name("D." + job, "gateway", "feed");
  EXPECT_EQ(x, "0R0000.X");
  EXPECT_EQ(d, "0R0000.D");
  EXPECT_EQ(entries(req_.spool_dir), (std::vector<std::string>{d, x}));  // nothing else, no dot-file
  // The quoted recipient keeps its quotes, because its blank would otherwise split it into two
  // words of the C record.
  EXPECT_EQ(spool(x),
            "U joe@example.com feed\nF D.feedR0000\nI D.feedR0000\n"
            "C rmail sysop@gateway.example.org \"Gate Keeper\"@gateway.example.org\n");
  EXPECT_EQ(spool(d), message);
  EXPECT_EQ(r.execute_files, (std::vector<std::string>{req_.spool_dir + x}));
  // The counter holds the next number, 1, as four bytes with the lowest first. The explicit length
  // is needed because the string contains NUL bytes.
  EXPECT_EQ(dir_.read("INTAKE.VSK"), std::string("\x01\0\0\0", 4));

  // The next one takes the next number; news has its own grade and user.
  intake::IntakeRequest news = req_;
  news.kind = intake::IntakeKind::news;
  // The copied request still carries the mail recipients, while the expected news command is a
  // bare "C rnews".
  news.recipients.clear();
  news.user = "news";
  // News draws from the same counter as mail, so this job is B0001 and not B0000.
  ASSERT_EQ(intake::intake_take(news, input("#! rnews 6\nabcde\n")).status, intake::IntakeStatus::taken);
  EXPECT_EQ(spool("0B0001.X"), "U news feed\nF D.feedB0001\nI D.feedB0001\nC rnews\n");
  EXPECT_EQ(spool("0B0001.D"), "#! rnews 6\nabcde\n");
}

// Without a given user, the name is the word after "From " on the first line, with extra blanks
// skipped. A "From:" header does not count, and a word with a character such as ";" is not used;
// both fall back to uucp. A given user takes precedence over the line.
TEST_F(IntakeJobTest, UserOfTheURecord) {
  struct Case {
    const char* given;
    const char* first_line;
    const char* user;
  } cases[] = {
      {"", "From joe@example.com Mon Jan  1 00:00:00 2024", "joe@example.com"},
      {"", "From  remote!joe  Mon Jan  1", "remote!joe"},
      {"", "From: joe@example.com", "uucp"},
      {"", "From joe;id Mon Jan  1", "uucp"},
      {"", "Subject: x", "uucp"},
      {"alice", "From joe@example.com Mon", "alice"},  // uuxqt's UU_USER
  };
  unsigned n = 0;
  for (const Case& c : cases) {
    req_.recipients = {"a@b"};
    req_.user = c.given;
    ASSERT_EQ(intake::intake_take(req_, input(std::string(c.first_line) + "\n\nx\n")).status,
              intake::IntakeStatus::taken);
    char name[16];
    // Counting along with n works because each row must succeed, and so uses exactly one number;
    // the assertion above ends the test otherwise.
    std::snprintf(name, sizeof name, "0R%04X.X", n++);
    EXPECT_EQ(spool(name).substr(0, spool(name).find('\n')), std::string("U ") + c.user + " feed") << c.first_line;
  }
}

// The limit itself is still allowed: 100 bytes are taken and 101 refused. The listing afterwards
// shows just the two files of the first job.
TEST_F(IntakeJobTest, InputOverTheLimitIsRefusedAndNothingKept) {
  req_.recipients = {"a@b"};
  req_.limit = 100;
  EXPECT_EQ(intake::intake_take(req_, input(std::string(100, 'x'))).status, intake::IntakeStatus::taken);
  const intake::IntakeResult r = intake::intake_take(req_, input(std::string(101, 'x')));
  EXPECT_EQ(r.status, intake::IntakeStatus::refused);
  EXPECT_EQ(r.message, "input larger than 100 bytes (INTAKE-LIMIT)");
  EXPECT_EQ(entries(req_.spool_dir), (std::vector<std::string>{"0R0000.D", "0R0000.X"}));
}

TEST_F(IntakeJobTest, HeldLockReadErrorAndTakenNameAreTemporaryAndLeaveNothing) {
  // Opening with deny_all makes this handle stand in for another intake, so the call below runs
  // into its wait limit.
  req_.recipients = {"a@b"};
  // Another intake holds the counter.
  const int held = platform::file_open(req_.counter_path, platform::Mode::create_keep, platform::Share::deny_all);
  ASSERT_GT(held, 0);
  intake::IntakeResult r = intake::intake_take(req_, input("x"));
  EXPECT_EQ(r.status, intake::IntakeStatus::temporary);
  EXPECT_NE(r.message.find("INTAKE.VSK was held for more than"), std::string::npos) << r.message;
  // The lock must be released here, or the following attempts would time out on the counter before
  // reaching the cases they test.
  platform::file_close(held);

  // The input breaks off.
  r = intake::intake_take(req_, input("partial", 3, true));
  EXPECT_EQ(r.status, intake::IntakeStatus::temporary);
  // Searching backwards from position 0 can match at the start alone, so this checks how the
  // message begins.
  EXPECT_EQ(r.message.rfind("cannot read the input", 0), 0u) << r.message;
  EXPECT_TRUE(entries(req_.spool_dir).empty());

  // A name of the next number is taken (a job left from long ago): nothing
  // is replaced, nothing of the new job stays, the next try gets on.
  dir_.write("spool/feed/0R0001.X", "old job");
  // The broken input above had already used up number 0, so this attempt gets number 1 and meets
  // the existing file.
  r = intake::intake_take(req_, input("new"));
  EXPECT_EQ(r.status, intake::IntakeStatus::temporary);
  EXPECT_NE(r.message.find("cannot publish " + req_.spool_dir + "0R0001.X"), std::string::npos) << r.message;
  EXPECT_EQ(entries(req_.spool_dir), (std::vector<std::string>{"0R0001.X"}));
  EXPECT_EQ(spool("0R0001.X"), "old job");
  // The failed attempt used up number 1 as well, so a retry moves on to 0R0002 and does not hit
  // the same old file again.
  EXPECT_EQ(intake::intake_take(req_, input("new")).status, intake::IntakeStatus::taken);
  EXPECT_EQ(spool("0R0002.D"), "new");
}

TEST_F(IntakeJobTest, ManyRecipientsBecomeSeveralJobsWithTheSameData) {
  // With a blank before each, these addresses add up to 5890 characters. A command has room for
  // 2042 after "rmail", so length forces the split long before the count of 250 does.
  for (int i = 0; i < 300; ++i) req_.recipients.push_back("user" + std::to_string(i) + "@example.org");
  const intake::IntakeResult r = intake::intake_take(req_, input("From a@b x\n\nbody\n"));
  ASSERT_EQ(r.status, intake::IntakeStatus::taken) << r.message;
  ASSERT_GE(r.execute_files.size(), 2u);
  std::vector<std::string> all;
  for (std::size_t i = 0; i < r.execute_files.size(); ++i) {
    char job[16];
    std::snprintf(job, sizeof job, "0R%04X", static_cast<unsigned>(i));
    const std::string x = spool(std::string(job) + ".X");
    // Skips the newline, the C and the blank. The C record is the last line, so the rest is the
    // command plus its final newline, which the length check below subtracts.
    const std::string command = x.substr(x.find("\nC ") + 3);
    EXPECT_LE(command.size() - 1, 2047u);  // what the scan reads of a command
    const std::vector<std::string> words = [&] {
      std::vector<std::string> w;
      std::size_t p = 0;
      const std::string line = command.substr(0, command.size() - 1);
      // The comparison includes the end so that the last word is stored too; after it, p lies one
      // past the end and the loop stops. A doubled blank would produce an empty word and fail the
      // final comparison.
      while (p <= line.size()) {
        const std::size_t e = std::min(line.find(' ', p), line.size());
        w.push_back(line.substr(p, e - p));
        p = e + 1;
      }
      return w;
    }();
    EXPECT_EQ(words[0], "rmail");
    EXPECT_LE(words.size() - 1, 250u);
    all.insert(all.end(), words.begin() + 1, words.end());
    EXPECT_EQ(spool(std::string(job) + ".D"), "From a@b x\n\nbody\n");
  }
  // Equality in order shows that no recipient was lost, repeated or moved at the borders between
  // jobs.
  EXPECT_EQ(all, req_.recipients);
}

// An empty problem text means the recipient is acceptable. A newline is refused because the text
// after it would read as a further record of the X file. The long row is one character over:
// "rmail " and 2042 letters make 2048, against the 2047 the scan reads.
TEST(IntakeRecipients, WhatCanStandOnTheCommandLine) {
  struct Case {
    std::string recipient;
    const char* problem;
  } cases[] = {
      {"a@b.example", ""},
      {"host!user", ""},
      {"\"john doe, jr\"@b.example", ""},
      {"a b@c", "a recipient with a blank or comma outside quotes"},
      {"a,b@c", "a recipient with a blank or comma outside quotes"},
      {"a@b\nC uucp x", "a recipient with a control character"},
      {"a\tb", "a recipient with a control character"},
      {"\"open@b", "a recipient with an unclosed quote"},
      {"", "an empty recipient"},
      {std::string(2042, 'a'), "a recipient longer than an rmail command line"},
  };
  for (const Case& c : cases) EXPECT_EQ(intake::recipient_problem(c.recipient), c.problem) << c.recipient;
}

// An empty value gives the default of 10 MiB. One suffix letter in either case multiplies by a
// power of 1024, so 64K is 64 * 1024 = 65536; a second letter, a sign or a blank makes the value
// invalid.
TEST(IntakeLimit, KeywordValues) {
  struct Case {
    const char* text;
    bool ok;
    std::uint64_t bytes;
  } cases[] = {
      {"", true, 10ull << 20}, {"5000", true, 5000},      {"64K", true, 65536}, {"2m", true, 2ull << 20},
      {"10MB", false, 0},      {"ten", false, 0},        {"-5", false, 0},      {"5 K", false, 0},
  };
  for (const Case& c : cases) {
    std::uint64_t n = 0;
    EXPECT_EQ(intake::parse_limit(c.text, n), c.ok) << c.text;
    // The number is compared just for accepted values, which leaves open what a failed parse
    // stores in n.
    if (c.ok) {
      EXPECT_EQ(n, c.bytes) << c.text;
    }
  }
}

}  // namespace

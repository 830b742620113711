// tests/deliver_run_test.cc - jobs handed to stand-in programs: delivered
// and deleted, or left in the spool with a status line that says why.
#include "deliver/deliver_run.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/standin_program.h"
#include "tests/test_support.h"

namespace {

using testing_support::recorded_calls;
using testing_support::recording_program;
using testing_support::ScratchDir;

class DeliverRunTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Must stay the directory that mail_job, news_job, job_complete and job_gone spell out as
    // spool/uunet/.
    plan_.sites = {{dir_.path() + "/spool/uunet/", "uunet"}};
    plan_.host = "gateway.example.org";
    // Two retries are allowed, and the zero pauses keep the tests from waiting for them.
    plan_.retry_pauses_ms = {0, 0};
    plan_.report = [this](const std::string& line) { lines_.push_back(line); };
  }

  // mail_job - job number n for rcpt, as the job writer leaves it.
  void mail_job(const std::string& n, const std::string& rcpt, const std::string& body = "body\n") {
    // For n = "0001" the spool files are 3M0001.Dat, .Xqt and .Cmd, while status lines call the
    // job gatewayM0001.
    const std::string m = "3M" + n, job = "gatewayM" + n;
    dir_.write("spool/uunet/" + m + ".Dat",
               "From 11!ann.example Mon, 05 Jan 1995 14:03:00 +0000 remote from gateway\n"
               "Received: by gateway.example.org (V.03.021207)\n  id AA00001; date\n\n" +
                   body);
    // The "#-f" line carries the sender in the form expected after -f on the mail program's
    // command line. rcpt is pasted into the rmail line as it stands, so a blank in it separates
    // two recipients.
    dir_.write("spool/uunet/" + m + ".Xqt", "#-f Ann.Example@11.gateway.example.org\n# Zelbo is alive!\n"
                                            "U 11!ann.example gateway\nF D." + job + "\nI D." + job +
                                                "\nC rmail " + rcpt + "\n");
    dir_.write("spool/uunet/" + m + ".Cmd", "S " + m + ".Dat D." + job + " uucp - " + m + ".Dat 0666\nS " + m +
                                                ".Xqt X." + job + " uucp - " + m + ".Xqt 0666\n");
  }
  // News jobs get upper-case extensions where mail jobs get mixed case; job_complete relies on
  // that difference.
  void news_job(const std::string& n, const std::string& batch) {
    const std::string m = "3N" + n, job = "gatewayN" + n;
    dir_.write("spool/uunet/" + m + ".DAT", batch);
    dir_.write("spool/uunet/" + m + ".XQT", "U news gateway\nF D." + job + "\nI D." + job + "\nC rnews\n");
    dir_.write("spool/uunet/" + m + ".CMD", "S " + m + ".DAT D." + job + " uucp - x 0666\nS " + m + ".XQT X." +
                                                job + " uucp - x 0666\n");
  }
  bool job_complete(const std::string& spool_prefix) const {
    // The second character tells the kind: "3N0002" is news and "3M0001" is mail, so the prefix
    // needs at least two characters.
    const bool news = spool_prefix[1] == 'N';
    for (const char* ext : {news ? ".CMD" : ".Cmd", news ? ".XQT" : ".Xqt", news ? ".DAT" : ".Dat"})
      if (!dir_.exists("spool/uunet/" + spool_prefix + ext)) return false;
    return true;
  }
  // Not the opposite of job_complete: a job with only some of its files left makes both return
  // false. Both spellings of the extensions are tried, so the kind of job does not matter.
  bool job_gone(const std::string& spool_prefix) const {
    for (const char* ext : {".Cmd", ".Xqt", ".Dat", ".CMD", ".XQT", ".DAT"})
      if (dir_.exists("spool/uunet/" + spool_prefix + ext)) return false;
    return true;
  }
  void use(const std::string& mail_program, const std::string& news_program) {
    plan_.mail = {deliver::Way::sendmail, mail_program};
    plan_.news = {deliver::Way::rnews, news_program};
  }
  // Matches any part of any collected line, so lines from an earlier run count too unless lines_
  // is cleared.
  bool logged(const std::string& text) const {
    for (const std::string& l : lines_)
      if (l.find(text) != std::string::npos) return true;
    return false;
  }

  ScratchDir dir_;
  deliver::DeliverPlan plan_;
  std::vector<std::string> lines_;
};

TEST_F(DeliverRunTest, EveryJobHandedOverWithItsDataAndDeleted) {
  const std::string sm = recording_program(dir_, "sendmail", "", "exit 0");
  const std::string rn = recording_program(dir_, "rnews", "", "exit 0");
  use(sm, rn);
  mail_job("0001", "friend@mail.example other@site.example");
  // The literal is split because the c of "compressed" is a hex digit and would otherwise be read
  // as part of \x90.
  news_job("0002", "#! cunbatch\n\x1f\x9d\x90" "compressed");
  const deliver::DeliverTotals t = deliver::deliver_jobs(plan_);
  EXPECT_EQ(t.mail, 1u);
  EXPECT_EQ(t.news, 1u);
  EXPECT_FALSE(t.left());

  const auto mail_calls = recorded_calls(dir_, "sendmail");
  ASSERT_EQ(mail_calls.size(), 1u);
  // With -oi a line holding a single dot does not end the message, and -- ends the options, so a
  // recipient starting with a dash is not taken for one.
  EXPECT_EQ(mail_calls[0], (std::vector<std::string>{"-oi", "-f", "Ann.Example@11.gateway.example.org", "--",
                                                     "friend@mail.example", "other@site.example"}));
  // The "From " line stays behind; everything after it is the message.
  EXPECT_EQ(dir_.read("sendmail.input.0"),
            "Received: by gateway.example.org (V.03.021207)\n  id AA00001; date\n\nbody\n");
  ASSERT_EQ(recorded_calls(dir_, "rnews").size(), 1u);
  // rnews gets no arguments; the batch reaches it on standard input alone.
  EXPECT_TRUE(recorded_calls(dir_, "rnews")[0].empty());
  EXPECT_EQ(dir_.read("rnews.input.0"), "#! cunbatch\n\x1f\x9d\x90" "compressed");  // as it is

  EXPECT_TRUE(job_gone("3M0001"));
  EXPECT_TRUE(job_gone("3N0002"));
  EXPECT_TRUE(logged("Job gatewayM0001 (rmail, 2 recipients) handed to sendmail"));
  EXPECT_TRUE(logged("Job gatewayN0002 (rnews) handed to rnews"));
}

TEST_F(DeliverRunTest, FaultsLeaveTheJobWithAStatusLine) {
  struct Case {
    const char* what;
    const char* error_line;
    const char* tail;  // how the stand-in ends; nullptr: it is missing
    const char* status;
  } cases[] = {
      {"exit 1", "5.1.1 unknown user", "exit 1", "exited with status 1: 5.1.1 unknown user"},
      {"exit 67", "no such user", "exit 67", "exited with status 67: no such user"},
      {"killed", "dying", "kill -9 $$", "was killed by signal 9"},
      {"exit 75 each time", "queue file write error", "exit 75",
       "exited with status 75: queue file write error (left for the next run)"},
      {"missing", "", nullptr, "could not be started: No such file or directory"},
  };
  for (const Case& c : cases) {
    // Without this, a status line from an earlier case could satisfy the check below.
    lines_.clear();
    // Nothing is ever written at this path, so starting the program fails with "No such file or
    // directory".
    const std::string sm = c.tail ? recording_program(dir_, "sendmail", c.error_line, c.tail) : dir_.file("nothing");
    use(sm, sm);
    mail_job("0001", "friend@mail.example");
    const deliver::DeliverTotals t = deliver::deliver_jobs(plan_);
    EXPECT_EQ(t.mail, 0u) << c.what;
    // Counts jobs, not tries: the exit 75 case is tried repeatedly and still adds one.
    EXPECT_EQ(t.failed, 1u) << c.what;
    EXPECT_TRUE(t.left()) << c.what;
    EXPECT_TRUE(job_complete("3M0001")) << c.what;
    EXPECT_TRUE(logged("Job gatewayM0001 not delivered: " + sm + " " + c.status)) << c.what << ": " << lines_[0];
    dir_.remove("sendmail.args");
  }
}

TEST_F(DeliverRunTest, TemporaryFailureIsTriedAgainAfterTheOtherJobs) {
  // Exit 75 on the first call only.
  const std::string sm = recording_program(dir_, "sendmail", "try later",
                                           "[ \"$n\" = 0 ] && exit 75\nexit 0");
  use(sm, sm);
  mail_job("0001", "first@x.example");
  mail_job("0002", "second@x.example");
  const deliver::DeliverTotals t = deliver::deliver_jobs(plan_);
  EXPECT_EQ(t.mail, 2u);
  EXPECT_FALSE(t.left());
  const auto calls = recorded_calls(dir_, "sendmail");
  ASSERT_EQ(calls.size(), 3u);
  // Call 0 is job 0001 failing with 75, call 1 is job 0002, and call 2 is job 0001 again, now
  // accepted. A temporary failure does not hold up the jobs behind it.
  EXPECT_EQ(calls[0].back(), "first@x.example");
  EXPECT_EQ(calls[1].back(), "second@x.example");
  EXPECT_EQ(calls[2].back(), "first@x.example");
  EXPECT_TRUE(logged("Job gatewayM0001 not delivered: " + sm + " exited with status 75: try later (temporary; tried again)"));
  EXPECT_TRUE(job_gone("3M0001"));
  EXPECT_TRUE(job_gone("3M0002"));

  // Still failing after the last pause: three tries, then left.
  dir_.remove("sendmail.args");
  const std::string always = recording_program(dir_, "sendmail", "", "exit 75");
  use(always, always);
  mail_job("0003", "third@x.example");
  const deliver::DeliverTotals t2 = deliver::deliver_jobs(plan_);
  // One first try plus one for each of the two entries in retry_pauses_ms makes three.
  EXPECT_EQ(recorded_calls(dir_, "sendmail").size(), 3u);
  EXPECT_EQ(t2.failed, 1u);
  EXPECT_TRUE(job_complete("3M0003"));
}

TEST_F(DeliverRunTest, RefusedAndBrokenJobsAreLeftAlone) {
  const std::string sm = recording_program(dir_, "sendmail", "", "exit 0");
  use(sm, sm);
  mail_job("0001", "a;id@x.example");
  mail_job("0002", "fine@x.example");
  dir_.remove("spool/uunet/3M0002.Dat");
  mail_job("0003", "good@x.example");
  const deliver::DeliverTotals t = deliver::deliver_jobs(plan_);
  EXPECT_EQ(t.mail, 1u);
  // Refused jobs are counted apart from failed ones because no program was started for them; the
  // single recorded call below belongs to job 0003.
  EXPECT_EQ(t.refused, 2u);
  EXPECT_TRUE(logged("Job gatewayM0001 left alone: recipient a;id@x.example refused: unsafe on a command line"));
  EXPECT_TRUE(logged("Job gatewayM0002 left alone: cannot open the data file"));
  // Only job 0001 can be checked this way, since job 0002 had its data file removed above.
  EXPECT_TRUE(job_complete("3M0001"));
  ASSERT_EQ(recorded_calls(dir_, "sendmail").size(), 1u);
  EXPECT_EQ(recorded_calls(dir_, "sendmail")[0].back(), "good@x.example");
}

TEST_F(DeliverRunTest, StopSignalEndsTheRunAfterTheCurrentJob) {
  const std::string sm = recording_program(dir_, "sendmail", "", "exit 0");
  use(sm, sm);
  for (const char* n : {"0001", "0002", "0003"}) mail_job(n, std::string("r") + n + "@x.example");
  int asked = 0;
  // Answers no the first time and yes from the second on. Asked before each job, that lets 0001
  // through and stops ahead of 0002, leaving two jobs counted as stopped.
  plan_.stop_requested = [&asked] { return ++asked > 1; };
  const deliver::DeliverTotals t = deliver::deliver_jobs(plan_);
  EXPECT_EQ(t.mail, 1u);
  EXPECT_EQ(t.stopped, 2u);
  EXPECT_TRUE(t.left());
  EXPECT_TRUE(job_gone("3M0001"));
  EXPECT_TRUE(job_complete("3M0002"));
  EXPECT_TRUE(job_complete("3M0003"));
}

TEST_F(DeliverRunTest, DataWithoutFromLineIsHandedOverWhole) {
  const std::string sm = recording_program(dir_, "sendmail", "", "exit 0");
  use(sm, sm);
  mail_job("0001", "a@x.example");
  // Replaces the data file mail_job wrote, so it has to follow that call. The last body line
  // starts with "From " to show that only an opening line of that form is dropped.
  dir_.write("spool/uunet/3M0001.Dat", "Subject: no envelope\n\nFrom the start\n");
  deliver::deliver_jobs(plan_);
  EXPECT_EQ(dir_.read("sendmail.input.0"), "Subject: no envelope\n\nFrom the start\n");
}

}  // namespace

// tests/deliver_spool_job_test.cc - reading the complete jobs of a spool
// site directory.
#include "deliver/spool_job.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/test_support.h"

namespace {

using testing_support::ScratchDir;

// A mail job as the job writer leaves it (site gateway, feed uunet, 0x12ab).
const char kCmd[] =
    "S 3M12AB.Dat D.gatewayM12ab uucp - 3M12AB.Dat 0666\n"
    "S 3M12AB.Xqt X.gatewayM12ab uucp - 3M12AB.Xqt 0666\n";
const char kXqt[] =
    "#-f Ann.Example@11.gateway.example.org\n"
    "# Zelbo is alive!\n"
    "U 11!ann.example gateway\n"
    "F D.gatewayM12ab\n"
    "I D.gatewayM12ab\n"
    "C rmail friend@mail.example other@site.example\n";

// The file names come from the first name of each S line, while the job name and grade come from
// the second. In "D.gatewayM12ab" the part after "D." is the job name.
TEST(DeliverSpoolJob, CommandFileOfOneJob) {
  deliver::SpoolJob job;
  std::string reason;
  ASSERT_TRUE(deliver::parse_command_file(kCmd, job, reason)) << reason;
  EXPECT_EQ(job.job, "gatewayM12ab");
  EXPECT_EQ(job.grade, 'M');
  // The digits after the grade letter are read as hexadecimal, so 12ab gives 4779.
  EXPECT_EQ(job.number, 0x12abu);
  EXPECT_EQ(job.data_file, "3M12AB.Dat");
  EXPECT_EQ(job.execute_file, "3M12AB.Xqt");

  // The order of the lines and CR LF ends do not matter.
  deliver::SpoolJob other;
  // The X. line comes first here, so the two files have to be told apart by their names and not by
  // their position.
  ASSERT_TRUE(deliver::parse_command_file(
      "S 0N0001.XQT X.veskN0001 uucp - 0N0001.XQT 0666\r\nS 0N0001.DAT D.veskN0001 uucp - 0N0001.DAT 0666\r\n",
      other, reason));
  EXPECT_EQ(other.grade, 'N');
  EXPECT_EQ(other.data_file, "0N0001.DAT");
}

// A command file has to name exactly one D. file and one X. file of the same job, with plain file
// names. The third row names both files but pairs M12ab with M12ac. The row with two D. lines is
// refused although an X. line follows.
TEST(DeliverSpoolJob, CommandFilesThatAreRefused) {
  struct Case {
    const char* text;
    // Searched for as a substring, so a row may give just the telling part of the message.
    const char* reason;
  } cases[] = {
      {"", "command file does not name a data file and an execute file"},
      {"S 3M12AB.Dat D.gatewayM12ab uucp - 3M12AB.Dat 0666\n", "does not name"},
      {"S 3M12AB.Dat D.gatewayM12ab uucp - x 0666\nS 3M12AB.Xqt X.gatewayM12ac uucp - x 0666\n", "different jobs"},
      {"S ../../etc/passwd D.gatewayM12ab uucp\nS 3M12AB.Xqt X.gatewayM12ab uucp\n", "outside its directory"},
      {"S sub/3M12AB.Dat D.gatewayM12ab uucp\nS 3M12AB.Xqt X.gatewayM12ab uucp\n", "outside its directory"},
      {"S .hidden D.gatewayM12ab uucp\nS 3M12AB.Xqt X.gatewayM12ab uucp\n", "outside its directory"},
      {"S 3M12AB.Dat D.gatewayM12ab uucp\nS 3M12AB.Xqt X.gatewayM12ab uucp\nR extra line\n", "unexpected line"},
      {"S 3M12AB.Dat D.gatewayM12ab uucp\nS 3M12AB.Dat D.gatewayM12ab uucp\nS x X.gatewayM12ab u\n",
       "unexpected line"},
      {"S 3M12AB.Dat E.gatewayM12ab uucp\n", "unexpected line"},
      {"S 3M12AB.Dat\n", "unexpected line"},
  };
  for (const Case& c : cases) {
    // A fresh job for each row, so that nothing parsed from an earlier text can complete a later
    // one.
    deliver::SpoolJob job;
    std::string reason;
    EXPECT_FALSE(deliver::parse_command_file(c.text, job, reason)) << c.text;
    EXPECT_NE(reason.find(c.reason), std::string::npos) << c.text << " -> " << reason;
  }
}

TEST(DeliverSpoolJob, ExecuteFileOfMailAndNews) {
  deliver::SpoolJob job;
  std::string reason;
  // This has to run first: it fills job.job, which parse_execute_file needs for its check of the
  // data file.
  ASSERT_TRUE(deliver::parse_command_file(kCmd, job, reason));
  ASSERT_TRUE(deliver::parse_execute_file(kXqt, job, reason)) << reason;
  EXPECT_FALSE(job.news);
  // Upper and lower case are kept as they stand in the "#-f" line; the U line would have given
  // "11!ann.example".
  EXPECT_EQ(job.sender, "Ann.Example@11.gateway.example.org");
  EXPECT_EQ(job.recipients, (std::vector<std::string>{"friend@mail.example", "other@site.example"}));

  deliver::SpoolJob news;
  news.job = "gatewayN0001";
  ASSERT_TRUE(deliver::parse_execute_file(
      "# Zelbo is Alive!\nU news gateway\nF D.gatewayN0001\nI D.gatewayN0001\nC rnews\n", news, reason))
      << reason;
  EXPECT_TRUE(news.news);
  // The text has no "#-f" line, and the user "news" of the U line is not taken as a sender.
  EXPECT_EQ(news.sender, "");
  EXPECT_TRUE(news.recipients.empty());

  // A mailing-list job: its own comment line, a list name as sender, a
  // quoted recipient with a blank.
  deliver::SpoolJob list;
  list.job = "gatewayM0002";
  ASSERT_TRUE(deliver::parse_execute_file("#-f  vesk-l \n# This space for rent.\nU vesk-l gateway\n"
                                          "F D.gatewayM0002\nI D.gatewayM0002\nC rmail a@x.example "
                                          "\"john doe\"@y.example  b@z.example\n",
                                          list, reason))
      << reason;
  // The blanks around the name in "#-f  vesk-l " are dropped.
  EXPECT_EQ(list.sender, "vesk-l");
  EXPECT_EQ(list.recipients, (std::vector<std::string>{"a@x.example", "\"john doe\"@y.example", "b@z.example"}));
}

TEST(DeliverSpoolJob, ExecuteFilesThatAreRefused) {
  struct Case {
    const char* text;
    const char* reason;
  } cases[] = {
      {"U u s\nF D.gatewayM12ab\nI D.gatewayM12ac\nC rmail a@b\n", "does not read the job's data file"},
      {"U u s\nF D.gatewayM12ab\nC rmail a@b\n", "does not read the job's data file"},
      {"U u s\nI D.gatewayM12ab\nC uucp /etc/passwd x!~\n", "neither rmail nor rnews"},
      {"U u s\nI D.gatewayM12ab\nC rnewsx\n", "neither rmail nor rnews"},
      {"U u s\nI D.gatewayM12ab\nC rmail\n", "names no recipient"},
      {"U u s\nI D.gatewayM12ab\nC rmail   \n", "names no recipient"},
      {"U u s\nI D.gatewayM12ab\n", "has no command"},
      {"U u s\nI D.gatewayM12ab\nZ\nC rnews\n", "unexpected line"},
      {"U u s\nI D.gatewayM12ab\nE cmd\nC rnews\n", "unexpected line"},
  };
  for (const Case& c : cases) {
    deliver::SpoolJob job;
    job.job = "gatewayM12ab";
    std::string reason;
    EXPECT_FALSE(deliver::parse_execute_file(c.text, job, reason)) << c.text;
    EXPECT_NE(reason.find(c.reason), std::string::npos) << c.text << " -> " << reason;
  }
}

TEST(DeliverSpoolJob, ListsCompleteJobsInJobOrderAndReportsBrokenOnes) {
  ScratchDir dir;
  // The trailing slash matters: the path of a problem is expected to be this string with the file
  // name directly behind it.
  const std::string site = dir.path() + "/uunet/";
  // Writes the three files of one complete job. The number goes into the file names and into the
  // job name; the recipient serves as a mark by which the results are recognised below.
  auto job_files = [&](const std::string& number, const std::string& rcpt) {
    const std::string m = "3M" + number;
    dir.write("uunet/" + m + ".Cmd", "S " + m + ".Dat D.gatewayM" + number + " uucp - x 0666\nS " + m +
                                         ".Xqt X.gatewayM" + number + " uucp - x 0666\n");
    dir.write("uunet/" + m + ".Xqt", "#-f a@b\nU a gateway\nF D.gatewayM" + number + "\nI D.gatewayM" + number +
                                         "\nC rmail " + rcpt + "\n");
    dir.write("uunet/" + m + ".Dat", "From a date remote from gateway\n\nbody\n");
  };
  job_files("0003", "third@x");
  job_files("0001", "first@x");
  job_files("0002", "second@x");
  // Order: the time the command file was written, then the job number.
  const auto now = std::filesystem::file_time_type::clock::now();
  // The highest number gets the oldest time and so has to come first. The other two share one
  // identical time value, which leaves the number to decide: the result is 0003, 0001, 0002, where
  // sorting by name would put 0003 last.
  std::filesystem::last_write_time(site + "3M0003.Cmd", now - std::chrono::seconds(100));
  std::filesystem::last_write_time(site + "3M0001.Cmd", now);
  std::filesystem::last_write_time(site + "3M0002.Cmd", now);
  // A job still being written (no command file), a fast-return job, the
  // transport's incoming work, a dot-file: none is a complete job.
  dir.write("uunet/3M0004.Xqt", "U a gateway\nI D.gatewayM0004\nC rmail x@y\n");
  dir.write("uunet/3M0004.Dat", "x");
  dir.write("uunet/0M0005.X", "U a gateway\nI D.gatewayM0005\nC rmail x@y\n");
  // The content is well formed, so the name alone keeps it out. Taken as a command file it would
  // appear as a second problem, because the files it names do not exist.
  dir.write("uunet/.3M0006.Cmd.123.0", "S 3M0006.Dat D.gatewayM0006 uucp\nS 3M0006.Xqt X.gatewayM0006 uucp\n");
  // Complete but broken: its execute file is missing.
  dir.write("uunet/3M0007.Cmd", "S 3M0007.Dat D.gatewayM0007 uucp\nS 3M0007.Xqt X.gatewayM0007 uucp\n");

  std::vector<deliver::SpoolJob> jobs;
  std::vector<deliver::JobProblem> problems;
  deliver::list_complete_jobs(site, "uunet", jobs, problems);
  // Fatal on failure, since the lines below index the vector.
  ASSERT_EQ(jobs.size(), 3u);
  EXPECT_EQ(jobs[0].recipients[0], "third@x");
  EXPECT_EQ(jobs[1].recipients[0], "first@x");
  EXPECT_EQ(jobs[2].recipients[0], "second@x");
  EXPECT_EQ(jobs[1].dir, site);
  EXPECT_EQ(jobs[1].site, "uunet");
  EXPECT_EQ(jobs[1].command_file, "3M0001.Cmd");
  // A broken job goes to the problems and not to the jobs, and it does not stop the others from
  // being listed.
  ASSERT_EQ(problems.size(), 1u);
  EXPECT_EQ(problems[0].command_file, site + "3M0007.Cmd");
  EXPECT_NE(problems[0].reason.find("cannot read the execute file 3M0007.Xqt"), std::string::npos);

  // A missing directory has no jobs.
  jobs.clear();
  // Both vectors are emptied so that the checks below speak of the next call alone.
  problems.clear();
  deliver::list_complete_jobs(dir.path() + "/none/", "none", jobs, problems);
  EXPECT_TRUE(jobs.empty());
  EXPECT_TRUE(problems.empty());
}

// A file over the limit has to be reported as a problem. Using just its beginning could yield a
// job that looks valid but is not the one that was written.
TEST(DeliverSpoolJob, OversizedFilesAreRefusedNotCut) {
  ScratchDir dir;
  const std::string site = dir.path() + "/f/";
  dir.write("f/big.Cmd", std::string(4000, 'S'));
  // This command file is well formed and small, so the job gets as far as its execute file.
  dir.write("f/0M0001.Cmd", "S 0M0001.Dat D.sM0001 uucp\nS 0M0001.Xqt X.sM0001 uucp\n");
  // The excess is one very long recipient: cut at a limit, the line would still read as an
  // address, but as the wrong one.
  dir.write("f/0M0001.Xqt", "I D.sM0001\nC rmail a@b" + std::string(70000, 'c') + "\n");
  std::vector<deliver::SpoolJob> jobs;
  std::vector<deliver::JobProblem> problems;
  deliver::list_complete_jobs(site, "f", jobs, problems);
  EXPECT_TRUE(jobs.empty());
  // The expected order is 0M0001.Cmd before big.Cmd, the reverse of the order in which they were
  // written.
  ASSERT_EQ(problems.size(), 2u);
  EXPECT_EQ(problems[0].reason, "execute file is too large");
  EXPECT_EQ(problems[1].reason, "command file is too large");
}

}  // namespace

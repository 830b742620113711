// tests/deliver_job_removal_test.cc - delivered jobs' files removed by the
// remover's threads: every job's command file before its other files, what
// settle promises, and the files that cannot be removed.
#include "deliver/job_removal.h"

#include <gtest/gtest.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <cerrno>
#include <map>
#include <string>
#include <vector>

#include "tests/test_support.h"

namespace {

using deliver::JobRemover;
using testing_support::ScratchDir;

class JobRemovalTest : public ::testing::Test {
 protected:
  // job - the three files of job n (command, execute, data), written.
  JobRemover::JobPaths job(int n) {
    const std::string base = "0M" + std::to_string(1000 + n);
    for (const char* suffix : {".Cmd", ".Xqt", ".Dat"}) dir_.write(base + suffix, "x\n");
    return {dir_.file(base + ".Cmd"), dir_.file(base + ".Xqt"), dir_.file(base + ".Dat")};
  }
  bool gone(const JobRemover::JobPaths& paths) {
    for (const std::string& p : paths)
      if (access(p.c_str(), F_OK) == 0) return false;
    return true;
  }

  ScratchDir dir_;
};

TEST_F(JobRemovalTest, CommandFileOfEveryJobGoesFirst) {
  std::vector<JobRemover::JobPaths> jobs;
  for (int n = 0; n < 200; ++n) jobs.push_back(job(n));
  const int watch = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  ASSERT_GE(watch, 0);
  ASSERT_GE(inotify_add_watch(watch, dir_.path().c_str(), IN_DELETE), 0);
  {
    JobRemover remover;
    for (const auto& j : jobs) remover.add(j);
    EXPECT_TRUE(remover.settle(0, 0).empty());
  }
  for (const auto& j : jobs) EXPECT_TRUE(gone(j));

  // The order of the removals, as the directory saw them.
  std::map<std::string, int> order;
  int count = 0;
  alignas(inotify_event) char buf[64 * 1024];
  for (ssize_t n; (n = read(watch, buf, sizeof buf)) > 0;)
    for (char* p = buf; p < buf + n;) {
      const auto* e = reinterpret_cast<const inotify_event*>(p);
      if (e->len > 0) order[e->name] = count++;
      p += sizeof(inotify_event) + e->len;
    }
  close(watch);
  ASSERT_EQ(count, 600);
  for (int n = 0; n < 200; ++n) {
    const std::string base = "0M" + std::to_string(1000 + n);
    EXPECT_LT(order[base + ".Cmd"], order[base + ".Xqt"]) << base;
    EXPECT_LT(order[base + ".Cmd"], order[base + ".Dat"]) << base;
  }
}

TEST_F(JobRemovalTest, SettleLeavesAtMostTheLastJobsBehind) {
  for (int round = 0; round < 20; ++round) {
    JobRemover remover;
    std::vector<JobRemover::JobPaths> jobs;
    for (int n = 0; n < 5; ++n) {
      jobs.push_back(job(round * 10 + n));
      remover.add(jobs.back());
    }
    // At most the last job keeps its command file, at most the last two any file.
    remover.settle(1, 2);
    for (int n = 0; n < 3; ++n) EXPECT_TRUE(gone(jobs[n])) << n;
    EXPECT_NE(access(jobs[3][0].c_str(), F_OK), 0);
    remover.settle(0, 0);
    for (const auto& j : jobs) EXPECT_TRUE(gone(j));
  }
}

TEST_F(JobRemovalTest, FilesThatCannotBeRemovedAreReportedPerJob) {
  JobRemover remover;
  JobRemover::JobPaths broken = job(1), vanished = job(2), fine = job(3);
  // A directory in place of the execute file cannot be unlinked; a data
  // file already gone is no failure.
  dir_.remove("0M1001.Xqt");
  dir_.mkdir("0M1001.Xqt");
  dir_.remove("0M1002.Dat");
  for (const auto& j : {broken, vanished, fine}) remover.add(j);
  const auto failures = remover.settle(0, 0);
  ASSERT_EQ(failures.size(), 1u);
  ASSERT_EQ(failures[0].size(), 1u);
  EXPECT_EQ(failures[0][0].path, broken[1]);
  EXPECT_EQ(failures[0][0].error, EISDIR);
  EXPECT_FALSE(dir_.exists("0M1001.Cmd"));
  EXPECT_FALSE(dir_.exists("0M1001.Dat"));
  EXPECT_TRUE(gone(vanished));
  EXPECT_TRUE(gone(fine));
}

TEST_F(JobRemovalTest, QueuedJobsAreRemovedWhenTheRemoverEnds) {
  std::vector<JobRemover::JobPaths> jobs;
  {
    JobRemover remover;
    for (int n = 0; n < 50; ++n) {
      jobs.push_back(job(n));
      remover.add(jobs.back());
    }
  }
  for (const auto& j : jobs) EXPECT_TRUE(gone(j));
}

}  // namespace

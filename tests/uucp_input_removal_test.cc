// tests/uucp_input_removal_test.cc - gated inputs removed under a removal
// journal, and the journals of runs that are gone finished at start-up.
#include "uucp/input_removal.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/file.h"
#include "tests/console_test_util.h"
#include "tests/test_support.h"

namespace {

using Lines = std::vector<std::string>;

class InputRemovalTest : public testing_support::StatusTest {
 protected:
  // names - the entries of dir (the installation when ""), sorted.
  Lines names(const std::string& dir = "") const {
    Lines out;
    for (const auto& e : std::filesystem::directory_iterator(dir.empty() ? dir_.path() : dir_.file(dir)))
      out.push_back(e.path().filename().string());
    std::sort(out.begin(), out.end());
    return out;
  }
  Lines status() {
    Lines lines = testing_support::unstamp(out_, "\n");
    out_.clear();
    return lines;
  }
  // journal_line - the journal line of a file as it is now.
  static std::string journal_line(const std::string& path) { return platform::file_identity(path) + "\t" + path + "\n"; }
};

TEST_F(InputRemovalTest, GatedInputsGoAndTheirJournalWithThem) {
  dir_.write("spool/feed/0B0001.D", "data");
  dir_.write("spool/feed/0B0001.X", "execute");
  dir_.write("bags/a.Bag", "batch");
  EXPECT_TRUE(uucp::remove_gated_inputs({{"spool/feed/0B0001.D"}, {"spool/feed/0B0001.X"}, {"bags/a.Bag"}}));
  EXPECT_EQ(names("spool/feed"), Lines{});
  EXPECT_EQ(names("bags"), Lines{});
  EXPECT_EQ(names(), (Lines{"bags", "spool"})) << "no journal left";
  EXPECT_EQ(status(), Lines{});
}

TEST_F(InputRemovalTest, WhatCouldNotBeRemovedIsRemovedAtTheNextStart) {
  dir_.write("spool/feed/0B0001.D", "data");
  dir_.write("spool/feed/0B0001.X", "execute");
  // A file that unlink refuses: a directory in its place.
  std::filesystem::create_directories(dir_.file("spool/feed/0B0002.D"));
  dir_.write("spool/feed/0B0002.X", "execute");
  EXPECT_FALSE(uucp::remove_gated_inputs(
      {{"spool/feed/0B0001.D"}, {"spool/feed/0B0001.X"}, {"spool/feed/0B0002.D"}, {"spool/feed/0B0002.X"}}));
  EXPECT_EQ(names("spool/feed"), Lines{"0B0002.D"});
  const Lines lines = status();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].rfind("Could not delete spool/feed/0B0002.D: ", 0), 0u) << lines[0];
  EXPECT_NE(lines[0].find("; it is removed at the next start"), std::string::npos) << lines[0];

  // The journal stays for the next start-up; while this process lives it is
  // left alone.
  const Lines left = names();
  ASSERT_EQ(left.size(), 2u);  // the journal and spool
  const std::string journal = left[0];
  EXPECT_EQ(journal.rfind(".vesk-remove." + std::to_string(::getpid()) + ".", 0), 0u) << journal;
  EXPECT_EQ(uucp::finish_interrupted_removals(), 0u);
  EXPECT_TRUE(dir_.exists(journal));

  // Its run gone (the journal under a dead process's id) and the directory
  // replaced by the file it stood for, nothing is removed: it is not the
  // file listed.
  const std::string dead = ".vesk-remove." + std::to_string(testing_support::dead_pid()) + ".0";
  ASSERT_EQ(::rename(journal.c_str(), dead.c_str()), 0);
  std::filesystem::remove(dir_.file("spool/feed/0B0002.D"));
  dir_.write("spool/feed/0B0002.D", "a later job under the same name");
  EXPECT_EQ(uucp::finish_interrupted_removals(), 0u);
  EXPECT_EQ(names("spool/feed"), Lines{"0B0002.D"});
  EXPECT_FALSE(dir_.exists(dead));
}

// The identity a reader took when it opened a file is the one the journal
// lists, and the one the next start-up compares: the file's own.
TEST_F(InputRemovalTest, TheJournalListsTheIdentityTakenWhenTheFileWasRead) {
  dir_.write("spool/feed/0B0001.D", "data");
  std::filesystem::create_directories(dir_.file("spool/feed/0B0001.X"));  // stays: keeps the journal
  std::string read_identity;
  const int handle =
      platform::file_open_input(dir_.file("spool/feed/0B0001.D"), platform::Share::deny_write, read_identity);
  ASSERT_GT(handle, 0);
  platform::file_close(handle);
  EXPECT_EQ(read_identity, platform::file_identity("spool/feed/0B0001.D"));
  const std::string dir_line = journal_line("spool/feed/0B0001.X");
  EXPECT_FALSE(uucp::remove_gated_inputs({{"spool/feed/0B0001.D", read_identity}, {"spool/feed/0B0001.X"}}));
  const Lines left = names();
  ASSERT_EQ(left.size(), 2u);  // the journal and spool
  EXPECT_EQ(dir_.read(left[0]), read_identity + "\tspool/feed/0B0001.D\n" + dir_line);
  std::string none = "unchanged";
  EXPECT_EQ(platform::file_open_input(dir_.file("spool/feed/0B0002.D"), platform::Share::none, none), 0);
  EXPECT_EQ(none, "");
  status();
}

TEST_F(InputRemovalTest, JournalsOfRunsThatAreGoneAreFinished) {
  // A run killed among its removals: the job it had half removed goes, a
  // later job under a listed name and a file named only by a line the kill
  // cut short stay, and so does everything a live run's journal lists.
  dir_.write("spool/feed/0B0001.D", "data, removed before the kill");
  dir_.write("spool/feed/0B0001.X", "execute of a job whose data file went");
  dir_.write("spool/feed/0B0002.D", "data of a job whose execute file went");
  dir_.write("bags/a.Bag", "batch");
  dir_.write("spool/feed/0B0003.D", "listed, then replaced by a new job");
  dir_.write("spool/feed/0B0004.D", "named by the line cut short");
  dir_.write("spool/feed/0B0005.D", "listed by a live run");
  const std::string replaced = journal_line("spool/feed/0B0003.D");
  dir_.write("spool/feed/0B0003.D.new", "the new job");
  ASSERT_EQ(::rename(dir_.file("spool/feed/0B0003.D.new").c_str(), dir_.file("spool/feed/0B0003.D").c_str()), 0);
  const std::string cut = journal_line("spool/feed/0B0004.D");
  const std::string dead = std::to_string(testing_support::dead_pid());
  const std::string removed = journal_line("spool/feed/0B0001.D");
  std::filesystem::remove(dir_.file("spool/feed/0B0001.D"));
  dir_.write(".vesk-remove." + dead + ".0", removed + journal_line("spool/feed/0B0001.X") +
                                                journal_line("spool/feed/0B0002.D") + "\tspool/feed/0B0002.X\n" +
                                                replaced);
  dir_.write(".vesk-remove." + dead + ".1", journal_line("bags/a.Bag") + cut.substr(0, cut.size() - 1));
  const std::string live = ".vesk-remove." + std::to_string(::getpid()) + ".7";
  dir_.write(live, journal_line("spool/feed/0B0005.D"));

  EXPECT_EQ(uucp::finish_interrupted_removals(), 3u);  // 0B0001.X, 0B0002.D, a.Bag
  EXPECT_EQ(names("spool/feed"), (Lines{"0B0003.D", "0B0004.D", "0B0005.D"}));
  EXPECT_EQ(dir_.read("spool/feed/0B0003.D"), "the new job");
  EXPECT_EQ(names("bags"), Lines{});
  EXPECT_EQ(names(), (Lines{live, "bags", "spool"}));
  EXPECT_EQ(status(), Lines{"Removed 3 input files that an interrupted run had gated but not removed"});
}

}  // namespace

// Work-buffer sizing, the command-line switch tests, and the clean-up after
// runs that ended without finishing.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "base/run_state.h"
#include "base/work_buffers.h"
#include "config/settings.h"
#include "config/store.h"
#include "driver/startup.h"
#include "tests/test_support.h"
#include "uucp/job_writer.h"

namespace {

// Checks three start-up jobs: work-buffer sizes derived from configuration text, recognition of
// switches and file names in the argument list, and removal of temporary files left by ended
// processes. The code under test works on process-wide state such as base::run, config::settings
// and base::buffers, so a test fills in what it needs before the call and inspects the result
// afterwards. A BufferCase row pairs a configuration and a split value with the two sizes they
// must produce.
struct BufferCase {
  const char* config;
  std::uint32_t split;
  std::uint32_t fido_size;
  std::uint32_t usenet_size;
};

// The Fidonet size is the largest of MAX_FIDONET, split + 2000 and 20000: with 10000 and a split
// of 15000 the sum is only 17000, so 20000 results. A MAX_USENET of 500 becomes 500 * 1024 =
// 512000. Zero selects the same sizes as a missing keyword.
TEST(WorkBuffers, SizesFollowTheKeywords) {
  const BufferCase cases[] = {
      {"", 15000, 65000, 1000000},
      {"MAX_FIDONET 10000\n", 15000, 20000, 1000000},   // SPLIT+2000 below the minimum
      {"MAX_FIDONET 30000\n", 70000, 72000, 1000000},   // SPLIT+2000 wins
      {"MAX_USENET 500\n", 15000, 65000, 512000},       // below 2000: kilobytes
      {"MAX_USENET 200000\n", 15000, 65000, 200000},
      {"MAX_USENET 0\nMAX_FIDONET 0\n", 15000, 65000, 1000000},
  };
  for (const BufferCase& c : cases) {
    SCOPED_TRACE(c.config);
    testing_support::load_main_text(c.config);
    // Must be set before memory_allocate, which derives the Fidonet size from it.
    config::settings.split = c.split;
    driver::memory_allocate();
    EXPECT_EQ(base::buffers.fido_buffer_size, c.fido_size);
    // The recorded size is less than what is reserved: 1024 spare bytes here and 1000 for the
    // Usenet buffer must lie beyond it.
    EXPECT_GE(base::buffers.fido_buffer.capacity(), c.fido_size + 1024u);
    EXPECT_EQ(base::buffers.usenet_buffer_size, c.usenet_size);
    EXPECT_GE(base::buffers.usenet_buffer.capacity(), c.usenet_size + 1000u);
    driver::memory_release();
    EXPECT_EQ(base::buffers.usenet_buffer_size, 0u);
  }
}

TEST(WorkBuffers, TooSmallUsenetBufferEndsTheRun) {
  // 100 is scaled to 102400 bytes, while 2000 is no longer below the kilobyte threshold and stays
  // 2000 bytes; both are too small, as is 129999.
  for (const char* config : {"MAX_USENET 100\n", "MAX_USENET 2000\n", "MAX_USENET 129999\n"}) {
    SCOPED_TRACE(config);
    testing_support::load_main_text(config);
    // The death test runs the call in a child process, so its exit(1) does not end the test
    // program.
    EXPECT_EXIT(driver::memory_allocate(), ::testing::ExitedWithCode(1), "");
  }
}

TEST(Arguments, SwitchesArePrefixTestsWithoutRegardToCase) {
  base::run_state_reset();
  base::run.args = {"/usr/bin/vesk", "a.cfg", "/nolocked", "/Test"};
  ASSERT_NE(base::arg_switch("/NOLOCK"), nullptr);
  // The result is the whole argument in upper case, not just the matched switch.
  EXPECT_STREQ(base::arg_switch("/NOLOCK"), "/NOLOCKED");
  EXPECT_STREQ(base::arg_switch("/test"), "/TEST");
  EXPECT_EQ(base::arg_switch("/MAIL"), nullptr);
  // The switch must start the argument.
  EXPECT_EQ(base::arg_switch("TEST"), nullptr);
  // The program's own path is no switch, wherever it is installed.
  for (const char* program : {"/check/work/vesk", "/mail/vesk", "/news/bin/vesk", "/Test/vesk"}) {
    SCOPED_TRACE(program);
    // Upper-cased, /check/work/vesk would begin with /CHECK, so the search has to leave out
    // element 0.
    base::run.args = {program, "a.cfg"};
    for (const char* sw : {"/CHECK", "/MAIL", "/NEWS", "/TEST"}) EXPECT_EQ(base::arg_switch(sw), nullptr) << sw;
  }
}

// Element 0, empty arguments and those starting with a slash do not count; one other argument is
// enough.
TEST(Arguments, ConfigurationFileNamesAreNonSwitchArguments) {
  struct Case {
    std::vector<std::string> args;
    bool expected;
  } cases[] = {
      {{"vesk"}, false},
      {{"vesk", "/NOLOCK", "/TEST"}, false},
      {{"vesk", ""}, false},
      {{"vesk", "/TEST", "a.cfg"}, true},
      {{"vesk", "a.cfg"}, true},
  };
  for (const Case& c : cases) {
    base::run.args = c.args;
    EXPECT_EQ(base::has_config_args(), c.expected) << c.args.size();
  }
}

TEST(AfterDeadRuns, RemovesOnlyOurTemporaryFilesOfEndedProcesses) {
  testing_support::ScratchDir dir;
  dir.chdir_into();
  const std::string dead = std::to_string(testing_support::dead_pid());
  // The test's own process is certain to be running during the sweep.
  const std::string live = std::to_string(::getpid());
  for (const char* d : {"spool/feed", "spool/relay", "outbound", "inbound", "tmp"}) dir.mkdir(d);
  setenv("TEMP", dir.file("tmp").c_str(), 1);
  testing_support::load_main_text("SPOOL spool\nGATEWAY 2:250/10 inbound PKT\n");
  config::settings.sendto = "2:250/1 outbound";
  uucp::job_names_reset();
  const std::string removed[] = {
      "spool/feed/.0M04A1.Cmd." + dead + ".7", "spool/relay/.0M04A2.Dat." + dead + ".1",
      "outbound/.0000abcd.pkt." + dead + ".2", ".SEQUENCE.VSK." + dead + ".4",
      "tmp/.$cfg.tmp." + dead + ".3",  // the configuration reader's, in TEMP
  };
  // A name qualifies only with a leading dot and a numeric process id of an ended process before
  // the last number.
  const std::string kept[] = {
      "spool/feed/.0M04A3.Xqt." + live + ".1",  // a run still at work
      "spool/feed/.keepme",
      "spool/feed/.0M04A4.Dat.notapid.1",
      "inbound/.00001000.pkt." + dead + ".1",  // the mailer's directory
      "tmp/.other.tmp." + dead + ".1",         // another program's, in a shared TEMP
      "spool/feed/0M04A5.Dat",
  };
  for (const std::string& f : removed) dir.write(f, "12345");
  for (const std::string& f : kept) dir.write(f, "kept");
  EXPECT_EQ(driver::after_dead_runs(), std::size(removed));
  for (const std::string& f : removed) EXPECT_FALSE(dir.exists(f)) << f;
  for (const std::string& f : kept) EXPECT_TRUE(dir.exists(f)) << f;
  // The environment outlives the test, and the scratch directory it names does not.
  unsetenv("TEMP");
  uucp::job_names_reset();
}

}  // namespace

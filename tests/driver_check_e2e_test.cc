// End-to-end: vesk /CHECK on scratch installations, and the run's notice of
// the configuration lines it ignored.
#include <sys/file.h>
#include <sys/stat.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/test_support.h"

namespace {

namespace fs = std::filesystem;
using testing_support::RunResult;
using testing_support::ScratchDir;

// Each test works on its own copy of the example installation, so it may break files freely. The
// binary is run as a separate process in that directory, and snapshot() taken before and after a
// run shows whether it touched anything.
class CheckE2e : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::copy(fs::path(VESK_SOURCE_DIR) / "examples/installation", dir.path(), fs::copy_options::recursive);
  }
  // The env text stands in front of the command as variable assignments. By default it empties
  // TEMP and TMP, so the settings of the machine running the tests have no influence.
  RunResult vesk(const std::string& args, const std::string& env = "TEMP= TMP=") {
    return testing_support::run_program(env + " " + VESK_BINARY + " " + args, dir.path());
  }
  // snapshot - every entry of the installation with its size and times.
  std::vector<std::string> snapshot() const {
    std::vector<std::string> out;
    for (const auto& e : fs::recursive_directory_iterator(dir.path())) {
      // lstat looks at a symbolic link itself and not at its target.
      struct stat st {};
      ::lstat(e.path().c_str(), &st);
      // The change time is included because it moves even when a file is rewritten with the same
      // size and its modification time is set back.
      out.push_back(e.path().string() + " " + std::to_string(st.st_size) + " " + std::to_string(st.st_mtim.tv_sec) +
                    "." + std::to_string(st.st_mtim.tv_nsec) + " " + std::to_string(st.st_ctim.tv_nsec));
    }
    // Directory iteration has no fixed order, so two snapshots can be compared only after sorting.
    std::sort(out.begin(), out.end());
    return out;
  }
  ScratchDir dir;
};

TEST_F(CheckE2e, TheExampleInstallationPassesAndNothingChanges) {
  // Another run holds the lock: the check takes none and still works.
  const int lock = ::open(dir.file("vesk.lck").c_str(), O_RDWR | O_CREAT, 0644);
  ASSERT_GE(lock, 0);
  // The lock belongs to this open descriptor, so it would conflict with a lock the child takes on
  // its own descriptor for the same file.
  ASSERT_EQ(::flock(lock, LOCK_EX | LOCK_NB), 0);
  // Taken after vesk.lck was created, so that the lock file is in both snapshots.
  const std::vector<std::string> before = snapshot();
  // TEMP points inside the installation, where a temporary file left there would show up in the
  // snapshot.
  const RunResult r = vesk("/CHECK", "TEMP=" + dir.file("tmp") + " TMP=");
  EXPECT_EQ(r.exit_code, 0) << r.output;
  EXPECT_EQ(r.output, "gateway.cfg: no problems found\n");
  EXPECT_EQ(snapshot(), before);  // no log, no SEQUENCE.VSK, no temporary file, no directory
  ::close(lock);
}

// Builds broken.cfg from the example with six faults: a missing inbound directory, two misspelt
// keywords, a log directory that does not exist, a missing MYSITE and a missing message section.
TEST_F(CheckE2e, ABrokenConfigurationListsEveryProblemInFileOrder) {
  dir.write("site.cfg", "; the node's own part\nMYFEED feed\nLOGKEPT nolog/kept.log\nSPLT 20000\n");
  std::string cfg = testing_support::read_source_file("examples/installation/gateway.cfg");
  // The line break in front and the blank behind make this match a whole keyword at the start of a
  // line: "\nLOG " does not find LOGKEPT.
  for (const char* keyword : {"\nMYFEED ", "\nMYSITE ", "\nLOG "}) {
    const std::size_t at = cfg.find(keyword);
    ASSERT_NE(at, std::string::npos) << keyword;
    cfg.insert(at + 1, ";");  // commented out: the line numbers stay
  }
  cfg += "INCLUDE site.cfg\nMYSTIE vesk\n";
  dir.write("broken.cfg", cfg);
  // The gateway message file lacks a section a run requires.
  std::string msg = dir.read("GATEWAY.MSG");
  const std::size_t help = msg.find("#fileserv:help#");
  ASSERT_NE(help, std::string::npos);
  // 15 is the length of "#fileserv:help#"; the replacement is equally long, so the rest of the
  // file stays as it was.
  msg.replace(help, 15, "#fileserv:helq#");
  dir.write("GATEWAY.MSG", msg);
  fs::remove_all(dir.file("inbound"));

  const std::vector<std::string> before = snapshot();
  const RunResult r = vesk("broken.cfg /check");
  EXPECT_EQ(r.exit_code, 1) << r.output;
  const auto line_of = [&](const std::string& start) {
    const std::size_t at = cfg.find("\n" + start);
    return std::to_string(std::count(cfg.begin(), cfg.begin() + static_cast<long>(at) + 1, '\n') + 1);
  };
  const std::string gateway_line = line_of("GATEWAY "), n = line_of("MYSTIE ");
  // The including file's own lines come first, so MYSTIE is listed before the lines of site.cfg
  // although the INCLUDE stands above it. Faults of the configuration as a whole follow without a
  // line number, and the total comes last.
  EXPECT_EQ(r.output,
            "broken.cfg:" + gateway_line + ": GATEWAY inbound directory inbound: no such directory\n"
            "broken.cfg:" + n + ": unknown keyword MYSTIE (did you mean MYSITE?)\n"
            "site.cfg:3: LOGKEPT nolog/kept.log: directory nolog does not exist (the log is not written)\n"
            "site.cfg:4: unknown keyword SPLT (did you mean SPLIT?)\n"
            "broken.cfg: Config variable(s) MYSITE not defined.\n"
            "broken.cfg: Could not locate #fileserv:help# in gateway message file GATEWAY.MSG\n"
            "broken.cfg: 6 problems found\n");
  EXPECT_EQ(snapshot(), before);

  // Several files: a line for each, and 1 when any of them has a problem.
  const RunResult both = vesk("gateway.cfg broken.cfg /CHECK");
  EXPECT_EQ(both.exit_code, 1);
  // gateway.cfg itself is unchanged, but it shares the altered GATEWAY.MSG and the removed inbound
  // directory with broken.cfg: hence 2 problems.
  EXPECT_NE(both.output.find("gateway.cfg: 2 problems found\n"), std::string::npos) << both.output;
  EXPECT_NE(both.output.find("broken.cfg: 6 problems found\n"), std::string::npos) << both.output;
}

TEST_F(CheckE2e, AConfigurationThatCannotBeReadIsAProblemNotAnExit255) {
  const RunResult r = vesk("nosuch.cfg /CHECK");
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(r.output, "nosuch.cfg: cannot read nosuch.cfg: No such file or directory\nnosuch.cfg: 1 problem found\n");
}

// A normal run accepts unknown keywords: it ends with 0 and gives one notice with their number,
// not a notice for each line.
TEST_F(CheckE2e, ARunNamesTheLinesItIgnoredOnce) {
  std::string cfg = dir.read("gateway.cfg");
  cfg += "OTHER-PROGRAM setting\nMYSTIE vesk\n";
  dir.write("gateway.cfg", cfg);
  const RunResult r = vesk("/TEST /NOLOGO");
  EXPECT_EQ(r.exit_code, 0) << r.output;
  const std::string log = dir.read("logs/vesk.log");
  // The leading blank and the line end are part of the text searched for, so the notice has to
  // close its line.
  const std::string notice = " Ignored 2 configuration lines with an unknown keyword; vesk /CHECK lists them\n";
  EXPECT_EQ(testing_support::count(log, notice), 1u) << log;
  EXPECT_EQ(testing_support::count(r.output, notice), 1u) << r.output;

  // Without such lines there is no notice.
  dir.write("gateway.cfg", testing_support::read_source_file("examples/installation/gateway.cfg"));
  const RunResult clean = vesk("/TEST /NOLOGO");
  EXPECT_EQ(clean.output.find("Ignored"), std::string::npos) << clean.output;
}

}  // namespace

// End-to-end start-up behaviour: the built binary run in scratch
// installation directories.
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/test_support.h"

namespace {

using testing_support::RunResult;
using testing_support::ScratchDir;

// A configuration that passes all start-up checks. It names no log, so each test adds the one it
// wants to read. Each line is a keyword, a blank and a value, closed by a line break; config_with
// relies on this to remove single lines.
const char* const kBaseConfig =
    "MYSITE vesk\n"
    "MYFEED feed\n"
    "DOMAIN example.org\n"
    "SEEN-BY 250/1\n"
    "PATH 250/10\n"
    "TZ GMT0\n"
    "GATEWAY 2:250/10 inbound PKT\n"
    "SENDTO 2:250/1 outbound\n"
    "MAPSTYLELOCAL *user@*mysite.*domain\n"
    "MAPSTYLESITE *user@*site.*mysite.*domain\n"
    "MAP = alt.test TEST.ECHO\n"
    "SPOOL spool\n";

// The scratch directory starts with nothing but the message file, which a run verifies at
// start-up; each test writes its own configuration. vesk() runs the built binary there with TEMP
// and TMP emptied.
class StartupTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir.write("GATEWAY.MSG", testing_support::read_source_file("examples/installation/GATEWAY.MSG"));
  }
  RunResult vesk(const std::string& args) {
    return testing_support::run_program(std::string("TEMP= TMP= ") + VESK_BINARY + " " + args,
                                        dir.path());
  }
  ScratchDir dir;
};

TEST_F(StartupTest, NoArgumentsReadsGatewayCfg) {
  dir.write("gateway.cfg", std::string(kBaseConfig) + "LOG main.log\n");
  // No argument at all, so the default name gateway.cfg has to be used.
  RunResult r = vesk("");
  EXPECT_EQ(r.exit_code, 0) << r.output;
  std::string log = dir.read("main.log");
  EXPECT_NE(log.find(" VESK V.03.021207  (Dec 07 2002)\n"), std::string::npos) << log;
  EXPECT_NE(log.find(" Total messages to FidoNet: 0\n"), std::string::npos) << log;
  // Plain lines only on a non-terminal: no escape sequence anywhere.
  EXPECT_EQ(r.output.find('\x1b'), std::string::npos) << r.output;
  // A run that ends normally removes its lock file.
  EXPECT_FALSE(dir.exists("vesk.lck"));
}

TEST_F(StartupTest, TwoConfigurationFilesMakeTwoPassesSharingTheLog) {
  // Both files log to the same file: b.cfg can only open it when a.cfg's
  // pass closed it first (logs are held with sharing denied).
  dir.write("a.cfg", std::string(kBaseConfig) + "LOG both.log\n");
  dir.write("b.cfg", std::string(kBaseConfig) + "LOG both.log\n");
  RunResult r = vesk("a.cfg b.cfg /TEST");
  EXPECT_EQ(r.exit_code, 0) << r.output;
  std::string log = dir.read("both.log");
  // Two banners in one file also show that the second pass appends to the log and does not start
  // it anew.
  EXPECT_EQ(testing_support::count(log, " VESK V.03.021207"), 2u) << log;
  EXPECT_EQ(testing_support::count(log, " Total messages to Usenet: 0\n"), 2u) << log;
  EXPECT_EQ(testing_support::count(r.output, "Total messages to FidoNet: 0"), 2u) << r.output;
}

TEST_F(StartupTest, OnlyTheFirstFiftyArgumentsCount) {
  dir.write("a.cfg", std::string(kBaseConfig) + "LOG a.log\n");
  dir.write("b.cfg", std::string(kBaseConfig) + "LOG b.log\n");
  std::string args;
  // The program's name counts as the first entry, so these 49 names fill the list up to 50.
  for (int i = 1; i < 50; ++i) args += "a.cfg ";
  RunResult r = vesk(args + "b.cfg");  // b.cfg is the 51st entry
  EXPECT_EQ(r.exit_code, 0) << r.output;
  // The same file is read again for each time it is named: 49 passes, one banner each.
  EXPECT_EQ(testing_support::count(dir.read("a.log"), " VESK V.03.021207"), 49u);
  EXPECT_FALSE(dir.exists("b.log"));
}

// A switch ends the list of file names, and here it comes first: a.cfg is not read, the default is
// not used in its place, and the run still ends with 0.
TEST_F(StartupTest, SwitchBeforeFileNamesReadsNothing) {
  dir.write("a.cfg", std::string(kBaseConfig) + "LOG a.log\n");
  RunResult r = vesk("/TEST a.cfg");
  EXPECT_EQ(r.exit_code, 0) << r.output;
  EXPECT_FALSE(dir.exists("a.log"));
  EXPECT_EQ(r.output.find("Reading Cfg"), std::string::npos) << r.output;
  EXPECT_FALSE(dir.exists("vesk.lck"));
}

// An empty name stops the run where it stands. With "'' a.cfg" no pass is made; with "a.cfg ''"
// the pass of a.cfg is complete before the run ends with 255.
TEST_F(StartupTest, EmptyArgumentIsAFileNameThatCannotBeRead) {
  dir.write("a.cfg", std::string(kBaseConfig) + "LOG a.log\n");
  struct Case {
    const char* args;
    std::size_t passes;  // passes of a.cfg before the empty name stops the run
  } cases[] = {{"'' a.cfg", 0}, {"a.cfg ''", 1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args);
    // Runs append to the log, so a banner left by the previous row would be counted again.
    dir.remove("a.log");
    RunResult r = vesk(c.args);
    EXPECT_EQ(r.exit_code, 255) << r.output;
    EXPECT_NE(r.output.find("Could not open for read \n"), std::string::npos) << r.output;
    // When no pass was made there is no log to read, and that counts as 0.
    EXPECT_EQ(dir.exists("a.log") ? testing_support::count(dir.read("a.log"), " VESK V.03.021207")
                                  : 0u,
              c.passes);
  }
}

// A file that cannot be read ends the run with 255, unlike a readable one that fails its checks,
// which gives 1.
TEST_F(StartupTest, UnreadableConfigurationEndsWith255) {
  RunResult r = vesk("missing.cfg");
  EXPECT_EQ(r.exit_code, 255) << r.output;
  EXPECT_NE(r.output.find("Could not open for read missing.cfg"), std::string::npos) << r.output;
  EXPECT_NE(r.output.find("Error reported: No such file or directory"), std::string::npos);
}

TEST_F(StartupTest, InclusionCycleEndsWith255) {
  dir.write("a.cfg", std::string(kBaseConfig) + "INCLUDE b.cfg\n");
  dir.write("b.cfg", "MAP c.cfg\n");
  dir.write("c.cfg", "APPEND a.cfg\n");
  RunResult r = vesk("a.cfg");
  EXPECT_EQ(r.exit_code, 255) << r.output;
  EXPECT_NE(r.output.find("a.cfg"), std::string::npos) << r.output;
}

// Configuration lines removed from or added to the base, and the message
// that must stop the run with exit code 1.
struct BadConfig {
  const char* name;
  const char* drop;   // keyword whose base line is removed, or ""
  const char* add;    // lines appended
  // Searched for as a substring of the whole output.
  const char* message;
};

// A row with just a drop tests a missing line, one with just an add a faulty extra line, and one
// with both replaces a line. In same_address, "250/10.0" has to count as equal to the gateway's
// "2:250/10", although the texts differ. The TRANSLATE string is 64 + 63 = 127 characters long,
// one short of the table.
const BadConfig kBadConfigs[] = {
    {"no_mysite", "MYSITE", "", "Config variable(s) MYSITE not defined."},
    {"no_myfeed", "MYFEED", "", "Config variable(s) MYFEED not defined."},
    {"no_domain", "DOMAIN", "", "Config variable(s) DOMAIN not defined."},
    {"no_seenby", "SEEN-BY", "", "Config variable(s) SEEN-BY not defined."},
    {"no_tz", "TZ", "", "Config variable(s) TZ not defined."},
    {"no_gateway", "GATEWAY", "", "Config variable(s) GATEWAY not defined."},
    {"no_sendto", "SENDTO", "", "Config variable(s) SENDTO not defined."},
    {"same_address", "SENDTO", "SENDTO 250/10.0 outbound\n",
     "Your GATEWAY and SENDTO address can NOT be the same!"},
    {"no_mapstylelocal", "MAPSTYLELOCAL", "",
     "MAPSTYLELOCAL not defined (see the sample config file)"},
    {"mapstylelocal_no_user", "MAPSTYLELOCAL", "MAPSTYLELOCAL joe@*mysite\n",
     "MAPSTYLELOCAL does not have a *USER variable (see the sample config file)"},
    {"no_mapstylesite", "MAPSTYLESITE", "", "MAPSTYLESITE not defined"},
    {"mapstylesite_no_user", "MAPSTYLESITE", "MAPSTYLESITE joe@*site\n",
     "MAPSTYLESITE does not have a *USER variable (see the sample config file)"},
    {"mapstylesite_no_site", "MAPSTYLESITE", "MAPSTYLESITE *user@here\n",
     "MAPSTYLESITE does not have a *SITE variable (see the sample config file)"},
    {"fileserv_attach", "", "FILESERV-ATTACH\nFILESERV-INBOUND inbound\n",
     "FILESERV-ATTACH specified, but FILESERV-INBOUND and/or FILESERV-HOLD\nare not defined."},
    {"translate_short", "", "TRANSLATE \"" /* 127 characters follow */
     "0123456789012345678901234567890123456789012345678901234567890123"
     "012345678901234567890123456789012345678901234567890123456789012\"\n",
     "TRANSLATE table not 128 bytes long"},
    {"site_no_address", "", "SITE bbs\n", "SITE bbs : No fidonet address given."},
    {"site_recursion", "", "SITE *user@*site 2:250/11\n",
     "SITE *user@*site 2:250/11 : Contains a *SITE variable, recursion not permited."},
    {"site_underscore", "", "SITE my_bbs 2:250/11\n",
     "SITE my_bbs 2:250/11 : Contains _underscore_ character."},
    {"site_no_user", "", "SITE bbs.example.org 2:250/11\n",
     "SITE bbs.example.org 2:250/11 : Contains no *user variable."},
    {"site_fnz", "", "SITE *user@bbs.*fnz 2:250/11\n",
     "SITE *user@bbs.*fnz 2:250/11 : Contains bad *FNZ placement."},
    {"site_ftn", "", "SITE *user@bbs.*ftn 2:250/11\n",
     "SITE *user@bbs.*ftn 2:250/11 : Contains bad *FTN placement."},
    {"user_no_address", "", "USER joe\n", "USER joe : No fidonet address given."},
    {"user_recursion", "", "USER *user 2:250/11 Joe Doe\n",
     "USER *user 2:250/11 Joe Doe : Contains a *USER variable, recursion not permited."},
    {"user_ftn", "", "USER joe@*ftn 2:250/11 Joe Doe\n",
     "USER joe@*ftn 2:250/11 Joe Doe : User statements may not contain *SITE, *FNZ, or *FTN."},
};

// Copies the base line by line, leaves out the one to be dropped and puts the additional lines at
// the end.
std::string config_with(const BadConfig& c) {
  std::string out;
  std::string base = kBaseConfig;
  std::size_t pos = 0;
  while (pos < base.size()) {
    // Each base line ends with a line break, so the search succeeds as long as pos is inside the
    // text.
    std::size_t end = base.find('\n', pos);
    std::string line = base.substr(pos, end - pos + 1);
    pos = end + 1;
    // The blank after the keyword keeps longer names apart: dropping "MAP" would not remove
    // MAPSTYLELOCAL. An empty drop removes nothing.
    if (*c.drop && line.rfind(std::string(c.drop) + " ", 0) == 0) continue;
    out += line;
  }
  return out + c.add;
}

TEST_F(StartupTest, EveryConfigurationCheckStopsWithItsMessage) {
  for (const BadConfig& c : kBadConfigs) {
    SCOPED_TRACE(c.name);
    dir.write("bad.cfg", config_with(c));
    // TZ is taken out of the environment as well; otherwise a value set there could stand in for
    // the missing line in the no_tz row.
    RunResult r = testing_support::run_program(
        std::string("env -u TZ TEMP= TMP= ") + VESK_BINARY + " bad.cfg", dir.path());
    EXPECT_EQ(r.exit_code, 1) << r.output;
    EXPECT_NE(r.output.find(c.message), std::string::npos) << r.output;
    // The closing line has to follow whichever check failed, in addition to its own message.
    EXPECT_NE(r.output.find("VESK had problems initializing.."), std::string::npos) << r.output;
  }
}

// The same installation is run twice, and only the message file differs, so the failure of the
// second run comes from the renamed section.
TEST_F(StartupTest, ExampleMessageFilePassesAndAMissingSectionStopsTheRun) {
  dir.write("gateway.cfg", std::string(kBaseConfig) + "LOG main.log\n");
  RunResult ok = vesk("");
  EXPECT_EQ(ok.exit_code, 0) << ok.output;
  EXPECT_NE(dir.read("main.log").find(" ... Verified.\n"), std::string::npos);

  std::string text = dir.read("GATEWAY.MSG");
  std::size_t at = text.find("#fileserv:help#");
  ASSERT_NE(at, std::string::npos);
  // The new name has the same 15 characters in length, so nothing else in the file moves.
  text.replace(at, 15, "#fileserv:gone#");
  dir.write("GATEWAY.MSG", text);
  RunResult r = vesk("");
  EXPECT_EQ(r.exit_code, 1) << r.output;
  EXPECT_NE(r.output.find("Could not locate #fileserv:help# in gateway message file."),
            std::string::npos) << r.output;
}

TEST_F(StartupTest, SecondRunWhileLockIsHeldIsRefused) {
  dir.write("gateway.cfg", kBaseConfig);
  int fd = ::open(dir.file("vesk.lck").c_str(), O_RDWR | O_CREAT, 0644);
  ASSERT_GT(fd, 0);
  // Held by this process through its own descriptor, so the child sees the file as locked by
  // another run.
  ASSERT_EQ(::flock(fd, LOCK_EX | LOCK_NB), 0);
  RunResult r = vesk("");
  ::close(fd);
  EXPECT_EQ(r.exit_code, 1) << r.output;
  EXPECT_NE(r.output.find("Program "), std::string::npos) << r.output;
  EXPECT_NE(r.output.find(" is already running; aborting."), std::string::npos) << r.output;
  // The lock is tried before any configuration is read, so a refused run has not begun its work.
  EXPECT_EQ(r.output.find("Reading Cfg"), std::string::npos) << r.output;
}

// What counts is the lock held on the file, not that the file exists. The system releases a flock
// when its holder dies, so a file left behind is taken over and removed at the end.
TEST_F(StartupTest, LockFileLeftByAKilledRunStopsNothing) {
  dir.write("gateway.cfg", kBaseConfig);
  dir.write("vesk.lck", "");
  RunResult r = vesk("");
  EXPECT_EQ(r.exit_code, 0) << r.output;
  EXPECT_FALSE(dir.exists("vesk.lck"));
}

TEST_F(StartupTest, LockFileThatCannotBeOpenedIsReportedWithTheSystemError) {
  dir.write("gateway.cfg", kBaseConfig);
  dir.mkdir("vesk.lck");  // a directory cannot be opened for writing
  RunResult r = vesk("");
  EXPECT_EQ(r.exit_code, 1) << r.output;
  // A failure to open the file must not be taken for a lock held by another run.
  EXPECT_EQ(r.output.find("already running"), std::string::npos) << r.output;
  EXPECT_NE(r.output.find("Is a directory"), std::string::npos) << r.output;
}

TEST_F(StartupTest, MaxUsenetBelowTheMinimumStopsTheRun) {
  dir.write("gateway.cfg", std::string(kBaseConfig) + "MAX_USENET 100\nLOG main.log\n");
  RunResult r = vesk("");
  EXPECT_EQ(r.exit_code, 1) << r.output;
  EXPECT_NE(r.output.find("Not enough memory to run."), std::string::npos) << r.output;
  // The log is already open when the check fails, so the message appears there as well as in the
  // output.
  EXPECT_NE(dir.read("main.log").find(" Not enough memory to run.\n"), std::string::npos);
}

// Builds the content of a sequence file: two 32-bit counters, lowest byte first, 8 bytes in all.
// le32(5, 7) gives 05 00 00 00 07 00 00 00.
std::string le32(std::uint32_t a, std::uint32_t b) {
  std::string s;
  for (std::uint32_t v : {a, b})
    for (int i = 0; i < 4; ++i) s += char((v >> (8 * i)) & 0xff);
  return s;
}

TEST_F(StartupTest, SequenceFileIsReadAndWrittenBackInTheSameLayout) {
  dir.write("gateway.cfg", std::string(kBaseConfig) + "LOG main.log\n");
  dir.write("SEQUENCE.VSK", le32(5, 7));
  RunResult r = vesk("");
  EXPECT_EQ(r.exit_code, 0) << r.output;
  // No message was converted, so both counters have to come back unchanged, byte for byte.
  EXPECT_EQ(dir.read("SEQUENCE.VSK"), le32(5, 7));
  EXPECT_EQ(dir.read("main.log").find("Could not open SEQUENCE.VSK"), std::string::npos);
}

TEST_F(StartupTest, ShortOrMissingSequenceFileStartsAtZero) {
  dir.write("gateway.cfg", std::string(kBaseConfig) + "LOG main.log\n");
  // Missing, then 3 bytes: neither holds two counters.
  for (const std::string& content : {std::string(), std::string("\x05\x00\x00", 3)}) {
    // The first run leaves a complete file behind, so the second round has to overwrite it with
    // the 3 bytes.
    if (content.empty()) dir.remove("SEQUENCE.VSK"); else dir.write("SEQUENCE.VSK", content);
    RunResult r = vesk("");
    EXPECT_EQ(r.exit_code, 0) << r.output;
    EXPECT_NE(r.output.find("Could not open SEQUENCE.VSK, starting at 0."), std::string::npos)
        << r.output;
    // Both counters start at 0: the 05 in the short file is not used as part of a counter.
    EXPECT_EQ(dir.read("SEQUENCE.VSK"), le32(0, 0));
  }
}

TEST_F(StartupTest, TrafficAndConfigsLogs) {
  dir.write("gateway.cfg",
            std::string(kBaseConfig) + "LOGTRAFFIC traffic.log\nLOGCONFIGS configs.log\n");
  RunResult r = vesk("");
  EXPECT_EQ(r.exit_code, 0) << r.output;
  std::string traffic = dir.read("traffic.log");
  // Guards the calls to substr and back below, which need a text that is not empty.
  ASSERT_GE(traffic.size(), 5u) << traffic;
  EXPECT_EQ(traffic.substr(0, 3), "** ");
  EXPECT_EQ(traffic.back(), '\n');
  EXPECT_EQ(traffic.find('\r'), std::string::npos);
  // "** 22 Dec 2026 12:00:00 +0000": day, month, year, time.
  EXPECT_NE(traffic.find(" 20"), std::string::npos) << traffic;
  EXPECT_TRUE(dir.exists("configs.log"));
  // The file is created even when the run has nothing to write to it.
  EXPECT_EQ(dir.read("configs.log"), "");
}

}  // namespace

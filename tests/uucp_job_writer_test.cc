// tests/uucp_job_writer_test.cc - rmail and rnews jobs in the UUCP spool.
#include "uucp/job_writer.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "base/run_state.h"
#include "config/settings.h"
#include "config/store.h"
#include "ftn/rfc_date.h"
#include "tests/console_test_util.h"
#include "tests/test_support.h"

namespace {

using Files = std::map<std::string, std::string>;  // name -> contents
using Lines = std::vector<std::string>;

// Checks, file by file, what a JobWriter leaves in a scratch spool for mail, mailing-list and news
// jobs. Tests start from fixed site names and job number 0x12ab, so file names and contents are
// predictable; a job is opened, written and closed, then the spool directory is read back into a
// map and compared, so a surplus file fails a test as surely as a missing one. News jobs and
// deferred mail jobs need a further publish call before the far side can see them whole. The
// writer, the taken names, the settings and the job counter outlive a table case, so the loops put
// back what matters before the next one.
const char kX[] = "3M12AB.Xqt";
const char kC[] = "3M12AB.Cmd";
const char kD[] = "3M12AB.Dat";
// The local names carry the job number in upper case (12AB), the names for the far side in lower
// case (12ab). The data line stands before the execute line, so the mail has arrived when the file
// that starts rmail does.
const char kCmd[] =
    "S 3M12AB.Dat D.gatewayM12ab uucp - 3M12AB.Dat 0666\n"
    "S 3M12AB.Xqt X.gatewayM12ab uucp - 3M12AB.Xqt 0666\n";

// Gives a test its own writer and a spool under the scratch directory. The helpers read the
// directory and the status text back, so a test compares results and not calls.
class JobWriterTest : public testing_support::StatusTest {
 protected:
  // The base set-up comes first because dir_ is used below. The site names follow
  // use_mapping_settings so that they hold whatever that call puts in the settings.
  void SetUp() override {
    StatusTest::SetUp();
    testing_support::use_mapping_settings();
    auto& s = config::settings;
    s.mysite = "gateway";
    s.mypath = "gateway";
    s.myfeed = "uunet";
    s.domain = "example.org";
    base::run.job_sequence = 0x12ab;
    reset_writer();
    spool_ = dir_.path() + "/spool";
    configure("");
  }
  // The writer is destroyed while the scratch directory and the base fixture still exist, then the
  // names are forgotten so the next test can use the same job number.
  void TearDown() override {
    jobs_.reset();
    uucp::job_names_reset();
    StatusTest::TearDown();
  }

  // reset_writer - a new writer, and the names taken forgotten.
  void reset_writer() {
    // The taken names are kept outside the writer, so a new writer alone does not forget them;
    // both steps are needed before a case may start again at the same number.
    jobs_ = std::make_unique<uucp::JobWriter>();
    uucp::job_names_reset();
  }
  uucp::JobWriter& jobs() { return *jobs_; }

  // configure - a new store: SPOOL and the given lines.
  void configure(const std::string& lines) {
    // spool_ is read at the time of the call: a test that changes it has to call configure again.
    // The extra lines must bring their own line feeds.
    testing_support::load_main_text("SPOOL " + spool_ + "\n" + lines);
  }

  // files - the entries of a spool site directory; with dots the temporary
  // dot-names of files not yet published too.
  Files files(const std::string& site = "uunet", bool dots = true) const {
    Files out;
    // With the error code a site directory that does not exist gives an empty map instead of an
    // exception, which is what tests expecting no files rely on.
    std::error_code ec;
    for (const auto& e : std::filesystem::directory_iterator(spool_ + "/" + site, ec)) {
      const std::string name = e.path().filename().string();
      // The contents are read through dir_ under "spool/", so this helper works while spool_ is
      // the directory set in SetUp, not after a test has pointed it elsewhere.
      if (dots || name[0] != '.') out[name] = dir_.read("spool/" + site + "/" + name);
    }
    return out;
  }

  // mail - a whole mail job with the body "body\n"; true when it was published.
  bool mail(const std::string& to, const std::string& from = "sysop@bbs.example") {
    // Handle 0 means that no job was opened. The result is that of the close, which is true for a
    // deferred job too, although its trigger is not yet visible then.
    const int h = jobs().uucp_open_mail_job(to, from, cc_list_);
    if (h <= 0) return false;
    EXPECT_TRUE(jobs().uucp_job_write(h, "body\n"));
    // Four letters and a line feed make 5 bytes; the size counts what was written to the job.
    EXPECT_EQ(jobs().uucp_job_size(h), 5);
    return jobs().uucp_close_job(h);
  }

  Lines status() {
    Lines lines = testing_support::unstamp(out_, "\n");
    // Emptied so that the next call returns just the lines written since; a table case would
    // otherwise see those of the case before it.
    out_.clear();
    return lines;
  }

  std::string spool_;
  std::string cc_list_;  // the cc list mail() passes
  // Held by pointer so that a test can replace the writer midway, which also starts its failure
  // count at 0.
  std::unique_ptr<uucp::JobWriter> jobs_;
};

// The whole set of files for one mail job under each option. An address at the gateway's own
// domain gets the short suffixes .X and .D and no command file. A site name over 7 letters is cut
// in the D. name but not on the U line: gatewayhost gives D.gatewayM12ab.
TEST_F(JobWriterTest, MailJobFiles) {
  const std::string x_tail = "U example!bbs!sysop gateway\nF D.gatewayM12ab\nI D.gatewayM12ab\nC rmail joe@example.com\n";
  const std::string x = "#-f sysop@bbs.example\n# Zelbo is alive!\n" + x_tail;
  struct Case {
    const char* what;
    // Null when the case runs on the defaults set at the head of the loop.
    std::function<void()> setup;
    const char* to;
    // The spool subdirectory where the job is expected: MYFEED's, unless a route sends it
    // elsewhere.
    const char* site;
    Files expected;
  } cases[] = {
      {"plain", nullptr, "Joe User <joe@example.com>", "uunet", {{kX, x}, {kC, kCmd}, {kD, "body\n"}}},
      {"DEAD_ZELBO, XQT_FROM_UUCP",
       [this] {
         // DEAD_ZELBO comes from the configuration text and drops the comment line; xqt_from_uucp
         // is a plain setting and turns the U line's user into uucp.
         configure("DEAD_ZELBO\n");
         config::settings.xqt_from_uucp = true;
       },
       "joe@example.com", "uunet",
       {{kX, "#-f sysop@bbs.example\nU uucp gateway\nF D.gatewayM12ab\nI D.gatewayM12ab\nC rmail joe@example.com\n"},
        {kC, kCmd},
        {kD, "body\n"}}},
      {"fast return: no suffixes, no C.", nullptr, "joe@gateway.example.org", "uunet",
       {{"3M12AB.X",
         "#-f sysop@bbs.example\n# Zelbo is alive!\nU example!bbs!sysop gateway\nF D.gatewayM12ab\n"
         "I D.gatewayM12ab\nC rmail joe@gateway.example.org\n"},
        {"3M12AB.D", "body\n"}}},
      {"TCPIP: no C.", [] { config::settings.tcpip = true; }, "joe@example.com", "uunet",
       {{kX, x}, {kD, "body\n"}}},
      {"site longer than 7", [] { config::settings.mysite = "gatewayhost"; }, "joe@example.com",
       "uunet",
       {{kX,
         "#-f sysop@bbs.example\n# Zelbo is alive!\nU example!bbs!sysop gatewayhost\nF D.gatewayM12ab\n"
         "I D.gatewayM12ab\nC rmail joe@example.com\n"},
        {kC, kCmd},
        {kD, "body\n"}}},
      {"BACKWARDSFEED", [] { config::settings.backwardsfeed = true; }, "joe@example.com", "uunet",
       {{kX,
         "#-f sysop@bbs.example\n# Zelbo is alive!\nU example!bbs!sysop gateway\nF D.uunetM12ab\n"
         "I D.uunetM12ab\nC rmail joe@example.com\n"},
        {kC,
         "S 3M12AB.Dat D.uunetM12ab uucp - 3M12AB.Dat 0666\n"
         "S 3M12AB.Xqt X.uunetM12ab uucp - 3M12AB.Xqt 0666\n"},
        {kD, "body\n"}}},
      {"ROUTESPOOL",
       [this] {
         // The route takes mail for example.com to the directory relay; the files themselves stay
         // as in the plain case. It needs both the table line and the switch.
         configure("ROUTESPOOL relay example.com\n");
         config::settings.routespool = true;
       },
       "joe@example.com", "relay", {{kX, x}, {kC, kCmd}, {kD, "body\n"}}},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.what);
    reset_writer();
    std::filesystem::remove_all(spool_);
    // Puts back switches an earlier case turned on. A tcpip left set, for instance, would take the
    // command file from the BACKWARDSFEED case.
    testing_support::use_mapping_settings();
    config::settings.mysite = config::settings.mypath = "gateway";
    config::settings.myfeed = "uunet";
    configure("");
    base::run.job_sequence = 0x12ab;
    // Runs last, since the resets above would undo what it sets.
    if (c.setup) c.setup();
    EXPECT_TRUE(mail(c.to));
    EXPECT_EQ(files(c.site), c.expected);
    // A job uses one number however many files it has: 0x12ab was taken, so 0x12ac is next.
    EXPECT_EQ(base::run.job_sequence, 0x12acu);
    EXPECT_EQ(jobs().failures(), 0u);
  }
  // Nothing is cleared inside the loop, so this covers the status text of all the cases at once.
  EXPECT_EQ(status(), Lines{});
}

TEST_F(JobWriterTest, ListJobFiles) {
  // A mailing list's explode job: always for MYFEED, the list named on the
  // "#-f" and U lines, the recipients on the rmail line (an unsafe one left
  // out); fast-return jobs have no suffixes and no C. file.
  const std::string tail = "\nF D.gatewayM12ab\nI D.gatewayM12ab\nC rmail a@x.example b@y.example\n";
  struct Case {
    const char* what;
    bool fast, xqt_from_uucp, routespool;
    const char* recipients;
    Files expected;
  } const cases[] = {
      {"Internet members", false, false, true, "a@x.example b@y.example",
       {{kX, "#-f vesk-list\n# This space for rent.\nU vesk-list gateway" + tail}, {kC, kCmd}, {kD, "body\n"}}},
      {"FTN members", true, false, false, " a@x.example  b@y.example",
       {{"3M12AB.X", "#-f vesk-list\n# This space for rent.\nU vesk-list gateway" + tail}, {"3M12AB.D", "body\n"}}},
      {"XQT_FROM_UUCP, an unsafe member", false, true, false, "a@x.example x;reboot@z.example b@y.example",
       {{kX, "#-f vesk-list\n# This space for rent.\nU uucp gateway" + tail}, {kC, kCmd}, {kD, "body\n"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    reset_writer();
    std::filesystem::remove_all(spool_);
    // The route would send x.example to relay, yet the files are looked for under uunet: list jobs
    // take no notice of routes.
    configure(c.routespool ? "ROUTESPOOL relay x.example\n" : "");
    config::settings.routespool = c.routespool;
    config::settings.xqt_from_uucp = c.xqt_from_uucp;
    base::run.job_sequence = 0x12ab;
    const int h = jobs().uucp_open_list_job("vesk-list", c.recipients, c.fast);
    ASSERT_GT(h, 0);
    EXPECT_TRUE(jobs().uucp_job_write(h, "body\n"));
    EXPECT_TRUE(jobs().uucp_close_job(h));
    EXPECT_EQ(files(), c.expected);
  }
  config::settings.routespool = config::settings.xqt_from_uucp = false;
  // With its one recipient left out the job has nobody to go to, so none is opened.
  EXPECT_EQ(jobs().uucp_open_list_job("vesk-list", "x;y@z", false), 0);
  EXPECT_EQ(jobs().failures(), 0u) << "an unsafe recipient is no failure of the input";
  // Lets a caller count a failure of its own along with the writer's.
  jobs().note_failure();
  EXPECT_EQ(jobs().failures(), 1u);
}

// Until the close a job exists under dot names alone, so a reader that skips those cannot pick up
// a half-written job.
TEST_F(JobWriterTest, NothingVisibleBeforeClose) {
  const int h = jobs().uucp_open_mail_job("joe@example.com", "sysop@bbs.example");
  ASSERT_GT(h, 0);
  for (const auto& [name, contents] : files()) EXPECT_EQ(name[0], '.') << name;
  jobs().uucp_abort_job(h);
  EXPECT_EQ(files(), Files{});
  // The abort ended the handle: closing it afterwards reports false, but neither step counts as a
  // failure.
  EXPECT_FALSE(jobs().uucp_close_job(h));
  EXPECT_EQ(jobs().failures(), 0u);
}

TEST_F(JobWriterTest, DeferredTriggersWaitForTheFlush) {
  // With deferred triggers a closed job shows its D. and X. files, but the C.
  // file (or the X. file of a job without one) only after the flush; a
  // trigger whose name was taken meanwhile takes its job with it.
  struct Case {
    const char* config;
    const char* trigger;  // the file that waits
    const char* taken;    // a name taken before the publish, or nullptr
  } cases[] = {{"", kC, nullptr}, {"TCPIP", kX, nullptr}, {"", kC, kC}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.config) + " " + c.trigger);
    std::filesystem::remove_all(spool_);
    reset_writer();
    configure(c.config);
    config::settings.tcpip = std::string(c.config) == "TCPIP";
    base::run.job_sequence = 0x12ab;
    // Set after reset_writer, because the switch belongs to the writer and a new one would not
    // have it.
    jobs().defer_triggers(true);
    ASSERT_TRUE(mail("joe@example.com"));
    Files before = files("uunet", false);
    EXPECT_EQ(before.count(c.trigger), 0u);
    EXPECT_EQ(before.count(kD), 1u);
    // Planted after the job's name was chosen and before its trigger is renamed, so the writer
    // could not avoid it by taking another number.
    if (c.taken) dir_.write(std::string("spool/uunet/") + c.taken, "other");
    // Discards what the set-up wrote, so that the count below concerns the flush alone.
    status();
    EXPECT_EQ(jobs().uucp_publish_waiting(), c.taken == nullptr);
    const Files after = files();
    if (c.taken) {
      // The D. and X. files already shown are taken back as well, while the file that was in the
      // way is left untouched.
      EXPECT_EQ(after, (Files{{c.taken, "other"}}));
      EXPECT_EQ(jobs().failures(), 1u);
      EXPECT_EQ(status().size(), 1u);
    } else {
      // before leaves out dot names and after includes them, so one more file means that the
      // trigger was renamed and no temporary is left: 2 files become 3, or 1 becomes 2 with TCPIP.
      EXPECT_EQ(after.size(), before.size() + 1);
      EXPECT_EQ(after.count(c.trigger), 1u);
      for (const auto& [name, contents] : after) EXPECT_NE(name[0], '.') << name;
      EXPECT_EQ(jobs().failures(), 0u);
    }
    // A trigger that failed is not kept for another try, so this holds after the failed case too.
    EXPECT_TRUE(jobs().uucp_publish_waiting());  // nothing waits any more
  }
  config::settings.tcpip = false;
}

// No publish call is made here: the close of the 1,000th job flushes by itself. The numbers run
// from 0x12ab to 0x1692, so no two jobs share a name.
TEST_F(JobWriterTest, DeferredTriggersGoOutEveryThousandJobs) {
  jobs().defer_triggers(true);
  for (int i = 0; i < 1000; ++i) ASSERT_TRUE(mail("joe@example.com"));
  std::size_t commands = 0, dots = 0;
  for (const auto& [name, contents] : files()) {
    commands += name.ends_with(".Cmd");
    dots += name[0] == '.';
  }
  EXPECT_EQ(commands, 1000u);
  EXPECT_EQ(dots, 0u);
}

TEST_F(JobWriterTest, CcList) {
  // Mixes the separators a list file may hold: a comma, CR LF and a bare line feed.
  dir_.write("cc.lst", "one@x.org,two@y.org\r\nthree@z.org\n");
  struct Case {
    // Either the recipients themselves or, after a byte of value 1, the path of a file that holds
    // them.
    std::string cc_list;
    const char* command;
    const char* window;  // shown in the message window
    Lines status;
  } cases[] = {
      {"a@x.org b@y.org", "C rmail a@x.org b@y.org\n", "", {}},
      {"\x01" + dir_.file("cc.lst"), "C rmail one@x.org two@y.org three@z.org\n",
       "\n cc: one@x.org\n cc: two@y.org\n cc: three@z.org", {}},
      {"\x01" + dir_.file("missing.lst"), "C rmail example.org!gateway!root\n", "",
       {"COULD NOT OPEN CCFILE ENTRY FROM MAILING LIST PROGRAM", "FILE NAME WAS " + dir_.file("missing.lst")}},
      {"a@x.org b;reboot@y.org -oQ/tmp c@z.org", "C rmail a@x.org c@z.org\n", "",
       {"*CC recipient b;reboot@y.org left out: unsafe on the rmail command line*",
        "*CC recipient -oQ/tmp left out: unsafe on the rmail command line*"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.command);
    std::filesystem::remove_all(spool_);
    configure("");
    base::run.job_sequence = 0x12ab;
    cc_list_ = c.cc_list;
    // A cc list replaces the To address, which therefore appears in none of the expected commands.
    // A list file that cannot be opened still gives a job, addressed to root at this gateway.
    EXPECT_TRUE(mail("ignored@example.com"));
    const std::string x = files()[kX];
    // The C line is the last of the file, so cutting from its start compares the complete
    // recipient list.
    EXPECT_EQ(x.substr(x.rfind("C rmail")), c.command);
    const std::string window = c.window;
    if (!window.empty()) {
      const std::size_t pos = out_.find(window);
      ASSERT_NE(pos, std::string::npos) << out_;
      // The window text is not a status line; it is cut out so that status() can be compared
      // exactly.
      out_.erase(pos, window.size());
    }
    EXPECT_EQ(status(), c.status);
  }
  // With no recipient left the open gives 0; as with lists, that is no failure.
  EXPECT_EQ(jobs().uucp_open_mail_job("ignored@example.com", "sysop@bbs.example", "b;reboot@y.org"), 0);
  EXPECT_EQ(jobs().failures(), 0u);
}

// Closing a news job shows its data file alone. The execute and command files keep their dot names
// until the publish, so the batch is not sent before the caller says so.
TEST_F(JobWriterTest, NewsJobWaitsForPublish) {
  const int h = jobs().uucp_open_news_job();
  ASSERT_GT(h, 0);
  EXPECT_EQ(jobs().last_news_data_file(), "3N12AB.DAT");
  ASSERT_TRUE(jobs().uucp_job_write(h, "#! rnews 3\nart"));
  ASSERT_TRUE(jobs().uucp_close_job(h));
  EXPECT_EQ(files("uunet", false), (Files{{"3N12AB.DAT", "#! rnews 3\nart"}}));

  ASSERT_TRUE(jobs().uucp_publish_news_job());
  EXPECT_EQ(files(), (Files{
                         {"3N12AB.DAT", "#! rnews 3\nart"},
                         {"3N12AB.XQT", "# Zelbo is Alive!\nU news gateway\nF D.gatewayN12ab\nI D.gatewayN12ab\nC rnews\n"},
                         {"3N12AB.CMD",
                          "S 3N12AB.DAT D.gatewayN12ab uucp - 3N12AB.DAT 0666\n"
                          "S 3N12AB.XQT X.gatewayN12ab uucp - 3N12AB.XQT 0666\n"},
                     }));
  EXPECT_TRUE(jobs().uucp_publish_news_job());  // none waits

  // TCPIP and DEAD_ZELBO: X. and D. only.
  std::filesystem::remove_all(spool_);
  // The first option drops the comment line, the second the command file. The counter is not set
  // back, so this job is 3N12AC.
  configure("DEAD_ZELBO\n");
  config::settings.tcpip = true;
  const int h2 = jobs().uucp_open_news_job();
  ASSERT_GT(h2, 0);
  // Closed without a write: an empty data file is still published with its job.
  ASSERT_TRUE(jobs().uucp_close_job(h2));
  ASSERT_TRUE(jobs().uucp_publish_news_job());
  EXPECT_EQ(files(), (Files{{"3N12AC.DAT", ""}, {"3N12AC.XQT", "U news gateway\nF D.gatewayN12ac\nI D.gatewayN12ac\nC rnews\n"}}));
  EXPECT_EQ(jobs().failures(), 0u);
}

// One file of a job is enough to take its number, whichever of the three it is and in whatever
// letter case: 3m12ab.xqt blocks 3M12AB.
TEST_F(JobWriterTest, TakenNameTakesNextNumber) {
  struct Case {
    const char* existing;
  } cases[] = {{"3m12ab.xqt"}, {"3M12AB.CMD"}, {"3M12AB.Dat"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.existing);
    std::filesystem::remove_all(spool_);
    dir_.write(std::string("spool/uunet/") + c.existing, "waiting job");
    configure("");  // the spool is listed once per configuration
    base::run.job_sequence = 0x12ab;
    EXPECT_TRUE(mail("joe@example.com"));
    const Files f = files();
    EXPECT_EQ(f.at(c.existing), "waiting job");
    EXPECT_EQ(f.count("3M12AC.Xqt"), 1u);
    EXPECT_EQ(f.count("3M12AC.Cmd"), 1u);
    EXPECT_EQ(f.at("3M12AC.Dat"), "body\n");
    EXPECT_EQ(f.size(), 4u);
    // 0x12ab was skipped and 0x12ac used, so the counter stands at 0x12ad. The waiting file and
    // the three new ones make the 4 above.
    EXPECT_EQ(base::run.job_sequence, 0x12adu);
  }
  // A counter that wrapped through 16 bits meets the same names.
  std::filesystem::remove_all(spool_);
  dir_.write("spool/uunet/3M12AB.Dat", "waiting job");
  configure("");
  // The name holds the low 16 bits: 0x112ab gives 12AB again, which is taken, so the job becomes
  // 12AC.
  base::run.job_sequence = 0x112ab;
  EXPECT_TRUE(mail("joe@example.com"));
  EXPECT_EQ(files().count("3M12AC.Dat"), 1u);
  // So does a counter set back during the run: the job just written waits.
  base::run.job_sequence = 0x12ab;
  EXPECT_TRUE(mail("joe@example.com"));
  EXPECT_EQ(files().count("3M12AD.Dat"), 1u);
  // The waiting file plus two jobs of three files: 12AB is on disk and 12AC was just written, so
  // the second job went to 12AD.
  EXPECT_EQ(files().size(), 7u);
}

TEST_F(JobWriterTest, CreateFailureCountsAndPublishesNothing) {
  dir_.write("plain", "a file, not a directory");
  // The parent is a plain file, so the spool directory cannot be made and creating a job file
  // fails, whatever rights the test runs with.
  spool_ = dir_.path() + "/plain/spool";
  configure("");
  EXPECT_EQ(jobs().uucp_open_mail_job("joe@example.com", "sysop@bbs.example"), 0);
  EXPECT_EQ(jobs().failures(), 1u);
  EXPECT_EQ(jobs().uucp_open_news_job(), 0);
  EXPECT_EQ(jobs().failures(), 2u);
  // The execute file is the first one created. The failed mail job used up its number, so the news
  // job asks for 12AC.
  EXPECT_EQ(status(), (Lines{"*Could not create " + spool_ + "/uunet/3M12AB.Xqt*",
                             "*Could not create " + spool_ + "/uunet/3N12AC.XQT*"}));
}

TEST_F(JobWriterTest, PublishFailureLeavesNoHalfJob) {
  // A name taken by someone else between open and close.
  struct Case {
    const char* taken;
    bool news;
  } cases[] = {{kD, false}, {kX, false}, {kC, false}, {"3N12AB.XQT", true}, {"3N12AB.CMD", true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.taken);
    std::filesystem::remove_all(spool_);
    configure("");
    base::run.job_sequence = 0x12ab;
    // A new writer per case, so that failures() counts from 0.
    jobs_ = std::make_unique<uucp::JobWriter>();
    const int h = c.news ? jobs().uucp_open_news_job() : jobs().uucp_open_mail_job("joe@example.com", "a@b.org");
    ASSERT_GT(h, 0);
    jobs().uucp_job_write(h, "body\n");
    dir_.write(std::string("spool/uunet/") + c.taken, "other");
    if (c.news) {
      // The close publishes just the data file, whose name is free; the clash comes to light when
      // the other two are published.
      EXPECT_TRUE(jobs().uucp_close_job(h));
      EXPECT_FALSE(jobs().uucp_publish_news_job());
    } else {
      EXPECT_FALSE(jobs().uucp_close_job(h));
    }
    // Files of the job that had already got their final names are removed again, so the other
    // program's file stands alone.
    EXPECT_EQ(files(), (Files{{c.taken, "other"}}));
    EXPECT_EQ(jobs().failures(), 1u);
    const Lines lines = status();
    ASSERT_EQ(lines.size(), 1u);
    // The system's reason follows the colon, so just the start is compared.
    EXPECT_EQ(lines[0].rfind("*Could not publish " + spool_ + "/uunet/" + c.taken + ": ", 0), 0u) << lines[0];
  }
}

TEST_F(JobWriterTest, UnsafeAddresses) {
  struct Case {
    const char* address;
    bool safe;
  } cases[] = {
      {"joe@example.com", true}, {"bang!path!user", true}, {"user%host@relay.org", true},
      {"a-b@x.org", true},       {"joe;reboot@x.org", false}, {"a&b@x.org", false},
      {"a|b@x.org", false},      {"`id`@x.org", false},       {"$HOME@x.org", false},
      {"a<b@x.org", false},      {"a>b@x.org", false},        {"a\\b@x.org", false},
      {"-oQ/tmp", false},        {"a\tb@x.org", false},       {"a\nC rm@x.org", false},
      {"a\x7f@x.org", false},
  };
  for (const auto& c : cases) EXPECT_EQ(uucp::uucp_address_safe(c.address), c.safe) << c.address;

  // The address is taken out of its angle brackets before the check, as the status line shows.
  EXPECT_EQ(jobs().uucp_open_mail_job("Joe <joe;reboot@x.org>", "sysop@bbs.example"), 0);
  // The line feed appears as "?" in the status text, which keeps the report on one line.
  EXPECT_EQ(jobs().uucp_open_bounce_job("a\nb@x.org"), 0);
  EXPECT_EQ(status(), (Lines{"*Recipient joe;reboot@x.org refused: unsafe on the rmail command line*",
                             "*Recipient a?b@x.org refused: unsafe on the rmail command line*"}));
  EXPECT_EQ(jobs().failures(), 0u);
  EXPECT_EQ(files(), Files{});

  // An unsafe sender is kept off the U line.
  EXPECT_TRUE(mail("joe@example.com", "`reboot`@bbs.example"));
  const std::string x = files()[kX];
  EXPECT_NE(x.find("\nU uucp gateway\n"), std::string::npos) << x;
  // The mail still goes out under the uucp user, with one status line about the sender.
  EXPECT_EQ(status().size(), 1u);
}

TEST_F(JobWriterTest, FromLines) {
  struct Case {
    const char* what;
    std::function<void()> setup;
    std::string expected;  // DATE stands for the current date
  } cases[] = {
      {"default", nullptr,
       "From example!bbs!sysop DATE remote from gateway\nReceived: by gateway.example.org (V.03.021207)\n"
       "  id AA00001; DATE\n"},
      {"MYPATH with a dot", [] { config::settings.mypath = "news.gateway.org"; },
       "From example!bbs!sysop DATE remote from gateway\nReceived: by news.gateway.org (V.03.021207)\n"
       "  id AA00001; DATE\n"},
      {"MYFROM", [] { config::settings.myfrom = "uupc!"; },
       "From uupc!example!bbs!sysop DATE remote from gateway\nReceived: by gateway.example.org (V.03.021207)\n"
       "  id AA00001; DATE\n"},
      {"POSTMASTER_HACK and MYFROM",
       [] {
         config::settings.postmaster_hack = true;
         config::settings.myfrom = "uupc!";
       },
       "From uupc! DATE remote from gateway\nReceived: by gateway.example.org (V.03.021207)\n  id AA00001; DATE\n"},
      {"POSTMASTER_HACK", [] { config::settings.postmaster_hack = true; },
       "From gateway!postmaster DATE remote from gateway\nReceived: by gateway.example.org (V.03.021207)\n"
       "  id AA00001; DATE\n"},
      {"ZORBIT_HACK", [] { config::settings.zorbit_hack = true; },
       "From sysop@bbs.example DATE\nReceived: by gateway.example.org (V.03.021207)\n\tid AA00001; DATE\n"},
      {"TCPIP", [] { config::settings.tcpip = true; }, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    config::settings.mypath = "gateway";
    config::settings.myfrom.clear();
    // These switches outlast a case, so they are cleared before its setup turns on its own.
    config::settings.postmaster_hack = config::settings.zorbit_hack = config::settings.tcpip = false;
    if (c.setup) c.setup();
    // The job opened with job_sequence at 10001 has Received id AA00001.
    base::run.job_sequence = 10001;
    // Opened and dropped just to set the number that the Received line shows.
    const int h = jobs().uucp_open_mail_job("joe@example.com", "sysop@bbs.example");
    ASSERT_GT(h, 0);
    jobs().uucp_abort_job(h);
    std::string text, date;
    for (int attempt = 0; attempt < 3; ++attempt) {  // a minute may turn meanwhile
      date = ftn::rfc_date_now();
      text = uucp::uucp_from_lines("sysop@bbs.example");
      // The date was the same before and after the call, so the text holds that date; otherwise
      // the call is repeated.
      if (ftn::rfc_date_now() == date) break;
    }
    std::string expected = c.expected;
    // Ends once no DATE is left, which needs the inserted date to be free of that word.
    for (std::size_t p; (p = expected.find("DATE")) != std::string::npos;) expected.replace(p, 4, date);
    EXPECT_EQ(text, expected);
  }
}

// A forced path wins over the ZORBIT setting. One that already holds a "!" is used as it stands; a
// single name gets !not-for-mail added.
TEST_F(JobWriterTest, PathLine) {
  struct Case {
    const char* forcepath;
    bool zorbit;
    const char* expected;
  } cases[] = {
      {"", false, "Path: gateway!example!bbs!sysop\n"},
      {"", true, "Path: gateway!not-for-mail\n"},
      {"hub!gateway", true, "Path: hub!gateway\n"},
      {"gateway", false, "Path: gateway!not-for-mail\n"},
  };
  for (const auto& c : cases) {
    config::settings.forcepath = c.forcepath;
    config::settings.zorbit_hack = c.zorbit;
    EXPECT_EQ(uucp::uucp_path_line("sysop@bbs.example"), c.expected) << c.forcepath << c.zorbit;
  }
}

// The directory comes back with forward slashes and one at its end, so callers can append a name
// directly; with no SPOOL line it is empty, not "/".
TEST_F(JobWriterTest, SpoolDir) {
  EXPECT_EQ(uucp::uucp_spool_dir(), spool_ + "/");
  testing_support::load_main_text("SPOOL spool\\uucp\\\n");
  EXPECT_EQ(uucp::uucp_spool_dir(), "spool/uucp/");
  testing_support::load_main_text("");
  EXPECT_EQ(uucp::uucp_spool_dir(), "");
}

}  // namespace

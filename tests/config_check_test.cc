// The configuration check: the vocabulary, every problem of a broken
// configuration with its file and line, and nothing written while checking.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <cctype>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "config/config_check.h"
#include "config/keywords.h"
#include "config/reader.h"
#include "config/store.h"
#include "config/vocabulary.h"
#include "tests/config_test_util.h"

namespace {

using Lines = std::vector<std::string>;

// Feeds configurations to the check and compares the complete list of problems it returns. The
// fixture switches the shared reader to check mode, and check writes a text as gateway.cfg, loads
// it and turns each problem into one string. Tests without the fixture cover the keyword
// vocabulary: edit distances, suggestions for misspellings, and a scan of the program's own
// sources for keywords the vocabulary lacks. The last tests look at unreadable or unwritable
// paths, at the promise to write nothing, and at the count of unknown keywords.
class ConfigCheckTest : public config_test::ConfigEnv {
 protected:
  void SetUp() override {
    ConfigEnv::SetUp();
    // The base configuration's GATEWAY line names this directory; without it every check would
    // list a missing directory as well.
    dir.mkdir("inbound");
    config::reader.check_only = true;
  }
  void TearDown() override {
    // The reader is shared by the whole test program, so the flag must not stay set for tests that
    // follow.
    config::reader.check_only = false;
    ConfigEnv::TearDown();
  }

  // check - text as gateway.cfg, read in check mode; the problems as
  // "<where>: <text>", warnings left out unless asked for.
  Lines check(const std::string& text, bool warnings = false) {
    // The file must be on disk before config_load reads it, and the load must come before
    // config_check, which reports on the configuration that was read.
    dir.write("gateway.cfg", text);
    config::config_load("gateway.cfg");
    Lines out;
    // p.where is the file with its line, as in "gateway.cfg:12", or the file alone when no single
    // line is to blame, as for a keyword that is missing.
    for (const config::CheckProblem& p : config::config_check("gateway.cfg"))
      if (warnings || !p.warning) out.push_back(p.where + ": " + (p.warning ? "warning: " : "") + p.text);
    return out;
  }
};

// MYSTIE and MYSITE differ by one swap of neighbours and count 1, where plain substitutions would
// count 2. In ABC and CBA the exchanged letters are not neighbours, so the distance stays 2.
TEST(Vocabulary, EditDistanceCountsASwapAsOneEdit) {
  const struct {
    const char *a, *b;
    std::size_t d;
  } cases[] = {
      {"MYSITE", "MYSITE", 0}, {"MYSTIE", "MYSITE", 1}, {"DOMIAN", "DOMAIN", 1}, {"LOGG", "LOG", 1},
      {"SPLT", "SPLIT", 1},    {"", "TZ", 2},           {"ABC", "CBA", 2},       {"KITTEN", "SITTING", 3},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(config::edit_distance(c.a, c.b), c.d) << c.a << " " << c.b;
    // The distance must not depend on which word comes first.
    EXPECT_EQ(config::edit_distance(c.b, c.a), c.d) << c.b << " " << c.a;
  }
}

// An empty nearest means that no suggestion is made. TX and X get none because a very short word
// is only an edit or two away from many unrelated ones.
TEST(Vocabulary, NearestKeywordOnlyForLikelyMisspellings) {
  const struct {
    const char *word, *nearest;
  } cases[] = {
      {"MYSTIE", "MYSITE"}, {"DOMIAN", "DOMAIN"},         {"LOGG", "LOG"},     {"GATEWY", "GATEWAY"},
      {"SEENBY", "SEEN-BY"}, {"MAPSTYLELOKAL", "MAPSTYLELOCAL"}, {"TX", ""}, {"FOOBARBAZ", ""},
      {"X", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(config::nearest_keyword(c.word), c.nearest) << c.word;
}

// Every keyword the programs look up is known to the check, so that /CHECK
// never calls a keyword in use unknown.
// looked_up_keywords - the keywords source passes as a literal to one of the
// lookups: name("KEYWORD").
std::vector<std::string> looked_up_keywords(const std::string& source) {
  std::vector<std::string> out;
  // A lookup function missing from this list goes unscanned, so a new one has to be added here for
  // its keywords to be covered.
  for (const std::string name : {"cfg_value", "cfg_defined", "cfg_find", "cfg_line_start", "flag", "text", "number",
                                 "number_value", "log_open"}) {
    const std::string call = name + "(\"";
    for (std::size_t at = source.find(call); at != std::string::npos; at = source.find(call, at + 1)) {
      // A letter, digit or underscore in front means that the match is the tail of a longer name:
      // my_flag("X") is no call of flag.
      if (at > 0 && (std::isalnum(static_cast<unsigned char>(source[at - 1])) || source[at - 1] == '_')) continue;
      const std::size_t begin = at + call.size();
      std::size_t end = begin;
      // Take the longest run of characters a keyword may hold: capitals, digits and the four
      // signs.
      while (end < source.size() && (std::isupper(static_cast<unsigned char>(source[end])) ||
                                     std::isdigit(static_cast<unsigned char>(source[end])) ||
                                     std::string_view("_=+-").find(source[end]) != std::string_view::npos))
        ++end;
      // The literal counts only when the run reaches its closing quote and the parenthesis follows
      // at once. flag("KEEPTEMP") yields KEEPTEMP; text("Done!") stops at the "o" and yields
      // nothing, and so does a call with a second argument.
      if (end > begin && source.compare(end, 2, "\")") == 0) out.push_back(source.substr(begin, end - begin));
    }
  }
  return out;
}

TEST(Vocabulary, EveryKeywordTheSourceReadsIsKnown) {
  // A set, so that a keyword read in several places is named once in the failure message.
  std::set<std::string> missing;
  std::size_t seen = 0;
  for (const char* folder : {"base", "config", "console", "ftn", "uucp", "messages", "services", "to_ftn",
                             "ftn_inbound", "driver", "deliver", "intake"}) {
    const std::filesystem::path dir = std::filesystem::path(VESK_SOURCE_DIR) / folder;
    // A folder that does not exist is passed over without failing the test; the count below
    // notices when too little was scanned.
    if (!std::filesystem::is_directory(dir)) continue;
    // Only the .cc files directly in the folder are read, not those in folders below it.
    for (const auto& entry : std::filesystem::directory_iterator(dir)) {
      if (entry.path().extension() != ".cc") continue;
      std::ifstream in(entry.path());
      std::stringstream ss;
      ss << in.rdbuf();
      for (const std::string& keyword : looked_up_keywords(ss.str())) {
        ++seen;
        if (!config::keyword_find(keyword)) missing.insert(keyword);
      }
    }
  }
  // Guards the scan itself: with a wrong source path nothing would be found, missing would stay
  // empty and the next check would pass for no reason. seen counts every lookup, repeated keywords
  // included.
  EXPECT_GT(seen, 100u);
  // The lambda joins the missing keywords into the message and runs only when the expectation
  // fails.
  EXPECT_TRUE(missing.empty()) << [&] {
    std::string s;
    for (const std::string& k : missing) s += k + " ";
    return s;
  }();
}

// The baseline for the tests below: since the unchanged base gives an empty list, whatever a row
// reports comes from its own changes.
TEST_F(ConfigCheckTest, TheBaseConfigurationHasNoProblem) {
  EXPECT_EQ(check(config_test::make_config({}, {})), Lines{});
}

// One broken configuration per row: the lines added to (or dropped from) the
// base, and every problem the check must list, in its order. The base has
// eleven lines; added lines start at line 12.
TEST_F(ConfigCheckTest, BrokenConfigurationsListEveryProblemWithFileAndLine) {
  struct Case {
    const char* name;
    std::initializer_list<const char*> drop;
    std::initializer_list<std::string> add;
    Lines problems;
  };
  const Case cases[] = {
      {"misspelled keywords",
       {},
       {"MYSTIE gate2", "LOGTRAFIC t.log", "NOT_OURS anything"},
       {"gateway.cfg:12: unknown keyword MYSTIE (did you mean MYSITE?)",
        "gateway.cfg:13: unknown keyword LOGTRAFIC (did you mean LOGTRAFFIC?)",
        "gateway.cfg:14: unknown keyword NOT_OURS"}},
      {"bad addresses",
       {"GATEWAY", "SENDTO"},
       {"GATEWAY 2:abc inbound", "SENDTO 2:250/xyz outbound", "ORIGINADDRESS 2:250", "SEEN-BY2 x",
        "USER joe 2:25O/1 Joe", "USER list BOUNCE", "SITE bbs 2:250/*", "SITE other 2:2x0/*"},
       {"gateway.cfg:10: GATEWAY 2:abc is not an FTN address (zone:net/node.point)",
        "gateway.cfg:11: SENDTO 2:250/xyz is not an FTN address (zone:net/node.point)",
        "gateway.cfg:12: ORIGINADDRESS 2:250 is not an FTN address (zone:net/node.point)",
        "gateway.cfg:13: unknown keyword SEEN-BY2 (did you mean SEEN-BY?)",
        "gateway.cfg:17: SITE other 2:2x0/* : 2:2x0/* is not an FTN address or pattern nor an action",
        "gateway.cfg:14: USER joe 2:25O/1 Joe : 2:25O/1 is not an FTN address nor an action"}},
      {"missing keywords, all at once",
       {"MYSITE", "MYFEED", "DOMAIN", "SEEN-BY", "MAPSTYLELOCAL", "MAPSTYLESITE"},
       {"SEEN-BY"},
       {"gateway.cfg: Config variable(s) MYSITE not defined.", "gateway.cfg: Config variable(s) MYFEED not defined.",
        "gateway.cfg: Config variable(s) DOMAIN not defined.",
        "gateway.cfg:6: Config variable(s) SEEN-BY not defined.",
        "gateway.cfg: MAPSTYLELOCAL not defined (see the sample config file)",
        "gateway.cfg: MAPSTYLESITE not defined"}},
      {"every start-up check",
       {"SENDTO", "MAPSTYLELOCAL", "MAPSTYLESITE"},
       {"SENDTO 250/11 outbound", "MAPSTYLELOCAL joe@*site", "MAPSTYLESITE x@example", "FILESERV-ATTACH",
        "TRANSLATE abc", "SITE lonely", "SITE my_host 2:250/3", "USER *user@x 2:250/3"},
       {"gateway.cfg:14: SITE lonely : No fidonet address given.",
        "gateway.cfg:15: SITE my_host 2:250/3 : Contains _underscore_ character. SMTP mail protocals can not "
        "transfer addresses with _ in the site name.",
        "gateway.cfg:16: USER *user@x 2:250/3 : Contains a *USER variable, recursion not permited.",
        "gateway.cfg:9: Your GATEWAY and SENDTO address can NOT be the same!",
        "gateway.cfg:10: MAPSTYLELOCAL does not have a *USER variable (see the sample config file)",
        "gateway.cfg:11: MAPSTYLESITE does not have a *USER variable (see the sample config file)",
        "gateway.cfg:11: MAPSTYLESITE does not have a *SITE variable (see the sample config file)",
        "gateway.cfg:12: FILESERV-ATTACH specified, but FILESERV-INBOUND and/or FILESERV-HOLD are not defined.",
        "gateway.cfg:13: TRANSLATE table not 128 bytes long"}},
      {"values that do not parse",
       {"SEEN-BY"},
       {"SEEN-BY 250/11 25x/1", "SPLIT 15k", "MAXPKT 500", "INTAKE-LIMIT 10G", "INTAKE-WAIT 30s",
        "BLOCKADDR *@[spam.example", "FASTRETURN *.fido\\", "DELIVER-MAIL sendmial", "DELIVER-NEWS rnews a b"},
       {"gateway.cfg:11: SEEN-BY 25x/1 is not a net/node address", "gateway.cfg:12: SPLIT 15k: not a number",
        "gateway.cfg:14: INTAKE-LIMIT 10G: not a number of bytes (with K or M)",
        "gateway.cfg:15: INTAKE-WAIT 30s: not a number",
        "gateway.cfg:18: DELIVER-MAIL: unknown way sendmial (sendmail or uux)",
        "gateway.cfg:19: DELIVER-NEWS: only a way and one program may be given",
        "gateway.cfg:19: DELIVER-NEWS: program ./a not found or not executable",
        "gateway.cfg:16: BLOCKADDR *@[SPAM.EXAMPLE: malformed pattern (an empty or unclosed [set], or a \\ at the "
        "end): it matches nothing",
        "gateway.cfg:17: FASTRETURN *.fido\\: malformed pattern (an empty or unclosed [set], or a \\ at the end): "
        "it matches nothing"}},
      {"missing files and directories",
       {"GATEWAY"},
       {"GATEWAY 2:250/11 nowhere pkt", "LOG nolog/vesk.log", "FILESERV-LIST files.lst", "FILESERV-INBOUND in2",
        "NODELIST nodes", "FILTER filter.txt", "DECOMPRESS no-such-decompressor -d", "SPOOL spool",
        "INCLUDE more.cfg", "BAGS bags1 inbound/bags2"},
       {"gateway.cfg:19: cannot read more.cfg: No such file or directory",
        "gateway.cfg:11: GATEWAY inbound directory nowhere: no such directory",
        "gateway.cfg:12: LOG nolog/vesk.log: directory nolog does not exist (the log is not written)",
        "gateway.cfg:13: FILESERV-LIST files.lst: no such file", "gateway.cfg:14: FILESERV-INBOUND in2: no such directory",
        "gateway.cfg:15: NODELIST nodes: cannot read nodesNODELIST.VSK (the value is a directory ending in /)",
        "gateway.cfg:16: FILTER filter.txt: no such file",
        "gateway.cfg:17: DECOMPRESS: program no-such-decompressor not found or not executable"}},
  };
  for (const Case& c : cases) {
    // Names the row in a failure, as all rows share one expectation.
    SCOPED_TRACE(c.name);
    // The lists are compared whole, so a problem too many, or one out of order, fails just like a
    // missing one.
    EXPECT_EQ(check(config_test::make_config(c.drop, c.add)), c.problems);
  }
}

TEST_F(ConfigCheckTest, ProblemsOfIncludedFilesNameThatFile) {
  dir.write("common.cfg", "; shared part\nMYFEED feed\nLOGKEPT nodir/kept.log\nUSER joe 2:2z0/1 Joe\nSOMEONE-ELSES 1\n"
                          "INCLUDE gateway.cfg\n");
  // MYFEED is taken out of the base and supplied by the included file alone. No complaint that it
  // is undefined may appear, which shows that included lines take effect.
  const std::string text = config_test::make_config({"MYFEED"}, {"INCLUDE common.cfg"});
  // The loop is reported at the line that closes it, with the chain of files, and the problems of
  // the other lines are still listed after it.
  EXPECT_EQ(check(text), (Lines{"common.cfg:6: configuration file gateway.cfg includes itself (gateway.cfg -> "
                                "common.cfg -> gateway.cfg)",
                                "common.cfg:3: LOGKEPT nodir/kept.log: directory nodir does not exist (the log is "
                                "not written)",
                                "common.cfg:5: unknown keyword SOMEONE-ELSES",
                                "common.cfg:4: USER joe 2:2z0/1 Joe : 2:2z0/1 is not an FTN address nor an action"}));
}

TEST_F(ConfigCheckTest, WarningsAreListedApart) {
  // The second argument lets warnings through. Taking out PATH and the "=" entries causes the
  // first and the last one, the underscore in my_gate the one between. None of the three carries a
  // line number.
  EXPECT_EQ(check(config_test::make_config({"PATH", "MYSITE", "="}, {"MYSITE my_gate"}), true),
            (Lines{"gateway.cfg: warning: No PATH config line statement; non-fatal",
                   "gateway.cfg: warning: MYSITE or DOMAIN names with _ (underscore) characters do not travel far "
                   "on the internet (ie SMTP).",
                   "gateway.cfg: warning: No mapping information found for translating newsgroups and echos!"}));
}

TEST_F(ConfigCheckTest, AnUnreadableConfigurationIsTheOnlyProblem) {
  // Loads directly instead of through check, which would create the file it is given.
  config::config_load("missing.cfg");
  const std::vector<config::CheckProblem> problems = config::config_check("missing.cfg");
  // An assertion rather than an expectation, because the next line reads problems[0]. Exactly one
  // entry also means that the keywords absent from an unread file are not reported on top.
  ASSERT_EQ(problems.size(), 1u);
  EXPECT_EQ(problems[0].where + ": " + problems[0].text, "missing.cfg: cannot read missing.cfg: No such file or directory");
}

TEST_F(ConfigCheckTest, UnwritableDirectoriesAndLogs) {
  // Permission bits do not hold root back, so none of the expected problems would arise.
  if (::geteuid() == 0) GTEST_SKIP() << "running as root: every directory and file can be written";
  dir.mkdir("logs");
  // This log exists and gets mode 0444 while its directory stays writable, so the problem concerns
  // the file itself. LOGKEPT below covers the opposite case, a new log in a directory that is
  // read-only.
  dir.write("logs/old.log", "x");
  ::chmod(dir.file("logs/old.log").c_str(), 0444);
  ::chmod(dir.file("inbound").c_str(), 0555);
  dir.mkdir("ro");
  ::chmod(dir.file("ro").c_str(), 0555);
  // The result is kept in a variable so that the directories can be made writable again before
  // anything is compared; left at 0555, they could not be emptied when the test directory is
  // removed.
  const Lines got = check(config_test::make_config({}, {"LOG logs/old.log", "LOGKEPT ro/kept.log", "SPOOL ro/spool"}));
  ::chmod(dir.file("inbound").c_str(), 0755);
  ::chmod(dir.file("ro").c_str(), 0755);
  // The SPOOL line yields two problems, one for the spool directory and one for the feed's
  // directory below it, as neither exists or can be made.
  EXPECT_EQ(got, (Lines{"gateway.cfg:7: GATEWAY inbound directory inbound: the directory cannot be written: "
                        "Permission denied",
                        "gateway.cfg:12: LOG logs/old.log: cannot be written: Permission denied",
                        "gateway.cfg:13: LOGKEPT ro/kept.log: directory ro cannot be written (the log is not written)",
                        "gateway.cfg:14: SPOOL ro/spool: no such directory, and it cannot be made in ro",
                        "gateway.cfg:14: SPOOL/MYFEED ro/spool/feed: no such directory, and it cannot be made in ro"}));
}

TEST_F(ConfigCheckTest, CheckingWritesNothing) {
  dir.mkdir("tmp");
  // Points the temporary directory into the test's own tree, so that a temporary file written by
  // the check would show up in the listing.
  setenv("TEMP", dir.file("tmp").c_str(), 1);
  // Neither logs nor spool exists, so a check that created them would change the listing.
  const std::string text = config_test::make_config({}, {"KEEPTEMP", "LOG logs/vesk.log", "SPOOL spool"});
  dir.write("gateway.cfg", text);
  // Stands for a file left by an earlier run; the check must neither overwrite nor delete it.
  dir.write("tmp/$cfg.tmp", "an old file of a run with KEEPTEMP\n");
  const auto listing = [&] {
    std::vector<std::string> names;
    // Each entry is its path with its size, directories counting as 0.
    for (const auto& e : std::filesystem::recursive_directory_iterator(dir.path()))
      names.push_back(e.path().string() + " " + std::to_string(e.is_regular_file() ? e.file_size() : 0));
    // The iterator promises no order, so the names are sorted to make two listings comparable.
    std::sort(names.begin(), names.end());
    return names;
  };
  // Taken after gateway.cfg is written, so that only changes made by the load and the check can
  // differ. This is also why the test does not go through check, which writes that file itself.
  const auto before = listing();
  config::config_load("gateway.cfg");
  config::config_check("gateway.cfg");
  EXPECT_EQ(listing(), before);
  // The listing compares sizes only; reading the text also catches a rewrite of equal length.
  EXPECT_EQ(dir.read("tmp/$cfg.tmp"), "an old file of a run with KEEPTEMP\n");
  // The store was read all the same.
  EXPECT_STREQ(config::cfg_value("MYSITE"), "gate");
}

TEST_F(ConfigCheckTest, UnknownKeywordCountForTheRunsNotice) {
  // Undoes what SetUp switched on, because this count is meant for an ordinary run.
  config::reader.check_only = false;
  read(config_test::make_config({}, {"FOO 1", "MYSTIE x", "KEEPTEMP", "FOO 2"}));
  // Lines are counted, not distinct keywords: FOO twice and MYSTIE once make 3, while KEEPTEMP is
  // known.
  EXPECT_EQ(config::unknown_keyword_count(), 3u);
}

}  // namespace

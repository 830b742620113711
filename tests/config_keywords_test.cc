// tests/config_keywords_test.cc - defaults, limits, aliases and switches of
// the settings read by config_read.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "base/run_state.h"
#include "config/keywords.h"
#include "config/settings.h"
#include "config/store.h"
#include "tests/config_test_util.h"

namespace {

using config::settings;
using config_test::make_config;

// Feeds small configurations through read and compares the fields this fills in the global
// config::settings with literal expectations. Most tests get their text from make_config, and the
// two table tests that read a configuration append further lines to it. Since settings,
// config::store and base::run outlive a single read, those loops first clear what the former case
// could leave behind. Numbers stands apart: it calls config_number directly and reads no
// configuration.
class ConfigKeywordsTest : public config_test::ConfigEnv {};

TEST_F(ConfigKeywordsTest, DefaultsAndLimits) {
  // The value is a callable, not a number, because it has to look at settings after read has
  // filled them; one integer type lets fields of different kinds share the table.
  struct Case {
    std::vector<std::string> lines;
    std::function<std::uint64_t()> value;
    std::uint64_t expected;
  };
  auto split = [] { return settings.split; };
  auto maxpkt = [] { return settings.maxpkt; };
  auto linebreak = [] { return settings.linebreak; };
  auto groups = [] { return settings.maxnewsgroups; };
  auto rmail = [] { return settings.maxrmail; };
  auto part = [] { return settings.fileserv_default; };
  auto kludge = [] { return settings.shortkludge; };
  auto news_mode = [] { return std::uint64_t(settings.news_header_mode); };
  auto mail_mode = [] { return std::uint64_t(settings.mail_header_mode); };
  // Limits act differently by setting: SPLIT 100 is raised to 4000 but SPLIT 0 gives the default
  // 15000, and MAXRMAIL 5000 is cut to 2000 while 0 gives 240. MAXPKT 500 counts thousands and
  // gives 500000, yet 20000 is taken as written. A specific KEEP or HIDE line overrides the RNEWS_
  // line before it.
  const Case cases[] = {
      {{}, split, 15000},
      {{"SPLIT 0"}, split, 15000},
      {{"SPLIT 100"}, split, 4000},
      {{"SPLIT 20000"}, split, 20000},
      {{}, maxpkt, 0},
      {{"MAXPKT 500"}, maxpkt, 500000},
      {{"MAXPKT 20000"}, maxpkt, 20000},
      {{"LINESPLIT 72"}, linebreak, 72},
      {{"LINEBREAK 60", "LINESPLIT 72"}, linebreak, 60},
      {{}, groups, 100},
      {{"MAXNEWSGROUPS 0"}, groups, 100},
      {{"MAXNEWSGROUPS 500"}, groups, 100},
      {{"MAXNEWSGROUPS 50"}, groups, 50},
      {{"MAXRMAIL 0"}, rmail, 240},
      {{"MAXRMAIL 5000"}, rmail, 2000},
      {{"MAXRMAIL 300"}, rmail, 300},
      {{}, part, 70000},
      {{"FILESERV-DEFAULT 1000"}, part, 1500},
      {{"FILESERV-DEFAULT 2000"}, part, 2000},
      {{"FTPMAIL-DEFAULT 3000"}, part, 3000},
      {{}, kludge, 0},
      {{"FASTECHO"}, kludge, 79},
      {{"SHORTKLUDGE 50", "FASTECHO"}, kludge, 50},
      {{}, news_mode, 0},
      {{"RNEWS_KEEP_ALL"}, news_mode, 1},
      {{"RNEWS_HIDE_ALL"}, news_mode, 2},
      {{"RNEWS_HIDE_ALL", "KEEP NEWS"}, news_mode, 1},
      {{"RNEWS_KEEP_ALL", "HIDE news:"}, news_mode, 2},
      {{"RMAIL_HIDE_ALL"}, mail_mode, 2},
      {{"KEEP mail:"}, mail_mode, 1},
      {{"KEEP mail:"}, news_mode, 0},
  };
  for (const Case& c : cases) {
    std::string add;
    for (const auto& l : c.lines) add += l + " | ";
    SCOPED_TRACE(add);
    // Lookups take the first matching line, so a SPLIT line left from the former case could hide
    // the one under test.
    config::store_reset();
    std::string text = make_config({}, {});
    // Each line needs its own LF, or two settings would run together into one statement.
    for (const auto& l : c.lines) text += l + "\n";
    read(text);
    EXPECT_EQ(c.value(), c.expected);
  }
}

TEST_F(ConfigKeywordsTest, TextsAndFlags) {
  read(make_config({"GATEWAY"}, {"GATEWAY 2:250/11.0 inbound", "MYFROM relay", "KEEP unknownusers",
                                 "FTPMAIL-LIST files.lst", "BOTTOMS", "@ joe@x y", "KRIP",
                                 "FILTER filter.cfg", "TZ EST5EDT"}));
  EXPECT_EQ(settings.mypath, "gate");
  // MYFROM gains a closing '!', whereas MYPATH loses one: "host!" gives "host" in the next test.
  EXPECT_EQ(settings.myfrom, "relay!");
  EXPECT_EQ(settings.mail_agent, "VESK+ at gate vsn V.03.021207");
  EXPECT_EQ(settings.originaddress, "2:250/11.0");  // as written
  // The same address is also held in parsed form, where the numbers are compared without regard to
  // the ".0" of the text.
  EXPECT_EQ(settings.gateway_address.zone, 2);
  EXPECT_EQ(settings.gateway_address.node, 11);
  EXPECT_EQ(settings.tz, "TZ=GMT0");  // the first TZ line wins
  // The line was written as FTPMAIL-LIST; it is found under the FILESERV- name, so later lookups
  // need just one spelling.
  EXPECT_STREQ(config::cfg_value("FILESERV-LIST"), "files.lst");
  // The argument was given in lower case and stands in upper case after read.
  EXPECT_EQ(config::store.keep, "\nUNKNOWNUSERS\n");
  EXPECT_TRUE(settings.keep_unknown_users);
  EXPECT_FALSE(settings.keep_unknown_sites);
  EXPECT_TRUE(settings.bottomheaders);
  EXPECT_TRUE(settings.multipleheaders);
  EXPECT_TRUE(settings.map_has_at);
  EXPECT_TRUE(settings.kirp);
  EXPECT_EQ(settings.filter, "filter.cfg");
  EXPECT_FALSE(config::cfg_defined("TEST"));
  EXPECT_TRUE(base::run.mail_enabled && base::run.news_enabled && base::run.fido_enabled);
  // Identity: 0-127 map to themselves, 128-255 from the built-in table.
  EXPECT_EQ(settings.translate['A'], 'A');
  EXPECT_EQ(settings.translate[128], 'C');
  EXPECT_EQ(settings.translate[255], ' ');
}

TEST_F(ConfigKeywordsTest, PathAndTimeZoneFallbacks) {
  // With no TZ line in effect the time zone comes from this environment variable and gets the
  // prefix "TZ=".
  setenv("TZ", "CET-1CEST", 1);
  read(make_config({"TZ"}, {"MYPATH host!", "KEEP unknown"}));
  EXPECT_EQ(settings.tz, "TZ=CET-1CEST");
  EXPECT_EQ(settings.mypath, "host");
  EXPECT_TRUE(settings.keep_unknown_users);
  EXPECT_TRUE(settings.keep_unknown_sites);
}

TEST_F(ConfigKeywordsTest, ReturnAddress) {
  // The specific RETURNADDRESS_EMAIL line takes precedence over the general one, which then does
  // not set the news address either.
  read(make_config({}, {"RETURNADDRESS_EMAIL mail@x", "RETURNADDRESS both@x"}));
  EXPECT_TRUE(settings.returnaddress_email);
  EXPECT_EQ(settings.returnaddress_email_text, "mail@x");
  EXPECT_FALSE(settings.returnaddress_news);
  EXPECT_EQ(settings.returnaddress_news_text, "");

  // A second read in the same test must replace the earlier result: the mail text changes from
  // mail@x to both@x.
  read(make_config({}, {"RETURNADDRESS both@x"}));
  EXPECT_TRUE(settings.returnaddress_email && settings.returnaddress_news);
  EXPECT_EQ(settings.returnaddress_email_text, "both@x");
  EXPECT_EQ(settings.returnaddress_news_text, "both@x");
}

TEST_F(ConfigKeywordsTest, TranslateTable) {
  std::string table;
  // No ';', "//" or blank runs: the line normaliser would change those.
  for (int i = 0; i < 128; ++i) table += char('a' + i % 26);
  // Index 127 would hold 'x' (127 % 26 is 23); a letter found nowhere else in the table shows that
  // the last entry arrives at 255.
  table.back() = 'Z';
  read(make_config({}, {"TRANSLATE \"" + table + "\""}));
  // Entry n of the text serves byte 128 + n, and the quotes are not counted as entries.
  EXPECT_EQ(settings.translate[128], 'a');
  EXPECT_EQ(settings.translate[255], static_cast<unsigned char>(table[127]));
  EXPECT_EQ(settings.translate[127], 127);
}

TEST_F(ConfigKeywordsTest, SwitchesAndSkips) {
  struct Case {
    std::vector<std::string> lines;
    std::vector<std::string> args;
    bool mail, news, fido;
  };
  // A switch selects what runs and turns the rest off, whatever its letter case; /mail even
  // outweighs SKIP_MAIL.
  const Case cases[] = {
      {{"SKIP_NEWS"}, {}, true, false, true},
      {{"SKIP_RMAIL", "SKIP_RNEWS"}, {}, false, false, true},
      {{"SKIP_MAIL"}, {"/mail"}, true, false, false},
      {{}, {"/NEWS", "/fidonet"}, false, true, true},
  };
  for (const Case& c : cases) {
    // A case without lines is named by its first argument, so each case needs at least one of the
    // two.
    SCOPED_TRACE(c.lines.empty() ? c.args[0] : c.lines[0]);
    // Puts back the bare argument list, so that a switch such as /mail from the former case cannot
    // affect this one.
    base::run.args = {"/usr/local/bin/vesk", "gateway.cfg"};
    std::string text = make_config({}, {});
    for (const auto& l : c.lines) text += l + "\n";
    read(text, c.args);
    EXPECT_EQ(base::run.mail_enabled, c.mail);
    EXPECT_EQ(base::run.news_enabled, c.news);
    EXPECT_EQ(base::run.fido_enabled, c.fido);
  }
}

TEST_F(ConfigKeywordsTest, TestSwitchDefinesTest) {
  read(make_config({}, {}), {"/TEST"});
  EXPECT_TRUE(config::cfg_defined("TEST"));
}

TEST_F(ConfigKeywordsTest, Numbers) {
  struct Case {
    const char* text;
    std::uint32_t value;
  };
  // Leading blanks and a sign are accepted and reading stops at the first other character. Results
  // wrap at 32 bits: -1 gives 4294967295 and 4294967296 gives 0.
  const Case cases[] = {{"", 0},        {"  42", 42},  {"+7", 7},           {"12abc", 12},
                        {"x1", 0},      {"-1", 4294967295u}, {"4294967296", 0}};
  for (const Case& c : cases) EXPECT_EQ(config::config_number(c.text), c.value) << c.text;
}

}  // namespace

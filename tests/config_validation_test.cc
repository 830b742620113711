// tests/config_validation_test.cc - the start-up checks: each failing
// configuration stops with its message and exit code 1; doubtful settings
// give a warning and go on.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "config/keywords.h"
#include "config/settings.h"
#include "tests/config_test_util.h"

namespace {

using config::settings;
using config_test::make_config;
using config_test::regex_escape;
using config_test::stdout_to_stderr;

// as_printed - a failure-screen text as a non-terminal shows it: CR LF as LF.
std::string as_printed(std::string text) {
  // Erasing one character at p drops the CR and leaves the LF in its place, so the search can go
  // on from the same position. A CR with no LF behind it stays.
  for (std::size_t p = text.find("\r\n"); p != std::string::npos; p = text.find("\r\n", p)) text.erase(p, 1);
  return text;
}

// ConfigEnv::SetUp runs once per test, so a test that calls read() in a loop gets no reset from
// the fixture between its cases.
class ConfigValidationTest : public config_test::ConfigEnv {};

// One broken configuration. The entries of drop are compared with keywords exactly, case included;
// those of add are whole lines without a line end. The message is plain text with the CR LF of the
// failure screen, and may be just a part of what is shown.
struct FatalCase {
  std::vector<const char*> drop;
  std::vector<std::string> add;
  std::string message;
};

std::string config_for(const FatalCase& c) {
  std::string text;
  for (const std::string& line : config_test::kBaseConfig) {
    bool dropped = false;
    // The keyword ends at the first space, so "=" drops the line "= alt.test TEST".
    for (const char* d : c.drop) dropped |= config_test::keyword_of(line) == d;
    if (!dropped) text += line + "\n";
  }
  for (const std::string& line : c.add) text += line + "\n";
  return text;
}

TEST_F(ConfigValidationTest, FatalChecks) {
  // 127 characters are one short of the 128 the table needs. The quoted form is 129 characters
  // with its quotes, so it fails whether or not they are counted.
  const std::string many_chars(127, 'x');
  // SENDTO 250/11 names no zone and takes zone 2 from the gateway, as ZoneDefaults shows, so it
  // equals 2:250/11 just like the case written out in full.
  const FatalCase cases[] = {
      {{"MYSITE"}, {}, "Config variable(s) MYSITE not defined."},
      {{"MYFEED"}, {}, "Config variable(s) MYFEED not defined."},
      {{"DOMAIN"}, {}, "Config variable(s) DOMAIN not defined."},
      {{"SEEN-BY"}, {}, "Config variable(s) SEEN-BY not defined."},
      {{"TZ"}, {}, "Config variable(s) TZ not defined."},
      {{"GATEWAY"}, {}, "Config variable(s) GATEWAY not defined."},
      {{"SENDTO"}, {}, "Config variable(s) SENDTO not defined."},
      {{"SENDTO"}, {"SENDTO 2:250/11 out"}, "Your GATEWAY and SENDTO address can NOT be the same!"},
      {{"SENDTO"}, {"SENDTO 250/11"}, "Your GATEWAY and SENDTO address can NOT be the same!"},
      {{"MAPSTYLELOCAL"}, {}, "MAPSTYLELOCAL not defined (see the sample config file)"},
      {{"MAPSTYLELOCAL"},
       {"MAPSTYLELOCAL joe@*site"},
       "MAPSTYLELOCAL does not have a *USER variable (see the sample config file)"},
      {{"MAPSTYLESITE"}, {}, "MAPSTYLESITE not defined"},
      {{"MAPSTYLESITE"},
       {"MAPSTYLESITE x@*site"},
       "MAPSTYLESITE does not have a *USER variable (see the sample config file)"},
      {{"MAPSTYLESITE"},
       {"MAPSTYLESITE *user@gate.example.org"},
       "MAPSTYLESITE does not have a *SITE variable (see the sample config file)"},
      {{},
       {"FILESERV-ATTACH", "FILESERV-INBOUND /in"},
       "FILESERV-ATTACH specified, but FILESERV-INBOUND and/or FILESERV-HOLD\r\nare not "
       "defined."},
      {{}, {"TRANSLATE " + many_chars}, "TRANSLATE table not 128 bytes long"},
      {{}, {"TRANSLATE \"" + many_chars + "\""}, "TRANSLATE table not 128 bytes long"},
      {{}, {"SITE lonely"}, "SITE lonely : No fidonet address given.\r\n"},
      {{},
       {"SITE ok 1:2/3", "SITE *user@*site 1:2/3"},
       "SITE *user@*site 1:2/3 : Contains a *SITE variable, recursion not permited.\r\n"},
      {{},
       {"SITE *user@my_host 1:2/3"},
       "SITE *user@my_host 1:2/3 : Contains _underscore_ character.\r\nSMTP mail protocals can "
       "not transfer addresses with _ in the site name.\r\n"},
      {{},
       {"SITE host.example.org 1:2/3 Name"},
       "SITE host.example.org 1:2/3 Name : Contains no *user variable.\r\n\r\nAny site with the "
       "\"@!%.\" characters must contain their ENTIRE address,\r\nincluding domain.  Example:  "
       "*user@"},
      {{},
       {"SITE *user@f1.*fnz 1:2/3"},
       "SITE *user@f1.*fnz 1:2/3 : Contains bad *FNZ placement.\r\n"},
      {{},
       {"SITE *user@host.*FTN 1:2/3"},
       "SITE *user@host.*FTN 1:2/3 : Contains bad *FTN placement.\r\n"},
      // The base configuration has eleven lines; the added ones follow.
      {{"GATEWAY"},
       {"GATEWAY 2:abc inbound pkt"},
       "In gateway.cfg line 11, GATEWAY 2:abc is not an FTN address (zone:net/node.point)"},
      {{"SENDTO"},
       {"SENDTO 2:250/xyz outbound"},
       "In gateway.cfg line 11, SENDTO 2:250/xyz is not an FTN address (zone:net/node.point)"},
      {{},
       {"; a comment line", "ORIGINADDRESS 2:abc/1"},
       "In gateway.cfg line 13, ORIGINADDRESS 2:abc/1 is not an FTN address (zone:net/node.point)"},
      {{"GATEWAY"}, {"GATEWAY 2:250/* inbound"}, "In gateway.cfg line 11, GATEWAY 2:250/* is not an FTN address"},
      {{}, {"USER joe"}, "USER joe : No fidonet address given.\r\n"},
      {{},
       {"USER *user@x 1:2/3"},
       "USER *user@x 1:2/3 : Contains a *USER variable, recursion not permited.\r\n\r\n"},
      {{},
       {"USER joe@x 1:2/3 Joe", "USER joe@*ftn.example.org 1:2/3"},
       "USER joe@*ftn.example.org 1:2/3 : User statements may not contain *SITE, *FNZ, or "
       "*FTN.\r\n\r\n"},
  };
  // The fixture puts TZ=GMT0 into the environment. It has to go, or the case without a TZ line
  // could still find a value there. TearDown brings back the value saved before the test.
  unsetenv("TZ");
  for (const FatalCase& c : cases) {
    SCOPED_TRACE(c.message);
    const std::string text = config_for(c);
    // The statement runs in a child process, so the exit, the arguments and the settings it
    // changes do not reach the next case. gtest searches the child's standard error for the
    // pattern, hence the redirect. CR LF is reduced before escaping, and the escaping keeps
    // characters such as * and ( literal.
    EXPECT_EXIT(
        {
          stdout_to_stderr();
          read(text);
        },
        ::testing::ExitedWithCode(1), regex_escape(as_printed(c.message)));
  }
}

// The configuration has more than one fault: MYFEED and MAPSTYLELOCAL are missing and a SENDTO
// line repeats the gateway address. The expected message therefore pins the order of the checks.
TEST_F(ConfigValidationTest, FirstFailingCheckIsReported) {
  // MYFEED is read before the addresses and the map styles.
  const std::string text = make_config({"MYFEED", "MAPSTYLELOCAL"}, {"SENDTO 2:250/11"});
  EXPECT_EXIT(
      {
        stdout_to_stderr();
        read(text);
      },
      ::testing::ExitedWithCode(1), regex_escape("Config variable(s) MYFEED not defined."));
}

TEST_F(ConfigValidationTest, AcceptedConfigurations) {
  struct Case {
    std::vector<const char*> drop;
    std::vector<std::string> add;
  };
  // Several entries are near misses of the fatal ones: *fnz directly after "f" passes while
  // "f1.*fnz" does not, and "bare" needs no *user because it has none of the characters @!%. in
  // it. The variables are accepted in mixed case.
  const Case cases[] = {
      {{"SENDTO"}, {"SENDTO 2:250/11.1"}},  // differs only in the point
      {{"MAPSTYLELOCAL", "MAPSTYLESITE"},
       {"MAPSTYLELOCAL *USER@*SITE", "MAPSTYLESITE *User@*Site.example.org"}},
      {{},
       {"SITE gateway 1:2/3", "SITE FidoNet 1:2/*", "SITE fidonet.org 1:*", "SITE bare 1:2/4",
        "SITE *user@*.example.org 1:2/5", "SITE *user@f*fnz.example.org 1:2/6",
        "USER joe@x 1:2/3 Joe Doe"}},
      {{}, {"FILESERV-ATTACH", "FILESERV-INBOUND /in", "FILESERV-HOLD /hold"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.add.empty() ? "" : c.add[0]);
    FatalCase as_config{c.drop, c.add, ""};
    // Runs in the test process itself. A check that failed would exit and end the whole test
    // program, so coming back from read() is the proof.
    read(config_for(as_config));
    SUCCEED();
  }
}

TEST_F(ConfigValidationTest, ZoneDefaults) {
  // With no zone on either address the gateway falls back to zone 1, and SENDTO gets the same.
  read(make_config({"GATEWAY", "SENDTO"}, {"GATEWAY 250/11", "SENDTO 250/1"}));
  EXPECT_EQ(settings.gateway_address.zone, 1);
  EXPECT_EQ(settings.sendto_address.zone, 1);

  // Here the base line GATEWAY 2:250/11 stays, so SENDTO takes zone 2 from it. The stored text
  // gets the zone too, though the line was written without one.
  read(make_config({"SENDTO"}, {"SENDTO 250/1"}));
  EXPECT_EQ(settings.gateway_address.zone, 2);
  EXPECT_EQ(settings.sendto_address.zone, 2);
  EXPECT_EQ(settings.sendto_text.substr(0, 2), "2:");
}

TEST_F(ConfigValidationTest, Warnings) {
  struct Case {
    std::vector<const char*> drop;
    std::vector<std::string> add;
    const char* warning;
  };
  const Case cases[] = {
      {{"PATH"}, {}, "Warning: No PATH config line statement; non-fatal"},
      {{"MYSITE"},
       {"MYSITE my_gate"},
       "Warning: MYSITE or DOMAIN names with _ (underscore) characters do not travel far on the "
       "internet (ie SMTP)."},
      {{"="}, {}, "Warning: No mapping information found for translating newsgroups and echos!"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.warning);
    // gtest allows one capture of standard output at a time, so each case must fetch its text
    // before the next one starts.
    testing::internal::CaptureStdout();
    read(config_for(FatalCase{c.drop, c.add, ""}));
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find(c.warning), std::string::npos) << out;
  }
  // The unchanged base configuration must print no warning at all; otherwise the cases above would
  // not show that their own change caused the warning.
  testing::internal::CaptureStdout();
  read(make_config({}, {}));
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_EQ(out.find("Warning"), std::string::npos) << out;
}

}  // namespace

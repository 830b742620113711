// Tests of the address templates and the FTN-to-Internet mapping lookups.
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "config/settings.h"
#include "config/store.h"
#include "ftn/address.h"
#include "ftn/mapping.h"
#include "ftn/template.h"
#include "tests/test_support.h"

namespace {

// Checks the path from an FTN name and address to an Internet address: templates are expanded,
// names are made into user parts, patterns are matched, and USER, SITE and MAPFU entries choose
// the result. Spool routing and address blocking, which start from an Internet address, are tested
// here too. The address text of a row is parsed into the fixture's current_ftn, which is then
// passed to the function under test. Settings and store are global, so rows that change them must
// put them back or reset them before the next row runs.
base::FtnAddress addr(const char* text) {
  base::FtnAddress a;
  base::ftn_parse(text, a);
  return a;
}

class MappingTest : public ::testing::Test {
 protected:
  void SetUp() override {
    testing_support::use_mapping_settings();
  }
  // at - the FTN address of the user being mapped.
  void at(const char* ftn) { current_ftn = addr(ftn); }

  // Holds the address from the latest call of at(), so at() has to come before a lookup that takes
  // it.
  base::FtnAddress current_ftn;
};

// An empty site selects the local template, a plain site name goes through MAPSTYLESITE, and a
// site with "@" or "!" serves as the template itself. In "a**b*usr*userx@c*" the "**" gives one
// star, "*u" is unknown and leaves a star without the u, and "*user" is replaced although an x
// follows, which makes a*b*srjoex@c*.
TEST_F(MappingTest, ExpandTemplate) {
  struct Case {
    const char* name;
    const char* site;
    const char* ftn;
    const char* mapstylesite;  // nullptr: the fixture's
    const char* expected;
  };
  const Case cases[] = {
      {"John Smith", "", "2:250/11", nullptr, "John.Smith@bbs.example"},
      {"jsmith", "othersite", "2:250/11", nullptr, "jsmith@othersite.example.org"},
      // A name that is an address passes through; a site with "@" is the template.
      {"joe@host.example", "othersite", "2:250/11", nullptr, "joe@host.example"},
      {"joe", "*user!uucp", "2:250/11", nullptr, "joe!uucp"},
      {"joe", "*ZONE-*Net-*node-*point@*fnz.*mysite.*myfeed.*DOMAIN", "1:250/11.2", nullptr,
       "1-250-11-2@p2.f11.n250.z1.bbs.example.feed1.example.org"},
      {"joe", "*fnz@x", "1:250/11", nullptr, "f11.n250.z1@x"},
      // "**" writes one star; an unknown variable writes a star and eats one
      // character; a variable is recognised as a prefix; a final star stays.
      {"joe", "a**b*usr*userx@c*", "2:250/11", nullptr, "a*b*srjoex@c*"},
      // A site holding a star once: a second pass expands it.
      {"John", "*ftn", "2:250/11.3", nullptr, "John@250-11-3.example.org"},
      // Two such insertions: one pass only.
      {"John", "*ftn", "2:250/11", "*user@*site.*site", "John@*ftn.*ftn"},
  };
  for (const Case& c : cases) {
    // Rows with nullptr leave the setting alone and depend on the value put back at the end of the
    // row before.
    if (c.mapstylesite) config::settings.mapstylesite = c.mapstylesite;
    at(c.ftn);
    EXPECT_EQ(ftn::expand_template(c.name, c.site, current_ftn), c.expected) << c.name << " / " << c.site;
    // Without this, the "*site.*site" template of one row would also be used for any row added
    // after it.
    config::settings.mapstylesite = "*user@*site.*domain";
  }
}

// The cut applies to the finished address: 300 letters fill the 255 places before the "@" is
// reached, so the result has no site at all. Clearing the local template is enough for the error
// case because the site is empty.
TEST_F(MappingTest, ExpandTemplateCutsAndReportsMissingTemplate) {
  const std::string long_name(300, 'a');
  EXPECT_EQ(ftn::expand_template(long_name, "", current_ftn), std::string(255, 'a'));
  config::settings.mapstylelocal.clear();
  // Capture has to start before the call and ends when the text is fetched. The message goes to
  // standard output while the caller gets the text "template.error" as its address.
  testing::internal::CaptureStdout();
  EXPECT_EQ(ftn::expand_template("joe", "", current_ftn), "template.error");
  EXPECT_NE(testing::internal::GetCapturedStdout().find(
                "templ==NULL; ERROR IN LOGIC. CONTACT PROGRAMMER."),
            std::string::npos);
}

// A run of blanks becomes one dot, and a full stop before a blank becomes "_.", so "Q. Public"
// turns into Q_.Public and can be told from a plain word break. Trailing blanks are dropped and
// leave no dot behind.
TEST_F(MappingTest, NameToUser) {
  EXPECT_EQ(ftn::ftn_name_to_user("John  Q. Public"), "John.Q_.Public");
  EXPECT_EQ(ftn::ftn_name_to_user("a!b@c%d*e^f"), "a_b_c_d_e_f");
  EXPECT_EQ(ftn::ftn_name_to_user("Joe   "), "Joe");
}

// A pattern without a point means point 0, so 2:250/11 does not match 2:250/11.5, whereas a star
// for the node covers points as well, as 99.4 shows. A zone of 0 on either side matches any zone.
// The empty pattern behaves as net 0 and node 0.
TEST_F(MappingTest, PatternMatch) {
  struct Case {
    const char* pattern;
    const char* ftn;
    bool expected;
  };
  const Case cases[] = {
      {"2:250/11", "2:250/11", true},     {"2:250/11", "2:250/12", false},
      {"2:250/11", "2:250/11.5", false},  {"250/11", "2:250/11", true},  // zone 0: any zone
      {"3:250/11", "250/11", true},       // current zone 0
      {"3:250/11", "2:250/11", false},    {"2:250/*", "2:250/99.4", true},
      {"2:250/11.*", "2:250/11.5", true}, {"*:*/*", "7:1/2.3", true},
      {"", "2:0/0", true},                {"", "2:250/11", false},
  };
  for (const Case& c : cases) {
    at(c.ftn);
    EXPECT_EQ(ftn::ftn_pattern_match(c.pattern, current_ftn), c.expected) << c.pattern << " vs " << c.ftn;
  }
}

// The address and the admission are asked separately because they can differ: a bounced or unknown
// user is refused and still gets an address. The GATE host name is as short as the distance from
// 2:250 allows: 2:250/7 gives 7, 2:251/5 gives 251-5, and 3:250/11 gives 3-250-11-0 with its point
// written out.
TEST_F(MappingTest, SenderMappingAndAdmission) {
  struct Case {
    const char* user;
    const char* site;
    const char* undef;  // MAPSTYLEUNDEF value or nullptr
    const char* name;
    const char* ftn;
    std::optional<std::string> sender;
    bool admitted;
  };
  const char* fnz_undef = "*user@*fnz.fidonet.org";
  const Case cases[] = {
      {"jsmith 2:250/11 John Smith", "", nullptr, "John Smith", "2:250/11", "jsmith@bbs.example",
       true},
      {"jsmith,2:250/11,John Smith", "", nullptr, "JOHN SMITH", "2:250/11", "jsmith@bbs.example",
       true},
      {"jsmith 2:250/11 John Smith", "", fnz_undef, "John Smith", "2:250/12",
       "John.Smith@f12.n250.z2.fidonet.org", false},
      {"js@other.example 2:250/11 John Smith", "", nullptr, "John Smith", "2:250/11",
       "js@other.example", true},
      // A bounce entry refuses, yet the sender still gets an address.
      {"bounce 2:250/* Joe Doe", "GATE 2:*/*", nullptr, "Joe Doe", "2:250/7",
       "Joe.Doe@7.example.org", false},
      {"BOUNCE 2:250/* Joe Doe", "", fnz_undef, "Joe Doe", "2:250/7",
       "Joe.Doe@f7.n250.z2.fidonet.org", false},
      // First matching SITE entry wins: BOUNCE refuses; without MAPSTYLEUNDEF
      // the undefined user gets the gateway form through MAPSTYLESITE.
      {"", "BOUNCE 2:250/*\nGATE *:*/*", nullptr, "John Smith", "2:250/7",
       "John.Smith@7.example.org", false},
      {"", "GATE *:*/*", nullptr, "John Smith", "2:251/5", "John.Smith@251-5.example.org", true},
      {"", "GATE *:*/*", nullptr, "John Smith", "3:250/11", "John.Smith@3-250-11-0.example.org",
       true},
      {"", "gateway *:*/*", nullptr, "John Smith", "2:250/11.3",
       "John.Smith@250-11-3.example.org", true},
      {"", "FNZ 1:*/*", nullptr, "John Smith", "1:250/11", "John.Smith@f11.n250.z1.fidonet.org",
       true},
      {"", "FNZ 1:*/*", nullptr, "John Smith", "1:250/11.2",
       "John.Smith@p2.f11.n250.z1.fidonet.org", true},
      {"", "FIDONET 1:*/* .ftn.example", nullptr, "John Smith", "1:250/11",
       "John.Smith@f11.n250.z1.ftn.example", true},
      {"", "FIDONET.ORG 1:*/*", nullptr, "John Smith", "1:250/11",
       "John.Smith@f11.n250.z1.fidonet.org", true},
      {"", "LOCAL 2:250/*", nullptr, "John Q. Public", "2:250/11", "John.Q_.Public@bbs.example",
       true},
      {"", "othersite 2:250/*", nullptr, "John Smith", "2:250/11",
       "John.Smith@othersite.example.org", true},
      {"", "*user%gw@relay.example 2:250/*", nullptr, "John Smith", "2:250/11",
       "John.Smith%gw@relay.example", true},
  };
  for (const Case& c : cases) {
    // The main text is filled just for rows with a MAPSTYLEUNDEF value, so the reset is what keeps
    // an earlier row's value out of the rows that test its absence.
    config::store_reset();
    config::store.user = std::string("\n") + c.user + "\n";
    config::store.site = std::string("\n") + c.site + "\n";
    if (c.undef) config::store.main = std::string("\nMAPSTYLEUNDEF ") + c.undef + "\n";
    at(c.ftn);
    SCOPED_TRACE(std::string(c.user) + " | " + c.site + " | " + c.name + " @ " + c.ftn);
    EXPECT_EQ(ftn::map_ftn_sender(c.name, current_ftn), c.sender);
    EXPECT_EQ(ftn::sender_authorized(c.name, current_ftn).has_value(), c.admitted);
  }
}

// The trace prints the address in full, so 2:250/11 appears as 2:250/11.0, followed by the USER
// line as it was written. Searching for the text leaves room for other output around it.
TEST_F(MappingTest, DebugLineNamesTheMatchingEntry) {
  config::store.user = "\njsmith 2:250/11 John Smith\n";
  config::settings.debugusercfg = true;
  at("2:250/11");
  testing::internal::CaptureStdout();
  EXPECT_EQ(ftn::user_map_lookup("John Smith", current_ftn), "jsmith@bbs.example");
  EXPECT_NE(testing::internal::GetCapturedStdout().find(
                "debuguserscfg: John Smith 2:250/11.0 match on jsmith 2:250/11 John Smith"),
            std::string::npos);
}

// Both spellings, MAPFU and MAPUF, are accepted, but the keyword must be a whole word, so the
// MAPFUX line is passed over. The name is compared without regard to case or leading blanks.
TEST_F(MappingTest, MapfuLookup) {
  config::store.main =
      "\nMAPFU joe@x.example Joe Bloggs\nMAPUF ann@y.example, Ann Other\n"
      "MAPFUX bad@z.example Bad Line\nMAPFU lonely@z.example\n";
  EXPECT_EQ(ftn::mapfu_lookup("  joe bloggs"), "joe@x.example");
  EXPECT_EQ(ftn::mapfu_lookup("Ann Other"), "ann@y.example");
  EXPECT_EQ(ftn::mapfu_lookup("Bad Line"), "");
  EXPECT_EQ(ftn::mapfu_lookup("Nobody"), "");
}

TEST_F(MappingTest, RouteSpool) {
  // Asked before the ROUTESPOOL lines exist, this address falls back to feed1; the same address
  // gives feed2 once they are in place.
  EXPECT_EQ(ftn::route_spool("joe@host.sub.example"), "feed1");
  config::store.main = "\nROUTESPOOL feed2 sub.example\nROUTESPOOL feed3\n";
  // A site pattern must start at a name boundary but need not reach the end: sub.example.org
  // matches and nosub.example does not. A line without a pattern uses its spool name as one, so
  // joe@feed3 goes to feed3.
  struct Case {
    const char* address;
    const char* expected;
  } const cases[] = {
      {"joe@host.sub.example", "feed2"}, {"  JOE@HOST.SUB.EXAMPLE  ", "feed2"},
      {"joe@sub.example", "feed2"},      {"joe@sub.example.org", "feed2"},
      {"sub.example!joe", "feed2"},      {"joe@nosub.example", "feed1"},
      {"joe@feed3", "feed3"},
  };
  for (const auto& c : cases) EXPECT_EQ(ftn::route_spool(c.address), c.expected) << c.address;
}

// The last matching line decides, so the order in the list matters. "-" exempts an address, and
// "+" or no sign blocks it. BOSS is let through when the exemption follows the "*@" line and is
// blocked when it comes first.
TEST_F(MappingTest, AddressBlocked) {
  // config_read upper-cases the BLOCKADDR text.
  struct Case {
    const char* list;
    const char* address;
    bool expected;
  } const cases[] = {
      {"*@SPAM.EXAMPLE\n-BOSS@SPAM.EXAMPLE", "joe@spam.example", true},
      {"*@SPAM.EXAMPLE\n-BOSS@SPAM.EXAMPLE", "Boss@Spam.Example", false},
      {"*@SPAM.EXAMPLE\n-BOSS@SPAM.EXAMPLE", "joe@ok.example", false},
      {"-BOSS@SPAM.EXAMPLE\n*@SPAM.EXAMPLE", "boss@spam.example", true},
      {"+ *@X.EXAMPLE", "a@x.example", true},
      {"*@X.EXAMPLE\n- A@*", "a@x.example", false},
      {"", "a@x.example", false},
  };
  for (const auto& c : cases) {
    config::store.blockaddr = std::string("\n") + c.list + "\n";
    EXPECT_EQ(ftn::address_blocked(c.address), c.expected) << c.list << " / " << c.address;
  }
}

}  // namespace

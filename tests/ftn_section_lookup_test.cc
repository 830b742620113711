// Tests of the MAP, USER and SITE section lookups.
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "config/settings.h"
#include "config/store.h"
#include "ftn/address.h"
#include "ftn/section_lookup.h"

namespace {

// Checks how lookups over newline-framed MAP, USER and SITE text turn newsgroups, echo tags,
// recipients and addresses into their counterparts. A test writes text into the global
// config::store, calls a lookup and compares the string or optional it returns. Store and settings
// are shared by the whole process, so the fixture resets them before a test and then names
// bbs.example as the local site and 2:250/100 as the SENDTO address. Inside the loops a row's text
// and flags go in before its lookup is called.
class SectionLookupTest : public ::testing::Test {
 protected:
  void SetUp() override {
    config::store_reset();
    config::settings_reset();
    ftn::address_state_reset();
    config::settings.mysite = "bbs.example";
    config::settings.sendto_text = "2:250/100";
    // The SENDTO address is given twice, as the parsed setting and as a line of the main text, so
    // a lookup sees the same address from either source.
    config::store.main = "\nSENDTO 2:250/100\n";
  }
  // The added newlines give the first and last entries the same framing as those between them, so
  // a row in a table can be written without any.
  static void set_map(const std::string& lines) { config::store.map = "\n" + lines + "\n"; }
};

TEST_F(SectionLookupTest, NewsToEcho) {
  struct Case {
    const char* map;
    bool fastlookup;
    const char* newsgroup;
    const char* expected;
  } const cases[] = {
      {"= alt.test TEST.ECHO", false, "alt.test", "TEST.ECHO"},
      {"= alt.* ALT", false, "alt.foo", "ALT"},
      {"= alt.* *", false, "alt.foo", "ALT.FOO"},  // a wildcard value gives the group
      {"= alt.test", false, "alt.test", "ALT.TEST"},
      {"= comp.* COMP", false, "alt.test", ""},
      // "=" returns at once; "-" only clears and scanning goes on.
      {"= alt.* ALT\n- alt.secret", false, "alt.secret", "ALT"},
      {"- alt.secret\n= alt.* ALT", false, "alt.secret", "ALT"},
      {"< alt.test TEST\n= alt.* ALT", false, "alt.test", ""},
      {"> alt.test TEST", false, "alt.test", "TEST"},
      {"+ alt.test mixed.Echo", false, "alt.test", "MIXED.ECHO"},
      {"+ alt.test", false, "alt.test", "ALT.TEST"},
      {"+ alt.test\n- alt.*", false, "alt.test", ""},
      {"+ alt.test\n= alt.* OTHER", false, "alt.test", "OTHER"},
      {"! alt.test CMD arg1, arg2", false, "alt.test", "! CMD arg1, arg2"},
      {"! alt.test", false, "alt.test", "!"},
      {"@ alt.test ROUTE", false, "alt.test", ""},
      // FASTLOOKUP starts at the "= group " line and sees no wildcards.
      {"= alt.* ALT", true, "alt.test", ""},
      {"= alt.test TEST.ECHO", true, "alt.test", "TEST.ECHO"},
      {"+ alt.test PLUS\n= alt.test TEST.ECHO", true, "alt.test", "TEST.ECHO"},
      {"+ alt.test PLUS\n= alt.test TEST.ECHO", false, "alt.test", "PLUS"},
      {"= alt.test", true, "alt.test", ""},
  };
  for (const auto& c : cases) {
    set_map(c.map);
    // Set on every row, so a fast row cannot change the one after it. The flag matters even for an
    // exact entry: "= alt.test" without an echo gives ALT.TEST in the full scan and nothing in the
    // fast one.
    config::settings.fastlookup = c.fastlookup;
    EXPECT_EQ(ftn::map_news_to_echo(c.newsgroup), c.expected)
        << c.map << " (fast " << c.fastlookup << ") " << c.newsgroup;
  }
}

// The reverse direction swaps the one-way signs: "<" now gives the group, and a ">" match ends the
// scan empty even when a "=" line for the same echo follows. Among "+" lines the last match wins
// (alt.b), while the first "=" match is final, so alt.c is not reached. A third word on a "=" line
// is appended after a blank; a mail echo comes back as byte 0xFE, a blank and the address, or the
// word NULL if there is none.
TEST_F(SectionLookupTest, EchoToNews) {
  struct Case {
    const char* map;
    const char* tag;
    const char* expected;
  } const cases[] = {
      {"= alt.test TEST.ECHO", "test.echo", "alt.test"},
      {"= alt.test", "ALT.TEST", "alt.test"},  // no echo: the group upper-cased
      {"< alt.test TEST.ECHO", "TEST.ECHO", "alt.test"},
      {"> alt.test TEST.ECHO\n= alt.x TEST.ECHO", "TEST.ECHO", ""},
      {"! alt.test TEST.ECHO", "TEST.ECHO", ""},
      {"= alt.mod MOD.ECHO mod@x.example", "MOD.ECHO", "alt.mod mod@x.example"},
      {"= alt.* ALT.*", "ALT.Foo", "alt.foo"},
      {"+ alt.a TEST\n+ alt.b TEST", "TEST", "alt.b"},
      {"+ alt.a TEST\n- alt.b TEST", "TEST", ""},
      {"+ alt.a TEST\n= alt.b TEST\n= alt.c TEST", "TEST", "alt.b"},
      {"@ list ECHO.MAIL list@x.example", "ECHO.MAIL", "\xFE list@x.example"},
      {"@ list ECHO.MAIL", "ECHO.MAIL", "\xFE NULL"},
      {"= alt.test TEST.ECHO", "OTHER", ""},
  };
  for (const auto& c : cases) {
    set_map(c.map);
    EXPECT_EQ(ftn::map_echo_to_news(c.tag), c.expected) << c.map << " / " << c.tag;
  }
}

TEST_F(SectionLookupTest, MailRoute) {
  struct Case {
    const char* map;
    const char* recipient;
    const char* sender;
    const char* expected;
  } const cases[] = {
      {"@ joe@bbs.example ROUTE1", "Joe@BBS.Example", "x@y", "ROUTE1"},
      {"@ joe ROUTE1", "joe@bbs.example", "x@y", "ROUTE1"},
      {"@ joe ROUTE1", "ann", "x@y", ""},
      {"@ - ROUTE2 x boss", "any@where", "Big.Boss@corp.example", "ROUTE2"},
      {"@ - ROUTE2 x Boss", "any@where", "Big.Boss@corp.example", ""},  // t5 as written
      {"@ - ROUTE3", "any@where", "x@y", ""},                           // both conditions "-"
      {"@ joe@bbs.example", "joe", "x@y", ""},                           // no route
      {"@ ann@x.example R4 - -", "ann@x.example", "x@y", "R4"},
      {"@ ann@x.example R5 - carol", "ann@x.example", "dave@y", ""},
      {"= alt.test TEST\n@ ann@x.example R6\n@ ann@x.example R7", "ann@x.example", "", "R6"},
  };
  for (const auto& c : cases) {
    set_map(c.map);
    EXPECT_EQ(ftn::map_mail_route(c.recipient, c.sender), c.expected)
        << c.map << " / " << c.recipient << " / " << c.sender;
  }
}

TEST_F(SectionLookupTest, UserLookup) {
  // The keys mix letter case, comma and blank separators, "%" and "!" routing and a quoted "@", to
  // show that entries are normalised before they are compared.
  config::store.user =
      "\nJSmith 2:250/11 John Smith\njoe@BBS.Example 2:250/12 Joe Bloggs\n"
      "ann%relay@bbs.example,2:250/13 Ann\nAnn.X%Relay@BBS.Example 2:250/14 Ann X\n"
      "uucp!Bob 2:250/15 Bob\n\"joe@q\"@bbs.example 2:250/16 Q\n";
  struct Case {
    const char* address;
    std::optional<std::string> expected;
  } const cases[] = {
      {"jsmith", "2:250/11 John Smith"},
      {"joe", "2:250/12 Joe Bloggs"},  // the local site is removed
      {"ann@relay", "2:250/13 Ann"},
      {"ann.x@relay", "2:250/14 Ann X"},
      {"ann.x", std::nullopt},
      {"bob@uucp", "2:250/15 Bob"},
      {"\"joe@q\"", "2:250/16 Q"},
      {"joe@bbs.example", std::nullopt},
      {"nobody", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(ftn::user_lookup(c.address), c.expected) << c.address;
}

TEST_F(SectionLookupTest, SiteLookup) {
  config::store.site =
      "\nsite.example 2:250/11\nnews.example news\nechosite.example ECHO\n"
      "*user@gw.example 2:250/20\n*user@bbs.example 2:250/30\nlonely.example\n";
  // With a node address as value, dots and underscores in the user part become blanks, and "_."
  // stands for a real full stop, so John_Q_.Public gives "John Q. Public". The values news and
  // ECHO leave the user part as it is. An entry without a value still matches and gives an empty
  // value, a blank and the name. Short host names are filled up to 2:250, the zone and net of the
  // fixture's SENDTO address.
  struct Case {
    const char* address;
    std::optional<std::string> expected;
  } const cases[] = {
      {"john.smith@site.example", "2:250/11 john smith"},
      {"john_smith@SITE.EXAMPLE", "2:250/11 john smith"},
      {"John_Q_.Public@site.example", "2:250/11 John Q. Public"},
      {"john.smith@news.example", "news john.smith"},
      {"a.b@echosite.example", "ECHO a.b"},
      {"joe@gw.example", "2:250/20 joe"},
      {"joe@bbs.example", std::nullopt},  // "*user@bbs.example" normalises to no site
      {"joe@lonely.example", " joe"},
      {"joe@other.example", std::nullopt},
      {"joe", std::nullopt},
      {"joe@", std::nullopt},
      // No SITE line: an FTN host name gives the node it names.
      {"john.smith@p2.f11.n250.z1", "1:250/11.2 john smith"},
      {"joe@250-11", "2:250/11 joe"},
      {"joe@11", "2:250/11 joe"},
      {"joe@f11.n250", std::nullopt},
      {"joe@fred.example", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(ftn::site_lookup(c.address), c.expected) << c.address;

  const std::string long_user(300, 'x');
  // The cut counts the node address too: "2:250/11 " takes 9 characters, so 309 would be needed
  // and 255 are kept.
  EXPECT_EQ(ftn::site_lookup(long_user + "@site.example")->size(), 255u);
}

// "root" counts as the whole name or when a colon follows it, so rooter bounces. Names with "@" or
// "!" go to the SENDTO address with their dots kept. A "%" also prevents the bounce, but the dots
// then turn into blanks.
TEST_F(SectionLookupTest, DefaultRecipient) {
  struct Case {
    const char* address;
    bool keep_unknown;
    const char* expected;
  } const cases[] = {
      {"root", false, "2:250/100 root"},
      {"ROOT", false, "2:250/100 ROOT"},
      {"Root:john.smith", false, "2:250/100 Root:john.smith"},
      {"rooter", false, "BOUNCE"},
      {"john.smith", false, "BOUNCE"},
      {"john.smith", true, "2:250/100 john smith"},
      {"joe@host.example", false, "2:250/100 joe@host.example"},
      {"host!joe.x", false, "2:250/100 host!joe.x"},
      {"joe%host.example", false, "2:250/100 joe%host example"},
  };
  for (const auto& c : cases) {
    config::settings.keep_unknown_users = c.keep_unknown;
    EXPECT_EQ(ftn::default_recipient(c.address), c.expected) << c.address;
  }
  // The last row left keep_unknown_users false, so the "@h" is needed: a plain long name would
  // come back as BOUNCE instead of a cut string. The uncut result would have 312 characters.
  EXPECT_EQ(ftn::default_recipient(std::string(300, 'x') + "@h").size(), 255u);
}

}  // namespace

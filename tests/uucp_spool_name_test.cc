// tests/uucp_spool_name_test.cc - munged on-disk names of UUCP job files.
#include "uucp/spool_name.h"

#include <gtest/gtest.h>

#include "tests/test_support.h"

namespace {

TEST(SpoolName, Munge163) {
  struct Case {
    const char* site;
    const char* name;
    const char* result;
  } cases[] = {
      {"gateway", "D.gatewayM12ab", "3M12AB.D"},
      {"gateway", "X.gatewayN0001", "0N0001.X"},       // no lower-case letter
      {"gatewayhost", "C.gatewayM12ab", "3M12AB.C"},   // site cut to 7
      {"gate", "C.gatewayM00ff", "3WAYM00FF.C"},       // R of 8: its last 6 count, y weighs 32
      {"gateway", "d.xyz", "7XYZ.D"},                  // prefix in any case; nothing in common
      {"gateway", "x.gatewayabcdefgh", "VABCDEFGH.X"}, // sum 32+16+8+4+2+1 = 63, modulo 32
      {"gateway", "Q.gatewayM12ab", "BOGUS"},
      {"gateway", "DXgatewayM12ab", "BOGUS"},
      {"gateway", "D", "BOGUS"},
  };
  for (const auto& c : cases) EXPECT_EQ(uucp::munge163(c.site, c.name), c.result) << c.site << " " << c.name;
}

TEST(SpoolName, MungeFallback) {
  struct Case {
    const char* name;
    const char* result;
  } cases[] = {
      {"D.foobarM12ab", "3arM12ab.D"},   // last 7 "arM12ab"; of "0arM12ab" the last 5 count
      {"D.gatewayM12ab", "3ayM12ab.D"},
      {"X.ab", "Cab.X"},                 // after the dot "ab": "0ab" weighs 16, 8, 4
      {"D.ABCDEFGH", "0BCDEFGH.D"},      // upper case counts nothing, not upper-cased
      {"C.zz.yyyy", "Fyyyy.C"},          // the part after the last dot of the tail
  };
  for (const auto& c : cases) EXPECT_EQ(uucp::munge_fallback(c.name), c.result) << c.name;
}

TEST(SpoolName, LongestPrefixOfFeedOrSite) {
  struct Case {
    const char* main;  // configuration lines
    const char* name;
    const char* site;
    const char* feed;
    const char* result;
  } cases[] = {
      {"", "D.gatewayM12ab", "gateway", "uunet", "3M12AB.D"},
      {"", "X.gatewayM12ab", "gatewayhost", "uunet", "3M12AB.X"},   // 8 fails, 7 matches
      {"", "X.uunetM12ab", "gateway", "uunet", "3M12AB.X"},         // the feed (BACKWARDSFEED names)
      {"", "X.gatewayM12ab", "gateway", "gate", "3WAYM12AB.X"},     // feed first at each length
      {"ALTMUNGING", "X.gatewayM12ab", "gateway", "gate", "3M12AB.X"},
      {"ALTMUNGING", "X.uunetM12ab", "gateway", "uunet", "3etM12ab.X"},
      {"", "D.gatewayM12ab", "Gateway", "uunet", "3ayM12ab.D"},     // case-sensitive: fallback
      {"", "D.gatewayN12ab", "gateway", "uunet", "3N12AB.D"},
  };
  for (const auto& c : cases) {
    testing_support::load_main_text(c.main);
    EXPECT_EQ(uucp::spool_name(c.name, c.site, c.feed), c.result) << c.main << " " << c.name;
  }
}

TEST(SpoolName, Pow2) {
  for (int n = 0; n <= 7; ++n) EXPECT_EQ(uucp::pow2(n), 1u << n);
  EXPECT_EXIT(uucp::pow2(8), ::testing::ExitedWithCode(1), "Out of range in function'munge163/pow2\\(\\)'");
  EXPECT_EXIT(uucp::pow2(-1), ::testing::ExitedWithCode(1), "THIS SHOULD NEVER HAPPEN");
}

}  // namespace

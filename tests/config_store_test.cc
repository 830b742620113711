// tests/config_store_test.cc - keyword and section lookups of the store.
#include <gtest/gtest.h>

#include <string>

#include "config/store.h"
#include "tests/test_support.h"

namespace {

using config::cfg_defined;
using config::cfg_find;
using config::cfg_value;

TEST(ConfigStoreTest, KeywordLookups) {
  testing_support::load_main_text(
      "MYSITE gate\n"
      "LOGKEPT kept.log\n"
      "NOVIDEOX\n"
      "TEST\n"
      "SPOOL first\n"
      "SPOOL second\n"
      "ORIGIN,Comma value\n"
      "MYFEED   spaced\n"
      "LOG main.log\n");

  struct Case {
    const char* keyword;
    const char* value;  // nullptr: cfg_find gives none
    bool defined;
  };
  const Case cases[] = {
      {"MYSITE", "gate", true},         // the very first line is found
      {"mysite", "gate", true},         // keyword case does not matter
      {"LOG", "main.log", true},        // LOGKEPT before it does not satisfy LOG
      {"LOGKEPT", "kept.log", true},
      {"NOVIDEO", nullptr, false},      // NOVIDEOX does not define NOVIDEO
      {"TEST", "", true},               // keyword alone: empty value, defined
      {"SPOOL", "first", true},         // first of two lines wins
      {"ORIGIN", "Comma value", false}, // comma ends the keyword for cfg_find only
      {"MYFEED", "spaced", true},       // leading blanks of the value skipped
      {"MISSING", nullptr, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.keyword);
    const char* found = cfg_find(c.keyword);
    if (c.value == nullptr) {
      EXPECT_EQ(found, nullptr);
      EXPECT_STREQ(cfg_value(c.keyword), "");
    } else {
      ASSERT_NE(found, nullptr);
      EXPECT_STREQ(found, c.value);
      EXPECT_STREQ(cfg_value(c.keyword), c.value);
    }
    EXPECT_EQ(cfg_defined(c.keyword), c.defined);
  }
}

TEST(ConfigStoreTest, LogValueWithOnlyLongerKeywordIsEmpty) {
  testing_support::load_main_text("LOGKEPT kept.log\nLOGTRAFFIC t.log\n");
  EXPECT_EQ(cfg_find("LOG"), nullptr);
  EXPECT_STREQ(cfg_value("LOG"), "");
  EXPECT_FALSE(cfg_defined("LOG"));
}

TEST(ConfigStoreTest, ResultIsOverwrittenByNextLookup) {
  testing_support::load_main_text("A one\nB two\n");
  const char* a = cfg_find("A");
  std::string copy = a;
  cfg_find("B");
  EXPECT_EQ(copy, "one");
  EXPECT_STREQ(a, "two");  // the shared buffer now holds B's value
}

TEST(ConfigStoreTest, SectionHasWholeWordsOnly) {
  const std::string keep = "\nUNKNOWNUSERS\nNEWS: x\nMAIL\n";
  EXPECT_TRUE(config::section_has(keep, "unknownusers"));
  EXPECT_FALSE(config::section_has(keep, "UNKNOWN"));
  EXPECT_TRUE(config::section_has(keep, "NEWS:"));
  EXPECT_FALSE(config::section_has(keep, "NEWS"));
  EXPECT_TRUE(config::section_has(keep, "MAIL"));
  // The end of the text does not end a word: only a blank or an LF does.
  EXPECT_FALSE(config::section_has("\nMAIL", "MAIL"));
  EXPECT_FALSE(config::section_has("\n", "MAIL"));
}

TEST(ConfigStoreTest, StoreSearchRemembersPattern) {
  const std::string text = "abcabcXabc";
  EXPECT_EQ(config::store_search(text, "cX"), 5u);
  EXPECT_EQ(config::store_search(text, ""), 5u);  // empty: previous pattern again
  EXPECT_EQ(config::store_search(text, "abc", 1), 3u);
  EXPECT_EQ(config::store_search(text, "", 8), std::string::npos);
  EXPECT_EQ(config::store_search(text, "aab"), std::string::npos);
  EXPECT_EQ(config::store_search("ab", "abc"), std::string::npos);
  // Repeated bytes in the pattern: the last occurrence sets the skip.
  EXPECT_EQ(config::store_search("xxaabaab", "aab"), 2u);
}

TEST(ConfigStoreTest, StoreLineDropsCarriageReturns) {
  const std::string text = "\nA b\r\nnext";
  EXPECT_EQ(config::store_line(text, 1), "A b");
  EXPECT_EQ(config::store_line(text, 6), "next");
  EXPECT_EQ(config::store_line(text, 0), "");
}

TEST(ConfigStoreTest, FindNocase) {
  EXPECT_EQ(config::find_nocase("Mailer-DAEMON", "daemon"), 7u);
  EXPECT_EQ(config::find_nocase("abc", "abcd"), std::string::npos);
  EXPECT_EQ(config::find_nocase("abc", ""), 0u);
  EXPECT_EQ(config::find_nocase("xAx", "a", 2), std::string::npos);
}

TEST(ConfigStoreTest, ResetAndRelease) {
  config::store_reset();
  EXPECT_EQ(config::store.main, "\n");
  EXPECT_EQ(config::store.fastreturn, "\n");
  EXPECT_EQ(cfg_find("ANY"), nullptr);
  config::store_release();
  EXPECT_TRUE(config::store.main.empty());
  EXPECT_FALSE(config::store.loaded);
}

}  // namespace

// tests/to_ftn_rfc_date_parse_test.cc - RFC Date: lines as FTN message dates
// in the gateway's time zone.
#include "to_ftn/rfc_date_parse.h"

#include <gtest/gtest.h>
#include <time.h>

#include <cstdlib>
#include <optional>
#include <string>

namespace {

// The process TZ for one test, restored afterwards.
class DateParse : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* tz = std::getenv("TZ");
    if (tz) saved_ = tz;
  }
  void TearDown() override {
    if (saved_)
      setenv("TZ", saved_->c_str(), 1);
    else
      unsetenv("TZ");
    tzset();
  }
  static void zone(const char* tz) { setenv("TZ", tz, 1); }

  std::optional<std::string> saved_;
};

struct Case {
  const char* tz;
  const char* date;
  const char* expected;
};

TEST_F(DateParse, DateValues) {
  const Case cases[] = {
      // Zones written as numbers, names, half hours and other minutes.
      {"GMT0", "Mon, 15 Jan 2000 12:34:56 -0500", "15 Jan 00  17:34:56"},
      {"GMT0", "15 Jan 2000 12:34 EST", "15 Jan 00  17:34:00"},
      {"GMT0", "15 Jan 2000 12:34:00 EST", "15 Jan 00  17:34:00"},
      {"GMT0", "15 Jan 2000 12:34:56 +0530", "15 Jan 00  07:04:56"},
      {"GMT0", "15 Jan 2000 12:00:00 -0930", "15 Jan 00  21:30:00"},
      {"GMT0", "15 Jan 2000 12:00:00 +0100", "15 Jan 00  11:00:00"},
      {"GMT0", "15 Jan 2000 12:00:00 +0545", "15 Jan 00  06:15:00"},
      {"GMT0", "15 Jan 2000 12:00:00 PDT", "15 Jan 00  19:00:00"},
      {"GMT0", "15 Jan 2000 12:00:00 GMT", "15 Jan 00  12:00:00"},
      {"GMT0", "15 Jan 2000 12:00:00 est", "15 Jan 00  12:00:00"},  // names are upper case only
      {"GMT0", "15 Jan 2000 12:00:00 +5", "15 Jan 00  07:00:00"},
      // No seconds, no zone; a zone right after the minutes.
      {"GMT0", "15 Jan 2000 12:34", "15 Jan 00  12:34:00"},
      {"GMT0", "15 Jan 2000 12:34 -0200", "15 Jan 00  14:34:00"},
      // Separators: minus between the date fields, weekday without comma.
      {"GMT0", "15-Jan-2000 12:34:56 GMT", "15 Jan 00  12:34:56"},
      {"GMT0", "Sat 15 Jan 00 01:02:03", "15 Jan 00  01:02:03"},
      // Month names: exact pieces of the list; anything else is January.
      {"GMT0", "15 Sept 2000 12:00:00 GMT", "15 Jan 00  12:00:00"},
      {"GMT0", "15 Foo 2000 12:00:00 GMT", "15 Jan 00  12:00:00"},
      {"GMT0", "15 Dec 2000 12:00:00 GMT", "15 Dec 00  12:00:00"},
      {"GMT0", "15 dec 2000 12:00:00 GMT", "15 Jan 00  12:00:00"},
      // Years modulo 100: below 80 is 20xx, so 1900 is the leap year 2000.
      {"GMT0", "29 Feb 1900 10:00:00 GMT", "29 Feb 00  10:00:00"},
      {"GMT0", "29 Feb 99 10:00:00 GMT", "01 Mar 99  10:00:00"},
      {"GMT0", "01 Jan 1980 00:00:00 GMT", "01 Jan 80  00:00:00"},
      // Fields out of range run on; zones move the date across midnight.
      {"GMT0", "32 Jan 2000 00:00:00 GMT", "01 Feb 00  00:00:00"},
      {"GMT0", "31 Dec 1999 23:30:00 -0100", "01 Jan 00  00:30:00"},
      // The gateway's own zone, with its summer time.
      {"CET-1CEST,M3.5.0,M10.5.0/3", "15 Jan 2000 12:00:00 GMT", "15 Jan 00  13:00:00"},
      {"CET-1CEST,M3.5.0,M10.5.0/3", "15 Jul 2000 12:00:00 GMT", "15 Jul 00  14:00:00"},
      {"EST5EDT,M3.2.0,M11.1.0", "15 Jan 2000 12:00:00 +0000", "15 Jan 00  07:00:00"},
      // Not enough of a date: the fallback.
      {"GMT0", "", "01 Jan 81  00:00:00"},
      {"GMT0", "tomorrow", "01 Jan 81  00:00:00"},
      {"GMT0", "15 Jan 2000 12", "01 Jan 81  00:00:00"},
      {"GMT0", "Mon, 15 Jan", "01 Jan 81  00:00:00"},
  };
  for (const Case& c : cases) {
    zone(c.tz);
    const std::string got = to_ftn::ftn_date_from_rfc_value(c.date);
    EXPECT_EQ(got, c.expected) << c.date << " in " << c.tz;
    EXPECT_EQ(got.size(), 19u) << c.date;
  }
}

TEST_F(DateParse, DateLineOfMessage) {
  zone("GMT0");
  EXPECT_EQ(to_ftn::ftn_date_from_rfc("From: a@b\nDate: Mon, 15 Jan 2000 12:34:56 -0500\n\nbody\n"),
            "15 Jan 00  17:34:56");
  // A Date: line in the body is not the message's date; no line: fallback.
  EXPECT_EQ(to_ftn::ftn_date_from_rfc("From: a@b\n\nDate: 15 Jan 2000 12:34:56 GMT\n"), to_ftn::kFtnDateFallback);
  EXPECT_EQ(to_ftn::ftn_date_from_rfc("From: a@b\nSubject: x\n\nbody\n"), to_ftn::kFtnDateFallback);
  EXPECT_EQ(to_ftn::ftn_date_from_rfc("Date:\n\n"), to_ftn::kFtnDateFallback);
}

TEST_F(DateParse, EnvironmentUnchanged) {
  zone("CET-1CEST,M3.5.0,M10.5.0/3");
  to_ftn::ftn_date_from_rfc_value("15 Jan 2000 12:00:00 +0530");
  EXPECT_STREQ(std::getenv("TZ"), "CET-1CEST,M3.5.0,M10.5.0/3");
}

}  // namespace

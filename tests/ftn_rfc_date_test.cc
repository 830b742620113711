// tests/ftn_rfc_date_test.cc - RFC dates and Message-ID local parts.
#include "ftn/rfc_date.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <set>
#include <string>
#include <string_view>

#include "config/settings.h"

namespace {

using ftn::ftn_date_to_rfc;
using ftn::ftn_date_to_rfc_gmt;
using ftn::new_message_id_at;
using ftn::rfc_date_at;

// 5 Jan 1995 14:03:00 EST and 5 Jul 1995 14:03:00 EDT.
constexpr std::time_t kJan1995 = 789332580;
constexpr std::time_t kJul1995 = 804967380;

// use_tz - what the run driver does with the TZ setting.
void use_tz(const std::string& tz) {
  config::settings.tz = "TZ=" + tz;
  setenv("TZ", tz.c_str(), 1);
  tzset();
}

class RfcDate : public ::testing::Test {
 protected:
  void TearDown() override {
    config::settings_reset();
    use_tz("GMT0");
  }
};

TEST_F(RfcDate, FtnDateToLocalWithOffset) {
  struct Case {
    const char* tz;
    std::string_view ftn_date;
    const char* expected;
  } cases[] = {
      {"EST5EDT", "05 Jan 95  14:03:00", "05 Jan 1995 14:03:00 -0500"},
      {"EST5EDT", "05 Jul 95  14:03:00", "05 Jul 1995 14:03:00 -0400"},
      {"CET-1", "05 Jan 95  14:03:00", "05 Jan 1995 14:03:00 +0100"},
      {"CET-1CEST", "05 Jul 95  14:03:00", "05 Jul 1995 14:03:00 +0200"},
      {"GMT0", "05 Jan 95  14:03:00", "05 Jan 1995 14:03:00 +0000"},
      {"NST3:30", "05 Jan 95  14:03:00", "05 Jan 1995 14:03:00 -0330"},
      // A zone name longer than three letters still gives its own offset.
      {"AEST-10AEDT,M10.1.0,M4.1.0/3", "05 Jul 95  14:03:00", "05 Jul 1995 14:03:00 +1000"},
      // Daylight-saving rules that end in a digit: a summer date keeps its time.
      {"CET-1CEST,M3.5.0,M10.5.0/3", "05 Jul 95  14:03:00", "05 Jul 1995 14:03:00 +0200"},
      {"EST5EDT4,M4.1.0,M10.5.0", "05 Jul 95  14:03:00", "05 Jul 1995 14:03:00 -0400"},
      {"CET-1CEST,M3.5.0,M10.5.0/3", "05 Jan 95  14:03:00", "05 Jan 1995 14:03:00 +0100"},
      // Weekday first, no seconds.
      {"EST5EDT", "Mon  5 Jan 95 14:03", "05 Jan 1995 14:03:00 -0500"},
      {"GMT0", "05 Jan 79  01:02:03", "05 Jan 2079 01:02:03 +0000"},
      {"GMT0", "05 Jan 80  01:02:03", "05 Jan 1980 01:02:03 +0000"},
      // Missing and unknown words leave zero fields.
      {"GMT0", "17 Foo 99", "17 Jan 1999 00:00:00 +0000"},
      // Only the first 20 bytes of a packed date field are meaningful; a NUL ends it.
      {"GMT0", std::string_view("05 Jan 95  14:03:00\0garbage", 27),
       "05 Jan 1995 14:03:00 +0000"},
  };
  for (const Case& c : cases) {
    use_tz(c.tz);
    EXPECT_EQ(ftn_date_to_rfc(c.ftn_date), c.expected) << c.tz << " / " << c.ftn_date;
  }
}

TEST_F(RfcDate, TzWithoutDaylightNameIsStandardTime) {
  // Ends in a digit: a summer date is read as standard time, so 14:03 EST is
  // shown as the same instant in the zone's local representation.
  use_tz("EST5");
  EXPECT_EQ(ftn_date_to_rfc("05 Jul 95  14:03:00"), "05 Jul 1995 14:03:00 -0500");
}

TEST_F(RfcDate, FtnDateToGmt) {
  use_tz("EST5EDT");
  EXPECT_EQ(ftn_date_to_rfc_gmt("05 Jan 95  14:03:00"), "05 Jan 1995 19:03:00 GMT");
  EXPECT_EQ(ftn_date_to_rfc_gmt("05 Jul 95  14:03:00"), "05 Jul 1995 18:03:00 GMT");
  use_tz("CET-1CEST");
  EXPECT_EQ(ftn_date_to_rfc_gmt("Thu 05 Jan 95 14:03:07"), "05 Jan 1995 13:03:07 GMT");
}

TEST_F(RfcDate, CurrentTimeCarriesTheOffsetInForce) {
  struct Case {
    const char* tz;
    std::time_t t;
    const char* expected;
  } cases[] = {
      {"EST5EDT", kJan1995, "05 Jan 1995 14:03:00 -0500"},
      {"EST5EDT", kJul1995, "05 Jul 1995 14:03:00 -0400"},
      {"GMT0", kJan1995, "05 Jan 1995 19:03:00 +0000"},
      {"NST3:30NDT", kJan1995, "05 Jan 1995 15:33:00 -0330"},
      {"CET-1CEST", kJul1995, "05 Jul 1995 20:03:00 +0200"},
  };
  for (const Case& c : cases) {
    use_tz(c.tz);
    EXPECT_EQ(rfc_date_at(c.t), c.expected) << c.tz;
  }
}

TEST_F(RfcDate, MessageIdKeepsTheWholeCounter) {
  use_tz("EST5EDT");
  EXPECT_EQ(new_message_id_at(26, kJan1995), "0000001a_199501051403");
  EXPECT_EQ(new_message_id_at(0xffffffffu, kJul1995), "ffffffff_199507051403");
  // Numbers 4096 apart in the same minute are different identifiers.
  EXPECT_NE(new_message_id_at(26, kJan1995), new_message_id_at(26 + 4096, kJan1995 + 59));
}

TEST_F(RfcDate, ConsecutiveIdsInOneMinuteNeverRepeat) {
  use_tz("EST5EDT");
  std::set<std::string> ids;
  for (std::uint32_t n = 0; n < 5000; ++n) ids.insert(new_message_id_at(n, kJan1995 + n % 60));
  EXPECT_EQ(ids.size(), 5000u);
}

}  // namespace

// to_ftn/rfc_date_parse.h - the Date: line of an Internet message as an FTN
// message date.
//
// The FTN header carries "%d %b %y  %H:%M:%S" (19 characters) in the
// gateway's local time. The RFC date is read leniently (weekday skipped,
// day month year hour minute required, seconds and zone optional; zone
// names EST CST MST PST GMT EDT CDT MDT PDT, numeric offsets, half hours),
// turned into UTC and formatted in the process time zone (TZ). No usable
// date gives "01 Jan 81  00:00:00". The process environment is not changed.
#pragma once

#include <string>
#include <string_view>

namespace to_ftn {

constexpr const char* kFtnDateFallback = "01 Jan 81  00:00:00";

// ftn_date_from_rfc - the FTN date for the Date: header of message.
std::string ftn_date_from_rfc(std::string_view message);
// ftn_date_from_rfc_value - the same for a Date: value.
std::string ftn_date_from_rfc_value(std::string_view date);

}  // namespace to_ftn

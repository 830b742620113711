// to_ftn/rfc_date_parse.cc - the Date: line of an Internet message as an FTN
// message date in the gateway's local time.
//
// The date is read token by token as the old mailers wrote it, the instant
// is computed in UTC by plain arithmetic (the zone offset applied by hand),
// and only the last step, UTC to local time, goes through the C library and
// the process TZ. Nothing here changes the environment.
#include "to_ftn/rfc_date_parse.h"

#include <time.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "ftn/rfc_address.h"

namespace to_ftn {

namespace {

constexpr const char* kMonths = "JanFebMarAprMayJunJulAugSepOctNovDec";
constexpr std::size_t kCopyMax = 255;

// Zone names and their hours west of UTC; compared exactly.
struct ZoneName {
  const char* name;
  int hours_west;
};
constexpr ZoneName kZones[] = {{"EST", 5}, {"CST", 6}, {"MST", 7}, {"PST", 8}, {"GMT", 0},
                               {"EDT", 4}, {"CDT", 5}, {"MDT", 6}, {"PDT", 7}};

// Tokenizer - strtok over the text: each call skips leading separators and
// ends the token at the next separator, which it consumes.
class Tokenizer {
 public:
  explicit Tokenizer(std::string_view text) : text_(text) {}
  // next - the next token for this set of separators; false when none is left.
  bool next(const char* separators, std::string_view& token) {
    while (pos_ < text_.size() && std::strchr(separators, text_[pos_]) != nullptr) ++pos_;
    if (pos_ >= text_.size()) return false;
    const std::size_t begin = pos_;
    while (pos_ < text_.size() && std::strchr(separators, text_[pos_]) == nullptr) ++pos_;
    token = text_.substr(begin, pos_ - begin);
    if (pos_ < text_.size()) ++pos_;
    return true;
  }

 private:
  std::string_view text_;
  std::size_t pos_ = 0;
};

// leading_number - atoi: blanks, an optional sign, then digits; 0 when there
// are none. Held within a million either way, so that no field can
// overflow the sums.
long leading_number(std::string_view text) {
  constexpr long kLimit = 1000000;
  std::size_t i = 0;
  while (i < text.size() && (text[i] == ' ' || (text[i] >= '\t' && text[i] <= '\r'))) ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
  long n = 0;
  for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i)
    if (n <= kLimit) n = n * 10 + (text[i] - '0');
  if (n > kLimit) n = kLimit;
  return negative ? -n : n;
}

// days_from_civil - days since 1970-01-01 of the proleptic Gregorian date
// (month 1-12).
long long days_from_civil(long long y, unsigned m, unsigned d) {
  y -= m <= 2;
  const long long era = (y >= 0 ? y : y - 399) / 400;
  const unsigned yoe = static_cast<unsigned>(y - era * 400);
  const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + static_cast<long long>(doe) - 719468;
}

// zone_offset_seconds - seconds to add to the written time to get UTC.
long long zone_offset_seconds(std::string_view zone) {
  // The sign follows the TZ convention: '+' is west of UTC (add to get UTC).
  char sign = '-';
  long hours = 0, minutes = 0;
  if (!zone.empty() && zone[0] == '-') {
    sign = '+';
    zone.remove_prefix(1);
  }
  bool named = false;
  for (const ZoneName& z : kZones) {
    if (zone == z.name) {
      sign = '+';
      hours = z.hours_west;
      named = true;
      break;
    }
  }
  if (!named) {
    long n = leading_number(zone);
    if (n < 0) n = -n;
    if (n % 100 == 0) {
      hours = n / 100;
    } else if (n % 100 == 30) {
      hours = n / 100;
      minutes = 30;
    } else if (n < 100) {
      hours = n;  // a bare hour count ("+5")
    } else if (n % 100 < 60) {
      hours = n / 100;  // other hhmm offsets ("+0545")
      minutes = n % 100;
    }
    // Anything else has no meaning as an offset and counts as UTC.
  }
  const long long seconds = hours * 3600LL + minutes * 60LL;
  return sign == '+' ? seconds : -seconds;
}

// format_local - the FTN form of the UTC instant in the process time zone.
std::string format_local(long long utc) {
  const time_t t = static_cast<time_t>(utc);
  tzset();  // the run driver may have changed TZ since the last conversion
  struct tm tm {};
  if (localtime_r(&t, &tm) == nullptr) return kFtnDateFallback;
  const int mon = tm.tm_mon >= 0 && tm.tm_mon < 12 ? tm.tm_mon : 0;
  // "%02d %.3s %02d  %02d:%02d:%02d": the fields localtime_r gives are in
  // range, so each number has two digits.
  std::string out = "dd Mon yy  hh:mm:ss";
  auto two = [&out](std::size_t at, int v) {
    v = v < 0 ? 0 : v % 100;
    out[at] = static_cast<char>('0' + v / 10);
    out[at + 1] = static_cast<char>('0' + v % 10);
  };
  two(0, tm.tm_mday);
  out.replace(3, 3, kMonths + 3 * mon, 3);
  two(7, ((tm.tm_year % 100) + 100) % 100);
  two(11, tm.tm_hour);
  two(14, tm.tm_min);
  two(17, tm.tm_sec);
  return out;
}

}  // namespace

std::string ftn_date_from_rfc(std::string_view message) {
  const std::size_t end = message.find("\n\n");
  const std::string_view header = end == std::string_view::npos ? message : message.substr(0, end + 1);
  return ftn_date_from_rfc_value(ftn::header_value(header, "Date:"));
}

std::string ftn_date_from_rfc_value(std::string_view date) {
  // Everything before the first digit (a weekday and its comma) is skipped.
  const std::size_t digit = date.find_first_of("0123456789");
  if (digit == std::string_view::npos) return kFtnDateFallback;
  Tokenizer tokens(date.substr(digit, kCopyMax));

  std::string_view day, month, year, hour, minute;
  if (!tokens.next(" :-,", day) || !tokens.next(" :-,", month) || !tokens.next(" :-,", year) ||
      !tokens.next(" :,-", hour) || !tokens.next(" :,-", minute))
    return kFtnDateFallback;

  // The month is found as a case-sensitive piece of the name list; a token
  // that is not found ("Sept") is January.
  const std::size_t at = std::string_view(kMonths).find(month);
  const unsigned mon = at == std::string_view::npos ? 0 : static_cast<unsigned>(at / 3);
  long y = leading_number(year) % 100;
  y += y < 80 ? 2000 : 1900;

  long second = 0;
  long long offset = 0;
  std::string_view token;
  if (tokens.next(" :,", token)) {
    if (token[0] >= '0' && token[0] <= '9') {
      second = leading_number(token);
      if (tokens.next(" :,", token)) offset = zone_offset_seconds(token);
    } else {
      offset = zone_offset_seconds(token);
    }
  }

  // Day, hour, minute and second out of range run on into the next unit,
  // as a broken-down time does.
  const long long utc = (days_from_civil(y, mon + 1, 1) + leading_number(day) - 1) * 86400LL +
                        leading_number(hour) * 3600LL + leading_number(minute) * 60LL + second + offset;
  return format_local(utc);
}

}  // namespace to_ftn

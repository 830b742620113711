// ftn/rfc_date.cc - RFC 822 dates and Message-ID local parts.
#include "ftn/rfc_date.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "base/text.h"
#include "config/settings.h"
#include "platform/process.h"

namespace ftn {

namespace {

constexpr const char* kMonths = "JanFebMarAprMayJunJulAugSepOctNovDec";
constexpr std::size_t kFtnDateCopy = 48;

// tz_text - the "TZ=..." text the run driver put into the environment.
std::string tz_text() {
  if (!config::settings.tz.empty()) return config::settings.tz;
  return "TZ=" + platform::env_get("TZ");
}

// zone_name_end - the position after the zone name that starts at i (a
// "<...>" name or a run of letters).
std::size_t zone_name_end(const std::string& tz, std::size_t i) {
  if (i < tz.size() && tz[i] == '<') {
    std::size_t close = tz.find('>', i);
    return close == std::string::npos ? tz.size() : close + 1;
  }
  while (i < tz.size() && ((tz[i] >= 'A' && tz[i] <= 'Z') || (tz[i] >= 'a' && tz[i] <= 'z'))) ++i;
  return i;
}

// tz_text_hours - the hour number of the TZ text: the signed number after
// "TZ=" and the zone name (a "<...>" name or a run of letters).
long tz_text_hours(const std::string& tz) {
  std::size_t i = zone_name_end(tz, tz.compare(0, 3, "TZ=") == 0 ? 3 : 0);
  return std::strtol(tz.c_str() + i, nullptr, 10);
}

// standard_time_only - the TZ text ends in a digit and has no daylight-saving
// part: nothing follows the standard offset. A POSIX text with a daylight
// name and rules ("CET-1CEST,M3.5.0,M10.5.0/3") also ends in a digit, but
// reading its summer dates as standard time would move them by an hour.
bool standard_time_only(const std::string& tz) {
  std::size_t last = tz.find_last_of("0123456789");
  if (last == std::string::npos || last + 1 != tz.size()) return false;
  std::size_t i = zone_name_end(tz, tz.compare(0, 3, "TZ=") == 0 ? 3 : 0);
  while (i < tz.size() && ((tz[i] >= '0' && tz[i] <= '9') || tz[i] == ':' || tz[i] == '+' || tz[i] == '-'))
    ++i;
  return i == tz.size();
}

// month_name - English abbreviation of tm_mon (0-11).
std::string month_name(int mon) {
  if (mon < 0 || mon > 11) mon = 0;
  return std::string(kMonths + 3 * mon, 3);
}

// format_fields - "%d %b %Y %H:%M:%S" of the broken-down time.
std::string format_fields(const std::tm& tm) {
  char buf[kRfcDateMax];
  std::snprintf(buf, sizeof buf, "%02d %s %04d %02d:%02d:%02d", tm.tm_mday,
                month_name(tm.tm_mon).c_str(), tm.tm_year + 1900, tm.tm_hour, tm.tm_min,
                tm.tm_sec);
  return buf;
}

// offset_text - "+hhmm"/"-hhmm" for seconds east of UTC.
std::string offset_text(long east) {
  char sign = east < 0 ? '-' : '+';
  long a = east < 0 ? -east : east;
  char buf[48];
  std::snprintf(buf, sizeof buf, "%c%02ld%02ld", sign, a / 3600, (a % 3600) / 60);
  return buf;
}

// offset_from_tz_text - the offset as the TZ text gives it, for a time the
// runtime could not convert.
std::string offset_from_tz_text(int isdst) {
  std::string tz = tz_text();
  long hours = tz_text_hours(tz) - (isdst > 0 ? 1 : 0);
  char sign = '-';
  if (hours <= 0) {
    sign = '+';
    hours = -hours;
  }
  char buf[48];
  std::snprintf(buf, sizeof buf, "%c%02ld%s", sign, hours,
                tz.find(":30") != std::string::npos ? "30" : "00");
  return buf;
}

// is_date_delim - what separates the words of an FTN date: blanks and colons.
constexpr bool is_date_delim(char c) { return c == ' ' || c == ':'; }

// parse_ftn_date - the broken-down time of an FTN date text (fields 0 when
// missing; tm_isdst left 0).
std::tm parse_ftn_date(std::string_view ftn_date) {
  std::string copy(ftn_date.substr(0, kFtnDateCopy));
  if (std::size_t nul = copy.find('\0'); nul != std::string::npos) copy.resize(nul);

  std::tm tm{};
  base::Splitter<is_date_delim> words{copy};
  auto next_word = [&]() -> std::string { return std::string(words.token()); };

  std::string word = next_word();
  if (!word.empty() && !(word[0] >= '0' && word[0] <= '9')) word = next_word();
  tm.tm_mday = std::atoi(word.c_str());

  word = next_word();
  if (!word.empty())
    if (const char* found = std::strstr(kMonths, word.c_str())) tm.tm_mon = int(found - kMonths) / 3;

  int year = std::atoi(next_word().c_str()) % 100;
  tm.tm_year = year < 80 ? year + 100 : year;
  tm.tm_hour = std::atoi(next_word().c_str());
  tm.tm_min = std::atoi(next_word().c_str());
  tm.tm_sec = std::atoi(next_word().c_str());
  return tm;
}

}  // namespace

std::string ftn_date_to_rfc(std::string_view ftn_date) {
  platform::tz_reread();
  std::tm tm = parse_ftn_date(ftn_date);
  tm.tm_isdst = standard_time_only(tz_text()) ? 0 : -1;
  std::tm read = tm;
  if (std::mktime(&tm) == static_cast<std::time_t>(-1))
    return format_fields(read) + " " + offset_from_tz_text(read.tm_isdst);
  return format_fields(tm) + " " + offset_text(tm.tm_gmtoff);
}

std::string ftn_date_to_rfc_gmt(std::string_view ftn_date) {
  platform::tz_reread();
  std::tm tm = parse_ftn_date(ftn_date);
  tm.tm_isdst = -1;
  std::tm read = tm;
  std::time_t t = std::mktime(&tm);
  const std::tm* utc = t == static_cast<std::time_t>(-1) ? nullptr : std::gmtime(&t);
  return format_fields(utc ? *utc : read) + " GMT";
}

std::string rfc_date_at(std::time_t t) {
  platform::tz_reread();
  const std::tm* local = std::localtime(&t);
  if (!local) return format_fields(std::tm{}) + " " + offset_from_tz_text(0);
  return format_fields(*local) + " " + offset_text(local->tm_gmtoff);
}

std::string rfc_date_now() { return rfc_date_at(std::time(nullptr)); }

std::string new_message_id_at(std::uint32_t n, std::time_t t) {
  const std::tm* local = std::localtime(&t);
  std::tm tm = local ? *local : std::tm{};
  char buf[kRfcDateMax];
  std::snprintf(buf, sizeof buf, "%08lx_%04d%02d%02d%02d%02d", static_cast<unsigned long>(n),
                tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min);
  return buf;
}

std::string new_message_id(std::uint32_t n) { return new_message_id_at(n, std::time(nullptr)); }

}  // namespace ftn

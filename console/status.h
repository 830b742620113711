// console/status.h - status lines, log files and window text.
//
// status_print/status_write show a time-stamped line in the log window and
// append it to the main log. log_print appends formatted text to one log
// handle (nothing when it is 0). window_print/window_write write into the
// current window only. Formatted results are cut to 1023 characters
// (window_print: 8191).
//
// On a non-terminal, a status line is printed as one plain line (stamp, blank,
// text); window text is printed only while the whole screen is the window.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace console {

// Log handles; 0 means not open.
struct Logs {
  int main_log = 0;
  int header_log = 0;
  int kept_log = 0;
  int dumped_log = 0;
  int bounced_log = 0;
  int fileserv_log = 0;
  int configs_log = 0;
  int traffic_log = 0;
};
extern Logs logs;

// The traffic record shared by the writers of "%s:%lu/%lu" traffic lines.
struct TrafficRecord {
  std::uint32_t message_length = 0;
  std::uint32_t recipient_count = 0;
  std::string sender;      // 511 characters at most
  std::string recipient;   // 511
  std::string ftn_address; // 29
  std::string word;        // 35
};
extern TrafficRecord traffic;
void traffic_reset();

void status_print(const char* format, ...) __attribute__((format(printf, 1, 2)));
void status_write(std::string_view text);
void log_print(int handle, const char* format, ...) __attribute__((format(printf, 2, 3)));
void window_print(const char* format, ...) __attribute__((format(printf, 1, 2)));
void window_write(std::string_view text);

// log_open - open the file named by keyword's value for appending, sharing
// denied; 0 when unset or not openable.
int log_open(std::string_view keyword);
// log_close - close handle when open and set it to 0.
void log_close(int& handle);
// main_log_open - open LOG during configuration reading.
void main_log_open();

// status_stamp - "%m-%d-%y  %H:%M:%S" of the current local time.
std::string status_stamp();

}  // namespace console

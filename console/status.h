// console/status.h - status lines, log files, window text and the traffic log.
//
// status_print/status_write show a time-stamped line in the log window and
// append it (stamp, blank, text, LF) to the main log. log_print appends
// formatted text to one log handle (nothing when it is 0). window_print and
// window_write write into the current window only, without stamp or log.
// Formatted results are cut to 1023 characters (window_print: 8191).
//
// On a non-terminal, a status line is printed as one plain line (stamp, blank,
// text, LF); window text is printed only while the whole screen is the
// window. With video off nothing reaches the screen or standard output, but
// status lines still reach the main log.
//
// Log files are opened for reading and writing, created when missing, with
// sharing denied (a file held by another opener is simply not opened), and
// every write is appended at the end. Write failures are ignored. While a
// LogHold exists the appends are collected per log and written in pieces.
#pragma once

#include <cstdint>
#include <ctime>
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
// report_install - make this layer the output of base/report.h: status lines
// through status_write, window text through window_write, the failure screen
// through show_failure_screen. Called at process start.
void report_install();

// logs_reset - close every open log and set all handles to 0.
void logs_reset();

// The traffic record shared by the writers of "%s:%lu/%lu" traffic lines.
// Field lengths are cut to 511, 511, 29 and 35 characters when written.
struct TrafficRecord {
  std::uint32_t message_length = 0;
  std::uint32_t recipient_count = 0;
  std::string sender;      // 511 characters at most
  std::string recipient;   // 511
  std::string ftn_address; // 29
  std::string word;        // 35
};
extern TrafficRecord traffic;
// traffic_reset - the whole record cleared (a reader starting a message).
void traffic_reset();

// status_print - printf-formatted text passed to status_write.
void status_print(const char* format, ...) __attribute__((format(printf, 1, 2)));
// status_write - show and log one status line. On screen a line longer
// than the log window is wrapped between words (wrap_words).
void status_write(std::string_view text);
// wrap_words - text laid out for a window width columns wide that it starts
// at the left edge of: a row that would run past the edge ends at its last
// blank that fits (the blank becomes CR LF); a row that fills the width
// exactly, or a word longer than a row, is left to the window's own wrap at
// the edge. CRs and LFs in text start a new row as the window takes them.
std::string wrap_words(std::string_view text, std::size_t width);
// log_print - printf-formatted text appended to handle when it is above 0.
void log_print(int handle, const char* format, ...) __attribute__((format(printf, 2, 3)));
// log_text - the text log_print appends for the same format and arguments,
// for a writer that gathers several lines into one log_write.
std::string log_text(const char* format, ...) __attribute__((format(printf, 1, 2)));
// log_write - text appended to handle when it is above 0.
void log_write(int handle, std::string_view text);
// window_print - printf-formatted text into the current window.
void window_print(const char* format, ...) __attribute__((format(printf, 1, 2)));
// window_write - text into the current window (when video is on).
void window_write(std::string_view text);

// log_open - open the file named by keyword's value for appending, sharing
// denied; 0 when unset or not openable (silently).
int log_open(std::string_view keyword);
// log_close - close handle when open and set it to 0 (what a LogHold
// collected for it is written first).
void log_close(int& handle);

// LogHold - while one exists, what is appended to the logs (status lines,
// the special logs, the traffic log) is collected per log and written in
// pieces of up to 16 KiB, and the rest by log_flush, when the last LogHold
// ends, when the log is closed or when the process exits. A scan holds the
// logs while it runs and flushes them before it deletes inputs, so that the
// dozen lines of an rmail job do not cost a write each, and a crash loses
// only lines of inputs that were not deleted (and are served again by the
// next run). Holds nest.
class LogHold {
 public:
  LogHold();
  ~LogHold();
  LogHold(const LogHold&) = delete;
  LogHold& operator=(const LogHold&) = delete;
};
// log_flush - write what the LogHolds collected (they go on holding).
void log_flush();
// main_log_open - open LOG during configuration reading: "\n\n" at its
// end, then the version line; "No log file specified in .CFG file" when
// LOG is empty.
void main_log_open();

// The version text of the first status line in a new main log.
extern const char kVersionText[];

// status_stamp - "%m-%d-%y  %H:%M:%S" of the current local time (valid
// until the next call).
const std::string& status_stamp();
// status_stamp_of - the same form for a given broken-down time.
std::string status_stamp_of(const std::tm& tm);

// Traffic-log lines: kind ":" bytes "/" count, four fields, LF. An empty
// field is written as "-", so every line has exactly four blank-separated
// fields. Every traffic_* writer does nothing while traffic_log is 0.
//
// traffic_line - the line text (no log needed; for tests and writers).
std::string traffic_line(std::string_view kind, unsigned long bytes, unsigned long count, std::string_view f1,
                         std::string_view f2, std::string_view f3, std::string_view f4);
// traffic_write - the line appended to traffic_log.
void traffic_write(std::string_view kind, unsigned long bytes, unsigned long count, std::string_view f1,
                   std::string_view f2, std::string_view f3, std::string_view f4);
// traffic_write_record - "%s:%lu/%lu %s %s %s %s" from the traffic record
// (kinds "ei", "xi", "li", "no", "ni").
void traffic_write_record(std::string_view kind);
// traffic_mail_out - "eo:%lu/1 %s %s %s %s": mail written as a UUCP job.
void traffic_mail_out(unsigned long bytes, std::string_view f1, std::string_view f2, std::string_view f3,
                      std::string_view f4);
// traffic_news_out - "no:%lu/1 %s %s %s %s": echomail gated to news.
void traffic_news_out(unsigned long bytes, std::string_view f1, std::string_view f2, std::string_view f3,
                      std::string_view f4);
// traffic_news_out_captured - "no:%lu/1 %s CAPTURED %s %s".
void traffic_news_out_captured(unsigned long bytes, std::string_view f1, std::string_view f3,
                               std::string_view f4);
// traffic_exploded - "xo:%lu/%u %s EXPLODED %s -": a list message exploded.
void traffic_exploded(unsigned long bytes, unsigned count, std::string_view list, std::string_view gateway_ftn);
// traffic_news_captured - "xi:%lu/%u CAPTURED %s %s -": an article captured.
void traffic_news_captured(unsigned long bytes, unsigned count, std::string_view newsgroup,
                           std::string_view gateway_ftn);
// traffic_news_in - "ni:%lu/%u %s %s - -": an article gated to an echo area.
void traffic_news_in(unsigned long bytes, unsigned count, std::string_view echo_tag, std::string_view newsgroup);
// traffic_run_start - "** %s\n" with the run's start date.
void traffic_run_start(std::string_view date);

}  // namespace console

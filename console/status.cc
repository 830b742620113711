// console/status.cc - status lines, log files, window text and the traffic log.
#include "console/status.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <utility>
#include <vector>

#include "base/report.h"
#include "base/run_state.h"
#include "config/store.h"
#include "console/console.h"
#include "console/status_screen.h"
#include "platform/file.h"
#include "platform/process.h"
#include "platform/terminal.h"

namespace console {

// Carries status lines to the log window, the main log and, when the screen is not drawn, plain
// output, and appends other text to the logs by handle. All log text goes through log_append,
// which writes at once or, while a LogHold lives, gathers it per handle in held. That text goes
// out when a piece is full, on log_flush, when the log is closed, when the last hold ends or at
// exit. traffic_line builds the record lines of the traffic log, from arguments or from the shared
// traffic record.
Logs logs;
TrafficRecord traffic;

const char kVersionText[] = "V.03.021207  (Dec 07 2002)";

namespace {

constexpr std::size_t kFormatBuffer = base::kStatusFormatBuffer;
constexpr std::size_t kWindowBuffer = base::kWindowFormatBuffer;
// Size at which a held log is written. The text that crosses it goes along, so a piece can be
// longer: 16000 bytes held and 500 added are written as 16500.
constexpr std::size_t kLogPiece = 16384;

// What the LogHolds collected: per log handle, the text not written yet.
struct HeldLogs {
  int depth = 0;
  bool exit_flush = false;  // the flush at process exit is registered
  // In order of first use. A pair stays, with its text emptied, after a full piece is written; a
  // flush or log_close removes it.
  std::vector<std::pair<int, std::string>> pending;
};
HeldLogs held;

void held_write(std::pair<int, std::string>& p) {
  if (!p.second.empty()) platform::file_write(p.first, p.second);
  p.second.clear();
}

void held_flush_all() {
  for (auto& p : held.pending) held_write(p);
  held.pending.clear();
}

// held_flush_at_exit - what is held goes out, and later lines (the exit
// handler's) directly.
void held_flush_at_exit() {
  held_flush_all();
  held.depth = 0;
}

// log_append - text appended to the log handle, now or, under a LogHold,
// with the next piece.
void log_append(int handle, std::string_view text) {
  if (held.depth == 0) {
    platform::file_write(handle, text);
    return;
  }
  auto it = std::find_if(held.pending.begin(), held.pending.end(), [handle](const auto& p) { return p.first == handle; });
  if (it == held.pending.end()) it = held.pending.insert(held.pending.end(), {handle, std::string()});
  it->second.append(text);
  if (it->second.size() >= kLogPiece) held_write(*it);
}


int open_log_file(const std::string& name) {
  if (name.empty()) return 0;
  int h = platform::file_open(name, platform::Mode::create_keep, platform::Share::deny_all, 0644);
  if (h <= 0) return 0;
  // Writes go on from the file position, so without this seek they would overwrite the start of an
  // existing log.
  platform::file_seek(h, 0, SEEK_END);
  return h;
}

std::string field(std::string_view f, std::size_t cap) {
  if (f.empty()) return "-";
  return std::string(f.substr(0, cap));
}

}  // namespace

void report_install() {
  base::ReportHooks hooks;
  hooks.status_line = status_write;
  hooks.window_text = window_write;
  hooks.failure_screen = show_failure_screen;
  base::report_hooks_set(hooks);
}

void logs_reset() {
  // A handle added to Logs must be listed here too, or it stays open over a reset.
  for (int* h : {&logs.main_log, &logs.header_log, &logs.kept_log, &logs.dumped_log, &logs.bounced_log,
                 &logs.fileserv_log, &logs.configs_log, &logs.traffic_log})
    log_close(*h);
}

void traffic_reset() { traffic = TrafficRecord{}; }

std::string status_stamp_of(const std::tm& tm) {
  char buf[80];
  // A result of 0 leaves buf undefined, so it is made an empty string. A stamp looks like
  // "12-07-02  09:05:03", with two blanks between date and time.
  if (std::strftime(buf, sizeof buf, "%m-%d-%y  %H:%M:%S", &tm) == 0) buf[0] = '\0';
  return buf;
}

const std::string& status_stamp() {
  // A run prints many status lines a second: the stamp of the last second
  // is kept and made again only when the second or the TZ setting changes.
  struct Last {
    std::time_t when = -1;
    std::string tz;
    std::string stamp;
  };
  // Never destroyed: the exit handler prints a status line after static
  // objects have gone.
  static Last& last = *new Last;
  const std::time_t now = std::time(nullptr);
  const char* tz = std::getenv("TZ");
  const std::string_view tz_now = tz ? tz : "";
  // An unset and an empty TZ both give an empty tz_now. The last test reuses the stamp for the
  // unset one, while an empty TZ has it made anew on each call.
  if (now == last.when && tz_now == last.tz && (tz != nullptr) == !last.tz.empty()) return last.stamp;
  // localtime_r need not look at TZ again by itself, so a changed setting is read in first.
  platform::tz_reread();
  std::tm tm{};
  localtime_r(&now, &tm);
  last.when = now;
  last.tz.assign(tz_now);
  last.stamp = status_stamp_of(tm);
  return last.stamp;
}

// Walks the text a row at a time, with start at the row's first character. With width 10, the
// first row of "hello brave world" is full before the e of brave; the last blank on it is at 5, so
// "hello" and CR LF go out and start becomes 6. The next row is full before the d of world and
// breaks at the blank at 11. The result is "hello\r\nbrave\r\nworld".
std::string wrap_words(std::string_view text, std::size_t width) {
  if (width == 0) return std::string(text);
  std::string out;
  out.reserve(text.size() + text.size() / width * 2);
  std::size_t start = 0;  // first character of the current row
  for (;;) {
    std::size_t end = start;
    while (end < text.size() && end - start < width && text[end] != '\n' && text[end] != '\r') ++end;
    if (end == text.size()) break;
    if (text[end] == '\n' || text[end] == '\r') {
      out.append(text.substr(start, end + 1 - start));
      start = end + 1;
      continue;
    }
    // The row is full and text[end] does not fit on it.
    if (text[end] == ' ') {
      // The blank is dropped and no CR LF added, since one here would leave an empty row: with
      // width 5, "hello world" becomes "helloworld" and shows as two rows.
      out.append(text.substr(start, width));  // the window wraps at its edge
      start = end + 1;
      continue;
    }
    const std::size_t blank = text.rfind(' ', end - 1);
    // The search can run back past start into earlier rows, and a blank at start itself would give
    // an empty row; both count as no blank to break at.
    if (blank == std::string_view::npos || blank <= start) {
      out.append(text.substr(start, width));  // one word longer than the row: cut at the edge
      start = end;
      continue;
    }
    out.append(text.substr(start, blank - start));
    out += "\r\n";
    start = blank + 1;
  }
  out.append(text.substr(start));
  return out;
}

void status_write(std::string_view text) {
  const int previous = status_screen.current_window;
  select_window(log_window);
  const std::string& stamp = status_stamp();
  std::string line;
  line.reserve(stamp.size() + text.size() + 2);
  line.append(stamp).append(" ").append(text);
  if (base::run.video_enabled) {
    const std::size_t width = static_cast<std::size_t>(window.right - window.left + 1);
    // The quiet form, because the plain line is printed at the end; con_write could print it a
    // second time.
    con_write_quiet("\r\n");
    // A line that fits the window is the same wrapped.
    if (line.size() <= width)
      con_write_quiet(line);
    else
      con_write_quiet(wrap_words(line, width));
  }
  // The log gets stamp, blank, text, LF; plain output the same.
  line += '\n';
  if (logs.main_log > 0) log_append(logs.main_log, line);
  select_window(previous);
  if (base::run.video_enabled && !platform::screen_drawing()) platform::plain_write(line);
}

void status_print(const char* format, ...) {
  va_list ap;
  va_start(ap, format);
  std::string text = base::format_cut(kFormatBuffer, format, ap);
  va_end(ap);
  status_write(text);
}

void log_print(int handle, const char* format, ...) {
  if (handle <= 0) return;
  va_list ap;
  va_start(ap, format);
  std::string text = base::format_cut(kFormatBuffer, format, ap);
  va_end(ap);
  log_append(handle, text);
}

std::string log_text(const char* format, ...) {
  va_list ap;
  va_start(ap, format);
  std::string text = base::format_cut(kFormatBuffer, format, ap);
  va_end(ap);
  return text;
}

void log_write(int handle, std::string_view text) {
  if (handle > 0) log_append(handle, text);
}

void window_write(std::string_view text) {
  if (!base::run.video_enabled) return;
  con_write(text);
}

void window_print(const char* format, ...) {
  if (!base::run.video_enabled) return;
  va_list ap;
  va_start(ap, format);
  std::string text = base::format_cut(kWindowBuffer, format, ap);
  va_end(ap);
  con_write(text);
}

int log_open(std::string_view keyword) { return open_log_file(config::cfg_value(keyword)); }

void log_close(int& handle) {
  if (handle > 0) {
    const int h = handle;
    auto it = std::find_if(held.pending.begin(), held.pending.end(), [h](const auto& p) { return p.first == h; });
    if (it != held.pending.end()) {
      // Written before the close: text left under this number would go to a closed handle, or into
      // the next file given the same number.
      held_write(*it);
      held.pending.erase(it);
    }
    platform::file_close(handle);
  }
  handle = 0;
}

LogHold::LogHold() {
  // The exit flush is registered once per process. It is needed because exit does not run the
  // destructors of local LogHolds.
  if (held.depth++ == 0 && !held.exit_flush) {
    held.exit_flush = true;
    platform::at_exit(held_flush_at_exit);
  }
}

LogHold::~LogHold() {
  if (--held.depth == 0) held_flush_all();
}

void log_flush() { held_flush_all(); }

void main_log_open() {
  log_close(logs.main_log);
  std::string name = std::string(config::cfg_value("LOG")).substr(0, 255);
  if (name.empty()) {
    status_print("No log file specified in .CFG file");
    return;
  }
  logs.main_log = open_log_file(name);
  if (logs.main_log > 0) log_append(logs.main_log, "\n\n");
  // Printed after the open, so that it is the first status line in the log; it is shown even when
  // the open failed.
  status_print("VESK %s", kVersionText);
}

// ---------------------------------------------------------------- traffic log

std::string traffic_line(std::string_view kind, unsigned long bytes, unsigned long count, std::string_view f1,
                         std::string_view f2, std::string_view f3, std::string_view f4) {
  // Kind "eo" with bytes 1200, count 1 and fields "a", "", "b", "" gives "eo:1200/1 a - b -".
  std::string line;
  line.reserve(kind.size() + 48 + f1.size() + f2.size() + f3.size() + f4.size());
  line.append(kind).append(":").append(std::to_string(bytes)).append("/").append(std::to_string(count));
  for (std::string_view f : {f1, f2, f3, f4}) line.append(" ").append(f.empty() ? "-" : f.substr(0, 1023));
  // Cut to the 1023 characters of the format buffer, but never the line end:
  // a line without one would run into the next record.
  if (line.size() > 1022) line.resize(1022);
  line += "\n";
  return line;
}

void traffic_write(std::string_view kind, unsigned long bytes, unsigned long count, std::string_view f1,
                   std::string_view f2, std::string_view f3, std::string_view f4) {
  if (logs.traffic_log <= 0) return;
  log_append(logs.traffic_log, traffic_line(kind, bytes, count, f1, f2, f3, f4));
}

void traffic_write_record(std::string_view kind) {
  if (logs.traffic_log <= 0) return;
  log_append(logs.traffic_log, traffic_line(kind, traffic.message_length, traffic.recipient_count,
                                            field(traffic.sender, 511), field(traffic.recipient, 511),
                                            field(traffic.ftn_address, 29), field(traffic.word, 35)));
}

void traffic_mail_out(unsigned long bytes, std::string_view f1, std::string_view f2, std::string_view f3,
                      std::string_view f4) {
  traffic_write("eo", bytes, 1, f1, f2, f3, f4);
}

void traffic_news_out(unsigned long bytes, std::string_view f1, std::string_view f2, std::string_view f3,
                      std::string_view f4) {
  traffic_write("no", bytes, 1, f1, f2, f3, f4);
}

void traffic_news_out_captured(unsigned long bytes, std::string_view f1, std::string_view f3,
                               std::string_view f4) {
  traffic_write("no", bytes, 1, f1, "CAPTURED", f3, f4);
}

void traffic_exploded(unsigned long bytes, unsigned count, std::string_view list, std::string_view gateway_ftn) {
  traffic_write("xo", bytes, count, list, "EXPLODED", gateway_ftn, "-");
}

void traffic_news_captured(unsigned long bytes, unsigned count, std::string_view newsgroup,
                           std::string_view gateway_ftn) {
  // The marker is the first field here but the second in traffic_news_out_captured and
  // traffic_exploded, so a reader of the log has to go by kind.
  traffic_write("xi", bytes, count, "CAPTURED", newsgroup, gateway_ftn, "-");
}

void traffic_news_in(unsigned long bytes, unsigned count, std::string_view echo_tag, std::string_view newsgroup) {
  traffic_write("ni", bytes, count, echo_tag, newsgroup, "-", "-");
}

void traffic_run_start(std::string_view date) {
  if (logs.traffic_log <= 0) return;
  // At most 1004 bytes: "** ", 1000 of the date and the LF.
  log_append(logs.traffic_log, "** " + std::string(date.substr(0, 1000)) + "\n");
}

}  // namespace console

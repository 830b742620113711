// base/report.h - status lines and window text from below the console, and
// the failure screen of a start-up that cannot go on.
//
// The configuration reader and the fatal exit sit below the console layer;
// they report through these functions, and the console installs the output
// (console::report_install, at process start). Until it does, status lines
// and window text go nowhere and the failure text is printed to standard
// output as it stands, so that a run that stops still says why.
//
// Formatting is the console's own: a status text is cut to 1023 characters,
// a window text to 8191.
#pragma once

#include <cstdarg>
#include <cstddef>
#include <string>
#include <string_view>

namespace base {

// ReportHooks - where the reports go; a null hook drops its reports.
struct ReportHooks {
  void (*status_line)(std::string_view text) = nullptr;     // show and log one status line
  void (*window_text)(std::string_view text) = nullptr;     // text into the current window
  void (*failure_screen)(std::string_view text) = nullptr;  // the start-up failure screen
};

// report_hooks_set - install the output for every later report.
void report_hooks_set(const ReportHooks& hooks);

// report_status - printf-formatted text as one status line.
void report_status(const char* format, ...) __attribute__((format(printf, 1, 2)));
// report_window - printf-formatted text into the current window.
void report_window(const char* format, ...) __attribute__((format(printf, 1, 2)));
// report_failure_screen - the failure screen with text.
void report_failure_screen(std::string_view text);

// format_cut - vsnprintf of format into at most cap - 1 characters.
std::string format_cut(std::size_t cap, const char* format, va_list ap);

// Buffer sizes of a formatted status text and a formatted window text.
constexpr std::size_t kStatusFormatBuffer = 1024;
constexpr std::size_t kWindowFormatBuffer = 8192;

}  // namespace base

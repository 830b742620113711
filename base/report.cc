// base/report.cc - reports from below the console, through installed hooks.
#include "base/report.h"

#include <algorithm>
#include <cstdio>

namespace base {

namespace {
ReportHooks hooks;
}  // namespace

void report_hooks_set(const ReportHooks& h) { hooks = h; }

std::string format_cut(std::size_t cap, const char* format, va_list ap) {
  std::string out(cap, '\0');
  int n = std::vsnprintf(out.data(), cap, format, ap);
  if (n < 0) n = 0;
  out.resize(std::min<std::size_t>(static_cast<std::size_t>(n), cap - 1));
  // The text may be kept (log lines held until a message is sent): it holds
  // only what it needs, not the whole buffer.
  out.shrink_to_fit();
  return out;
}

void report_status(const char* format, ...) {
  if (!hooks.status_line) return;
  va_list ap;
  va_start(ap, format);
  const std::string text = format_cut(kStatusFormatBuffer, format, ap);
  va_end(ap);
  hooks.status_line(text);
}

void report_window(const char* format, ...) {
  if (!hooks.window_text) return;
  va_list ap;
  va_start(ap, format);
  const std::string text = format_cut(kWindowFormatBuffer, format, ap);
  va_end(ap);
  hooks.window_text(text);
}

void report_failure_screen(std::string_view text) {
  if (hooks.failure_screen) {
    hooks.failure_screen(text);
    return;
  }
  std::fwrite(text.data(), 1, text.size(), stdout);
  std::fflush(stdout);
}

}  // namespace base

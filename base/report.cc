// base/report.cc - reports from below the console, through installed hooks.
#include "base/report.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string_view>

namespace base {

namespace {
ReportHooks hooks;
}  // namespace

void report_hooks_set(const ReportHooks& h) { hooks = h; }

std::string format_cut(std::size_t cap, const char* format, va_list ap) {
  // A format whose one directive is "%s" (most status lines) is put
  // together directly.
  const char* directive = std::strchr(format, '%');
  if (directive && directive[1] == 's' && !std::strchr(directive + 2, '%')) {
    const char* arg = va_arg(ap, const char*);
    const std::string_view parts[] = {std::string_view(format, static_cast<std::size_t>(directive - format)),
                                      arg ? arg : "(null)", directive + 2};
    const std::size_t keep =
        std::min<std::size_t>(parts[0].size() + parts[1].size() + parts[2].size(), cap - 1);
    std::string out;
    out.reserve(keep);
    for (const std::string_view part : parts) out.append(part.substr(0, keep - out.size()));
    return out;
  }
  // Most texts are short: formatted on the stack first, and only a longer
  // one again into a buffer of the full size.
  char small[256];
  va_list again;
  va_copy(again, ap);
  int n = std::vsnprintf(small, sizeof small, format, ap);
  if (n < 0) n = 0;
  const std::size_t kept = std::min<std::size_t>(static_cast<std::size_t>(n), cap - 1);
  std::string out;
  if (static_cast<std::size_t>(n) < sizeof small) {
    out.assign(small, kept);
  } else {
    // The text may be kept (log lines held until a message is sent): it
    // holds only what it needs, not the whole buffer.
    out.assign(cap, '\0');
    std::vsnprintf(out.data(), cap, format, again);
    out.resize(kept);
    out.shrink_to_fit();
  }
  va_end(again);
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

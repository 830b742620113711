// console/status.cc - status lines and log files (first cut: plain output).
#include "console/status.h"

#include <cstdarg>
#include <cstdio>
#include <ctime>

#include "config/store.h"
#include "platform/file.h"

namespace console {

Logs logs;
TrafficRecord traffic;

void traffic_reset() { traffic = TrafficRecord{}; }

namespace {
std::string vformat(std::size_t cap, const char* format, va_list ap) {
  std::string out(cap, '\0');
  int n = std::vsnprintf(out.data(), cap, format, ap);
  if (n < 0) n = 0;
  out.resize(std::min<std::size_t>(static_cast<std::size_t>(n), cap - 1));
  return out;
}
}  // namespace

std::string status_stamp() {
  std::time_t now = std::time(nullptr);
  char buf[80];
  std::strftime(buf, sizeof buf, "%m-%d-%y  %H:%M:%S", std::localtime(&now));
  return buf;
}

void status_write(std::string_view text) {
  std::string line = status_stamp() + " " + std::string(text);
  std::printf("%s\n", line.c_str());
  std::fflush(stdout);
  if (logs.main_log > 0) platform::file_write(logs.main_log, line + "\r\n");
}

void status_print(const char* format, ...) {
  va_list ap;
  va_start(ap, format);
  std::string text = vformat(1024, format, ap);
  va_end(ap);
  status_write(text);
}

void log_print(int handle, const char* format, ...) {
  if (handle <= 0) return;
  va_list ap;
  va_start(ap, format);
  std::string text = vformat(1024, format, ap);
  va_end(ap);
  platform::file_write(handle, text);
}

void window_write(std::string_view text) { std::fwrite(text.data(), 1, text.size(), stdout); }

void window_print(const char* format, ...) {
  va_list ap;
  va_start(ap, format);
  std::string text = vformat(8192, format, ap);
  va_end(ap);
  window_write(text);
}

int log_open(std::string_view keyword) {
  std::string name = config::cfg_value(keyword);
  if (name.empty()) return 0;
  int h = platform::file_open(name, platform::Mode::create_keep, platform::Share::deny_all);
  if (h <= 0) return 0;
  platform::file_seek(h, 0, SEEK_END);
  return h;
}

void log_close(int& handle) {
  if (handle > 0) platform::file_close(handle);
  handle = 0;
}

void main_log_open() {
  std::string name = config::cfg_value("LOG");
  if (name.empty()) {
    status_print("No log file specified in .CFG file");
  } else {
    logs.main_log = log_open("LOG");
    if (logs.main_log > 0) platform::file_write(logs.main_log, "\r\n\r\n");
  }
  status_print("VESK %s", "V.03.021207  (Dec 07 2002)");
}

}  // namespace console

// platform/process.cc - environment, clock, pauses, limits, signals and
// external commands.
#include "platform/process.h"

#include <errno.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

// Wraps Linux and C library calls that answer questions about the process and its surroundings,
// and runs shell command lines. The state shared between functions is file-local: a stop flag and
// an emergency hook used by the signal handler, and a shell path with two hooks used by shell_run.
// signals_install connects the handler to the stop signals; from then on the first signal only
// sets the flag, so a stop takes effect when ordinary code polls signal_stop_requested.
extern char** environ;

namespace platform {

namespace {

// Recorded during static initialisation, i.e. at process start.
const std::chrono::steady_clock::time_point process_start = std::chrono::steady_clock::now();

// Written by the signal handler and read by ordinary code: sig_atomic_t keeps an access from being
// seen half done, and volatile makes each poll read memory again.
volatile sig_atomic_t stop_signals = 0;
void (*volatile emergency_hook)() = nullptr;

void (*shell_before)() = nullptr;
void (*shell_after)() = nullptr;
std::string shell_path = "/bin/sh";

// The installed signals share one flag, so SIGINT followed by SIGTERM already takes the second
// path. _exit skips exit handlers and stdio flushing, which must not run in signal context; the
// hook runs there too and has to keep to async-signal-safe calls.
extern "C" void on_stop_signal(int) {
  if (stop_signals == 0) {
    stop_signals = 1;
    return;
  }
  void (*hook)() = emergency_hook;
  if (hook) hook();
  _exit(1);
}

}  // namespace

long process_id() { return static_cast<long>(::getpid()); }

// Signal 0 makes kill check the target without delivering anything, and EPERM means that it
// exists. Zero and negative ids are refused first because kill would take them as process groups.
bool process_alive(long pid) {
  if (pid <= 0 || pid > 0x3fffffff) return false;
  return ::kill(static_cast<pid_t>(pid), 0) == 0 || errno == EPERM;
}

// Signs and blanks fail the digit test, while leading zeros pass: "007" asks about process 7.
bool pid_text_alive(std::string_view text) {
  if (text.empty() || text.size() > 10) return false;
  long pid = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
    pid = pid * 10 + (c - '0');
  }
  return process_alive(pid);
}

std::string program_path() {
  std::vector<char> buf(256);
  for (;;) {
    // readlink adds no terminating null and does not report truncation, so a result that fills the
    // buffer exactly counts as cut off and is read again with twice the room: 256, 512, 1024 and
    // so on.
    ssize_t n = ::readlink("/proc/self/exe", buf.data(), buf.size());
    if (n < 0) return {};
    if (static_cast<std::size_t>(n) < buf.size()) return std::string(buf.data(), static_cast<std::size_t>(n));
    buf.resize(buf.size() * 2);
  }
}

std::string find_program(std::string_view name) {
  if (name.empty()) return {};
  const auto runnable = [](const std::string& p) {
    struct stat st;
    return ::stat(p.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(p.c_str(), X_OK) == 0;
  };
  if (name.find('/') != std::string_view::npos) {
    const std::string p(name);
    return runnable(p) ? p : std::string();
  }
  const char* path = std::getenv("PATH");
  std::string_view dirs = path ? path : "/usr/bin:/bin";
  for (;;) {
    const std::size_t colon = dirs.find(':');
    std::string dir(dirs.substr(0, colon));
    // An empty PATH entry means the current directory: "/usr/bin::/bin" tries /usr/bin, then ".",
    // then /bin.
    if (dir.empty()) dir = ".";
    const std::string p = dir + "/" + std::string(name);
    if (runnable(p)) return p;
    if (colon == std::string_view::npos) return {};
    dirs.remove_prefix(colon + 1);
  }
}

std::string env_get(const char* name) {
  const char* v = std::getenv(name);
  return v ? std::string(v) : std::string();
}

bool env_is_set(const char* name) { return std::getenv(name) != nullptr; }

bool env_put(std::string_view assignment) {
  // The first '=' splits the text: "A=b=c" sets A to "b=c", "A=" sets A to an empty value, and
  // "=x" fails with EINVAL.
  std::size_t eq = assignment.find('=');
  if (eq == std::string_view::npos || eq == 0) {
    errno = EINVAL;
    return false;
  }
  std::string name(assignment.substr(0, eq));
  std::string value(assignment.substr(eq + 1));
  // setenv copies both strings, so nothing has to be kept alive here.
  return ::setenv(name.c_str(), value.c_str(), 1) == 0;
}

void tz_reread() { ::tzset(); }

unsigned long clock_hundredths() {
  auto elapsed = std::chrono::steady_clock::now() - process_start;
  // The division drops the remainder, so 1239 ms gives 123.
  return static_cast<unsigned long>(std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count() / 10);
}

bool stdout_is_terminal() { return ::isatty(STDOUT_FILENO) == 1; }
bool stdin_is_terminal() { return ::isatty(STDIN_FILENO) == 1; }

void pause_ms(unsigned ms) {
  if (ms == 0 || !stdout_is_terminal()) return;
  struct timespec ts;
  ts.tv_sec = static_cast<time_t>(ms / 1000);
  // nanosleep rejects a nanosecond part of a full second or more, hence the split: 1500 ms becomes
  // 1 s and 500000000 ns.
  ts.tv_nsec = static_cast<long>(ms % 1000) * 1000000L;
  ::nanosleep(&ts, nullptr);  // a signal may cut the pause short
}

bool raise_open_files(int n, std::string& err) {
  err.clear();
  struct rlimit rl;
  if (::getrlimit(RLIMIT_NOFILE, &rl) != 0) {
    err = std::strerror(errno);
    return false;
  }
  rlim_t want = static_cast<rlim_t>(n < 0 ? 0 : n);
  if (rl.rlim_cur != RLIM_INFINITY && rl.rlim_cur >= want) return true;
  if (rl.rlim_cur == RLIM_INFINITY) return true;
  struct rlimit next = rl;
  next.rlim_cur = want;
  // A soft limit may not exceed the hard one, so both are raised, which needs privilege. With soft
  // 1024, hard 4096 and n 8192, an unprivileged process fails here, is then lifted to 4096 below,
  // and still gets false with err set.
  if (rl.rlim_max != RLIM_INFINITY && rl.rlim_max < want) next.rlim_max = want;
  if (::setrlimit(RLIMIT_NOFILE, &next) == 0) return true;
  err = std::strerror(errno);
  // At least go as far as the hard limit allows.
  if (rl.rlim_max != RLIM_INFINITY && rl.rlim_max > rl.rlim_cur) {
    next = rl;
    next.rlim_cur = rl.rlim_max;
    ::setrlimit(RLIMIT_NOFILE, &next);
  }
  return false;
}

void at_exit(void (*fn)()) { std::atexit(fn); }

void signals_install(void (*emergency)()) {
  // Stored before the handlers go in, so that a signal arriving during installation finds the
  // hook.
  emergency_hook = emergency;
  struct sigaction sa;
  std::memset(&sa, 0, sizeof sa);
  sa.sa_handler = on_stop_signal;
  sigemptyset(&sa.sa_mask);
  sa.sa_flags = SA_RESTART;  // the current file is finished; reads go on
  ::sigaction(SIGINT, &sa, nullptr);
  ::sigaction(SIGTERM, &sa, nullptr);
  ::sigaction(SIGHUP, &sa, nullptr);
}

bool signal_stop_requested() { return stop_signals != 0; }

void signal_reset() { stop_signals = 0; }

// Between single quotes the shell takes everything literally except the quote itself, so each
// quote closes the word, adds an escaped quote and opens it again: it's becomes 'it'\''s'. Empty
// text gives '', which is still one word.
std::string shell_quote(std::string_view text) {
  std::string out;
  out.reserve(text.size() + 2);
  out += '\'';
  for (char c : text) {
    if (c == '\'')
      out += "'\\''";
    else
      out += c;
  }
  out += '\'';
  return out;
}

void shell_set_hooks(void (*before)(), void (*after)()) {
  shell_before = before;
  shell_after = after;
}

void shell_set_path(std::string_view shell) { shell_path = shell.empty() ? "/bin/sh" : std::string(shell); }

int shell_run(std::string_view command_line) {
  std::string line(command_line);
  char arg0[] = "sh";
  char arg1[] = "-c";
  char* argv[] = {arg0, arg1, line.data(), nullptr};
  std::fflush(nullptr);  // buffered output must not appear after the program's
  if (shell_before) shell_before();
  pid_t pid = 0;
  int rc = ::posix_spawn(&pid, shell_path.c_str(), nullptr, nullptr, argv, environ);
  int result;
  if (rc != 0) {
    // posix_spawn returns its error number instead of setting errno, so it is copied for the
    // caller.
    errno = rc;
    result = -1;
  } else {
    int status = 0;
    pid_t w;
    do {
      w = ::waitpid(pid, &status, 0);
    } while (w < 0 && errno == EINTR);
    if (w < 0)
      result = -1;
    else if (WIFEXITED(status))
      result = WEXITSTATUS(status);
    else if (WIFSIGNALED(status))
      result = -128 - WTERMSIG(status);
    else
      result = -1;
  }
  // The after hook also runs when the start failed, and its own calls may change errno; saving it
  // keeps the reason for a -1 result.
  int saved = errno;
  if (shell_after) shell_after();
  errno = saved;
  return result;
}

}  // namespace platform

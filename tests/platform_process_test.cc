// tests/platform_process_test.cc - environment, time zone, clock, pauses,
// signals, exit handlers and shell commands.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <cstdlib>
#include <ctime>
#include <string>
#include <vector>

#include "platform/file.h"
#include "platform/process.h"
#include "tests/test_support.h"

namespace {

using testing_support::ScratchDir;

TEST(PlatformProcess, ProgramPathAndEnvironment) {
  std::string self = platform::program_path();
  ASSERT_FALSE(self.empty());
  EXPECT_EQ(self.front(), '/');
  // The check ties the test to the name of its own binary, so renaming the test target breaks it.
  EXPECT_NE(self.find("platform_process_test"), std::string::npos);

  // The first '=' ends the name, and the rest belongs to the value, including further '=' signs
  // and spaces.
  EXPECT_TRUE(platform::env_put("VESK_PLATFORM_T=a=b c"));
  EXPECT_EQ(platform::env_get("VESK_PLATFORM_T"), "a=b c");
  // The argument is a temporary that dies at the end of this statement. The getenv below still has
  // to find the value, so the environment must not be left pointing into the caller's string.
  EXPECT_TRUE(platform::env_put(std::string("VESK_PLATFORM_T=") + "temporary"));
  EXPECT_EQ(std::string(std::getenv("VESK_PLATFORM_T")), "temporary");
  EXPECT_TRUE(platform::env_put("VESK_PLATFORM_T="));
  EXPECT_TRUE(platform::env_is_set("VESK_PLATFORM_T"));
  EXPECT_EQ(platform::env_get("VESK_PLATFORM_T"), "");
  EXPECT_FALSE(platform::env_is_set("VESK_PLATFORM_NEVER_SET"));
  EXPECT_FALSE(platform::env_put("no_equals_sign"));
  EXPECT_FALSE(platform::env_put("=value"));
}

TEST(PlatformProcess, TimeZoneReread) {
  std::string old = platform::env_get("TZ");
  // Whether TZ was set is kept apart from its value, because a TZ that is set but empty and one
  // that is unset are different states to restore.
  bool had = platform::env_is_set("TZ");
  // POSIX TZ offsets count westward: EST5 is five hours behind UTC, so midnight UTC is 19:00 the
  // day before, and CET-1 is one hour ahead, giving 1. The date is in January, so the daylight
  // saving halves of the names play no part.
  struct Case {
    const char* tz;
    int hour;  // local hour of 1970-01-01 00:00 UTC
  } cases[] = {{"TZ=GMT0", 0}, {"TZ=EST5EDT", 19}, {"TZ=CET-1CEST", 1}};
  for (const auto& c : cases) {
    ASSERT_TRUE(platform::env_put(c.tz));
    // localtime_r, unlike localtime, is not required to look at TZ again, so the reread has to
    // come between the change and the conversion.
    platform::tz_reread();
    std::time_t t = 0;
    std::tm tm{};
    localtime_r(&t, &tm);
    EXPECT_EQ(tm.tm_hour, c.hour) << c.tz;
  }
  if (had)
    setenv("TZ", old.c_str(), 1);
  else
    unsetenv("TZ");
  // Without this last reread the C library could keep the zone of the final case for the tests
  // that follow.
  platform::tz_reread();
}

TEST(PlatformProcess, ClockLimitAndPause) {
  unsigned long a = platform::clock_hundredths();
  unsigned long b = platform::clock_hundredths();
  EXPECT_LE(a, b);
  // The bound is 360000 hundredths of a second, which is one hour.
  EXPECT_LT(a, 100ul * 3600);  // counted from process start, not from boot

  std::string err;
  EXPECT_TRUE(platform::raise_open_files(64, err)) << err;

  // With standard output not a terminal a pause returns at once (a real
  // minute-long sleep would hit the test time-out).
  int saved = dup(STDOUT_FILENO);
  int devnull = open("/dev/null", O_WRONLY);
  ASSERT_GE(devnull, 0);
  dup2(devnull, STDOUT_FILENO);
  // The answer is taken while standard output is redirected but checked only after it is restored,
  // so that a failure message from the test framework is not lost in /dev/null.
  bool tty = platform::stdout_is_terminal();
  platform::pause_ms(600000);
  dup2(saved, STDOUT_FILENO);
  close(devnull);
  close(saved);
  EXPECT_FALSE(tty);
}

// write is async-signal-safe, which stdio is not, so this can run inside a signal handler. The
// length leaves out the terminating NUL.
void emergency_hook() {
  const char text[] = "emergency restore\n";
  ssize_t r = write(STDERR_FILENO, text, sizeof text - 1);
  (void)r;
}

TEST(PlatformSignals, FirstSetsFlagSecondEnds) {
  platform::signals_install(emergency_hook);
  platform::signal_reset();
  EXPECT_FALSE(platform::signal_stop_requested());
  for (int sig : {SIGINT, SIGTERM, SIGHUP}) {
    raise(sig);
    EXPECT_TRUE(platform::signal_stop_requested()) << sig;
    // Each signal in the loop must count as a first one. Without the reset, the next raise would
    // be a second signal and end the whole test program.
    platform::signal_reset();
  }
  // The block runs in a child process. SIGTERM only sets the flag, then SIGINT ends the child with
  // status 1 after the hook has written its text, so a second signal counts even when it differs
  // from the first.
  EXPECT_EXIT(
      {
        raise(SIGTERM);
        raise(SIGINT);
        std::exit(7);  // not reached
      },
      testing::ExitedWithCode(1), "emergency restore");
  // Signal dispositions belong to the whole process, so the defaults are put back for the tests
  // that run later.
  struct sigaction dfl {};
  dfl.sa_handler = SIG_DFL;
  for (int sig : {SIGINT, SIGTERM, SIGHUP}) sigaction(sig, &dfl, nullptr);
}

void bye() {
  const char text[] = "exit handler ran\n";
  ssize_t r = write(STDERR_FILENO, text, sizeof text - 1);
  (void)r;
}

TEST(PlatformProcess, ExitHandlerRuns) {
  // The handler is registered inside the child, so it does not run when the test program itself
  // exits. The pattern is matched against the child's standard error, which is why bye writes
  // there.
  EXPECT_EXIT(
      {
        platform::at_exit(bye);
        std::exit(0);
      },
      testing::ExitedWithCode(0), "exit handler ran");
}

// Both hooks append here, so the vector shows their order as well as their number.
std::vector<std::string> hook_calls;
void before_hook() { hook_calls.push_back("before"); }
void after_hook() { hook_calls.push_back("after"); }

TEST(PlatformShell, ExitStatusAndStartFailure) {
  hook_calls.clear();
  platform::shell_set_hooks(before_hook, after_hook);
  struct Case {
    const char* line;
    int status;
  } cases[] = {{"true", 0}, {"exit 3", 3}, {"false", 1}, {"exit 255", 255}, {"nonexistent-vesk-command 2>/dev/null", 127}};
  // Statuses up to 255 come back as they are, including the shell's own 127 for an unknown
  // command, which leaves negative results free for commands that gave no exit status.
  for (const auto& c : cases) EXPECT_EQ(platform::shell_run(c.line), c.status) << c.line;
  EXPECT_EQ(hook_calls.size(), 2 * std::size(cases));
  EXPECT_EQ(hook_calls.front(), "before");
  EXPECT_EQ(hook_calls.back(), "after");

  // Killed by a signal: negative.
  EXPECT_LT(platform::shell_run("kill -9 $$"), 0);

  // The shell itself cannot be started: negative, and the hooks still pair up.
  hook_calls.clear();
  platform::shell_set_path("/nonexistent/vesk-sh");
  EXPECT_LT(platform::shell_run("true"), 0);
  platform::shell_set_path("");
  EXPECT_EQ(hook_calls, (std::vector<std::string>{"before", "after"}));
  // The hooks are global too; the last call shows that a command runs without them.
  platform::shell_set_hooks(nullptr, nullptr);
  EXPECT_EQ(platform::shell_run("true"), 0);
}

TEST(PlatformShell, QuoteRoundTrip) {
  ScratchDir d;
  const std::string texts[] = {
      "plain",  "",          "with space", "it's",       "''",          "a\"b",   "$HOME",
      "`id`",   "$(id)",     "back\\slash", "semi;colon", "*.pkt",       "new\nline", "-n",
      "a'b'c'", "tab\there", "&|<>()!#~",  "\\'",        "trailing\\",
  };
  // The output name has spaces and quotes of its own, so the redirection target tests the quoting
  // as well.
  std::string out = d.file("out file 'q'");
  for (const auto& t : texts) {
    // printf '%s' adds no newline and leaves backslashes and a leading "-n" alone, as echo might
    // not, so the file holds exactly the text.
    std::string line = "printf '%s' " + platform::shell_quote(t) + " > " + platform::shell_quote(out);
    ASSERT_EQ(platform::shell_run(line), 0) << line;
    std::string got;
    ASSERT_TRUE(platform::read_whole_file(out, got));
    EXPECT_EQ(got, t);
  }
  // A single quote cannot be escaped inside single quotes, so the quoted part is closed, an
  // escaped quote added and a new part opened.
  EXPECT_EQ(platform::shell_quote("it's"), "'it'\\''s'");
}

}  // namespace

// tests/platform_spawn_test.cc - programs started with an argument vector.
#include "platform/spawn.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "platform/file.h"
#include "tests/standin_program.h"
#include "tests/test_support.h"

namespace {

using testing_support::recorded_calls;
using testing_support::recording_program;
using testing_support::ScratchDir;
using testing_support::write_script;

TEST(PlatformSpawn, ArgumentsReachTheProgramAsWordsWithItsInputFromTheHandlesPosition) {
  ScratchDir dir;
  const std::string prog = recording_program(dir, "rec", "first error line", "exit 0");
  dir.write("data", "From skipped line\nbody 1\nbody 2\n");
  const int h = platform::file_open(dir.file("data"), platform::Mode::read, platform::Share::none);
  // The other tests pass 0 to spawn_wait for no input, so a usable handle has to be greater than
  // 0.
  ASSERT_GT(h, 0);
  // "From skipped line" and its newline take 17 + 1 = 18 bytes, so the program's input must begin
  // at "body 1".
  ASSERT_EQ(platform::file_seek(h, 18, SEEK_SET), 18);
  // Words a shell would split, expand or redirect arrive as they are.
  const std::vector<std::string> words = {"a b", "$(touch x)", "'q'", ">out", "*", "-f", ""};
  // The program's path is the first element of the vector; the recorded call is compared with only
  // the words after it.
  std::vector<std::string> argv = {prog};
  argv.insert(argv.end(), words.begin(), words.end());
  const platform::SpawnResult r = platform::spawn_wait(argv, h);
  // spawn_wait does not take the handle over; closing it stays with the caller.
  platform::file_close(h);
  EXPECT_EQ(r.end, platform::SpawnEnd::exited);
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.error_line, "first error line");
  ASSERT_EQ(recorded_calls(dir, "rec").size(), 1u);
  EXPECT_EQ(recorded_calls(dir, "rec")[0], words);
  EXPECT_EQ(dir.read("rec.input.0"), "body 1\nbody 2\n");
  EXPECT_FALSE(dir.exists("x"));
  EXPECT_FALSE(dir.exists("out"));
}

TEST(PlatformSpawn, HowTheProgramEnded) {
  ScratchDir dir;
  struct Case {
    const char* body;
    platform::SpawnEnd end;
    // This is the exit status for a program that exited and the signal number for one that was
    // killed.
    int status;
    // Only the first line of standard error is kept. The third case shows its clean-up: the tab
    // becomes '?' and the carriage return before the line feed is dropped.
    const char* error_line;
    const char* described;
  } cases[] = {
      {"exit 0", platform::SpawnEnd::exited, 0, "", "exited with status 0"},
      {"echo 'no such user' >&2; echo second >&2; exit 67", platform::SpawnEnd::exited, 67, "no such user",
       "exited with status 67"},
      {"printf 'tab\\there\\r\\n' >&2; exit 75", platform::SpawnEnd::exited, 75, "tab?here", "exited with status 75"},
      {"echo dying >&2; kill -9 $$", platform::SpawnEnd::killed, 9, "dying", "was killed by signal 9"},
      {"cat >/dev/null; echo read all >&2", platform::SpawnEnd::exited, 0, "read all", "exited with status 0"},
  };
  for (const Case& c : cases) {
    const std::string prog = write_script(dir, "p", c.body);
    const platform::SpawnResult r = platform::spawn_wait({prog}, 0);
    EXPECT_EQ(r.end, c.end) << c.body;
    EXPECT_EQ(r.status, c.status) << c.body;
    EXPECT_EQ(r.error_line, c.error_line) << c.body;
    // rfind with position 0 can match only at the start, so this is a prefix test and the
    // description may go on after the expected words.
    EXPECT_EQ(platform::spawn_describe(r).rfind(c.described, 0), 0u) << platform::spawn_describe(r);
  }
}

TEST(PlatformSpawn, LongErrorLineIsCutAndTheRestDrained) {
  ScratchDir dir;
  // Far more than a pipe holds: the program must not block on its output.
  const std::string prog = write_script(dir, "p", "head -c 300000 /dev/zero | tr '\\0' e >&2; exit 3");
  // The program writes 300000 letters without a newline. If reading stopped once the kept part was
  // full, the program would block on the full pipe and never reach exit 3.
  const platform::SpawnResult r = platform::spawn_wait({prog}, 0);
  EXPECT_EQ(r.end, platform::SpawnEnd::exited);
  EXPECT_EQ(r.status, 3);
  // At most 511 characters of the line are kept.
  EXPECT_EQ(r.error_line, std::string(511, 'e'));
}

TEST(PlatformSpawn, ProgramThatCannotBeStarted) {
  ScratchDir dir;
  dir.write("not-executable", "#!/bin/sh\nexit 0\n");
  // Three ways for a start to fail: no such file, a script that may not be executed, and a
  // directory.
  for (const std::string& path : {dir.file("missing"), dir.file("not-executable"), dir.path()}) {
    const platform::SpawnResult r = platform::spawn_wait({path}, 0);
    EXPECT_EQ(r.end, platform::SpawnEnd::not_started) << path;
    EXPECT_NE(r.status, 0) << path;
    EXPECT_EQ(platform::spawn_describe(r).rfind("could not be started: ", 0), 0u) << path;
  }
  // An empty vector names no program and must be reported like any other failed start.
  EXPECT_EQ(platform::spawn_wait({}, 0).end, platform::SpawnEnd::not_started);
}

TEST(PlatformSpawn, DescendantHoldingStandardErrorDoesNotHoldTheWait) {
  ScratchDir dir;
  // The background subshell inherits standard error and keeps the pipe open for five seconds after
  // the program itself has exited.
  const std::string prog = write_script(dir, "p", "echo started >&2; (sleep 5) & exit 0");
  const auto t0 = std::chrono::steady_clock::now();
  const platform::SpawnResult r = platform::spawn_wait({prog}, 0);
  const auto took = std::chrono::steady_clock::now() - t0;
  EXPECT_EQ(r.end, platform::SpawnEnd::exited);
  EXPECT_EQ(r.error_line, "started");
  // Waiting for end of file on the pipe would take about five seconds, so a limit of four tells
  // that apart from waiting for the program alone.
  EXPECT_LT(took, std::chrono::seconds(4));
}

TEST(PlatformSpawn, StandardInputIsEmptyWithoutAHandle) {
  ScratchDir dir;
  const std::string prog = recording_program(dir, "rec", "", "exit 0");
  // With no handle the program must see end of file at once, not read the test program's own
  // standard input.
  EXPECT_EQ(platform::spawn_wait({prog}, 0).status, 0);
  EXPECT_EQ(dir.read("rec.input.0"), "");
}

}  // namespace

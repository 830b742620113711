// bench/deliver_intake_bench.cc - the companion programs measured from
// outside, each beside a floor that does only the unavoidable work.
//
// Delivery: a scratch installation gets N rmail jobs in SPOOL/MYFEED, laid
// out as the job writer lays them out (data file with its "From " and
// Received: lines and a 2 KB message, execute file, command file), flushed
// to disk. Then `vesk-deliver -d DIR` runs with DELIVER-MAIL naming the
// stand-in sendmail (standin_reader: reads its input, exits 0) and its wall
// time is taken; every job must be gone afterwards. The floor starts the
// same stand-in N times, one after the other, with the same message on
// standard input (a file opened for each start) and waits for each.
// Target: vesk-deliver within 1.2 times the floor.
//
// Intake: `vesk-rmail -d DIR RECIPIENT` runs N times one after the other,
// each with the 2 KB message on standard input; N complete jobs must be in
// the spool afterwards. The floor writes, per message, the same two files
// (the data file and a 70-byte execute file) into a spool directory, each
// created, written, fsync'd and closed. Target: within 1.5 times the floor.
// A second floor shows what no intake program can avoid: intake_floor,
// started per message like vesk-rmail, writes and flushes the same two files
// under temporary names, renames them and flushes the directory (so that the
// names are on disk when it exits 0, as vesk-rmail's are).
//
// Each measurement is taken --runs times (default 3) and the median shown,
// with the load average before the first run.
//
// Usage: deliver_intake_bench [--bin DIR] [--jobs N] [--messages N] [--runs R]
//        [--dir DIR] [--only deliver|intake]
// Run by hand; it is not a pass/fail test. Its exit code is 0 unless a run
// failed or left the wrong files (targets missed are only reported).
#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "uucp/spool_name.h"

#ifndef VESK_BIN_DIR
#define VESK_BIN_DIR "."
#endif
#ifndef VESK_STANDIN
#define VESK_STANDIN "standin_reader"
#endif
#ifndef VESK_INTAKE_FLOOR
#define VESK_INTAKE_FLOOR "intake_floor"
#endif
#ifndef VESK_SOURCE_DIR
#define VESK_SOURCE_DIR "."
#endif

extern char** environ;

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

struct Options {
  std::string bin = VESK_BIN_DIR;
  std::string dir;
  std::string only;
  long jobs = 5000;
  long messages = 5000;
  int runs = 3;
};

[[noreturn]] void die(const std::string& why) {
  std::fprintf(stderr, "deliver_intake_bench: %s\n", why.c_str());
  std::exit(1);
}

void write_file(const fs::path& p, const std::string& data) {
  std::ofstream out(p, std::ios::binary);
  out << data;
  if (!out) die("cannot write " + p.string());
}

std::string read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// The message of every job: headers and about 2 KB of text.
std::string message_text() {
  std::string m =
      "From: Ann.Example@11.gateway.example.org (Ann Example)\nTo: friend@mail.example\n"
      "Date: 05 Jan 1995 14:03:00 +0000\nSubject: Benchmark\nMessage-ID: <1@gateway.example.org>\n\n";
  while (m.size() < 2048) m += "The quick brown fox jumps over the lazy dog, line after line of it.\n";
  return m;
}

// A scratch installation: the end-to-end base configuration and its directories.
fs::path make_installation(const Options& o, const std::string& name, const std::string& extra) {
  const fs::path base = o.dir.empty() ? fs::temp_directory_path() : fs::path(o.dir);
  const fs::path dir = base / ("vesk-bench-" + name + "-" + std::to_string(getpid()));
  fs::remove_all(dir);
  for (const char* sub : {"inbound", "outbound", "logs", "spool/feed"}) fs::create_directories(dir / sub);
  const std::string cfg = read_file(fs::path(VESK_SOURCE_DIR) / "tests/e2e/fixtures/ftn/gateway.cfg");
  if (cfg.empty()) die("cannot read the base configuration");
  write_file(dir / "gateway.cfg", extra + cfg);
  return dir;
}

// run - start argv with standard input from input (or /dev/null) and
// output to /dev/null; its exit status.
int run(const std::vector<std::string>& argv, const char* input) {
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 0, input ? input : "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
  std::vector<char*> a;
  for (const std::string& s : argv) a.push_back(const_cast<char*>(s.c_str()));
  a.push_back(nullptr);
  pid_t pid;
  const int rc = posix_spawn(&pid, a[0], &fa, nullptr, a.data(), environ);
  posix_spawn_file_actions_destroy(&fa);
  if (rc != 0) die("cannot start " + argv[0] + ": " + std::strerror(rc));
  int status = 0;
  while (waitpid(pid, &status, 0) < 0) {
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

double seconds_since(Clock::time_point t0) { return std::chrono::duration<double>(Clock::now() - t0).count(); }

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

void sync_all(const fs::path& dir) {
  const int fd = open(dir.c_str(), O_RDONLY | O_DIRECTORY);
  if (fd >= 0) {
    syncfs(fd);
    close(fd);
  }
}

// Delivery --------------------------------------------------------------

void write_jobs(const fs::path& dir, long n, const std::string& message) {
  const fs::path spool = dir / "spool/feed";
  for (long i = 0; i < n; ++i) {
    char number[8];
    std::snprintf(number, sizeof number, "M%04lx", i & 0xffff);
    const std::string job = std::string("gateway") + number;
    const std::string d = uucp::spool_name("D." + job, "gateway", "feed") + "at";
    const std::string x = uucp::spool_name("X." + job, "gateway", "feed") + "qt";
    const std::string c = uucp::spool_name("C." + job, "gateway", "feed") + "md";
    write_file(spool / d, "From 11!ann.example Thu, 05 Jan 1995 14:03:00 +0000 remote from gateway\n"
                          "Received: by gateway.example.org (V.03.021207)\n  id AA00001; "
                          "Thu, 05 Jan 1995 14:03:00 +0000\n" + message);
    write_file(spool / x, "#-f Ann.Example@11.gateway.example.org\n# Zelbo is alive!\nU 11!ann.example gateway\n"
                          "F D." + job + "\nI D." + job + "\nC rmail friend" + std::to_string(i) +
                              "@mail.example\n");
    write_file(spool / c, "S " + d + " D." + job + " uucp - " + d + " 0666\nS " + x + " X." + job + " uucp - " +
                              x + " 0666\n");
  }
  sync_all(dir);
}

void bench_deliver(const Options& o) {
  const std::string standin = VESK_STANDIN;
  const fs::path dir = make_installation(o, "deliver", "DELIVER-MAIL sendmail " + standin + "\n");
  const std::string message = message_text();
  const fs::path input = dir / "message";
  write_file(input, message);
  std::vector<double> ours, floor;
  for (int r = 0; r < o.runs; ++r) {
    write_jobs(dir, o.jobs, message);
    auto t0 = Clock::now();
    const int code = run({o.bin + "/vesk-deliver", "-d", dir.string()}, nullptr);
    ours.push_back(seconds_since(t0));
    if (code != 0) die("vesk-deliver exited with " + std::to_string(code));
    long left = 0;
    for (const auto& e : fs::directory_iterator(dir / "spool/feed")) left += e.path().filename() != ".keep";
    if (left != 0) die(std::to_string(left) + " files left in the spool");

    t0 = Clock::now();
    for (long i = 0; i < o.jobs; ++i)
      if (run({standin, "-oi", "-f", "Ann.Example@11.gateway.example.org", "--", "friend@mail.example"},
              input.c_str()) != 0)
        die("the stand-in failed");
    floor.push_back(seconds_since(t0));
    fs::remove(dir / "logs/vesk.log");
  }
  const double a = median(ours), b = median(floor);
  std::printf("deliver  %ld rmail jobs: vesk-deliver %.3f s (%.0f jobs/s), floor %.3f s (%.0f starts/s): "
              "%.2f x floor (target 1.2)\n",
              o.jobs, a, o.jobs / a, b, o.jobs / b, a / b);
  fs::remove_all(dir);
}

// Intake ----------------------------------------------------------------

void floor_write(const fs::path& path, const std::string& data) {
  const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
  if (fd < 0) die("cannot create " + path.string());
  if (write(fd, data.data(), data.size()) != static_cast<ssize_t>(data.size()) || fsync(fd) != 0)
    die("cannot write " + path.string());
  close(fd);
}

void bench_intake(const Options& o) {
  const fs::path dir = make_installation(o, "intake", "");
  const std::string message =
      "From joe@example.com Thu Jan  5 14:03:00 1995\nReceived: from mail.example by host; date\n" + message_text();
  const fs::path input = dir / "message";
  write_file(input, message);
  const std::string x_text = "U joe@example.com feed\nF D.feedR0000\nI D.feedR0000\nC rmail sysop@example.org\n";
  std::vector<double> ours, floor, process_floor;
  for (int r = 0; r < o.runs; ++r) {
    fs::remove_all(dir / "spool/feed");
    fs::create_directories(dir / "spool/feed");
    fs::remove(dir / "INTAKE.VSK");
    sync_all(dir);
    auto t0 = Clock::now();
    for (long i = 0; i < o.messages; ++i) {
      const int code = run({o.bin + "/vesk-rmail", "-d", dir.string(), "sysop@gateway.example.org"}, input.c_str());
      if (code != 0) die("vesk-rmail exited with " + std::to_string(code));
    }
    ours.push_back(seconds_since(t0));
    long executes = 0, datas = 0, others = 0;
    for (const auto& e : fs::directory_iterator(dir / "spool/feed")) {
      const std::string n = e.path().filename().string();
      if (n.size() > 2 && n.substr(n.size() - 2) == ".X")
        ++executes;
      else if (n.size() > 2 && n.substr(n.size() - 2) == ".D")
        ++datas;
      else
        ++others;
    }
    if (executes != std::min(o.messages, 65536L) || datas != executes || others != 0)
      die("the spool holds " + std::to_string(executes) + " execute files, " + std::to_string(datas) +
          " data files and " + std::to_string(others) + " others");

    const fs::path spool = dir / "floor";
    fs::remove_all(spool);
    fs::create_directories(spool);
    sync_all(dir);
    t0 = Clock::now();
    for (long i = 0; i < o.messages; ++i) {
      const std::string n = std::to_string(i);
      floor_write(spool / (n + ".D"), message);
      floor_write(spool / (n + ".X"), x_text);
    }
    floor.push_back(seconds_since(t0));

    fs::remove_all(spool);
    fs::create_directories(spool);
    sync_all(dir);
    t0 = Clock::now();
    for (long i = 0; i < o.messages; ++i)
      if (run({VESK_INTAKE_FLOOR, spool.string(), std::to_string(i)}, input.c_str()) != 0)
        die("intake_floor failed");
    process_floor.push_back(seconds_since(t0));
  }
  const double a = median(ours), b = median(floor), c = median(process_floor);
  std::printf("intake   %ld messages:   vesk-rmail   %.3f s (%.0f msgs/s), floor %.3f s (%.0f msgs/s): "
              "%.2f x floor (target 1.5)\n",
              o.messages, a, o.messages / a, b, o.messages / b, a / b);
  std::printf("         per-process floor (start, two files, directory flush) %.3f s (%.0f msgs/s): "
              "vesk-rmail %.2f x it\n",
              c, o.messages / c, a / c);
  fs::remove_all(dir);
}

}  // namespace

int main(int argc, char** argv) {
  Options o;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    auto value = [&]() -> std::string {
      if (i + 1 >= argc) die("missing value for " + a);
      return argv[++i];
    };
    if (a == "--bin") o.bin = value();
    else if (a == "--dir") o.dir = value();
    else if (a == "--jobs") o.jobs = std::atol(value().c_str());
    else if (a == "--messages") o.messages = std::atol(value().c_str());
    else if (a == "--runs") o.runs = std::max(1, std::atoi(value().c_str()));
    else if (a == "--only") o.only = value();
    else die("usage: deliver_intake_bench [--bin DIR] [--jobs N] [--messages N] [--runs R] [--dir DIR] "
             "[--only deliver|intake]");
  }
  double load[3] = {0, 0, 0};
  if (getloadavg(load, 3) > 0) std::printf("load average %.2f %.2f %.2f\n", load[0], load[1], load[2]);
  if (o.only.empty() || o.only == "deliver") bench_deliver(o);
  if (o.only.empty() || o.only == "intake") bench_intake(o);
  return 0;
}

// bench/deliver_intake_bench.cc - the companion programs measured from
// outside, each beside floors that do only the unavoidable work.
//
// Delivery: a scratch installation gets N rmail jobs in SPOOL/MYFEED, laid
// out as the job writer lays them out (data file with its "From " and
// Received: lines and a 2 KB message, execute file, command file), flushed
// to disk. Then `vesk-deliver -d DIR` runs with DELIVER-MAIL naming the
// stand-in sendmail (standin_reader: reads its input, exits 0) and its wall
// time is taken; every job must be gone afterwards. The floor starts the
// same stand-in N times, one after the other, with the same message on
// standard input (a file opened for each start) and waits for each.
// Target: vesk-deliver within 1.2 times the floor. A second floor, the job
// floor, adds what delivering a job cannot do without, one call after the
// other: the same jobs are laid out again, and per job its command and
// execute files are read, its data file is the stand-in's input (all three
// opened without access-time updates, as vesk-deliver opens them), and its
// three files are removed after the stand-in exited 0.
//
// Intake: `vesk-rmail -d DIR RECIPIENT` runs N times one after the other,
// each with the 2 KB message on standard input; N complete jobs must be in
// the spool afterwards. The floor writes, per message, the same two files
// (the data file and a 70-byte execute file) into a spool directory, each
// created, written, fsync'd and closed. Target: within 1.5 times the floor.
// Two more floors show what no intake program can avoid; both are
// intake_floor, a program of the C library alone, started per message like
// vesk-rmail. The per-process floor writes and flushes the same two files
// under temporary names, renames them and flushes the directory (so that the
// names are on disk when it exits 0, as vesk-rmail's are). The full floor
// also reads gateway.cfg, takes a number from a counter file under a lock,
// and flushes both files together before renaming them. The kinds take turns
// in slices of --slice messages (default 250), so that the load of a shared
// machine falls on all of them alike.
//
// Each measurement is taken --runs times (default 3); the median time is
// shown, and each ratio as the median of the runs' ratios with their
// spread, with the load average before the first run.
//
// Usage: deliver_intake_bench [--bin DIR] [--jobs N] [--messages N] [--runs R]
//        [--dir DIR] [--slice N] [--only deliver|intake]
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
  long slice = 250;  // intake messages of one kind before the next kind's turn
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

// run - start argv with standard input from input (or /dev/null, opened
// with input_flags) and output to /dev/null; its exit status.
int run(const std::vector<std::string>& argv, const char* input, int input_flags = O_RDONLY) {
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 0, input ? input : "/dev/null", input_flags, 0);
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

// job_names - the spool names of job i's data, execute and command files.
std::string job_names(long i, std::string& d, std::string& x, std::string& c) {
  char number[8];
  std::snprintf(number, sizeof number, "M%04lx", i & 0xffff);
  const std::string job = std::string("gateway") + number;
  d = uucp::spool_name("D." + job, "gateway", "feed") + "at";
  x = uucp::spool_name("X." + job, "gateway", "feed") + "qt";
  c = uucp::spool_name("C." + job, "gateway", "feed") + "md";
  return job;
}

void write_jobs(const fs::path& dir, long n, const std::string& message) {
  const fs::path spool = dir / "spool/feed";
  for (long i = 0; i < n; ++i) {
    std::string d, x, c;
    const std::string job = job_names(i, d, x, c);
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

// Ratios - the ratio of each run, reported as their median and spread.
struct Ratios {
  std::vector<double> v;
  std::string text() const {
    const auto [lo, hi] = std::minmax_element(v.begin(), v.end());
    char buf[96];
    std::snprintf(buf, sizeof buf, "%.2f x (runs %.2f-%.2f)", median(v), *lo, *hi);
    return buf;
  }
};

// count_spool - files left in dir other than .keep.
long count_spool(const fs::path& dir) {
  long left = 0;
  for (const auto& e : fs::directory_iterator(dir)) left += e.path().filename() != ".keep";
  return left;
}

// job_floor - what delivering one job needs besides starting the program:
// its command and execute files read, its data file as the program's input,
// its three files removed once the program has exited 0.
// Its files are read without touching their access times, as vesk-deliver
// reads them.
bool read_once(const fs::path& p) {
  char buf[4096];
  const int fd = open(p.c_str(), O_RDONLY | O_NOATIME | O_CLOEXEC);
  if (fd < 0) return false;
  const ssize_t n = read(fd, buf, sizeof buf);
  close(fd);
  return n > 0;
}

void job_floor(const fs::path& spool, long i, const std::string& standin) {
  std::string d, x, c;
  job_names(i, d, x, c);
  if (!read_once(spool / c) || !read_once(spool / x)) die("the floor cannot read job " + c);
  if (run({standin, "-oi", "-f", "Ann.Example@11.gateway.example.org", "--", "friend@mail.example"},
          (spool / d).c_str(), O_RDONLY | O_NOATIME) != 0)
    die("the stand-in failed");
  for (const std::string* name : {&c, &x, &d})
    if (unlink((spool / *name).c_str()) != 0) die("cannot remove " + *name);
}

void bench_deliver(const Options& o) {
  const std::string standin = VESK_STANDIN;
  const fs::path dir = make_installation(o, "deliver", "DELIVER-MAIL sendmail " + standin + "\n");
  const fs::path spool = dir / "spool/feed";
  const std::string message = message_text();
  const fs::path input = dir / "message";
  write_file(input, message);
  std::vector<double> ours, floor, jobs_floor;
  Ratios to_floor, to_jobs_floor;
  for (int r = 0; r < o.runs; ++r) {
    write_jobs(dir, o.jobs, message);
    auto t0 = Clock::now();
    const int code = run({o.bin + "/vesk-deliver", "-d", dir.string()}, nullptr);
    ours.push_back(seconds_since(t0));
    if (code != 0) die("vesk-deliver exited with " + std::to_string(code));
    if (const long left = count_spool(spool)) die(std::to_string(left) + " files left in the spool");

    t0 = Clock::now();
    for (long i = 0; i < o.jobs; ++i)
      if (run({standin, "-oi", "-f", "Ann.Example@11.gateway.example.org", "--", "friend@mail.example"},
              input.c_str()) != 0)
        die("the stand-in failed");
    floor.push_back(seconds_since(t0));

    write_jobs(dir, o.jobs, message);
    t0 = Clock::now();
    for (long i = 0; i < o.jobs; ++i) job_floor(spool, i, standin);
    jobs_floor.push_back(seconds_since(t0));
    if (const long left = count_spool(spool)) die(std::to_string(left) + " files left by the floor");
    fs::remove(dir / "logs/vesk.log");
    to_floor.v.push_back(ours.back() / floor.back());
    to_jobs_floor.v.push_back(ours.back() / jobs_floor.back());
    std::printf("  run %d: vesk-deliver %.3f s, floor %.3f s, job floor %.3f s\n", r + 1, ours.back(), floor.back(),
                jobs_floor.back());
  }
  const double a = median(ours), b = median(floor), c = median(jobs_floor);
  std::printf("deliver  %ld rmail jobs: vesk-deliver %.3f s (%.0f jobs/s), floor %.3f s (%.0f starts/s): "
              "%s floor (target 1.2)\n",
              o.jobs, a, o.jobs / a, b, o.jobs / b, to_floor.text().c_str());
  std::printf("         job floor (the files read, the start, the three files removed) %.3f s (%.0f jobs/s): "
              "vesk-deliver %s it\n",
              c, o.jobs / c, to_jobs_floor.text().c_str());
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

// The kinds of intake measured, slice by slice in turn.
enum IntakeKind { kOurs, kFloor, kProcessFloor, kFullFloor, kKinds };

void bench_intake(const Options& o) {
  const fs::path dir = make_installation(o, "intake", "");
  const std::string message =
      "From joe@example.com Thu Jan  5 14:03:00 1995\nReceived: from mail.example by host; date\n" + message_text();
  const fs::path input = dir / "message";
  write_file(input, message);
  const std::string x_text = "U joe@example.com feed\nF D.feedR0000\nI D.feedR0000\nC rmail sysop@example.org\n";
  const fs::path spools[kKinds] = {dir / "spool/feed", dir / "floor", dir / "process-floor", dir / "full-floor"};
  const fs::path counter = dir / "full-floor-counter";
  const std::string config = (dir / "gateway.cfg").string();
  auto slice_of = [&](int kind, long from, long to) {
    for (long i = from; i < to; ++i) {
      const std::string n = std::to_string(i);
      switch (kind) {
        case kOurs:
          if (const int code = run({o.bin + "/vesk-rmail", "-d", dir.string(), "sysop@gateway.example.org"},
                                   input.c_str()))
            die("vesk-rmail exited with " + std::to_string(code));
          break;
        case kFloor:
          floor_write(spools[kFloor] / (n + ".D"), message);
          floor_write(spools[kFloor] / (n + ".X"), x_text);
          break;
        case kProcessFloor:
          if (run({VESK_INTAKE_FLOOR, spools[kProcessFloor].string(), n}, input.c_str()) != 0)
            die("intake_floor failed");
          break;
        case kFullFloor:
          if (run({VESK_INTAKE_FLOOR, spools[kFullFloor].string(), n, config, counter.string()}, input.c_str()) != 0)
            die("intake_floor failed");
          break;
      }
    }
  };
  std::vector<double> times[kKinds];
  Ratios ratios[kKinds];
  for (int r = 0; r < o.runs; ++r) {
    for (const fs::path& spool : spools) {
      fs::remove_all(spool);
      fs::create_directories(spool);
    }
    fs::remove(dir / "INTAKE.VSK");
    fs::remove(counter);
    sync_all(dir);
    // The kinds take turns in slices, each slice in another order, so that
    // a change in the machine's load falls on all of them alike.
    double t[kKinds] = {0, 0, 0, 0};
    const long slice = std::max(1L, std::min(o.slice, o.messages));
    for (long from = 0, s = 0; from < o.messages; from += slice, ++s) {
      const long to = std::min(o.messages, from + slice);
      for (int k = 0; k < kKinds; ++k) {
        const int kind = static_cast<int>((k + s) % kKinds);
        const auto t0 = Clock::now();
        slice_of(kind, from, to);
        t[kind] += seconds_since(t0);
      }
    }
    long executes = 0, datas = 0, others = 0;
    for (const auto& e : fs::directory_iterator(spools[kOurs])) {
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
    for (int k = 0; k < kKinds; ++k) {
      times[k].push_back(t[k]);
      ratios[k].v.push_back(t[kOurs] / t[k]);
    }
    std::printf("  run %d: vesk-rmail %.3f s, floor %.3f s, per-process floor %.3f s, full floor %.3f s\n", r + 1,
                t[kOurs], t[kFloor], t[kProcessFloor], t[kFullFloor]);
  }
  const double a = median(times[kOurs]), b = median(times[kFloor]), c = median(times[kProcessFloor]),
               d = median(times[kFullFloor]);
  std::printf("intake   %ld messages:   vesk-rmail   %.3f s (%.0f msgs/s), floor %.3f s (%.0f msgs/s): "
              "%s floor (target 1.5)\n",
              o.messages, a, o.messages / a, b, o.messages / b, ratios[kFloor].text().c_str());
  std::printf("         per-process floor (start, two files, directory flush) %.3f s (%.0f msgs/s): "
              "vesk-rmail %s it\n",
              c, o.messages / c, ratios[kProcessFloor].text().c_str());
  std::printf("         full floor (start, settings read, counter, two files flushed together, directory flush) "
              "%.3f s (%.0f msgs/s): vesk-rmail %s it\n",
              d, o.messages / d, ratios[kFullFloor].text().c_str());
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
    else if (a == "--slice") o.slice = std::atol(value().c_str());
    else if (a == "--runs") o.runs = std::max(1, std::atoi(value().c_str()));
    else if (a == "--only") o.only = value();
    else die("usage: deliver_intake_bench [--bin DIR] [--jobs N] [--messages N] [--runs R] [--dir DIR] "
             "[--slice N] [--only deliver|intake]");
  }
  double load[3] = {0, 0, 0};
  if (getloadavg(load, 3) > 0) std::printf("load average %.2f %.2f %.2f\n", load[0], load[1], load[2]);
  if (o.only.empty() || o.only == "deliver") bench_deliver(o);
  if (o.only.empty() || o.only == "intake") bench_intake(o);
  return 0;
}

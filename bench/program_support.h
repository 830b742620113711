// bench/program_support.h - what the benchmarks that run the built program
// share: generated text, scratch directories, flushing and warming the page
// cache, and children run from a spawner with their wall time, CPU times
// and peak memory.
//
// Children are not forked from the benchmark, whose memory grows as it
// generates and checks (ru_maxrss of a forked child counts the pages it
// starts with), but from a spawner process forked by start_spawner before
// anything was allocated. Every failure ends the benchmark (die, exit 2).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace bench_support {

// die - report why on standard error, prefixed by the program name; exit 2.
[[noreturn]] void die(const std::string& why);
// now_seconds - the monotonic clock in seconds.
double now_seconds();

// Rng - deterministic pseudo-random numbers (xorshift32).
struct Rng {
  std::uint32_t s;
  explicit Rng(std::uint32_t seed) : s(seed ? seed : 1) {}
  std::uint32_t next() {
    s ^= s << 13;
    s ^= s >> 17;
    s ^= s << 5;
    return s;
  }
  std::uint32_t below(std::uint32_t n) { return next() % n; }
};

// body_text - about bytes of words in lines of at most 72 characters, each
// ended by line_end, a paragraph break now and then; one more line_end.
void body_text(std::string& out, Rng& rng, std::size_t bytes, char line_end);

// read_file - the whole file ("" when it cannot be read).
std::string read_file(const std::string& path);
// write_file - the file holds text, or die.
void write_file(const std::string& path, const std::string& text);
// make_scratch - a fresh directory parent/vesk-bench-<name>-XXXXXX.
std::string make_scratch(const std::string& parent, const std::string& name);
// find_program - the path of a system program (/bin, /usr/bin, /usr/local/bin).
std::string find_program(const char* name);
// load_average - the first three fields of /proc/loadavg.
std::string load_average();

// The benchmark installations: the example installation's settings, MAP
// lines for kAreas groups fido.bench.areaNN (echo areas BENCH.AREANN), the
// gateway 2:250/10 sending to 2:250/1, SITE GATE 2:250/* and USER sysop.
constexpr int kAreas = 50;
// installation_config - the text of their gateway.cfg.
std::string installation_config();
// make_installation - a fresh installation directory under parent (inbound,
// spool/feed, logs, outbound, bags, tmp, copy), with gateway.cfg and the
// GATEWAY.MSG of source's example installation.
std::string make_installation(const std::string& parent, const std::string& name, const std::string& source);

// flush_fs - syncfs of the file system holding dir, so that later timings
// do not pay for earlier writes.
void flush_fs(const std::string& dir);
// warm_read - read the whole file, so that it is in the page cache.
void warm_read(const std::string& path);

struct ChildRun {
  double seconds = 0;
  double user = 0, sys = 0;
  long maxrss_kb = 0;
  int status = -1;
};

// start_spawner / stop_spawner - the process the children are forked from.
void start_spawner();
void stop_spawner();
// run_child - argv run in cwd, output to out_path, input from /dev/null;
// its wall time and, from wait4, its peak memory and CPU times.
ChildRun run_child(const std::vector<std::string>& argv, const std::string& cwd, const std::string& out_path);
// exited_ok - the child exited with status 0.
bool exited_ok(const ChildRun& r);

}  // namespace bench_support

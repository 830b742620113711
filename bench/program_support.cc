// bench/program_support.cc - the shared parts of the program benchmarks.
#include "bench/program_support.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace bench_support {

namespace fs = std::filesystem;

// When this is reached inside the forked spawner it ends only that process; the benchmark then
// finds the result pipe closed and stops in run_child.
void die(const std::string& why) {
  std::fprintf(stderr, "%s: %s\n", program_invocation_short_name, why.c_str());
  std::exit(2);
}

// The monotonic clock is not moved by changes to the system time, so the difference of two calls
// is a true duration; a single value means nothing by itself.
double now_seconds() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

namespace {

const char* const kWords[] = {
    "the",     "gateway", "packet",  "message", "node",    "echo",    "area",    "sysop",   "mailer",
    "tosser",  "network", "modem",   "bulletin", "board",  "reply",   "thread",  "points",  "boss",
    "nodelist", "zone",   "region",  "hub",     "uplink",  "downlink", "polls",  "nightly", "batch",
    "compress", "files",  "request", "attach",  "origin",  "tear",    "seenby",  "path",    "kludge",
    "of",      "and",     "to",      "a",       "in",      "is",      "that",    "for",     "it",
    "with",    "as",      "was",     "on",      "be",      "at",      "by",      "this",    "had",
    "not",     "are",     "but",     "from",    "or",      "have",    "an",      "they",    "which",
    "you",     "were",    "her",     "all",     "she",     "there",   "would",   "their",   "we",
};
constexpr std::size_t kWordCount = sizeof kWords / sizeof kWords[0];

}  // namespace

// Appends to out and counts only the bytes added here. The size is checked before each word, so
// the text runs past bytes by the rest of the last word, any separator before it and the closing
// line_end; with bytes 0 only line_end is added.
void body_text(std::string& out, Rng& rng, std::size_t bytes, char line_end) {
  const std::size_t start = out.size();
  std::size_t line = 0;
  while (out.size() - start < bytes) {
    const char* w = kWords[rng.below(kWordCount)];
    const std::size_t len = std::strlen(w);
    if (line + len + 1 > 72) {
      out += line_end;
      line = 0;
      if (rng.below(8) == 0) out += line_end;  // a paragraph break now and then
    } else if (line > 0) {
      out += ' ';
      ++line;
    }
    out += w;
    line += len;
  }
  out += line_end;
}


// A file that cannot be opened gives an empty string, the same as an empty file, so callers that
// need the content must test for that.
std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

void write_file(const std::string& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary);
  out << text;
  if (!out) die("cannot write " + path);
}

// mkdtemp replaces the X's in place, so base holds the real directory name afterwards. Each call
// makes a new directory, and nothing here removes it.
std::string make_scratch(const std::string& parent, const std::string& name) {
  std::string base = parent + "/vesk-bench-" + name + "-XXXXXX";
  if (!mkdtemp(base.data())) die("mkdtemp failed under " + parent);
  return base;
}

std::string find_program(const char* name) {
  for (const char* dir : {"/bin", "/usr/bin", "/usr/local/bin"}) {
    const std::string p = std::string(dir) + "/" + name;
    if (access(p.c_str(), X_OK) == 0) return p;
  }
  // die ends the process, so control does not run off the end without a return value.
  die(std::string("no ") + name + " found");
}

std::string load_average() {
  std::string text = read_file("/proc/loadavg");
  std::size_t cut = 0;
  // Finds the third space: in "0.10 0.20 0.30 1/200 1234" cut goes 4, 9, 14, and the first 14
  // characters are the three averages. With fewer spaces cut becomes npos and the whole text is
  // returned.
  for (int fields = 0; fields < 3 && cut != std::string::npos; ++fields) cut = text.find(' ', cut + 1);
  return text.substr(0, cut == std::string::npos ? text.size() : cut);
}

// syncfs writes out the whole file system that holds dir, not just the directory, so data left
// dirty by earlier work is not still waiting to be written when a measurement follows.
void flush_fs(const std::string& dir) {
  const int fd = open(dir.c_str(), O_RDONLY | O_DIRECTORY);
  if (fd < 0) die("cannot open " + dir);
  if (syncfs(fd) != 0) die("syncfs failed");
  close(fd);
}

// The bytes are thrown away; the reading itself brings the file into the page cache.
void warm_read(const std::string& path) {
  const int fd = open(path.c_str(), O_RDONLY);
  if (fd < 0) die("cannot read " + path);
  std::vector<char> buf(1 << 20);
  while (read(fd, buf.data(), buf.size()) > 0) {
  }
  close(fd);
}

std::string installation_config() {
  std::string c =
      "; Benchmark installation: the example installation's settings, 50 echo areas.\n"
      "MYSITE      vesk\n"
      "MYFEED      feed\n"
      "DOMAIN      example.org\n"
      "SEEN-BY     250/1 250/10\n"
      "PATH        250/10\n"
      "TZ          GMT0\n"
      "ORGANIZATION Example FTN Gateway\n"
      "ORIGIN      Example UUCP gateway\n"
      "GATEWAY     2:250/10 inbound PKT\n"
      "SENDTO      2:250/1 outbound\n"
      "SPOOL       spool\n"
      "BAGS        bags\n"
      "MAPSTYLELOCAL *user@*mysite.*domain\n"
      "MAPSTYLESITE  *user@*site.*mysite.*domain\n"
      "MAPSTYLEUNDEF *user@*fnz.fidonet.org\n"
      "USER  sysop 2:250/10 Gate Keeper\n"
      "SITE  GATE 2:250/*\n"
      "MAPFU postmaster@example.org Postmaster\n"
      "BLOCKADDR *@spam.example\n"
      "KEEP  Organization:\n"
      "KILL  Path:\n"
      "HIDE  Received:\n"
      "LOG         logs/vesk.log\n"
      "LOGEMAIL    logs/mail.log\n"
      "LOGBOUNCED  logs/bounced.log\n"
      "LOGTRAFFIC  logs/traffic.log\n";
  char line[80];
  for (int a = 0; a < kAreas; ++a) {
    // Area numbers are padded to two digits: a = 7 gives "MAP = fido.bench.area07 BENCH.AREA07".
    std::snprintf(line, sizeof line, "MAP = fido.bench.area%02d BENCH.AREA%02d\n", a, a);
    c += line;
  }
  return c;
}

std::string make_installation(const std::string& parent, const std::string& name, const std::string& source) {
  const std::string dir = make_scratch(parent, name);
  // inbound, outbound, spool, bags and logs are the relative paths named in installation_config,
  // so a change there has to be matched here.
  for (const char* sub : {"inbound", "spool/feed", "logs", "outbound", "bags", "tmp", "copy"})
    fs::create_directories(dir + "/" + sub);
  write_file(dir + "/gateway.cfg", installation_config());
  const std::string msg = read_file(source + "/examples/installation/GATEWAY.MSG");
  if (msg.empty()) die("GATEWAY.MSG not found under " + source + "/examples/installation");
  write_file(dir + "/GATEWAY.MSG", msg);
  return dir;
}

// The exit status has meaning only after a normal exit, hence the order of the tests. A program
// killed by a signal fails, as do the codes 126 and 127 that spawn's child uses.
bool exited_ok(const ChildRun& r) { return WIFEXITED(r.status) && WEXITSTATUS(r.status) == 0; }

namespace {

// Runs one program and waits for it. The seconds cover fork, exec, the run and the reaping. execv
// does not search PATH, so argv[0] must be a path, and argv must not be empty.
ChildRun spawn(const std::vector<std::string>& argv, const std::string& cwd, const std::string& out_path) {
  std::vector<char*> args;
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  ChildRun r;
  const double t0 = now_seconds();
  const pid_t pid = fork();
  if (pid < 0) die("fork failed");
  if (pid == 0) {
    // The directory changes first, so a relative out_path or program path is taken from cwd. The
    // child leaves with _exit, which neither runs the parent's exit handlers nor flushes its
    // copied stdio buffers.
    if (chdir(cwd.c_str()) != 0) _exit(126);
    const int in = open("/dev/null", O_RDONLY);
    const int out = open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (in < 0 || out < 0) _exit(126);
    dup2(in, 0);
    dup2(out, 1);
    dup2(out, 2);
    execv(args[0], args.data());
    _exit(127);
  }
  int status = 0;
  rusage ru{};
  // wait4 reports the usage of this one child, whereas getrusage with RUSAGE_CHILDREN would add up
  // all children reaped so far.
  if (wait4(pid, &status, 0, &ru) != pid) die("wait4 failed");
  r.seconds = now_seconds() - t0;
  r.status = status;
  r.maxrss_kb = ru.ru_maxrss;
  r.user = static_cast<double>(ru.ru_utime.tv_sec) + static_cast<double>(ru.ru_utime.tv_usec) / 1e6;
  r.sys = static_cast<double>(ru.ru_stime.tv_sec) + static_cast<double>(ru.ru_stime.tv_usec) / 1e6;
  return r;
}

// A forked child starts with its parent's resident pages, and ru_maxrss
// counts them. So children are not forked from the benchmark, whose memory
// grows as it generates and checks, but from a spawner process forked at
// the start, before anything was allocated; requests and results go through
// pipes.
struct Spawner {
  pid_t pid = -1;
  int request = -1;  // benchmark -> spawner
  int result = -1;   // spawner -> benchmark
};
// A negative request descriptor means no spawner is running, and run_child then forks directly.
Spawner spawner;

// A pipe may deliver fewer bytes than asked for, so this loops until n have arrived. End of file
// before that gives false.
bool read_all(int fd, void* buf, std::size_t n) {
  char* p = static_cast<char*>(buf);
  while (n > 0) {
    const ssize_t got = read(fd, p, n);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return false;
    p += got;
    n -= static_cast<std::size_t>(got);
  }
  return true;
}

bool write_all(int fd, const void* buf, std::size_t n) {
  const char* p = static_cast<const char*>(buf);
  while (n > 0) {
    const ssize_t put = write(fd, p, n);
    if (put < 0 && errno == EINTR) continue;
    if (put <= 0) return false;
    p += put;
    n -= static_cast<std::size_t>(put);
  }
  return true;
}

// A request is a count of strings, then each string as its length and bytes:
// cwd, out_path, then argv.
void send_strings(int fd, const std::vector<std::string>& strings) {
  // Counts and lengths travel as raw 32-bit integers in native byte order, which works because
  // both ends are forks of the same program.
  const std::uint32_t count = static_cast<std::uint32_t>(strings.size());
  bool ok = write_all(fd, &count, sizeof count);
  for (const std::string& s : strings) {
    const std::uint32_t len = static_cast<std::uint32_t>(s.size());
    ok = ok && write_all(fd, &len, sizeof len) && write_all(fd, s.data(), s.size());
  }
  if (!ok) die("cannot reach the spawner");
}

// False is also the normal end: when the benchmark closes its end of the pipe, reading the next
// count meets end of file.
bool receive_strings(int fd, std::vector<std::string>& strings) {
  std::uint32_t count = 0;
  if (!read_all(fd, &count, sizeof count)) return false;
  strings.assign(count, std::string());
  for (std::string& s : strings) {
    std::uint32_t len = 0;
    if (!read_all(fd, &len, sizeof len)) return false;
    s.resize(len);
    if (!read_all(fd, s.data(), len)) return false;
  }
  return true;
}

}  // namespace

void start_spawner() {
  int request[2], result[2];
  if (pipe(request) != 0 || pipe(result) != 0) die("pipe failed");
  const pid_t pid = fork();
  if (pid < 0) die("fork failed");
  if (pid == 0) {
    // The spawner must drop its own copy of the write end; otherwise its read would never see end
    // of file and stop_spawner would wait forever.
    close(request[1]);
    close(result[0]);
    std::vector<std::string> strings;
    // Three strings are the least that make sense: cwd, out_path and the program. Requests are
    // served one at a time.
    while (receive_strings(request[0], strings) && strings.size() >= 3) {
      const ChildRun r = spawn(std::vector<std::string>(strings.begin() + 2, strings.end()), strings[0], strings[1]);
      // The result crosses as the raw bytes of the struct, so ChildRun must stay free of pointers
      // and of members that own memory.
      if (!write_all(result[1], &r, sizeof r)) break;
    }
    _exit(0);
  }
  close(request[0]);
  // With this copy closed, the death of the spawner shows up as end of file in run_child instead
  // of a read that blocks forever.
  close(result[1]);
  spawner.pid = pid;
  spawner.request = request[1];
  spawner.result = result[0];
}

void stop_spawner() {
  if (spawner.pid < 0) return;
  // Closing the request pipe is what ends the spawner's loop, so it has to come before waitpid.
  // The reset afterwards makes a second call do nothing.
  close(spawner.request);
  close(spawner.result);
  waitpid(spawner.pid, nullptr, 0);
  spawner = Spawner{};
}

// Sends one request and blocks until its result is back, so a reply always belongs to the request
// just sent.
ChildRun run_child(const std::vector<std::string>& argv, const std::string& cwd, const std::string& out_path) {
  if (spawner.request < 0) return spawn(argv, cwd, out_path);
  std::vector<std::string> strings = {cwd, out_path};
  strings.insert(strings.end(), argv.begin(), argv.end());
  send_strings(spawner.request, strings);
  ChildRun r;
  if (!read_all(spawner.result, &r, sizeof r)) die("the spawner gave no result");
  return r;
}

}  // namespace bench_support

// bench/uucp_scan_bench.cc - the UUCP scan of the built program on large
// generated spools, measured from outside against a floor.
//
// For each case the benchmark builds a scratch installation (the program
// benchmarks' installation, bench/program_support.h: 50 mapped groups,
// SITE GATE 2:250/*) and lays UUCP work as the transport leaves it (X. files
// and their data files under the munged names) once. Then, three times
// (--trials), alternating, each run on hard links of those inputs (the same
// cached pages) after a flush of the file system and a warm-up read of every
// input:
//   - `vesk gateway.cfg /NOVIDEO /NOLOGO /NOLOCK` in the installation, the
//     inputs in its spool directory (standard output to a file, so not a
//     terminal): its wall time and, from wait4, its peak resident memory and
//     CPU times;
//   - the floor: this program with --floor, a small child making only the
//     file-system calls the work needs: list the input directory, read each
//     input file once, write as many packet files of as many bytes as the
//     gateway wrote, one syncfs, delete the inputs (listing the directory
//     again rather than keeping the names).
// The medians of the wall times are shown, with the largest peak memory.
// syncfs flushes the whole file system, so writers elsewhere on the machine
// add to both sides; the alternation and the medians damp that.
// Children are forked from a spawner started first (see program_support.h).
// After every gateway run it checks what was gated: every packet is walked message by message,
// the echomail counted per area against the groups each article was posted
// to, the netmail against the jobs; the spool must be empty (every input
// deleted), no temporary dot-file left. A run that gated nothing cannot
// pass for a fast one.
// It prints MB/s of input, articles or mails and FTN messages per second,
// peak memory, and the ratio to the floor, with the targets: news within 4
// times its floor, mail within 2 times; peak memory under 16 MB, and flat
// at ten times the work (--large).
//
// Cases: news (one rnews batch of 20,000 articles of about 3 KB, each
// cross-posted to 1 to 3 of the 50 mapped groups, in one job), mail (5,000
// rmail jobs of one message each, for a user at 2:250/<node> through SITE
// GATE), and with --large both ten times larger.
//
// Usage: uucp_scan_bench [--vesk PATH] [--large] [--only news|mail|news-large|mail-large]
//        [--articles N] [--mail N] [--text BYTES] [--mail-text BYTES] [--trials N] [--dir DIR] [--keep]
//        uucp_scan_bench --floor INPUT_DIR OUTPUT_DIR PACKETS BYTES   (the floor child)
// Run by hand; it is not a pass/fail test. Its exit code is 0 unless a run
// could not be made or checked (targets missed are only reported).
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "bench/program_support.h"
#include "uucp/spool_name.h"

#ifndef VESK_BINARY
#define VESK_BINARY "vesk"
#endif
#ifndef VESK_SOURCE_DIR
#define VESK_SOURCE_DIR "."
#endif

namespace {

namespace fs = std::filesystem;
using namespace bench_support;

constexpr const char* kSite = "vesk";
constexpr const char* kFeed = "feed";

struct Options {
  std::string vesk = VESK_BINARY;
  std::string self;       // this program, for the floor child
  std::string dir;        // parent of the scratch installations
  std::string only;       // one case only
  bool large = false;
  bool keep = false;
  long articles = 20000;
  long mail = 5000;
  int trials = 3;  // runs of the gateway and of the floor, alternating; medians shown
  std::size_t text = 2900;       // article body bytes (about 3 KB with the header)
  std::size_t mail_text = 2000;  // mail body bytes
};

// ---------------------------------------------------------------- the floor

// floor_main - read every file of in once, write packets files of bytes in
// all to out, one syncfs, delete the inputs. The directory is read twice
// (to read, then to delete), so that the floor holds no list of names.
// Exit status 0 or 1.
int floor_main(const std::string& in, const std::string& out, long packets, long long bytes) {
  std::vector<char> buf(1 << 16);
  auto each_input = [&in](auto&& act) {
    DIR* d = opendir(in.c_str());
    if (!d) return false;
    bool ok = true;
    while (const dirent* e = readdir(d))
      if (e->d_name[0] != '.' && !act(in + "/" + e->d_name)) ok = false;
    closedir(d);
    return ok;
  };
  const bool read_all = each_input([&buf](const std::string& path) {
    const int fd = open(path.c_str(), O_RDONLY);
    if (fd < 0) return false;
    while (read(fd, buf.data(), buf.size()) > 0) {
    }
    close(fd);
    return true;
  });
  if (!read_all) return 1;
  std::fill(buf.begin(), buf.end(), 'p');
  for (long p = 0; p < packets; ++p) {
    long long left = bytes / packets + (p == packets - 1 ? bytes % packets : 0);
    char name[32];
    std::snprintf(name, sizeof name, "/%08lx.pkt", static_cast<unsigned long>(p));
    const int fd = open((out + name).c_str(), O_WRONLY | O_CREAT | O_EXCL, 0644);
    if (fd < 0) return 1;
    while (left > 0) {
      const ssize_t n = write(fd, buf.data(), static_cast<std::size_t>(std::min<long long>(left, 1 << 16)));
      if (n <= 0) return 1;
      left -= n;
    }
    if (close(fd) != 0) return 1;
  }
  const int fd = open(out.c_str(), O_RDONLY | O_DIRECTORY);
  if (fd < 0 || syncfs(fd) != 0) return 1;
  close(fd);
  return each_input([](const std::string& path) { return unlink(path.c_str()) == 0; }) ? 0 : 1;
}

// ---------------------------------------------------------------- spool names

// munged - the transport's on-disk name of job file name ("X.feedd0001").
std::string munged(const std::string& name) { return uucp::spool_name(name, kSite, kFeed); }

// job_number - four characters of 0-9 and A-Z for job n (unique below 36^4).
std::string job_number(long n) {
  static const char kDigits[] = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ";
  std::string s(4, '0');
  for (int i = 3; i >= 0; --i, n /= 36) s[static_cast<std::size_t>(i)] = kDigits[n % 36];
  return s;
}

// ---------------------------------------------------------------- the work

struct Work {
  long messages = 0;                 // articles or mails
  long long input_bytes = 0;         // X. and data files
  long inputs = 0;                   // files in the spool
  std::map<std::string, long> areas; // expected echomail per area
  long netmail = 0;                  // expected netmail
};

const char* const kNames[] = {"Ann Poster", "Bob Writer", "Carla Sender", "Dan Newsman", "Eve Reader",
                              "Fred Mailer", "Gina Hub", "Hank Point"};

void put_file(const std::string& path, const std::string& bytes, Work& w) {
  write_file(path, bytes);
  w.input_bytes += static_cast<long long>(bytes.size());
  ++w.inputs;
}

// xfile - the execute file of job name for command.
std::string xfile(const std::string& job, const std::string& user, const std::string& command) {
  return "U " + user + " " + kFeed + "\nF D." + job + "\nI D." + job + "\nC " + command + "\nZ\n";
}

// lay_news - one rnews job holding count articles.
Work lay_news(const std::string& spool, long count, std::size_t text) {
  Work w;
  w.messages = count;
  Rng rng(0x13579bdfu);
  const std::string job = std::string(kFeed) + "d" + job_number(1);
  const std::string data = spool + "/" + munged("D." + job);
  std::FILE* f = std::fopen(data.c_str(), "wb");
  if (!f) die("cannot create " + data);
  std::string chunk, article;
  long long size = 0;
  for (long n = 0; n < count; ++n) {
    const int groups = 1 + static_cast<int>(rng.below(3));
    std::string list;
    int first = static_cast<int>(rng.below(kAreas));
    for (int g = 0; g < groups; ++g) {
      const int area = (first + g * 7) % kAreas;
      char name[40];
      std::snprintf(name, sizeof name, "%sfido.bench.area%02d", g ? "," : "", area);
      list += name;
      std::snprintf(name, sizeof name, "BENCH.AREA%02d", area);
      ++w.areas[name];
    }
    char head[512];
    std::snprintf(head, sizeof head,
                  "Path: news.peer.example!feed!not-for-mail\n"
                  "From: %s <poster%ld@host%ld.example.com>\n"
                  "Newsgroups: %s\n"
                  "Subject: Bench article %ld about topic %ld\n"
                  "Date: Mon, %02ld Jan 2024 %02ld:%02ld:%02ld +0000\n"
                  "Message-ID: <bench.%ld@peer.example>\n"
                  "Organization: Bench Peer\n"
                  "Lines: 40\n\n",
                  kNames[n % 8], n % 997, n % 61, list.c_str(), n, n % 1237, n % 28 + 1, n % 24, n % 60,
                  (n / 7) % 60, n);
    article = head;
    body_text(article, rng, text, '\n');
    chunk += "#! rnews " + std::to_string(article.size()) + "\n" + article;
    if (chunk.size() >= (1u << 20) || n == count - 1) {
      if (std::fwrite(chunk.data(), 1, chunk.size(), f) != chunk.size()) die("write failed: " + data);
      size += static_cast<long long>(chunk.size());
      chunk.clear();
    }
  }
  if (std::fclose(f) != 0) die("close failed: " + data);
  w.input_bytes += size;
  ++w.inputs;
  put_file(spool + "/" + munged("X." + job), xfile(job, "news", "rnews"), w);
  return w;
}

// lay_mail - count rmail jobs, one message each for a user at 2:250/<node>.
Work lay_mail(const std::string& spool, long count, std::size_t text) {
  Work w;
  w.messages = count;
  w.netmail = count;
  Rng rng(0x2468ace0u);
  for (long n = 0; n < count; ++n) {
    const std::string job = std::string(kFeed) + "d" + job_number(n + 1);
    const long node = 20 + n % 50;
    char head[512];
    std::snprintf(head, sizeof head,
                  "From sender%ld!inet Tue Jan  2 11:00:00 2024 remote from %s\n"
                  "From: %s <sender%ld@inet%ld.example.com>\n"
                  "To: Reader.Number%ld@%ld.%s.example.org\n"
                  "Subject: Bench mail number %ld\n"
                  "Date: Tue, %02ld Jan 2024 %02ld:%02ld:00 +0100\n"
                  "Message-ID: <mail.%ld@inet.example.com>\n\n",
                  n % 4999, kFeed, kNames[n % 8], n % 4999, n % 73, n % 311, node, kSite, n, n % 28 + 1, n % 24,
                  n % 60, n);
    std::string message = head;
    body_text(message, rng, text, '\n');
    put_file(spool + "/" + munged("D." + job), message, w);
    char rcpt[96];
    std::snprintf(rcpt, sizeof rcpt, "rmail Reader.Number%ld@%ld.%s.example.org", n % 311, node, kSite);
    put_file(spool + "/" + munged("X." + job), xfile(job, "sender" + std::to_string(n % 4999), rcpt), w);
  }
  return w;
}

// ---------------------------------------------------------------- checking

struct Gated {
  std::map<std::string, long> areas;  // echomail per area
  long netmail = 0;
  long packets = 0;
  long long packet_bytes = 0;
  long spool_left = 0;   // inputs still in the spool
  long temp_files = 0;   // dot-names left in the spool or the outbound
  std::string problems;
};

std::uint16_t word(const std::string& b, std::size_t at) {
  return static_cast<std::uint16_t>(static_cast<unsigned char>(b[at]) | static_cast<unsigned char>(b[at + 1]) << 8);
}

// walk_packet - count the messages of a packet; false (and why) when it
// does not read back whole.
bool walk_packet(const std::string& path, Gated& g) {
  const std::string p = read_file(path);
  if (p.size() < 60) return false;
  std::size_t at = 58;
  while (at + 2 <= p.size() && word(p, at) == 2) {
    std::size_t i = at + 34;
    for (int field = 0; field < 3 && i <= p.size(); ++field) i = p.find('\0', i) + 1;  // To, From, Subject
    if (i == 0 || i >= p.size()) return false;
    const std::size_t end = p.find('\0', i);
    if (end == std::string::npos) return false;
    if (p.compare(i, 5, "AREA:") == 0)
      ++g.areas[p.substr(i + 5, p.find('\r', i) - i - 5)];
    else
      ++g.netmail;
    at = end + 1;
  }
  return at + 2 == p.size() && word(p, at) == 0;
}

Gated check_output(const std::string& install) {
  Gated g;
  for (const auto& e : fs::directory_iterator(install + "/spool/" + kFeed)) {
    const std::string name = e.path().filename().string();
    if (name[0] == '.')
      ++g.temp_files;
    else
      ++g.spool_left;
  }
  for (const auto& e : fs::directory_iterator(install + "/outbound")) {
    const std::string name = e.path().filename().string();
    if (name[0] == '.') {
      ++g.temp_files;
      continue;
    }
    ++g.packets;
    g.packet_bytes += static_cast<long long>(e.file_size());
    if (!walk_packet(e.path().string(), g)) g.problems += "    packet does not read back: " + name + "\n";
  }
  std::string log = read_file(install + "/logs/vesk.log");
  std::size_t at = 0;
  int shown = 0;
  while (at < log.size()) {
    const std::size_t end = std::min(log.find('\n', at), log.size());
    const std::string line = log.substr(at, end - at);
    if (line.find("SEQUENCE.VSK") != std::string::npos) {  // a fresh installation has none
      at = end + 1;
      continue;
    }
    const bool bad = line.find("ould not") != std::string::npos || line.find("Kept ") != std::string::npos ||
                     line.find("rror") != std::string::npos || line.find("Refusing") != std::string::npos;
    if (bad && shown++ < 5) g.problems += "    log: " + line + "\n";
    at = end + 1;
  }
  return g;
}

// ---------------------------------------------------------------- cases

struct Result {
  std::string name;
  bool news = true;
  Work work;
  ChildRun run, floor;
  Gated gated;
  long ftn_messages = 0;
  std::string load;
  bool ok = false;
};

void warm_inputs(const std::string& dir) {
  for (const auto& e : fs::directory_iterator(dir)) warm_read(e.path().string());
}

// relink - dir emptied and filled with hard links of the files of from.
void relink(const std::string& from, const std::string& dir) {
  std::error_code ec;
  fs::remove_all(dir, ec);
  fs::create_directories(dir);
  for (const auto& e : fs::directory_iterator(from))
    fs::create_hard_link(e.path(), dir + "/" + e.path().filename().string());
}

// median - of the wall times, with the largest peak memory and the CPU
// times of the median run.
ChildRun median(std::vector<ChildRun> runs) {
  long peak = 0;
  for (const ChildRun& r : runs) peak = std::max(peak, r.maxrss_kb);
  std::sort(runs.begin(), runs.end(), [](const ChildRun& a, const ChildRun& b) { return a.seconds < b.seconds; });
  ChildRun m = runs[runs.size() / 2];
  m.maxrss_kb = peak;
  return m;
}

Result run_case(const Options& o, const std::string& name, bool news, long count) {
  Result r;
  r.name = name;
  r.news = news;
  const std::string install = make_installation(o.dir, name, VESK_SOURCE_DIR);
  const std::string spool = install + "/spool/" + kFeed;
  // The inputs are laid once; each run gets hard links of them (the same
  // cached pages), the gateway in the spool, the floor in copy/in.
  const std::string orig = install + "/copy/orig", floor_in = install + "/copy/in",
                    floor_out = install + "/copy/out";
  fs::create_directories(orig);
  std::fprintf(stderr, "%s: laying %ld %s in %s\n", name.c_str(), count, news ? "articles" : "rmail jobs",
               install.c_str());
  r.work = news ? lay_news(orig, count, o.text) : lay_mail(orig, count, o.mail_text);
  r.load = load_average();

  std::vector<ChildRun> runs, floors;
  for (int trial = 0; trial < o.trials; ++trial) {
    std::error_code ec;
    for (const char* gone : {"/outbound", "/logs"}) fs::remove_all(install + gone, ec);
    for (const char* gone : {"/SEQUENCE.VSK", "/MSGID.IDX", "/MSGID.LST"}) fs::remove(install + gone, ec);
    fs::create_directories(install + "/outbound");
    fs::create_directories(install + "/logs");
    relink(orig, spool);
    flush_fs(install);
    warm_inputs(spool);
    std::fprintf(stderr, "%s: run %d of %s (load average %s)\n", name.c_str(), trial + 1, o.vesk.c_str(),
                 load_average().c_str());
    runs.push_back(run_child({o.vesk, "gateway.cfg", "/NOVIDEO", "/NOLOGO", "/NOLOCK"}, install,
                             install + "/vesk.out"));
    const Gated g = check_output(install);
    if (trial == 0 || !(g.areas == r.gated.areas && g.netmail == r.gated.netmail)) r.gated = g;
    r.ok = (trial == 0 || r.ok) && exited_ok(runs.back()) && g.areas == r.work.areas &&
           g.netmail == r.work.netmail && g.spool_left == 0 && g.temp_files == 0 && g.problems.empty();

    relink(orig, floor_in);
    fs::remove_all(floor_out, ec);
    fs::create_directories(floor_out);
    flush_fs(install);
    warm_inputs(floor_in);
    floors.push_back(run_child({o.self, "--floor", floor_in, floor_out, std::to_string(std::max(1L, g.packets)),
                                std::to_string(g.packet_bytes)},
                               install, install + "/copy/floor.out"));
    if (!exited_ok(floors.back())) die(name + ": the floor failed");
  }
  r.run = median(runs);
  r.floor = median(floors);
  for (const auto& [area, n] : r.gated.areas) r.ftn_messages += n;
  r.ftn_messages += r.gated.netmail;

  if (!r.ok) {
    long want = r.work.netmail, got = r.gated.netmail;
    for (const auto& [area, n] : r.work.areas) want += n;
    for (const auto& [area, n] : r.gated.areas) got += n;
    std::fprintf(stderr,
                 "%s: CHECK FAILED: exit status %d, %ld of %ld FTN messages (%s per area), %ld inputs left, %ld "
                 "temporary files\n%s",
                 name.c_str(), WIFEXITED(r.run.status) ? WEXITSTATUS(r.run.status) : -1, got, want,
                 r.gated.areas == r.work.areas ? "right" : "WRONG", r.gated.spool_left, r.gated.temp_files,
                 r.gated.problems.c_str());
    std::fprintf(stderr, "%s: installation kept at %s\n", name.c_str(), install.c_str());
  } else if (!o.keep) {
    std::error_code ec;
    fs::remove_all(install, ec);
  } else {
    std::fprintf(stderr, "%s: installation kept at %s\n", name.c_str(), install.c_str());
  }
  return r;
}

void print_results(const std::vector<Result>& results) {
  std::printf("\n%-11s %8s %8s %8s %9s %8s %9s %9s %7s %7s %7s %8s %9s %8s %8s %7s %7s %8s %8s %s\n", "case",
              "messages", "FTN msgs", "input MB", "packet MB", "packets", "vesk ms", "floor ms", "x floor", "x cpu",
              "MB/s", "msgs/s", "FTN msg/s", "peak MB", "floor MB", "user s", "sys s", "floor us", "floor ss",
              "gated");
  for (const Result& r : results) {
    const double mb = static_cast<double>(r.work.input_bytes) / 1e6;
    const double cpu_ratio = (r.run.user + r.run.sys) / std::max(1e-3, r.floor.user + r.floor.sys);
    std::printf("%-11s %8ld %8ld %8.1f %9.1f %8ld %9.1f %9.1f %7.2f %7.2f %7.1f %8.0f %9.0f %8.2f %8.2f %7.2f %7.2f %8.2f "
                "%8.2f %s\n",
                r.name.c_str(), r.work.messages, r.ftn_messages, mb, static_cast<double>(r.gated.packet_bytes) / 1e6,
                r.gated.packets, r.run.seconds * 1e3, r.floor.seconds * 1e3, r.run.seconds / r.floor.seconds, cpu_ratio,
                mb / r.run.seconds, static_cast<double>(r.work.messages) / r.run.seconds,
                static_cast<double>(r.ftn_messages) / r.run.seconds, static_cast<double>(r.run.maxrss_kb) / 1024.0,
                static_cast<double>(r.floor.maxrss_kb) / 1024.0, r.run.user, r.run.sys, r.floor.user, r.floor.sys,
                r.ok ? "ok" : "CHECK FAILED");
  }
  std::printf("(messages: articles or rmail jobs; input MB: X. and data files, 10^6 bytes; times are medians\n"
              " of the trials; x floor: wall time over the floor's, the target's ratio; user s, sys s: CPU of the\n"
              " gateway, floor us, floor ss: of the floor, x cpu: the CPU ratio, which a loaded machine's waits\n"
              " do not blur; peak MB: ru_maxrss of the child from wait4, MiB; the floor reads the inputs once,\n"
              " writes the same packet bytes, one syncfs, deletes the inputs)\n");
  for (const Result& r : results) std::printf("load average before %s: %s\n", r.name.c_str(), r.load.c_str());
  std::printf("\n");

  std::map<bool, double> small_peak, large_peak;
  for (const Result& r : results) {
    const double ratio = r.run.seconds / r.floor.seconds;
    const double limit = r.news ? 4 : 2;
    const double peak = static_cast<double>(r.run.maxrss_kb) / 1024.0;
    std::printf("target: %-10s within %.0fx its floor ..... %6.2fx     %s\n", r.name.c_str(), limit, ratio,
                ratio <= limit ? "met" : "MISSED");
    std::printf("target: %-10s peak memory < 16 MB ...... %6.2f MB  %s\n", r.name.c_str(), peak,
                peak < 16 ? "met" : "MISSED");
    (r.name.find("large") == std::string::npos ? small_peak : large_peak)[r.news] = peak;
  }
  for (const bool news : {true, false})
    if (small_peak.count(news) && large_peak.count(news))
      std::printf("flat: %s peak memory %.2f MB at 1x, %.2f MB at 10x (%+.2f MB)   %s\n", news ? "news" : "mail",
                  small_peak[news], large_peak[news], large_peak[news] - small_peak[news],
                  large_peak[news] - small_peak[news] < 1.0 ? "flat" : "GROWS");
}

Options parse(int argc, char** argv) {
  Options o;
  const char* tmp = std::getenv("TMPDIR");
  o.dir = tmp && *tmp ? tmp : "/tmp";
  o.self = fs::canonical("/proc/self/exe").string();
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    auto value = [&]() -> std::string {
      if (i + 1 >= argc) die("missing value after " + a);
      return argv[++i];
    };
    if (a == "--vesk")
      o.vesk = value();
    else if (a == "--dir")
      o.dir = value();
    else if (a == "--only")
      o.only = value();
    else if (a == "--large")
      o.large = true;
    else if (a == "--keep")
      o.keep = true;
    else if (a == "--articles")
      o.articles = std::atol(value().c_str());
    else if (a == "--mail")
      o.mail = std::atol(value().c_str());
    else if (a == "--text")
      o.text = static_cast<std::size_t>(std::atol(value().c_str()));
    else if (a == "--trials")
      o.trials = std::max(1, std::atoi(value().c_str()));
    else if (a == "--mail-text")
      o.mail_text = static_cast<std::size_t>(std::atol(value().c_str()));
    else
      die("unknown argument " + a +
          " (use --vesk PATH, --large, --only news|mail|news-large|mail-large, --articles N, --mail N, "
          "--text BYTES, --mail-text BYTES, --trials N, --dir DIR, --keep)");
  }
  if (o.only.find("large") != std::string::npos) o.large = true;
  if (access(o.vesk.c_str(), X_OK) != 0) die("not an executable: " + o.vesk);
  o.vesk = fs::absolute(o.vesk).string();
  o.dir = fs::absolute(o.dir).string();
  return o;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 6 && std::strcmp(argv[1], "--floor") == 0)
    return floor_main(argv[2], argv[3], std::atol(argv[4]), std::atoll(argv[5]));
  start_spawner();
  const Options o = parse(argc, argv);
  std::printf("UUCP scan of %s\nscratch installations under %s\n", o.vesk.c_str(), o.dir.c_str());
  std::vector<Result> results;
  auto wanted = [&](const char* name) { return o.only.empty() || o.only == name; };
  if (wanted("news")) results.push_back(run_case(o, "news", true, o.articles));
  if (wanted("mail")) results.push_back(run_case(o, "mail", false, o.mail));
  if (o.large && wanted("news-large")) results.push_back(run_case(o, "news-large", true, o.articles * 10));
  if (o.large && wanted("mail-large")) results.push_back(run_case(o, "mail-large", false, o.mail * 10));
  stop_spawner();
  print_results(results);
  for (const Result& r : results)
    if (!r.ok) return 1;
  return 0;
}

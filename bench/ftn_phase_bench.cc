// bench/ftn_phase_bench.cc - the FTN phase of the built program on large
// generated packets, measured from outside as an operator would see it.
//
// For each case the benchmark builds a scratch installation (gateway.cfg
// with MAP lines for 50 areas and a SITE statement that admits every sender
// of net 250, GATEWAY.MSG from the example installation), writes one packet
// into its inbound directory, flushes the file system, and then, after a
// warm-up read of the packet each time:
//   - times `cp` of the packet (median of three runs; the copy is removed and
//     flushed between runs, untimed) and once `cp` plus a syncfs;
//   - runs `vesk gateway.cfg /FIDO /NOVIDEO` in the installation (standard
//     output to a file, so not a terminal) and takes its wall time and, from
//     wait4, its peak resident memory and CPU times. Children are forked
//     from a small spawner process started first, so that the pages a child
//     starts with are not the benchmark's; that floor is shown (the peak of
//     `true` started the same way).
// It then checks what was gated, reading the spool as the transport would:
// each rnews batch is walked by its own "#! rnews <count>" framing (every
// byte must belong to an article), each rmail job must be complete (data,
// execute and command file), no temporary dot-file may be left, and the
// packet must be gone. A run that gated nothing cannot pass for a fast one.
// It prints MB/s of packet input, messages per second, peak memory, the cp
// times, the load average before the run, and the targets: echomail within
// 4 times cp, netmail at least 10,000 messages a second, peak memory under
// 16 MB and flat in the packet's size. "x cp" compares with a cp that leaves
// its copy in the page cache; vesk flushes its output to disk before it
// deletes the packet, so "x cp+sync" is the comparison at equal durability.
//
// Cases: echomail (20,000 messages of about 3.5 KB text in 50 areas, with
// MSGID, tear, origin, SEEN-BY and PATH lines), netmail (5,000 messages with
// a To: line each), and with --large echomail ten times larger (200,000
// messages, about 750 MB of packet and as much batch output on disk).
//
// Usage: ftn_phase_bench [--vesk PATH] [--large] [--only echomail|netmail|large]
//        [--echomail N] [--netmail N] [--text BYTES] [--netmail-text BYTES]
//        [--dir DIR] [--keep]
// Run by hand; it is not a pass/fail test. Its exit code is 0 unless a run
// could not be made or checked (targets missed are only reported).
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "bench/program_support.h"

#ifndef VESK_BINARY
#define VESK_BINARY "vesk"
#endif
#ifndef VESK_SOURCE_DIR
#define VESK_SOURCE_DIR "."
#endif

namespace {

namespace fs = std::filesystem;
using namespace bench_support;

constexpr std::uint16_t kZone = 2, kNet = 250, kGateNode = 10, kSenderBase = 20;

struct Options {
  std::string vesk = VESK_BINARY;
  std::string dir;              // parent of the scratch installations
  std::string only;             // one case only
  bool large = false;
  bool keep = false;
  long echomail = 20000;
  long netmail = 5000;
  std::size_t text = 3500;      // echomail body bytes
  std::size_t netmail_text = 2000;
};

// ---------------------------------------------------------------- packets

void put16(std::string& out, std::uint16_t v) {
  out += static_cast<char>(v & 0xff);
  out += static_cast<char>(v >> 8);
}

// packet_header - 58-byte type 2+ header from 2:250/<from> to 2:250/10.
std::string packet_header(std::uint16_t from_node) {
  std::string h;
  put16(h, from_node);
  put16(h, kGateNode);
  for (std::uint16_t v : {1999, 0, 1, 12, 0, 0, 0}) put16(h, v);  // date, time, baud
  put16(h, 2);                                                      // packet type
  put16(h, kNet);
  put16(h, kNet);
  h += '\0';  // product code low
  h += '\0';  // revision major
  h.append(8, '\0');  // no packet password
  put16(h, kZone);
  put16(h, kZone);
  put16(h, 0);       // auxiliary net
  put16(h, 0x0100);  // capability word, bytes swapped
  h += '\0';
  h += '\0';
  put16(h, 0x0001);  // capability word
  put16(h, kZone);
  put16(h, kZone);
  put16(h, 0);
  put16(h, 0);
  h.append(4, '\0');
  return h;
}

// packed_head - message header, date field and the three names.
void packed_head(std::string& out, std::uint16_t from_node, const std::string& to, const std::string& from,
                 const std::string& subject, std::uint32_t n) {
  for (std::uint16_t v : {std::uint16_t(2), from_node, kGateNode, kNet, kNet, std::uint16_t(0), std::uint16_t(0)})
    put16(out, v);
  char date[21];
  static const char* const kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                        "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  std::snprintf(date, sizeof date, "%02u %s %02u  %02u:%02u:%02u", n % 28 + 1, kMonths[n % 12], 99u, n % 24,
                n % 60, (n / 7) % 60);
  out.append(date, 19);
  out += '\0';
  for (const std::string* s : {&to, &from, &subject}) {
    out += *s;
    out += '\0';
  }
}

std::string sender_name(std::uint32_t n) { return "Sender Number" + std::to_string(n % 997); }

// echomail_message - one packed echomail message, number n.
void echomail_message(std::string& out, std::uint32_t n, std::size_t text, Rng& rng) {
  const std::uint16_t node = static_cast<std::uint16_t>(kSenderBase + n % 50);
  const int area = static_cast<int>(n % kAreas);
  const std::string to = n % 5 == 0 ? "Reader Number" + std::to_string(n % 311) : "All";
  packed_head(out, node, to, sender_name(n), "Topic " + std::to_string(n % 1237) + " of the bench echoes", n);
  char kl[160];
  std::snprintf(kl, sizeof kl, "AREA:BENCH.AREA%02d\r\x01MSGID: 2:250/%u %08x\r", area, unsigned(node),
                static_cast<unsigned>(0x5a000000u + n));
  out += kl;
  if (n % 4 == 1) {
    std::snprintf(kl, sizeof kl, "\x01REPLY: 2:250/%u %08x\r", unsigned(kSenderBase + (n + 7) % 50),
                  static_cast<unsigned>(0x5a000000u + n - 1));
    out += kl;
  }
  out += "\x01PID: BenchGen 1.0\r\x01TZUTC: 0100\r";
  body_text(out, rng, text, '\r');
  out += "\r--- BenchGen 1.0\r";
  std::snprintf(kl, sizeof kl, " * Origin: Bench Point Number %u, somewhere (2:250/%u)\r", unsigned(node),
                unsigned(node));
  out += kl;
  out += "SEEN-BY: 250/1 10 20 21 22 23 24 25 26 27 28 29 30 31 32 33 34 35 36 37 38 39\r";
  out += "SEEN-BY: 250/40 41 42 43 44 45 46 47 48 49 50 51 52 53 54 55 56 57 58 59 60\r";
  std::snprintf(kl, sizeof kl, "\x01PATH: 250/%u 250/1\r", unsigned(node));
  out += kl;
  out += '\0';
}

// netmail_message - one packed netmail to the gateway with a To: line.
void netmail_message(std::string& out, std::uint32_t n, std::size_t text, Rng& rng) {
  const std::uint16_t node = static_cast<std::uint16_t>(kSenderBase + n % 50);
  packed_head(out, node, "UUCP", sender_name(n), "Mail number " + std::to_string(n), n);
  char kl[200];
  std::snprintf(kl, sizeof kl,
                "\x01INTL 2:250/10 2:250/%u\r\x01MSGID: 2:250/%u %08x\r\x01PID: BenchGen 1.0\r"
                "To: user%u@host%u.example.com\r\r",
                unsigned(node), unsigned(node), static_cast<unsigned>(0x6b000000u + n), n % 4999, n % 73);
  out += kl;
  body_text(out, rng, text, '\r');
  out += "\r--- BenchGen 1.0\r";
  out += '\0';
}

// write_packet - the packet of count messages at path, streamed; its size.
long long write_packet(const std::string& path, bool echomail, long count, std::size_t text) {
  std::FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) die("cannot create " + path);
  std::string chunk = packet_header(kSenderBase);
  Rng rng(echomail ? 0x12345678u : 0x9abcdef0u);
  long long size = 0;
  for (long i = 0; i < count; ++i) {
    if (echomail)
      echomail_message(chunk, static_cast<std::uint32_t>(i), text, rng);
    else
      netmail_message(chunk, static_cast<std::uint32_t>(i), text, rng);
    if (chunk.size() >= (1u << 20)) {
      if (std::fwrite(chunk.data(), 1, chunk.size(), f) != chunk.size()) die("write failed: " + path);
      size += static_cast<long long>(chunk.size());
      chunk.clear();
    }
  }
  chunk += std::string(2, '\0');
  if (std::fwrite(chunk.data(), 1, chunk.size(), f) != chunk.size()) die("write failed: " + path);
  size += static_cast<long long>(chunk.size());
  if (std::fclose(f) != 0) die("close failed: " + path);
  return size;
}

// ---------------------------------------------------------------- installation

// ---------------------------------------------------------------- measuring

struct CopyTimes {
  double cp = 0;       // median of three
  double cp_sync = 0;  // cp followed by syncfs
  long cp_rss_kb = 0;
};

CopyTimes time_cp(const std::string& install, const std::string& packet) {
  const std::string cp = find_program("cp");
  const std::string copy = install + "/copy/packet.copy";
  const std::string log = install + "/copy/cp.out";
  CopyTimes t;
  std::vector<double> runs;
  for (int i = 0; i < 3; ++i) {
    warm_read(packet);
    const ChildRun r = run_child({cp, packet, copy}, install, log);
    if (!WIFEXITED(r.status) || WEXITSTATUS(r.status) != 0) die("cp failed");
    runs.push_back(r.seconds);
    t.cp_rss_kb = std::max(t.cp_rss_kb, r.maxrss_kb);
    unlink(copy.c_str());
    flush_fs(install);
  }
  std::sort(runs.begin(), runs.end());
  t.cp = runs[1];
  warm_read(packet);
  const double t0 = now_seconds();
  const ChildRun r = run_child({cp, packet, copy}, install, log);
  flush_fs(install);
  t.cp_sync = now_seconds() - t0;
  if (!WIFEXITED(r.status) || WEXITSTATUS(r.status) != 0) die("cp failed");
  unlink(copy.c_str());
  flush_fs(install);
  return t;
}

// ---------------------------------------------------------------- checking

struct Gated {
  long articles = 0;       // articles framed by "#! rnews <count>" in the batches
  long batches = 0;        // data files holding rnews batches
  long rmail_jobs = 0;     // complete rmail jobs: execute file with its data and command file
  long rnews_jobs = 0;     // execute files naming rnews with their data and command file
  long incomplete = 0;     // execute files whose data or command file is missing
  long temp_files = 0;     // dot-names left in the spool
  long spool_files = 0;
  long long spool_bytes = 0;
  bool packet_left = false;
  std::string problems;  // framing errors, missing files, failure lines of the main log
};

// read_prefix - the first n bytes of a file (fewer when it is shorter).
std::string read_prefix(const std::string& path, std::size_t n) {
  std::string out(n, '\0');
  std::FILE* f = std::fopen(path.c_str(), "rb");
  if (!f) return {};
  out.resize(std::fread(out.data(), 1, n, f));
  std::fclose(f);
  return out;
}

// walk_batch - the articles of an rnews batch by its framing; -1 (and why in
// problems) when a count line is malformed or a count runs past the end.
long walk_batch(const std::string& path, std::string& problems) {
  std::FILE* f = std::fopen(path.c_str(), "rb");
  if (!f) return -1;
  long articles = 0;
  char line[64];
  for (;;) {
    const long at = std::ftell(f);
    if (!std::fgets(line, sizeof line, f)) break;
    unsigned long count = 0;
    char end = 0;
    if (std::sscanf(line, "#! rnews %lu%c", &count, &end) != 2 || end != '\n') {
      problems += "    " + path + ": no article count at offset " + std::to_string(at) + "\n";
      std::fclose(f);
      return -1;
    }
    if (std::fseek(f, static_cast<long>(count), SEEK_CUR) != 0) break;
    const long next = std::ftell(f);
    if (std::fgetc(f) == EOF) {
      // The last article must end exactly at the end of the file.
      std::fseek(f, 0, SEEK_END);
      if (std::ftell(f) != next) {
        problems += "    " + path + ": the last article's count runs past the end\n";
        std::fclose(f);
        return -1;
      }
      ++articles;
      break;
    }
    std::fseek(f, next, SEEK_SET);
    ++articles;
  }
  std::fclose(f);
  return articles;
}

// job_line - the value of the execute-file line starting with key ("F D.x").
std::string job_line(const std::string& text, const std::string& key) {
  std::size_t at = ("\n" + text).find("\n" + key);
  if (at == std::string::npos) return {};
  at += key.size();
  return text.substr(at, text.find('\n', at) - at);
}

Gated check_output(const std::string& install, const std::string& packet) {
  Gated g;
  struct Sent {
    std::string data, execute;  // spool paths the command file sends
  };
  std::map<std::string, Sent> commands;  // job name -> files of its command file
  std::vector<std::pair<std::string, std::string>> executes;  // path, head
  for (const auto& e : fs::recursive_directory_iterator(install + "/spool")) {
    if (!e.is_regular_file()) continue;
    const std::string path = e.path().string();
    const std::string dir = e.path().parent_path().string();
    const std::string name = e.path().filename().string();
    if (!name.empty() && name[0] == '.') {
      ++g.temp_files;
      if (g.temp_files <= 5) g.problems += "    temporary file left: " + path + "\n";
      continue;
    }
    ++g.spool_files;
    g.spool_bytes += static_cast<long long>(e.file_size());
    const std::string head = read_prefix(path, 4096);
    if (head.rfind("S ", 0) == 0) {
      // "S <spool name> D.<job> ..." and "S <spool name> X.<job> ..."
      std::istringstream lines(head);
      std::string line;
      while (std::getline(lines, line)) {
        std::istringstream words(line);
        std::string s, spool, remote;
        words >> s >> spool >> remote;
        if (s != "S" || remote.size() < 3) continue;
        Sent& sent = commands[remote.substr(2)];
        (remote[0] == 'D' ? sent.data : sent.execute) = dir + "/" + spool;
      }
    } else if (head.rfind("#! rnews ", 0) == 0) {
      ++g.batches;
      const long n = walk_batch(path, g.problems);
      if (n > 0) g.articles += n;
    } else if (head.find("\nC rmail ") != std::string::npos || head.find("\nC rnews") != std::string::npos) {
      executes.emplace_back(path, head);
    }
  }
  // A job counts when its command file sends this execute file and a data
  // file that exists.
  for (const auto& [path, head] : executes) {
    const auto it = commands.find(job_line(head, "F D."));
    const bool complete =
        it != commands.end() && it->second.execute == path && !it->second.data.empty() && fs::exists(it->second.data);
    if (!complete) {
      ++g.incomplete;
      if (g.incomplete <= 5) g.problems += "    incomplete job: " + path + "\n";
    } else if (head.find("\nC rmail ") != std::string::npos) {
      ++g.rmail_jobs;
    } else {
      ++g.rnews_jobs;
    }
  }
  g.packet_left = fs::exists(packet);
  std::istringstream log(read_file(install + "/logs/vesk.log"));
  std::string line;
  int shown = 0;
  while (std::getline(log, line)) {
    const bool bad = line.find("could not") != std::string::npos || line.find("Could not") != std::string::npos ||
                     line.find("keeping the packet") != std::string::npos || line.find("bad") != std::string::npos;
    if (bad && shown++ < 5) g.problems += "    log: " + line + "\n";
  }
  return g;
}

// ---------------------------------------------------------------- cases

struct Result {
  std::string name;
  bool echomail = true;
  long messages = 0;
  long long packet_bytes = 0;
  CopyTimes copy;
  ChildRun run;
  Gated gated;
  long floor_kb = 0;  // peak of `true` started the same way just before
  std::string load;   // load average just before the run
  bool ok = false;
};

Result run_case(const Options& o, const std::string& name, bool echomail, long count, std::size_t text) {
  Result r;
  r.name = name;
  r.echomail = echomail;
  r.messages = count;
  const std::string install = make_installation(o.dir, name, VESK_SOURCE_DIR);
  const std::string packet = install + "/inbound/0000BE01.PKT";
  std::fprintf(stderr, "%s: generating %ld messages in %s\n", name.c_str(), count, install.c_str());
  r.packet_bytes = write_packet(packet, echomail, count, text);
  flush_fs(install);

  r.copy = time_cp(install, packet);

  r.floor_kb = run_child({find_program("true")}, install, install + "/copy/true.out").maxrss_kb;
  warm_read(packet);
  r.load = load_average();
  std::fprintf(stderr, "%s: running %s (load average %s)\n", name.c_str(), o.vesk.c_str(), r.load.c_str());
  r.run = run_child({o.vesk, "gateway.cfg", "/FIDO", "/NOVIDEO"}, install, install + "/vesk.out");
  r.gated = check_output(install, packet);

  const long expected = count;
  const long got = echomail ? r.gated.articles : r.gated.rmail_jobs;
  // Echomail goes out as batches with an rnews job each; netmail as rmail jobs only.
  const bool jobs_ok = echomail ? r.gated.rnews_jobs == r.gated.batches && r.gated.batches > 0 && r.gated.rmail_jobs == 0
                                : r.gated.rnews_jobs == 0 && r.gated.batches == 0;
  r.ok = WIFEXITED(r.run.status) && WEXITSTATUS(r.run.status) == 0 && got == expected && jobs_ok &&
         r.gated.incomplete == 0 && r.gated.temp_files == 0 && !r.gated.packet_left;
  if (!r.ok) {
    std::fprintf(stderr,
                 "%s: CHECK FAILED: exit status %d, %ld of %ld %s gated (%ld batches, %ld rnews jobs, %ld rmail "
                 "jobs, %ld incomplete jobs, %ld temporary files), packet %s\n%s",
                 name.c_str(), WIFEXITED(r.run.status) ? WEXITSTATUS(r.run.status) : -1, got, expected,
                 echomail ? "articles" : "rmail jobs", r.gated.batches, r.gated.rnews_jobs, r.gated.rmail_jobs,
                 r.gated.incomplete, r.gated.temp_files, r.gated.packet_left ? "still there" : "removed",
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
  std::printf("\n%-16s %8s %9s %8s %10s %9s %6s %9s %8s %9s %8s %8s %7s %7s %s\n", "case", "messages", "packet MB",
              "cp ms", "cp+sync ms", "vesk ms", "x cp", "x cp+sync", "MB/s", "msgs/s", "peak MB", "floor MB",
              "user s", "sys s", "gated");
  for (const Result& r : results) {
    const double mb = static_cast<double>(r.packet_bytes) / 1e6;
    std::printf("%-16s %8ld %9.1f %8.1f %10.1f %9.1f %6.2f %9.2f %8.1f %9.0f %8.2f %8.2f %7.2f %7.2f %s\n",
                r.name.c_str(), r.messages, mb, r.copy.cp * 1e3, r.copy.cp_sync * 1e3, r.run.seconds * 1e3,
                r.run.seconds / r.copy.cp, r.run.seconds / r.copy.cp_sync, mb / r.run.seconds,
                static_cast<double>(r.messages) / r.run.seconds, static_cast<double>(r.run.maxrss_kb) / 1024.0,
                static_cast<double>(r.floor_kb) / 1024.0, r.run.user, r.run.sys, r.ok ? "ok" : "CHECK FAILED");
  }
  std::printf("(peak MB is the child's ru_maxrss from wait4; floor MB the same for `true`, what a child\n"
              " inherits from the benchmark; cp's own peak was %.2f MB; MB = 10^6 bytes of packet, MiB of memory)\n",
              results.empty() ? 0.0 : static_cast<double>(results[0].copy.cp_rss_kb) / 1024.0);
  for (const Result& r : results) std::printf("load average before %s: %s\n", r.name.c_str(), r.load.c_str());
  std::printf("\n");

  double peak_small = 0, peak_large = 0;
  for (const Result& r : results) {
    const double peak = static_cast<double>(r.run.maxrss_kb) / 1024.0;
    if (r.echomail && r.name.find("large") == std::string::npos) {
      peak_small = peak;
      std::printf("target: echomail within 4x cp ........ %6.2fx        %s\n", r.run.seconds / r.copy.cp,
                  r.run.seconds <= 4 * r.copy.cp ? "met" : "MISSED");
    }
    if (!r.echomail)
      std::printf("target: netmail >= 10000 msgs/s ...... %8.0f       %s\n",
                  static_cast<double>(r.messages) / r.run.seconds,
                  static_cast<double>(r.messages) / r.run.seconds >= 10000 ? "met" : "MISSED");
    if (r.name.find("large") != std::string::npos) {
      peak_large = peak;
      std::printf("target: echomail (10x) within 4x cp .. %6.2fx        %s\n", r.run.seconds / r.copy.cp,
                  r.run.seconds <= 4 * r.copy.cp ? "met" : "MISSED");
    }
    std::printf("target: peak memory < 16 MB (%s) %*s%6.2f MB     %s\n", r.name.c_str(),
                static_cast<int>(std::max<std::size_t>(1, 10 - std::min<std::size_t>(10, r.name.size()))), "",
                peak, peak < 16 ? "met" : "MISSED");
  }
  if (peak_small > 0 && peak_large > 0)
    std::printf("flat: peak memory %.2f MB at 1x, %.2f MB at 10x (%+.2f MB)   %s\n", peak_small, peak_large,
                peak_large - peak_small, peak_large - peak_small < 1.0 ? "flat" : "GROWS");
}

Options parse(int argc, char** argv) {
  Options o;
  const char* tmp = std::getenv("TMPDIR");
  o.dir = tmp && *tmp ? tmp : "/tmp";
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
    else if (a == "--echomail")
      o.echomail = std::atol(value().c_str());
    else if (a == "--netmail")
      o.netmail = std::atol(value().c_str());
    else if (a == "--text")
      o.text = static_cast<std::size_t>(std::atol(value().c_str()));
    else if (a == "--netmail-text")
      o.netmail_text = static_cast<std::size_t>(std::atol(value().c_str()));
    else
      die("unknown argument " + a +
          " (use --vesk PATH, --large, --only echomail|netmail|large, --echomail N, --netmail N, --text BYTES, "
          "--netmail-text BYTES, --dir DIR, --keep)");
  }
  if (o.only == "large") o.large = true;
  if (access(o.vesk.c_str(), X_OK) != 0) die("not an executable: " + o.vesk);
  o.vesk = fs::absolute(o.vesk).string();
  return o;
}

}  // namespace

int main(int argc, char** argv) {
  start_spawner();
  const Options o = parse(argc, argv);
  std::printf("FTN phase of %s\nscratch installations under %s\n", o.vesk.c_str(), o.dir.c_str());
  std::vector<Result> results;
  auto wanted = [&](const char* name) { return o.only.empty() || o.only == name; };
  if (wanted("echomail")) results.push_back(run_case(o, "echomail", true, o.echomail, o.text));
  if (wanted("netmail")) results.push_back(run_case(o, "netmail", false, o.netmail, o.netmail_text));
  if (o.large && (wanted("large") || wanted("echomail")))
    results.push_back(run_case(o, "echomail-large", true, o.echomail * 10, o.text));
  stop_spawner();
  print_results(results);
  for (const Result& r : results)
    if (!r.ok) return 1;
  return 0;
}

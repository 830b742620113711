// bench/fileserv_bench.cc - the file server of the built program sending one
// large binary file, measured from outside as an operator would see it.
//
// The benchmark builds a scratch installation (its own gateway.cfg with a
// list file naming pub/, GATEWAY.MSG from the example installation) with one
// file of random bytes in pub/, flushes the file system, reads the file once
// so that it is in the page cache, and then times, each after a flush:
//   - `uuencode` of the file into one file, then a syncfs (`sync -f`);
//   - `base64` of the file, the same way;
//   - `vesk gateway.cfg /MAIL /NOVIDEO` answering a request file that asks
//     for the file in BIN mode: the reply and the uuencoded parts as UUCP
//     mail jobs (70,000 bytes of the file a part, the default), all flushed
//     before the request is deleted;
//   - the same with a request in MIME mode: one message, base64.
// For each vesk run it takes the wall time and, from wait4, the peak
// resident memory. Children are forked from a small spawner process, so
// none inherits what the benchmark holds; that floor is shown (the peak of
// `true` started the same way). After each run it checks the output as a
// recipient would, untimed: the parts in order, cut at their section and cut
// lines, decoded by `uudecode`; the MIME body decoded by `base64 -d`; both
// must give the file byte for byte, the request file must be gone and no
// temporary dot-file left.
//
// Each case runs --trials times (5 by default), tool and vesk taking turns.
// It prints MB/s of file input, the median ratio to the matching tool
// (target: within 2 times) with the spread of the trials' ratios, and the
// peak memory (target: flat in the file's size, checked with --large at ten
// times the size).
//
// Usage: fileserv_bench [--vesk PATH] [--mb N] [--large] [--trials N] [--dir DIR] [--keep]
// Run by hand; it is not a pass/fail test. Its exit code is 0 unless a run
// could not be made or checked (targets missed are only reported).
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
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

namespace fs = std::filesystem;

using namespace bench_support;

namespace {

constexpr const char* kFileName = "BIG.BIN";

// write_random - n bytes of a fast generator, written a MiB at a time.
void write_random(const std::string& path, std::uint64_t n) {
  std::ofstream out(path, std::ios::binary);
  std::vector<char> block(1 << 20);
  std::uint64_t x = 0x9E3779B97F4A7C15ull;
  for (std::uint64_t done = 0; done < n;) {
    for (std::size_t i = 0; i + 8 <= block.size(); i += 8) {
      x ^= x << 13, x ^= x >> 7, x ^= x << 17;
      for (int b = 0; b < 8; ++b) block[i + b] = static_cast<char>(x >> (8 * b));
    }
    const std::size_t take = static_cast<std::size_t>(std::min<std::uint64_t>(block.size(), n - done));
    out.write(block.data(), static_cast<std::streamsize>(take));
    done += take;
  }
  if (!out) die("cannot write " + path);
}

std::string shell_quote(const std::string& s) {
  std::string out = "'";
  for (char c : s) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

bool same_files(const std::string& a, const std::string& b) {
  return std::system(("cmp -s " + shell_quote(a) + " " + shell_quote(b)).c_str()) == 0;
}

// An installation with the file in pub/.
struct Install {
  std::string dir;
  std::string file;  // the file's path
};

Install make_installation(const std::string& parent, std::uint64_t bytes) {
  std::string base = parent + "/vesk-fileserv-bench-XXXXXX";
  std::vector<char> buf(base.begin(), base.end());
  buf.push_back('\0');
  if (!mkdtemp(buf.data())) die("mkdtemp failed under " + parent);
  Install in{buf.data(), ""};
  for (const char* sub : {"pub", "spool/feed", "logs", "inbound", "outbound", "work"})
    fs::create_directories(in.dir + "/" + sub);
  write_file(in.dir + "/gateway.cfg",
             "; File-server benchmark installation.\n"
             "MYSITE vesk\nMYFEED feed\nDOMAIN example.org\nSEEN-BY 250/1 250/10\nPATH 250/10\nTZ GMT0\n"
             "GATEWAY 2:250/10 inbound PKT\nSENDTO 2:250/1 outbound\nSPOOL spool\n"
             "MAPSTYLELOCAL *user@*mysite.*domain\nMAPSTYLESITE *user@*site.*mysite.*domain\n"
             "FILESERV-LIST files.lst\nLOG logs/vesk.log\nLOGTRAFFIC logs/traffic.log\n");
  write_file(in.dir + "/files.lst", "pub\n");
  const std::string msg = read_file(std::string(VESK_SOURCE_DIR) + "/examples/installation/GATEWAY.MSG");
  if (msg.empty()) die("GATEWAY.MSG not found under " VESK_SOURCE_DIR "/examples/installation");
  write_file(in.dir + "/GATEWAY.MSG", msg);
  in.file = in.dir + "/pub/" + kFileName;
  write_random(in.file, bytes);
  return in;
}

// The data files of the spool, each as (subject, path).
std::vector<std::pair<std::string, std::string>> data_files(const std::string& spool, std::string& problems) {
  std::vector<std::pair<std::string, std::string>> out;
  for (const auto& e : fs::directory_iterator(spool)) {
    const std::string name = e.path().filename().string();
    if (name[0] == '.') problems += "temporary file left: " + name + "\n";
    if (name.ends_with(".Req")) problems += "request file left: " + name + "\n";
    if (!name.ends_with(".Dat")) continue;
    std::ifstream in(e.path(), std::ios::binary);
    std::string line, subject;
    while (std::getline(in, line) && !line.empty())
      if (line.rfind("Subject: ", 0) == 0) subject = line.substr(9);
    out.emplace_back(subject, e.path().string());
  }
  return out;
}

// check_uuencoded - the parts put together as a recipient does, through
// uudecode; "" when they give the file.
std::string check_uuencoded(const Install& in) {
  std::string problems;
  const auto files = data_files(in.dir + "/spool/feed", problems);
  std::map<unsigned long, std::string> parts;  // part number -> path
  unsigned long total = 0;
  for (const auto& [subject, path] : files) {
    unsigned long part = 0, of = 0;
    if (std::sscanf(subject.c_str(), "BIG.BIN part %lu of %lu", &part, &of) == 2) {
      parts[part] = path;
      total = of;
    }
  }
  if (parts.empty()) return problems + "no uuencoded part found\n";
  const std::string joined = in.dir + "/work/joined.uu";
  {
    std::ofstream out(joined, std::ios::binary);
    unsigned long expect = 1;
    for (const auto& [part, path] : parts) {
      if (part != expect++) problems += "part " + std::to_string(part) + " out of order\n";
      const std::string data = read_file(path);
      const std::string marker = "section " + std::to_string(part) + " of uuencode of file BIG.BIN\n";
      std::size_t from = data.find(marker);
      if (from == std::string::npos) return problems + "no section line in part " + std::to_string(part) + "\n";
      from += marker.size();
      std::size_t to = data.rfind("\n--- cut here ---\n");
      if (to == std::string::npos || to < from) to = data.size();
      out.write(data.data() + from, static_cast<std::streamsize>(to - from));
    }
  }
  if (parts.size() > total) problems += "more parts than the subjects announce\n";
  const std::string decoded = in.dir + "/work/decoded";
  if (std::system(("uudecode -o " + shell_quote(decoded) + " " + shell_quote(joined)).c_str()) != 0)
    return problems + "uudecode failed\n";
  if (!same_files(decoded, in.file)) problems += "uudecode does not give the file\n";
  fs::remove(joined);
  fs::remove(decoded);
  return problems;
}

// check_mime - the base64 body of the one MIME message, through base64 -d.
std::string check_mime(const Install& in) {
  std::string problems;
  const auto files = data_files(in.dir + "/spool/feed", problems);
  std::string path;
  for (const auto& [subject, p] : files)
    if (subject == "BIG.BIN encoded base64") path = p;
  if (path.empty()) return problems + "no MIME message found\n";
  const std::string data = read_file(path);
  const std::string head = "Content-transfer-encoding: BASE64\n\n";
  std::size_t from = data.find(head);
  const std::size_t to = data.rfind("--boundary--");
  if (from == std::string::npos || to == std::string::npos) return problems + "no base64 part\n";
  from += head.size();
  const std::string body = in.dir + "/work/body.b64", decoded = in.dir + "/work/decoded";
  write_file(body, data.substr(from, to - from));
  if (std::system(("base64 -d " + shell_quote(body) + " > " + shell_quote(decoded)).c_str()) != 0)
    return problems + "base64 -d failed\n";
  if (!same_files(decoded, in.file)) problems += "base64 -d does not give the file\n";
  fs::remove(body);
  fs::remove(decoded);
  return problems;
}

void clear_spool(const Install& in) {
  for (const auto& e : fs::directory_iterator(in.dir + "/spool/feed")) fs::remove(e.path());
  flush_fs(in.dir);
}

// median - the middle value (the upper middle of an even count).
double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

// time_tool - one run of a tool's encoding of the file (command, with the
// file's path for "%") followed by a syncfs.
double time_tool(const Install& in, std::string command) {
  command.replace(command.find('%'), 1, shell_quote(in.file));
  flush_fs(in.dir);
  const std::string script = command + " > work/out && sync -f work/out";
  const ChildRun r = run_child({"/bin/sh", "-c", script}, in.dir, in.dir + "/work/tool.log");
  if (!exited_ok(r)) die("failed: " + script);
  fs::remove(in.dir + "/work/out");
  return r.seconds;
}

struct Result {
  std::string name;
  double mb = 0;
  double tool_seconds = 0, vesk_seconds = 0;  // medians over the trials
  double ratio = 0, ratio_min = 0, ratio_max = 0;  // median and spread of the per-trial ratios
  long maxrss_kb = 0;  // the largest over the trials
  unsigned long messages = 0;
  std::string problems;
};

Result run_vesk(const Install& in, const std::string& vesk, const char* mode, double mb, bool check) {
  clear_spool(in);
  write_file(in.dir + "/spool/feed/1.Req", std::string("joe@far.example\n") + mode + "\n" + kFileName + "\n");
  flush_fs(in.dir);
  Result r;
  r.mb = mb;
  const ChildRun run = run_child({vesk, "gateway.cfg", "/MAIL", "/NOVIDEO", "/NOLOCK"}, in.dir, in.dir + "/work/vesk.out");
  if (!exited_ok(run)) r.problems += "vesk exited with status " + std::to_string(run.status) + "\n";
  r.vesk_seconds = run.seconds;
  r.maxrss_kb = run.maxrss_kb;
  for (const auto& e : fs::directory_iterator(in.dir + "/spool/feed"))
    if (e.path().filename().string().ends_with(".Dat")) ++r.messages;
  if (check) r.problems += std::string(mode) == "BIN" ? check_uuencoded(in) : check_mime(in);
  return r;
}

struct Options {
  std::string vesk = VESK_BINARY;
  std::string dir;
  double mb = 50;
  bool large = false;
  bool keep = false;
  int trials = 5;
};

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
    if (a == "--vesk") o.vesk = value();
    else if (a == "--dir") o.dir = value();
    else if (a == "--mb") o.mb = std::atof(value().c_str());
    else if (a == "--large") o.large = true;
    else if (a == "--keep") o.keep = true;
    else if (a == "--trials") o.trials = std::atoi(value().c_str());
    else die("usage: fileserv_bench [--vesk PATH] [--mb N] [--large] [--trials N] [--dir DIR] [--keep]");
  }
  if (o.mb <= 0) die("--mb needs a positive size");
  if (o.trials < 1) die("--trials needs at least 1");
  return o;
}

}  // namespace

int main(int argc, char** argv) {
  const Options o = parse(argc, argv);
  std::vector<double> sizes = {o.mb};
  if (o.large) sizes.push_back(o.mb * 10);
  start_spawner();
  const ChildRun floor = run_child({find_program("true")}, ".", "/dev/null");
  std::vector<Result> results;
  for (double mb : sizes) {
    const Install in = make_installation(o.dir, static_cast<std::uint64_t>(mb * 1024 * 1024));
    flush_fs(in.dir);
    struct Case {
      const char* name;
      const char* mode;
      const char* tool;
    } cases[] = {{"uuencoded parts", "BIN", "uuencode % BIG.BIN"}, {"MIME base64", "MIME", "base64 %"}};
    for (const Case& c : cases) {
      // Tool and vesk take turns, so that a busy moment of the machine
      // falls on one trial's pair rather than on one side.
      std::vector<double> tool_s, vesk_s, ratios;
      Result sum;
      for (int t = 0; t < o.trials; ++t) {
        warm_read(in.file);
        const double tool = time_tool(in, c.tool);
        warm_read(in.file);
        Result r = run_vesk(in, o.vesk, c.mode, mb, t == 0);
        if (t == 0) sum = r;
        sum.maxrss_kb = std::max(sum.maxrss_kb, r.maxrss_kb);
        if (t > 0) sum.problems += r.problems;
        tool_s.push_back(tool);
        vesk_s.push_back(r.vesk_seconds);
        ratios.push_back(r.vesk_seconds / tool);
      }
      sum.name = c.name;
      sum.tool_seconds = median(tool_s);
      sum.vesk_seconds = median(vesk_s);
      sum.ratio = median(ratios);
      sum.ratio_min = *std::min_element(ratios.begin(), ratios.end());
      sum.ratio_max = *std::max_element(ratios.begin(), ratios.end());
      results.push_back(sum);
    }
    if (o.keep)
      std::printf("installation kept: %s\n", in.dir.c_str());
    else
      fs::remove_all(in.dir);
  }

  bool ok = true;
  std::printf("%-16s %8s %9s %9s %9s %9s %7s %13s %10s\n", "case", "MB", "messages", "vesk s", "vesk MB/s", "tool s",
              "ratio", "ratio spread", "peak RSS");
  for (const Result& r : results) {
    std::printf("%-16s %8.0f %9lu %9.3f %9.1f %9.3f %6.2fx %5.2f-%5.2fx %7ld KB%s\n", r.name.c_str(), r.mb,
                r.messages, r.vesk_seconds, r.mb / r.vesk_seconds, r.tool_seconds, r.ratio, r.ratio_min,
                r.ratio_max, r.maxrss_kb, r.ratio <= 2 ? "" : "  (ratio target 2x missed)");
    if (!r.problems.empty()) {
      ok = false;
      std::printf("  PROBLEMS:\n%s", r.problems.c_str());
    }
  }
  std::printf("tools: `uuencode` and `base64` of the same file, each followed by `sync -f`\n");
  std::printf("%d trials a case, tool and vesk taking turns; times and ratio are medians, the spread is the\n"
              "lowest and highest ratio of one trial; the output of the first trial is checked\n",
              o.trials);
  std::printf("peak RSS floor (`true` started the same way): %ld KB\n", floor.maxrss_kb);
  stop_spawner();
  return ok ? 0 : 1;
}

// tests/test_support.cc - scratch directories and state resets for tests.
#include "tests/test_support.h"

#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <vector>

#include "config/settings.h"
#include "config/store.h"
#include "console/status.h"
#include "ftn/address.h"
#include "messages/message_file.h"

namespace testing_support {

namespace {
// Status lines of every layer reach the console, as in the program.
const bool kReportInstalled = (console::report_install(), true);
}  // namespace

ScratchDir::ScratchDir() {
  std::string base = std::filesystem::temp_directory_path().string() + "/vesk-test-XXXXXX";
  // mkdtemp replaces the X's in place, so it needs a writable copy of the template that ends in a
  // NUL.
  std::vector<char> buf(base.begin(), base.end());
  buf.push_back('\0');
  if (!mkdtemp(buf.data())) throw std::runtime_error("mkdtemp failed");
  path_ = buf.data();
}

ScratchDir::~ScratchDir() {
  // Go back before the directory is removed, or the process would be left in a directory that no
  // longer exists. old_cwd_ is empty if chdir_into() was never called.
  if (!old_cwd_.empty()) {
    if (chdir(old_cwd_.c_str()) != 0) {
    }
  }
  // The error_code form keeps a failed removal from throwing out of the destructor.
  std::error_code ec;
  std::filesystem::remove_all(path_, ec);
}

void ScratchDir::write(const std::string& name, const std::string& content) const {
  std::filesystem::path p(file(name));
  // Makes the parents too, so a name such as "spool/feed/2B.REQ" needs no mkdir() first. An
  // existing file is replaced.
  std::filesystem::create_directories(p.parent_path());
  std::ofstream out(p, std::ios::binary);
  out << content;
}

// A missing file reads as an empty string; use exists() to tell it from an empty file.
std::string ScratchDir::read(const std::string& name) const {
  std::ifstream in(file(name), std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

bool ScratchDir::exists(const std::string& name) const {
  std::error_code ec;
  return std::filesystem::exists(file(name), ec);
}

void ScratchDir::mkdir(const std::string& name) const {
  std::filesystem::create_directories(file(name));
}

// Removes a file or an empty directory. A missing name is no error.
void ScratchDir::remove(const std::string& name) const {
  std::error_code ec;
  std::filesystem::remove(file(name), ec);
}

std::string read_source_file(const std::string& relative) {
#ifdef VESK_SOURCE_DIR
  std::ifstream in(std::string(VESK_SOURCE_DIR) + "/" + relative, std::ios::binary);
#else
  // Without VESK_SOURCE_DIR the path is taken from the current directory, so this finds nothing of
  // the source tree after chdir_into().
  std::ifstream in(relative, std::ios::binary);
#endif
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

FileSizeLimit::FileSizeLimit(std::uint64_t bytes) {
  ::signal(SIGXFSZ, SIG_IGN);
  rlimit r{};
  ::getrlimit(RLIMIT_FSIZE, &r);
  // Only the soft limit is lowered. The hard limit stays as it was, so the destructor can raise
  // the soft one again without special rights.
  saved_cur_ = r.rlim_cur;
  r.rlim_cur = static_cast<rlim_t>(bytes);
  ::setrlimit(RLIMIT_FSIZE, &r);
}

// Reads the limits afresh and puts back just the soft one. SIGXFSZ stays ignored afterwards.
FileSizeLimit::~FileSizeLimit() {
  rlimit r{};
  ::getrlimit(RLIMIT_FSIZE, &r);
  r.rlim_cur = static_cast<rlim_t>(saved_cur_);
  ::setrlimit(RLIMIT_FSIZE, &r);
}

long dead_pid() {
  const pid_t child = ::fork();
  // _exit skips the exit handlers and does not flush the output buffers copied from the parent,
  // which would otherwise print their contents twice.
  if (child == 0) ::_exit(0);
  int status = 0;
  ::waitpid(child, &status, 0);
  // The wait above has reaped the child. Until then it would be a zombie, whose id still counts as
  // an existing process.
  return static_cast<long>(child);
}

// The search goes on after the end of a match, so "aa" is found twice in "aaaa". needle must not
// be empty, or the position would never move on.
std::size_t count(const std::string& text, const std::string& needle) {
  std::size_t n = 0;
  for (std::size_t pos = text.find(needle); pos != std::string::npos;
       pos = text.find(needle, pos + needle.size()))
    ++n;
  return n;
}

void ScratchDir::chdir_into() {
  // Remembered on the first call only; a second call would otherwise store the scratch directory
  // as the place to return to.
  if (old_cwd_.empty()) old_cwd_ = std::filesystem::current_path().string();
  if (chdir(path_.c_str()) != 0) throw std::runtime_error("chdir failed");
}

RunResult run_program(const std::string& command_line, const std::string& dir) {
  RunResult r;
  // dir stands in single quotes and so must not contain one. If command_line ends in a redirection
  // such as "> out", standard error follows it into that file and does not reach output.
  std::string cmd = "cd '" + dir + "' && " + command_line + " 2>&1";
  FILE* p = popen(cmd.c_str(), "r");
  if (!p) return r;
  char buf[4096];
  std::size_t n;
  while ((n = fread(buf, 1, sizeof buf, p)) > 0) r.output.append(buf, n);
  int status = pclose(p);
  // -1 means that the shell did not end by a normal exit; a failed popen above leaves the same
  // value.
  r.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return r;
}

std::vector<std::string> unstamp(std::string_view text, std::string_view eol) {
  // A '9' stands for any digit and the other characters must match exactly, 19 in all. Only the
  // form is checked, so month 99 would pass.
  static const char kForm[] = "99-99-99  99:99:99 ";
  std::vector<std::string> lines;
  while (!text.empty()) {
    std::size_t end = text.find(eol);
    if (end == std::string_view::npos) {
      lines.push_back("BAD: unterminated " + std::string(text));
      break;
    }
    std::string_view line = text.substr(0, end);
    text.remove_prefix(end + eol.size());
    // The length is tested first, so that line[i] below stays within the line.
    bool ok = line.size() >= sizeof kForm - 1;
    for (std::size_t i = 0; ok && i < sizeof kForm - 1; ++i)
      ok = kForm[i] == '9' ? (line[i] >= '0' && line[i] <= '9') : line[i] == kForm[i];
    lines.push_back(ok ? std::string(line.substr(sizeof kForm - 1)) : "BAD: " + std::string(line));
  }
  return lines;
}

void use_mapping_settings() {
  config::store_reset();
  config::settings_reset();
  ftn::address_state_reset();
  auto& s = config::settings;
  s.mysite = "bbs.example";
  s.domain = "example.org";
  s.myfeed = "feed1";
  s.mapstylelocal = "*user@*mysite";
  s.mapstylesite = "*user@*site.*domain";
  // The address is held both parsed and as text, and the two must agree.
  base::ftn_parse("2:250/1", s.sendto_address);
  s.sendto_text = "2:250/1";
}

void load_main_text(const std::string& lines) {
  config::store_reset();
  // With the leading LF, the first line also follows an LF like the others. The next line adds a
  // final LF if the caller left it out.
  config::store.main = "\n" + lines;
  if (!config::store.main.empty() && config::store.main.back() != '\n') config::store.main += '\n';
}

namespace {
// Low byte first: 0x0100 is written as 00 01.
void put_word(std::string& out, std::uint16_t v) {
  out += static_cast<char>(v & 0xff);
  out += static_cast<char>(v >> 8);
}
}  // namespace

void close_ftn_phase() {
  console::log_close(console::logs.header_log);
  console::log_close(console::logs.bounced_log);
  console::log_close(console::logs.traffic_log);
  console::log_close(console::logs.main_log);
  messages::message_file_reset();
}

std::string packet_header(const PacketHeader& h) {
  std::string out;
  put_word(out, h.orig_node);
  put_word(out, h.dest_node);
  for (std::uint16_t v : {1999, 0, 1, 12, 0, 0, 0}) put_word(out, v);  // date, time, baud
  put_word(out, h.packet_type);
  // For a point, the net field holds 0xffff and the real net moves to the auxiliary field at
  // offset 38. Net 250 with point 1 gives 0xffff here and 250 there.
  put_word(out, h.orig_point ? 0xffff : h.orig_net);
  put_word(out, h.dest_net);
  out += '\0';  // product code, low
  out += '\0';  // revision
  std::string pw = h.password.substr(0, 8);
  pw.resize(8, '\0');
  out += pw;
  put_word(out, h.orig_zone);
  put_word(out, h.dest_zone);
  put_word(out, h.orig_point ? h.orig_net : 0);  // auxiliary net
  // 0x0100 is the capability word 0x0001 with its bytes swapped. Without type2plus this copy is 0
  // and no longer matches the word at offset 44, so the header does not pass as type 2+.
  put_word(out, h.type2plus ? 0x0100 : 0);      // capability validation copy
  out += '\0';
  out += '\0';
  put_word(out, 0x0001);                          // capability word
  put_word(out, h.orig_zone);
  put_word(out, h.dest_zone);
  put_word(out, h.orig_point);
  put_word(out, h.dest_point);
  out.append(4, '\0');
  return out;
}

std::string packed_message(const PackedMessage& m) {
  std::string out;
  for (std::uint16_t v : {m.type, m.orig_node, m.dest_node, m.orig_net, m.dest_net, m.attribute, m.cost})
    put_word(out, v);
  // Cut or padded to exactly date_field bytes. The default date has 19 characters, so a field of
  // 20 leaves one NUL.
  std::string date = m.date.substr(0, m.date_field);
  date.resize(m.date_field, '\0');
  out += date;
  for (const std::string* s : {&m.to, &m.from, &m.subject, &m.text}) {
    out += *s;
    out += '\0';
  }
  return out;
}

std::vector<PackedMessage> packed_messages(const std::string& p, bool* ended) {
  auto word = [&p](std::size_t at) {
    // The casts keep bytes from 0x80 up from being sign-extended. The caller must make sure that
    // at + 1 lies within p.
    return static_cast<std::uint16_t>(static_cast<unsigned char>(p[at]) |
                                      static_cast<unsigned char>(p[at + 1]) << 8);
  };
  std::vector<PackedMessage> out;
  // Skips the 58-byte header. The 34 below is seven words plus a 20-byte date field, so a message
  // packed with another date_field would be read out of step.
  std::size_t at = 58;
  while (at + 34 <= p.size() && word(at) == 2) {
    PackedMessage m;
    m.type = word(at);
    m.orig_node = word(at + 2);
    m.dest_node = word(at + 4);
    m.orig_net = word(at + 6);
    m.dest_net = word(at + 8);
    m.attribute = word(at + 10);
    m.cost = word(at + 12);
    m.date = p.substr(at + 14, 20);
    std::size_t i = at + 34;
    bool complete = true;
    for (std::string* s : {&m.to, &m.from, &m.subject, &m.text}) {
      const std::size_t nul = p.find('\0', i);
      if (nul == std::string::npos) {
        complete = false;
        break;
      }
      *s = p.substr(i, nul - i);
      i = nul + 1;
    }
    // A message cut off before its fourth NUL is dropped. at still points to its start, so ended
    // comes out false.
    if (!complete) break;
    out.push_back(m);
    at = i;
  }
  // The size test comes first, so compare is reached only with at inside p. A header followed by
  // two zero bytes, 60 in all, gives no messages and ended true.
  if (ended) *ended = at + 2 == p.size() && p.compare(at, 2, std::string(2, '\0')) == 0;
  return out;
}

}  // namespace testing_support

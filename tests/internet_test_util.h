// tests/internet_test_util.h - fixture pieces for the tests of the
// Internet-to-FTN side: a gateway read from a real configuration file, the
// gateway message file, the logs, Internet messages, and the UUCP jobs of
// the spool read back the way the transport reads them.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include "base/text.h"
#include "console/status.h"
#include "console/status_screen.h"
#include "base/run_state.h"
#include "ftn/address.h"
#include "messages/message_file.h"
#include "platform/terminal.h"
#include "tests/config_test_util.h"
#include "tests/test_support.h"
#include "uucp/internet_message.h"
#include "uucp/job_writer.h"
#include "uucp/spool_name.h"

namespace internet_test {

namespace fs = std::filesystem;
using Strings = std::vector<std::string>;

// The reply texts of the gateway message file.
constexpr const char* kMessages =
    "#bounceuucp:user#\n"
    "No user *sentto here; this goes back to *returnto.\n"
    "#bounceuucp:site#\n"
    "No site for *sentto; back to *returnto.\n"
    "#forwarduucp#\n"
    "#bouncefido:badaddress#\n#bouncefido:notauthorized#\n#bouncefido:blockaddress#\n"
    "#bouncefido:fileattach#\n#bouncefido:filerequest#\n#bouncefido:returnrequest#\n"
    "#fileattach#\n#fileserv:nofidonet#\n#fileserv:thanks#\n#fileserv:help#\n";

// SpoolJob - one UUCP job as the transport finds it: a command file naming
// the data and execute files (or, without command files, the execute file
// alone), the execute file's lines, the data file.
struct SpoolJob {
  std::string name;      // the job name: gateM0001
  std::string execute;   // the X. file
  std::string command;   // its "C" line without the "C "
  std::string user;      // its "U" line without the "U "
  std::string data;      // the data file named by its "I" line
};

// line_value - the text after "<letter> " of the first such line of x.
inline std::string line_value(const std::string& x, char letter) {
  const std::string key = std::string(1, letter) + " ";
  std::size_t at = x.rfind(key, 0) == 0 ? 0 : x.find("\n" + key);
  if (at == std::string::npos) return {};
  if (x[at] == '\n') ++at;
  const std::size_t end = x.find('\n', at);
  return x.substr(at + 2, end == std::string::npos ? std::string::npos : end - at - 2);
}

// read_file - the whole file (binary).
inline std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// spool_jobs - the jobs of one spool directory, read as the transport reads
// them: each command file's "S local remote ..." lines map the job's remote
// names (D.job, X.job) to local files, which must exist; without command
// files (TCPIP, fast return) the data file is the one the execute file's
// job name munges to (site and feed given). No dot-file may be left.
inline std::vector<SpoolJob> spool_jobs(const std::string& dir, const std::string& site = "gate",
                                        const std::string& feed = "feed") {
  std::vector<SpoolJob> jobs;
  std::error_code ec;
  if (!fs::is_directory(dir, ec)) return jobs;
  std::map<std::string, std::string> files;  // local name -> contents
  for (const auto& e : fs::directory_iterator(dir)) {
    const std::string name = e.path().filename().string();
    EXPECT_NE(name[0], '.') << "unpublished file left: " << name;
    files[name] = read_file(e.path().string());
  }
  bool commands = false;
  std::map<std::string, std::string> remote;  // remote name -> local name
  for (const auto& [name, text] : files) {
    const std::string lower = base::to_lower(name);
    if (!lower.ends_with(".cmd") && !lower.ends_with(".c")) continue;
    commands = true;
    std::size_t pos = 0;
    while (pos < text.size()) {
      std::size_t eol = text.find('\n', pos);
      if (eol == std::string::npos) eol = text.size();
      const std::string line = text.substr(pos, eol - pos);
      pos = eol + 1;
      if (line.rfind("S ", 0) != 0) continue;
      const std::size_t b = line.find(' ', 2), c = line.find(' ', b + 1);
      const std::string local = line.substr(2, b - 2), rem = line.substr(b + 1, c - b - 1);
      EXPECT_TRUE(files.count(local)) << "command file " << name << " names missing " << local;
      remote[rem] = local;
    }
  }
  for (const auto& [name, text] : files) {
    const std::string lower = base::to_lower(name);
    if (!lower.ends_with(".xqt") && !lower.ends_with(".x")) continue;
    SpoolJob job;
    job.execute = text;
    job.command = line_value(text, 'C');
    job.user = line_value(text, 'U');
    const std::string input = line_value(text, 'I');
    job.name = input.size() > 2 ? input.substr(2) : input;
    std::string local;
    if (commands) {
      EXPECT_TRUE(remote.count("X." + job.name)) << "execute file " << name << " in no command file";
      local = remote["D." + job.name];
    } else {
      const std::string base = uucp::spool_name("D." + job.name, site, feed);
      for (const char* suffix : {"", "at", "AT"})
        if (files.count(base + suffix)) local = base + suffix;
    }
    EXPECT_TRUE(files.count(local)) << "job " << job.name << " has no data file";
    if (files.count(local)) job.data = files[local];
    jobs.push_back(job);
  }
  std::sort(jobs.begin(), jobs.end(), [](const SpoolJob& a, const SpoolJob& b) { return a.name < b.name; });
  return jobs;
}

// Mail - a data file split into its envelope ("From " and Received: lines),
// its header fields and its body.
struct Mail {
  std::string envelope;
  std::map<std::string, std::string> fields;  // name (as written) -> value
  Strings names;                              // field names in order
  std::string body;
};

// parse_mail - the data file of an rmail job as a mail reader takes it.
inline Mail parse_mail(const std::string& data) {
  Mail m;
  std::size_t pos = 0;
  bool in_envelope = true;
  std::string last;
  while (pos < data.size()) {
    std::size_t eol = data.find('\n', pos);
    if (eol == std::string::npos) eol = data.size();
    const std::string line = data.substr(pos, eol - pos);
    pos = eol + 1;
    if (line.empty()) break;
    if (in_envelope && (line.rfind("From ", 0) == 0 || line.rfind("Received:", 0) == 0 ||
                        ((line[0] == ' ' || line[0] == '\t') && !m.envelope.empty() && m.fields.empty()))) {
      m.envelope += line + "\n";
      continue;
    }
    in_envelope = false;
    if ((line[0] == ' ' || line[0] == '\t') && !last.empty()) {
      m.fields[last] += "\n" + line;
      continue;
    }
    const std::size_t colon = line.find(':');
    last = line.substr(0, colon);
    m.names.push_back(last);
    m.fields[last] = colon == std::string::npos ? "" : line.substr(line.find_first_not_of(' ', colon + 1));
  }
  m.body = pos < data.size() ? data.substr(pos) : "";
  return m;
}

// FtnMessage - one packed message of an outbound packet.
struct FtnMessage {
  std::uint16_t orig_node = 0, dest_node = 0, orig_net = 0, dest_net = 0, attribute = 0;
  std::string date, to, from, subject, text;
  // area - the AREA: line's tag, "" for netmail.
  std::string area() const {
    if (text.rfind("AREA:", 0) != 0) return {};
    return text.substr(5, text.find('\r') - 5);
  }
  // kludge - the value of the first "\x01<name> " line, or "".
  std::string kludge(const std::string& name) const {
    const std::string key = "\x01" + name + " ";
    std::size_t at = text.find(key);
    if (at == std::string::npos) return {};
    at += key.size();
    return text.substr(at, text.find('\r', at) - at);
  }
  // summary - "NET <INTL destination> <to>" or "ECHO <area> <to>".
  std::string summary() const {
    if (!area().empty()) return "ECHO " + area() + " " + to;
    const std::string intl = kludge("INTL");
    return "NET " + intl.substr(0, intl.find(' ')) + " " + to;
  }
};

// read_packet - the packed messages of one packet file; the packet must
// hold a 58-byte header, whole messages and the two zero bytes that end it.
inline std::vector<FtnMessage> read_packet(const std::string& bytes) {
  std::vector<FtnMessage> out;
  EXPECT_GE(bytes.size(), 60u);
  if (bytes.size() < 60) return out;
  const auto word = [&](std::size_t at) {
    return static_cast<std::uint16_t>(static_cast<unsigned char>(bytes[at]) |
                                      static_cast<unsigned char>(bytes[at + 1]) << 8);
  };
  const auto cstring = [&](std::size_t& at, std::size_t max) {
    const std::size_t end = bytes.find('\0', at);
    EXPECT_NE(end, std::string::npos);
    std::string v = bytes.substr(at, std::min(end, bytes.size()) - at);
    EXPECT_LE(v.size(), max);
    at = end == std::string::npos ? bytes.size() : end + 1;
    return v;
  };
  std::size_t at = 58;
  while (at + 2 <= bytes.size() && word(at) == 2) {
    FtnMessage m;
    m.orig_node = word(at + 2), m.dest_node = word(at + 4), m.orig_net = word(at + 6);
    m.dest_net = word(at + 8), m.attribute = word(at + 10);
    at += 14;
    m.date = bytes.substr(at, 19);
    at += 20;
    m.to = cstring(at, 35), m.from = cstring(at, 35), m.subject = cstring(at, 71);
    m.text = cstring(at, std::string::npos);
    out.push_back(m);
  }
  EXPECT_EQ(at + 2, bytes.size()) << "packet not ended by two zero bytes";
  EXPECT_EQ(bytes.substr(std::min(at, bytes.size())), std::string(2, '\0'));
  return out;
}

// outbound_messages - the messages of every published packet in dir, in
// the order of the packet names; no dot-file may be left unless the writer
// is still at work (finished false: dot-files are skipped).
inline std::vector<FtnMessage> outbound_messages(const std::string& dir, bool finished = true) {
  std::vector<FtnMessage> out;
  std::error_code ec;
  if (!fs::is_directory(dir, ec)) return out;
  Strings names;
  for (const auto& e : fs::directory_iterator(dir)) {
    const std::string name = e.path().filename().string();
    if (name[0] == '.' && !finished) continue;
    EXPECT_NE(name[0], '.') << "unpublished file left: " << name;
    names.push_back(name);
  }
  std::sort(names.begin(), names.end());
  for (const std::string& name : names)
    for (FtnMessage& m : read_packet(read_file(dir + "/" + name))) out.push_back(std::move(m));
  return out;
}

// internet_message - an Internet message as the batch reader hands it on.
inline uucp::InternetMessage internet_message(const std::string& text, const std::string& requestor = "") {
  uucp::InternetMessage m;
  m.text = text;
  m.requestor = requestor;
  return m;
}

// GatewayTest - a gateway configuration read from gateway.cfg in a scratch
// directory (base lines plus the test's), GATEWAY.MSG, the mail, bounce and
// traffic logs open, the spool under spool/.
class GatewayTest : public config_test::ConfigEnv {
 public:
  uucp::JobWriter replies;  // the replies a test makes, published as each is closed

 protected:
  void SetUp() override {
    ConfigEnv::SetUp();
    dir.write("GATEWAY.MSG", kMessages);
    platform::terminal_capture(&screen_, false);
    // Window text stays off standard output: only status lines are printed.
    console::status_screen_reset();
    const auto place = [](int record, int left, int top, int right, int bottom) {
      console::WindowState& w = console::window_record(record);
      w.left = std::uint8_t(left), w.top = std::uint8_t(top), w.right = std::uint8_t(right);
      w.bottom = std::uint8_t(bottom);
    };
    place(console::log_window, 2, 7, 79, 12);
    place(console::message_window, 2, 14, 62, 22);
    place(console::progress_window, 64, 15, 78, 21);
    console::select_window(console::message_window);
  }
  void TearDown() override {
    close_all();
    platform::terminal_capture(nullptr, false);
    ConfigEnv::TearDown();
  }
  void close_all() {
    console::log_close(console::logs.traffic_log);
    testing_support::close_ftn_phase();
    uucp::job_names_reset();
  }
  // configure - read the base configuration and extra lines; open the
  // message file and the logs.
  void configure(const Strings& extra = {}) {
    close_all();
    std::error_code ec;
    fs::remove_all(dir.file("spool"), ec);
    for (const char* log : {"header.log", "bounced.log", "traffic.log"}) fs::remove(dir.file(log), ec);
    std::string cfg =
        "MYSITE gate\nMYFEED feed\nDOMAIN example.org\nSEEN-BY 250/10\nPATH 250/10\nTZ GMT0\n"
        "GATEWAY 2:250/10 inbound PKT\nSENDTO 2:250/1 outbound\n"
        "MAPSTYLELOCAL *user@*mysite.*domain\nMAPSTYLESITE *user@*site.example.org\n"
        "= alt.test TEST\nLOGEMAIL header.log\nLOGBOUNCED bounced.log\nLOGTRAFFIC traffic.log\n";
    cfg += "SPOOL " + dir.file("spool") + "\n";
    for (const std::string& line : extra) cfg += line + "\n";
    read(cfg);
    messages::msg_open();
    console::logs.header_log = console::log_open("LOGEMAIL");
    console::logs.bounced_log = console::log_open("LOGBOUNCED");
    console::logs.traffic_log = console::log_open("LOGTRAFFIC");
  }
  // jobs - the jobs of the feed's spool directory.
  std::vector<SpoolJob> jobs() const { return spool_jobs(dir.file("spool/feed")); }
  // log - a log file's contents, the logs closed first.
  std::string log(const std::string& name) {
    close_all();
    return dir.exists(name) ? dir.read(name) : "";
  }
  // status - the status lines printed since the last call, unstamped.
  Strings status() {
    Strings lines = testing_support::unstamp(screen_, "\n");
    screen_.clear();
    return lines;
  }
  // has_status - some status line since the last status() equals line.
  bool has_status(const std::string& line) {
    const Strings lines = testing_support::unstamp(screen_, "\n");
    return std::find(lines.begin(), lines.end(), line) != lines.end();
  }

  std::string screen_;  // what reached standard output
};

}  // namespace internet_test

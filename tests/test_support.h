// tests/test_support.h - scratch directories and state resets for tests.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace testing_support {

// ScratchDir - a fresh directory under the build's temporary area, removed on
// destruction; chdir_into() makes it the current directory until destruction.
class ScratchDir {
 public:
  ScratchDir();
  ~ScratchDir();
  const std::string& path() const { return path_; }
  std::string file(const std::string& name) const { return path_ + "/" + name; }
  void write(const std::string& name, const std::string& content) const;
  std::string read(const std::string& name) const;
  void chdir_into();
  bool exists(const std::string& name) const;
  void mkdir(const std::string& name) const;
  void remove(const std::string& name) const;

 private:
  std::string path_;
  std::string old_cwd_;
};

// RunResult - output and exit code of a program run.
struct RunResult {
  int exit_code = -1;
  std::string output;  // stdout and stderr together
};
// run_program - run a shell command line in dir and capture its output.
RunResult run_program(const std::string& command_line, const std::string& dir);

// FileSizeLimit - while it lives, writes beyond bytes fail with EFBIG (and
// SIGXFSZ is ignored): a full disk for every file written.
class FileSizeLimit {
 public:
  explicit FileSizeLimit(std::uint64_t bytes);
  ~FileSizeLimit();
  FileSizeLimit(const FileSizeLimit&) = delete;
  FileSizeLimit& operator=(const FileSizeLimit&) = delete;

 private:
  std::uint64_t saved_cur_ = 0;
};

// dead_pid - the id of a process that has ended (a child forked and reaped),
// for names that must look like those of a dead run.
long dead_pid();

// read_source_file - a file of the source tree, by path relative to its top.
std::string read_source_file(const std::string& relative);
// count - number of non-overlapping occurrences of needle in text.
std::size_t count(const std::string& text, const std::string& needle);

// unstamp - the lines of text (split at eol, which must end the text), each
// with its "mm-dd-yy  hh:mm:ss " stamp checked and removed; a line without a
// proper stamp comes back as "BAD: line".
std::vector<std::string> unstamp(std::string_view text, std::string_view eol);

// use_mapping_settings - a clean store and the settings the mapping code
// reads: MYSITE bbs.example, DOMAIN example.org, MYFEED feed1, the local and
// site templates, SENDTO 2:250/1.
void use_mapping_settings();

// load_config_text - make the store hold the given main text and sections
// (each given as lines without the leading LF), for lookup tests.
void load_main_text(const std::string& lines);

// close_ftn_phase - close the logs the FTN phase writes (header, bounced,
// traffic, main) and reset the message file, so that each test starts from
// a closed gateway. (What belongs to a packet is the test's PacketSession.)
void close_ftn_phase();

// PacketHeader - the fields of a test FTN packet header.
struct PacketHeader {
  std::uint16_t dest_zone = 2, dest_net = 250, dest_node = 11, dest_point = 0;
  std::uint16_t orig_zone = 2, orig_net = 250, orig_node = 20, orig_point = 0;
  bool type2plus = true;       // capability word 0x0001 with its swapped copy at 40
  std::string password;        // 8 bytes at most, NUL-padded
  std::uint16_t packet_type = 2;
};
// packet_header - the 58-byte header.
std::string packet_header(const PacketHeader& h);

// PackedMessage - one packed message of a test packet.
struct PackedMessage {
  std::uint16_t type = 2;
  std::uint16_t orig_node = 20, dest_node = 11, orig_net = 250, dest_net = 250;
  std::uint16_t attribute = 0, cost = 0;
  std::string date = "01 Jan 99  12:00:00";
  std::size_t date_field = 20;  // bytes of the date field (NUL-padded); 19 for a writer of 18-char dates
  std::string to = "All", from = "Joe Sysop", subject = "Test";
  std::string text;             // written as given, then a NUL
};
// packed_message - the bytes of one packed message.
std::string packed_message(const PackedMessage& m);
// packed_messages - the packed messages of a whole packet (date with its NUL
// padding, names and text without their NULs); ended says whether the last
// message is followed by exactly the two zero bytes that end a packet.
std::vector<PackedMessage> packed_messages(const std::string& packet, bool* ended = nullptr);

}  // namespace testing_support

// services/fileserv_senders.cc - files as file-server mail: text parts,
// uuencoded parts, MIME base64; the common header; the text/binary test.
#include "services/fileserv_senders.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <string>
#include <vector>

#include "base/run_state.h"
#include "base/text.h"
#include "config/settings.h"
#include "console/status.h"
#include "ftn/fast_return.h"
#include "ftn/rfc_address.h"
#include "ftn/rfc_date.h"
#include "ftn/template.h"
#include "ftn/translate_8bit.h"
#include "platform/file.h"
#include "services/transfer_encoding.h"

namespace services {

namespace {

// 45000 is a multiple of both 3 and 45, so a full block ends on a whole base64 group and on a full
// 45-byte uuencode line. Blocks encoded one after another then join without padding or a short
// line between them.
constexpr std::size_t kBlock = 45000;         // input bytes encoded per write
constexpr std::size_t kTextLineMax = 2047;    // one line of a text file
constexpr std::size_t kTextWrite = 65536;     // text collected per write
constexpr std::size_t kReadBlock = 65536;     // one read of a text file
constexpr std::size_t kBinaryCheck = 8192;    // bytes is_binary_file looks at

constexpr const char* kThanks = "\nThank you for using VESK's FILESERV file-by-mail server! :-)\n";
constexpr const char* kCutHere = "\n--- cut here ---\n";
constexpr const char* kSorry = "Sorry, fileserv could not open your file at this time.\n";
// In a multipart message the text before the first "--boundary" line is skipped by MIME readers,
// so this is seen mainly by people whose reader does not know MIME.
constexpr const char* kPreamble =
    "\n  This message is in MIME format.  The first part should be readable text,\n"
    "  while the remaining parts are likely unreadable without MIME-aware tools.\n"
    "  Any MIME-aware mail reader, or a tool such as munpack, recovers the file.\n"
    "\n";

// num - a number as text.
std::string num(unsigned long long n) { return std::to_string(n); }

// fileserv_address - the From: address of every file-server message.
std::string fileserv_address() {
  return ftn::expand_template("fileserv", "", config::settings.gateway_address);
}

// error_line - the system's text for err, for the status line that follows.
void error_line(int err) {
  console::status_print("v--error: \"%s\"  for next line--v", platform::error_text(err).c_str());
}

// show_progress - the three lines of the current window for one message.
void show_progress(const FileservState& st, const std::string& name, const std::string& what) {
  console::window_print("Processing fileserv request\r\n");
  console::window_print("%s\r\n", st.requester.c_str());
  console::window_print("%s %s\r\n", name.c_str(), what.c_str());
}

// read_failed - a file being sent could not be read on: the answer would
// be cut short, so the whole request waits for another run.
void read_failed(FileservState& st, const std::string& path) {
  // errno is read here, so a caller must get here before another call can overwrite the error of
  // its read.
  console::status_print("Could not read %s: %s; the request is kept", path.c_str(),
                        platform::error_text(errno).c_str());
  st.jobs.note_failure();
}

// TextLines - a text file read a line at a time as text mode reads it (a
// CR directly before an LF dropped); a line longer than 2047 characters
// comes in pieces of 2047.
class TextLines {
 public:
  // The handle is borrowed: the caller opens it, closes it, and must not read or seek it
  // meanwhile, because up to 65536 bytes are taken ahead of the line being returned.
  explicit TextLines(int handle) : handle_(handle), buf_(kReadBlock) {}
  // next - the next line with its LF, or piece; false at the end.
  bool next(std::string& piece) {
    piece.clear();
    while (piece.size() < kTextLineMax && fill()) {
      const char c = buf_[pos_++];
      // c was copied out of the buffer first because fill() may load the next block over it; that
      // is how a CR at the end of one block is still matched with an LF at the start of the next.
      // A CR before anything else, or at the end of the file, is kept.
      if (c == '\r' && fill() && buf_[pos_] == '\n') continue;
      piece += c;
      if (c == '\n') break;
    }
    // An empty line still holds its LF, so an empty piece can only mean the end of the file or a
    // read error; failed() tells the two apart.
    return !piece.empty();
  }
  // at_end - nothing is left to read.
  bool at_end() { return !fill(); }
  bool failed() const { return failed_; }

 private:
  // Makes sure at least one unread byte is at buf_[pos_], reading a new block only when the old
  // one is used up. An error is remembered and stops further reads, so next() and at_end() then
  // behave as at the end of the file.
  bool fill() {
    if (pos_ < len_) return true;
    if (failed_) return false;
    const long n = platform::file_read(handle_, buf_.data(), buf_.size());
    pos_ = 0;
    len_ = n > 0 ? static_cast<std::size_t>(n) : 0;
    failed_ = n < 0;
    return len_ > 0;
  }

  int handle_;
  std::vector<char> buf_;
  std::size_t pos_ = 0, len_ = 0;
  bool failed_ = false;
};

// read_full - up to n bytes of handle into buf (fewer only at the end);
// -1 after a read error.
long long read_full(int handle, char* buf, std::size_t n) {
  std::size_t got = 0;
  // One read may return fewer bytes than asked for before the end of the file. Looping until n
  // bytes or a zero read lets callers take a short count as proof of the end.
  while (got < n) {
    const long r = platform::file_read(handle, buf + got, n - got);
    if (r < 0) return -1;
    if (r == 0) break;
    got += static_cast<std::size_t>(r);
  }
  return static_cast<long long>(got);
}

// base64_part - the body part that carries the open file in base64; closes
// the file. False when a read or write failed.
bool base64_part(FileservState& st, int in, int out, const std::string& name, const std::string& path) {
  std::string text = "--boundary\nContent-Type: APPLICATION/octet-stream; name=\"" + name +
                     "\"\nContent-transfer-encoding: BASE64\n\n";
  bool ok = fileserv_write(st, out, text);
  std::vector<char> data(kBlock);
  // One encoder serves the whole file, since its state has to carry over from block to block;
  // finish() is called once, after the last block.
  Base64Lines encoder;
  for (;;) {
    const long long got = read_full(in, data.data(), data.size());
    if (got < 0) {
      read_failed(st, path);
      ok = false;
      break;
    }
    text.clear();
    encoder.add(std::string_view(data.data(), static_cast<std::size_t>(got)), text);
    // A block that is not full is the last one. A file of exactly 45000 bytes takes two rounds: a
    // full block, then a read of 0 bytes that only finishes the encoding.
    if (got < static_cast<long long>(data.size())) encoder.finish(text);
    ok = fileserv_write(st, out, text) && ok;
    if (!ok || got < static_cast<long long>(data.size())) break;
  }
  platform::file_close(in);
  return ok;
}

}  // namespace

std::string fileserv_display_name(std::string_view path) {
  // Trailing separators go first, so "C:\pub\" gives "pub" rather than an empty name. A path made
  // only of separators gives an empty string.
  const std::size_t end = path.find_last_not_of(":\\/ ");
  if (end == std::string_view::npos) return {};
  path = path.substr(0, end + 1);
  const std::size_t cut = path.find_last_of(":\\/ ");
  return std::string(cut == std::string_view::npos ? path : path.substr(cut + 1));
}

int fileserv_open_file(FileservState& st, const std::string& path, int reply, const char* kind) {
  const int in = platform::file_open(path, platform::Mode::read, platform::Share::none);
  if (in > 0) return in;
  // Reported before anything else is called, while errno still belongs to the failed open.
  error_line(errno);
  // kind carries its own trailing blank: "ascii " gives "for ascii fileserv!", and an empty kind
  // gives "for fileserv!".
  console::status_print("Could not open %s for %sfileserv!", path.c_str(), kind);
  fileserv_write(st, reply, kSorry);
  return 0;
}

unsigned long long fileserv_file_size(int handle) {
  const long long length = platform::file_length(handle);
  return length > 0 ? static_cast<unsigned long long>(length) : 0;
}

int fileserv_open_message(FileservState& st, std::string_view name, int part, unsigned long total) {
  const config::Settings& s = config::settings;
  // The job is addressed to the bare address taken from the requester line, while the To: header
  // below keeps the line as it was given.
  const std::string bare = ftn::rfc_address_extract(st.requester);
  const int message = st.jobs.uucp_open_mail_job(bare, "fileserv-error", st.cc_list);
  if (message <= 0) return 0;

  const std::string from = fileserv_address();
  const std::string date = ftn::rfc_date_now();
  const std::string file(name);
  std::string h = uucp::uucp_from_lines(from);
  h += "Date: " + date + "\n";
  h += "From: " + from + "\n";
  if (part >= 1)
    h += "Subject: " + file + " part " + num(unsigned(part)) + " of " + num(total) + "\n";
  else if (part == -1)
    h += "Subject: " + file + " encoded base64\n";
  else
    h += "Subject: Your fileserv request.\n";
  h += "Precedence: bulk\n";
  if (!file.empty() && part != -1) h += "Archive-Name: " + file + "/" + num(unsigned(part)) + "\n";
  // The sequence number is advanced for each message, so two parts created within the same second
  // do not get the same number.
  h += "Message-ID: <" + ftn::new_message_id(base::run.msg_sequence++) + "@" + s.mysite + "." + s.domain + ">\n";
  if (!s.no_x_mail_agent) h += "X-Mail-Agent: " + s.mail_agent + "\n";
  h += "To: " + st.requester + "\n";
  // The boundary named here must stay the same as the "--boundary" lines written by base64_part
  // and ftpmailmime, or a reader cannot find the attached file.
  if (part == -1) h += "Mime-Version: 1.0\nContent-Type: MULTIPART/MIXED; BOUNDARY=\"boundary\"\n";
  // The line before already ends in LF, so the first LF here makes the empty line that ends the
  // header. Any new header line has to be added above this point.
  h += "\n\n";
  ftn::translate_8bit(h);
  fileserv_write(st, message, h);

  // The reply to the request has an empty name and so leaves no entry in the header log.
  if (!file.empty()) {
    std::string lines = console::log_text("\nDate: %s\n", date.c_str());
    lines += console::log_text("To  : %s (%s)\n", bare.c_str(),
                               ftn::is_fast_return(bare) ? "fidonet" : "internet");
    lines += console::log_text("From: %s (fidonet)\n", from.c_str());
    lines += part != 0 ? console::log_text("Subj: %s part %u\n", file.c_str(), unsigned(part))
                       : std::string("Subj: Your fileserv request\n");
    console::log_write(console::logs.header_log, lines);
  }
  return message;
}

bool fileserv_write(FileservState& st, int message, std::string_view text) {
  return st.jobs.uucp_job_write(message, text);
}

bool fileserv_close_message(FileservState& st, int message, long long traffic_bytes) {
  // Counted and logged when the job writer publishes it with the answer: a
  // message that never goes out is never counted, one that does always is.
  return st.jobs.uucp_close_job(message, [traffic_bytes, requester = st.requester](bool sent) {
    if (!sent) return;
    ++base::run.total_to_usenet;
    // A count of 0 still gets a traffic line; only a negative one, the default, leaves it out.
    if (traffic_bytes >= 0)
      console::traffic_mail_out(static_cast<unsigned long>(traffic_bytes), fileserv_address(), requester,
                                config::settings.gateway_text, "fileserv");
  });
}

int is_binary_file(int handle, std::string_view path) {
  console::status_print("Checking file %.*s for binary characters", int(path.size()), path.data());
  char buf[kBinaryCheck];
  const long long n = read_full(handle, buf, sizeof buf);
  // The senders read from the current position, so without this rewind up to 8192 bytes would be
  // missing from the start of the file.
  platform::file_seek(handle, 0, SEEK_SET);
  // A read error also ends here and is answered like an empty file, as binary.
  if (n <= 0) return 2;
  for (long long i = 0; i < n; ++i) {
    const unsigned char c = static_cast<unsigned char>(buf[i]);
    // Bytes from 128 up are not in the list, so a text with accented letters among its first 8192
    // bytes is sent uuencoded.
    if ((c >= 32 && c <= 126) || (c >= 9 && c <= 13) || c == 26) continue;
    console::status_print("It's BINARY, and will be UUENCODED..");
    return 2;
  }
  console::status_print("It's ASCII, and will be sent as a message..");
  return 1;
}

bool ftpmailascii(FileservState& st, std::string_view path_text, int reply) {
  const std::string path(path_text);
  const std::string name = fileserv_display_name(path);
  const int in = fileserv_open_file(st, path, reply, "ascii ");
  if (in <= 0) return false;
  console::status_print("Handle for ftpmailascii::infile =  %i", in);
  const unsigned long long size = fileserv_file_size(in);
  // part_size is 0 in a new FileservState and must be set before this division. With 120000 bytes
  // and a part size of 50000 the estimate is 2 + 1 = 3 parts.
  const unsigned long long parts = size / st.part_size + 1;
  fileserv_write(st, reply, name + " (" + num(size) + " bytes, estimated " + num(parts) + " parts)\n");

  TextLines lines(in);
  std::string piece, out;
  bool ok = true;
  // flush - the text collected so far, translated, into the message.
  auto flush = [&](int message) {
    ftn::translate_8bit(out);
    ok = fileserv_write(st, message, out) && ok;
    out.clear();
  };
  for (unsigned long long part = 1;; ++part) {
    const int message = fileserv_open_message(st, name, int(part), static_cast<unsigned long>(parts));
    if (message <= 0) {
      error_line(errno);
      console::status_print("Could not create mail packet for fileserv!");
      platform::file_close(in);
      return false;
    }
    console::status_print("Handle for ftpmailascii::outh =  %i", message);
    show_progress(st, name, "part " + num(part) + "/" + num(parts));
    if (part == 1) {
      out += "Total file size: " + num(size) + "\n";
      if (size > st.part_size) {
        out += "Total number of parts (estimated): " + num(parts) + "\n";
        out += "Size per part (approx, will vary): " + num(st.part_size) + "\n\n";
      }
    }
    out += "section " + num(part) + " of ascii_xfer of file " + name + "\n--- cut here ---\n";
    // Whole lines until the budget of one part is spent.
    long long budget = st.part_size;
    while (ok && lines.next(piece)) {
      out += piece;
      if (out.size() >= kTextWrite) flush(message);
      budget -= static_cast<long long>(piece.size());
      if (budget <= 1) break;
    }
    out += kCutHere;
    // Looking ahead here puts the thanks into the last part, and a file that ends just where the
    // budget does gets no empty part after it. A read error also counts as the end and is sorted
    // out after the loop.
    const bool end = lines.at_end();
    if (end) out += kThanks;
    flush(message);
    const long long bytes = st.jobs.uucp_job_size(message);
    // The close comes first in the expression, so the message is finished even when a write to it
    // failed.
    ok = fileserv_close_message(st, message, bytes) && ok;
    if (!ok || end) break;
  }
  platform::file_close(in);
  if (lines.failed()) {
    read_failed(st, path);
    return false;
  }
  return ok;
}

bool uuencode_chunk(FileservState& st, int in, int out, std::uint32_t count, bool& at_end) {
  std::vector<char> data(kBlock);
  std::string text;
  text.reserve(uuencoded_size(kBlock) + 2);
  // The length is compared with the file position below, to notice the end of the file without
  // another read.
  const long long length = platform::file_length(in);
  std::uint64_t left = count;
  at_end = false;
  do {
    // A count of 100000 is read as 45000, 45000 and 10000 bytes.
    const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(left, kBlock));
    const long long got = read_full(in, data.data(), want);
    if (got < 0) {
      at_end = true;
      read_failed(st, "the file being uuencoded");
      return false;
    }
    left -= static_cast<std::uint64_t>(got);
    // A short read shows the end, and so does a position at the file's length. With 90000 bytes
    // left and a count of 90000 the second block comes back full, and only the position tells that
    // no further part is needed.
    at_end = got < static_cast<long long>(want) || platform::file_seek(in, 0, SEEK_CUR) >= length;
    text.clear();
    uuencode_lines(std::string_view(data.data(), static_cast<std::size_t>(got)), text);
    if (at_end) text += "`\n";
    if (!fileserv_write(st, out, text)) return false;
  } while (left > 0 && !at_end);
  return true;
}

bool ftpmailbinary(FileservState& st, int in, std::string_view path_text, int reply) {
  const std::string path(path_text);
  const std::string name = fileserv_display_name(path);
  const unsigned long long size = fileserv_file_size(in);
  const unsigned long long parts = size / st.part_size + 1;
  fileserv_write(st, reply, name + " (" + num(size) + " bytes,");
  fileserv_write(st, reply, " estimated " + num(parts) + " parts)\n");

  // The open message is carried from one round to the next. It is closed at the top of the
  // following round, so that the last one is still open after the loop for its "end" line.
  int message = 0;
  long long traffic = -1;
  bool ok = true;
  bool at_end = false;
  for (unsigned long long part = 1;; ++part) {
    if (message > 0) {
      console::status_print("ftpmailbinary closing outh=%i", message);
      ok = fileserv_close_message(st, message, traffic) && ok;
      message = 0;
      if (!ok) break;
    }
    message = fileserv_open_message(st, name, int(part), static_cast<unsigned long>(parts));
    if (message <= 0) {
      error_line(errno);
      console::status_print("Could not create mail packet for fileserv!");
      // This function owns the handle it was given, so each way out has to close it.
      platform::file_close(in);
      return false;
    }
    console::status_print("New Handle for ftpmailbinary::outh =  %i", message);
    show_progress(st, name, "part " + num(part) + "/" + num(parts));
    std::string head;
    if (part == 1) {
      head += "Total file size: " + num(size) + "\n";
      if (size > st.part_size) {
        head += "Total number of parts expected: " + num(parts) + "\n";
        head += "Binary size per part: " + num(st.part_size) + "\n\n";
        // Uuencoding turns 3 bytes into 4 characters: 45000 bytes make 60000, not counting length
        // characters and line ends. The ull keeps the product in 64 bits, as part_size has only
        // 32.
        head += "Uuencoded size per part: " + num(st.part_size * 4ull / 3) + "\n\n";
      }
    }
    head += "section " + num(part) + " of uuencode of file " + name + "\n";
    // "begin" stands only in the first part and "end" only in the last, so the parts joined in
    // order, without the text around them, form one uuencoded file.
    if (part == 1) head += "begin 644 " + name + "\n";
    ok = fileserv_write(st, message, head) && ok;
    ok = uuencode_chunk(st, in, message, st.part_size, at_end) && ok;
    traffic = st.jobs.uucp_job_size(message);
    // Leaving here keeps the message open for the trailer; a part in the middle gets the cut line
    // instead.
    if (!ok || at_end) break;
    ok = fileserv_write(st, message, kCutHere) && ok;
  }
  if (message > 0) {
    // "end" is written only if everything before it was, so a broken file is not marked as
    // complete. The close below runs either way.
    if (ok) ok = fileserv_write(st, message, std::string("end\n") + kThanks);
    console::status_print("closing outh %i", message);
    ok = fileserv_close_message(st, message, traffic) && ok;
  }
  console::status_print("closing inh %i", in);
  platform::file_close(in);
  return ok;
}

bool ftpmailmime(FileservState& st, std::string_view path_text, int reply) {
  const std::string path(path_text);
  const std::string name = fileserv_display_name(path);
  const int in = fileserv_open_file(st, path, reply, "mime ");
  if (in <= 0) return false;
  const unsigned long long size = fileserv_file_size(in);
  fileserv_write(st, reply, name + " (" + num(size) + " bytes)");

  // Part -1 selects the MIME headers and leaves out Archive-Name; the total is not used for it.
  const int message = fileserv_open_message(st, name, -1, 1);
  if (message <= 0) {
    error_line(errno);
    console::status_print("Could not create mail packet for fileserv!");
    platform::file_close(in);
    return false;
  }
  console::status_print("Handle for ftpmailmime::outh =  %i", message);
  show_progress(st, name, "mime");
  bool ok = fileserv_write(st, message, "File name: " + name + "\nFile size: " + num(size) + "\n\n" + kPreamble);
  // The call stands before "&& ok" because base64_part also closes the input file, which has to
  // happen even if the write above failed.
  ok = base64_part(st, in, message, name, path) && ok;
  ok = ok && fileserv_write(st, message, std::string("--boundary--\n\n") + kThanks);
  // Without a byte count the message is counted once published but gets no traffic line. It is
  // closed even after a failure, and ok keeps the earlier result.
  return fileserv_close_message(st, message) && ok;
}

}  // namespace services

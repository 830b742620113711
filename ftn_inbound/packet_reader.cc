// ftn_inbound/packet_reader.cc - packed messages of an FTN packet, decoded
// one by one into the packet's session.
//
// The packet is read through a 64 KiB read-ahead over the platform handle,
// so names are taken byte by byte from memory, not one system call per byte.
// The read-ahead belongs to the reader: it starts at the handle's position
// when the reader is made and leaves the handle at the logical position when
// the reader ends.
//
// The text is held in base::buffers.fido_buffer (fido_buffer_size bytes
// plus 1024 spare) and rewritten there in place; the message fields reuse
// their strings, so a packet costs no allocation per message beyond the
// values the header-value reader returns.
#include "ftn_inbound/packet_reader.h"

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <vector>

#include "base/run_state.h"
#include "base/text.h"
#include "base/work_buffers.h"
#include "config/settings.h"
#include "console/status.h"
#include "console/status_screen.h"
#include "ftn/rfc_address.h"
#include "platform/file.h"

namespace ftn_inbound {

namespace {

constexpr std::size_t kReadAhead = 65536;
constexpr std::size_t kNameRead = 512;     // a name is read to 512 bytes, then cut
constexpr std::size_t kDateMax = 19;
constexpr std::size_t kOriginMax = 255;
constexpr std::size_t kMsgidOrigin = 250;  // MSGID characters in a substitute origin
constexpr std::size_t kSpare = 1024;       // room after the FTN buffer
constexpr char kOriginKey[] = " * Origin:";
// The resync lines end with 39 blanks, so a shorter line overwrites a longer one.
constexpr char kResyncTail[] = "                                       \r\n";

// blank_controls - control characters of a header field become blanks.
void blank_controls(std::string& s) {
  for (char& c : s)
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) c = ' ';
}

void resync_line(const char* what, long long position) {
  // The window ignores text while video is off; skip the formatting then.
  if (!base::run.video_enabled) return;
  char line[128];
  std::snprintf(line, sizeof line, "%s;  Resynching.. file pointer at %lu.", what,
                static_cast<unsigned long>(position));
  console::window_write(std::string(line) + kResyncTail);
}

// all_zero - the n bytes at p are NUL bytes (padding after the end marker).
bool all_zero(const unsigned char* p, std::size_t n) {
  for (std::size_t i = 0; i < n; ++i)
    if (p[i] != 0) return false;
  return true;
}

}  // namespace

// The read-ahead of a packet being read, and the reads through it.
struct PacketInput {
  // Fields of the read-ahead.
  int handle = 0;
  long long offset = 0;        // file offset of buf[0]
  std::size_t pos = 0;       // next byte to hand out
  std::size_t len = 0;       // bytes held
  long long kernel = -1;     // where the handle's own position is
  bool eof = false;
  std::vector<char> buf;

  // tell - the logical position.
  long long tell() const { return offset + static_cast<long long>(pos); }

  // refill - more bytes after those held; false at the end of the file.
  bool refill() {
    if (eof) return false;
    if (pos > 0) {
      std::memmove(buf.data(), buf.data() + pos, len - pos);
      offset += static_cast<long long>(pos);
      len -= pos;
      pos = 0;
    }
    const long long want = offset + static_cast<long long>(len);
    if (kernel != want) kernel = platform::file_seek(handle, want, SEEK_SET);
    if (kernel != want) {
      eof = true;
      return false;
    }
    const long n = platform::file_read(handle, buf.data() + len, buf.size() - len);
    if (n <= 0) {
      eof = true;
      return false;
    }
    len += static_cast<std::size_t>(n);
    kernel += n;
    return true;
  }

  // seek_to - move the logical position (a resync).
  void seek_to(long long where) {
    if (where < 0) where = 0;
    if (where >= offset && where <= offset + static_cast<long long>(len)) {
      pos = static_cast<std::size_t>(where - offset);
    } else {
      offset = where;
      pos = len = 0;
    }
    eof = false;
  }

  // read_bytes - up to n bytes into out; the count read.
  std::size_t read_bytes(unsigned char* out, std::size_t n) {
    std::size_t got = 0;
    while (got < n) {
      if (pos == len && !refill()) break;
      const std::size_t k = std::min(n - got, len - pos);
      std::memcpy(out + got, buf.data() + pos, k);
      pos += k;
      got += k;
    }
    return got;
  }

  // read_byte - one byte, or -1 at the end of the file.
  int read_byte() {
    if (pos == len && !refill()) return -1;
    return static_cast<unsigned char>(buf[pos++]);
  }

  // read_name - bytes up to a NUL, the end of the file or 512 bytes, cut to
  // max; false when no NUL ended the name.
  bool read_name(std::string& out, std::size_t max) {
    out.clear();
    std::size_t taken = 0;
    while (taken < kNameRead) {
      if (pos == len && !refill()) return false;
      const char* p = buf.data() + pos;
      const std::size_t avail = std::min(kNameRead - taken, len - pos);
      const void* nul = std::memchr(p, '\0', avail);
      const std::size_t n = nul ? static_cast<std::size_t>(static_cast<const char*>(nul) - p) : avail;
      if (out.size() < max) out.append(p, std::min(n, max - out.size()));
      taken += n;
      pos += n;
      if (nul) {
        ++pos;  // the NUL
        return true;
      }
    }
    return false;
  }

  // read_text - the message text into the FTN buffer, up to its NUL or the
  // buffer size; a longer text is cut and the rest skipped to its NUL, and
  // length is set to its whole length (the NUL not counted). False when the
  // end of the file came before the NUL.
  bool read_text(long long& length) {
    base::WorkBuffers& b = base::buffers;
    const std::size_t limit = b.fido_buffer_size;
    std::string& fb = b.fido_buffer;
    if (fb.capacity() < limit + kSpare) fb.reserve(limit + kSpare);
    fb.clear();
    while (fb.size() < limit) {
      if (pos == len && !refill()) break;
      const char* p = buf.data() + pos;
      const std::size_t avail = std::min(limit - fb.size(), len - pos);
      const void* nul = std::memchr(p, '\0', avail);
      if (nul) {
        const std::size_t n = static_cast<std::size_t>(static_cast<const char*>(nul) - p);
        fb.append(p, n);
        pos += n + 1;
        length = static_cast<long long>(fb.size());
        return true;
      }
      fb.append(p, avail);
      pos += avail;
    }
    // Too big (or no NUL before the end of the file): skip to the next NUL.
    length = static_cast<long long>(fb.size());
    for (;;) {
      const int c = read_byte();
      if (c < 0) return false;
      resync_line("Too big of a fido message", tell());
      if (c == 0) return true;
      ++length;
    }
  }
};

namespace {

bool starts_at(std::string_view t, std::size_t pos, std::string_view lit) {
  return pos <= t.size() && t.substr(pos, lit.size()) == lit;
}

// next_cr - position of the next CR or soft CR (0x8D) at or after r, or n.
// Both have 0x0D in their low seven bits, so eight bytes are tested at once.
std::size_t next_cr(const char* d, std::size_t r, std::size_t n) {
  if constexpr (std::endian::native == std::endian::little) {
    constexpr std::uint64_t kLow7 = 0x7f7f7f7f7f7f7f7full, kCr = 0x0d0d0d0d0d0d0d0dull;
    constexpr std::uint64_t kOnes = 0x0101010101010101ull, kHigh = 0x8080808080808080ull;
    while (r + 8 <= n) {
      std::uint64_t x;
      std::memcpy(&x, d + r, 8);
      x = (x & kLow7) ^ kCr;  // a zero byte where the byte was CR or 0x8D
      const std::uint64_t z = (x - kOnes) & ~x & kHigh;
      if (z) return r + static_cast<std::size_t>(std::countr_zero(z) >> 3);
      r += 8;
    }
  }
  while (r < n && (d[r] & 0x7f) != 0x0d) ++r;
  return r;
}

// normalise_line_ends - CR LF, lone CR, soft CR (0x8D) to single LFs. The
// text between those bytes moves in blocks (not at all while none was dropped).
void normalise_line_ends(std::string& t) {
  const std::size_t n = t.size();
  char* d = t.data();
  std::size_t w = 0, r = 0;
  while (r < n) {
    const std::size_t s = next_cr(d, r, n);
    if (w != r) std::memmove(d + w, d + r, s - r);
    w += s - r;
    r = s;
    if (r >= n) break;
    const char c = d[r];
    const char next = r + 1 < n ? d[r + 1] : '\0';
    const bool drop = c == '\r' ? next == '\n' : (next == '\r' || next == '\n');
    if (!drop) d[w++] = '\n';
    ++r;
  }
  t.resize(w);
}

// wrap_exempt - a line starting at pos that is never broken: a kludge line or
// the origin line.
bool wrap_exempt(std::string_view t, std::size_t pos) {
  return starts_at(t, pos, "\x01") || starts_at(t, pos, kOriginKey);
}

// wrap_lines - break lines longer than width at their last blank; a line
// without a blank gets a LF inserted after width characters (the character
// kept), at most 1024 times per message (the spare room of the buffer), so a
// message that would need more keeps its remaining long lines whole.
void wrap_lines(std::string& t, std::size_t width) {
  std::vector<std::size_t> inserts;  // allocated only when a line needs one
  const std::size_t n = t.size();
  std::size_t count = 0;  // characters of the current line so far
  std::size_t blank = std::string::npos;
  bool exempt = wrap_exempt(t, 0);
  for (std::size_t i = 0; i < n; ++i) {
    const char c = t[i];
    if (c == '\n') {
      count = 0;
      blank = std::string::npos;
      exempt = wrap_exempt(t, i + 1);
      continue;
    }
    if (c == ' ') blank = i;
    if (!exempt && count == width) {
      if (blank != std::string::npos) {
        t[blank] = '\n';
        count = i - blank;  // the characters after the blank, c included
        blank = std::string::npos;
        exempt = wrap_exempt(t, i + 1 - count);
        continue;
      }
      if (inserts.size() < kSpare) {
        inserts.push_back(i);
        count = 1;
        exempt = wrap_exempt(t, i);
        continue;
      }
    }
    ++count;
  }
  if (inserts.empty()) return;
  // Open the gaps from the back so every byte moves once.
  t.resize(n + inserts.size());
  std::size_t src_end = n;
  std::size_t dst_end = n + inserts.size();
  for (std::size_t j = inserts.size(); j-- > 0;) {
    const std::size_t seg = src_end - inserts[j];
    dst_end -= seg;
    std::memmove(&t[dst_end], &t[inserts[j]], seg);
    t[--dst_end] = '\n';
    src_end = inserts[j];
  }
}

// tear_and_origin - the origin value, and the text cut at the tear line or
// the origin line.
void tear_and_origin(std::string& t, FtnMessage& m) {
  std::size_t tear = std::string::npos;
  const std::size_t last = t.rfind("\n---");
  if (last != std::string::npos) {
    const std::size_t eol = t.find('\n', last + 1);
    if (eol != std::string::npos && starts_at(t, eol + 1, kOriginKey) && !starts_at(t, last + 1, "----"))
      tear = last;
  }
  const std::string_view from = tear != std::string::npos ? std::string_view(t).substr(tear) : std::string_view(t);
  m.origin = ftn::header_value(from, kOriginKey);
  if (m.origin.size() > kOriginMax) m.origin.resize(kOriginMax);
  if (m.origin.empty()) {
    const std::string msgid = ftn::header_value(t, "\x01MSGID");
    if (!msgid.empty()) {
      m.origin = "(";
      m.origin.append(msgid, 0, kMsgidOrigin);
      m.origin += ')';
    }
  }
  if (tear != std::string::npos) {
    t.resize(tear + 1);
  } else if (starts_at(t, 0, kOriginKey)) {
    t.clear();
  } else {
    const std::size_t o = t.find(std::string_view("\n * Origin:"));
    if (o != std::string::npos) t.resize(o + 1);
  }
}

}  // namespace

PacketReader::PacketReader(int handle, std::string_view name)
    : input_(std::make_unique<PacketInput>()), name_(name) {
  PacketInput& in = *input_;
  const long long cur = platform::file_seek(handle, 0, SEEK_CUR);
  in.buf.assign(kReadAhead, '\0');
  in.handle = handle;
  in.offset = cur < 0 ? 0 : cur;
  in.kernel = cur;
}

PacketReader::~PacketReader() {
  PacketInput& in = *input_;
  const long long at = in.tell();
  if (in.kernel != at) platform::file_seek(in.handle, at, SEEK_SET);
}

long long PacketReader::position() const { return input_->tell(); }

std::string PacketReader::read_ftn_string(std::size_t max) {
  std::string out;
  input_->read_name(out, max);
  return out;
}

void PacketReader::set_corrupt(long long offset, std::string why) {
  done_ = true;
  corrupt_at_ = offset;
  corrupt_why_ = std::move(why);
}

bool PacketReader::next(PacketSession& session) {
  if (done_) return false;
  PacketInput& in = *input_;
  session.message_reset();
  FtnMessage& m = session.message;
  const long long start = in.tell();

  // Step 1: header and date. Two NUL bytes (a message type of 0) end the
  // packet, and so does its end; anything else shorter than a message
  // header is a packet cut inside one.
  unsigned char head[34];
  const std::size_t got = in.read_bytes(head, sizeof head);
  if (got >= 2 ? le16(head, 0) == 0 : all_zero(head, got)) {
    done_ = true;
    return false;
  }
  if (got < sizeof head) {
    set_corrupt(start, "the packet ends inside a message header");
    return false;
  }
  std::memcpy(m.header, head, sizeof m.header);
  const unsigned char* date = head + 14;

  // Step 2: a message must start here. Reading on from a guessed position
  // would gate whatever bytes follow as mail, so the packet ends here.
  if (m.type() != 2) {
    set_corrupt(start, "message type " + std::to_string(m.type()) + " where a message must start");
    return false;
  }

  // Step 3: names; a date of 18 characters lets the name start in byte 19.
  // A name without its NUL within 512 bytes leaves no way to find the text.
  std::size_t date_len = 0;
  while (date_len < kDateMax && date[date_len] != 0) ++date_len;
  m.date.assign(reinterpret_cast<const char*>(date), date_len);
  bool names = in.read_name(m.to_name, 36);
  if (date[19] != 0 && date[18] == 0) m.to_name.insert(m.to_name.begin(), static_cast<char>(date[19]));
  names = names && in.read_name(m.from_name, 36);
  names = names && in.read_name(m.subject, 72);
  if (!names) {
    set_corrupt(start, "a name without its NUL within 512 bytes");
    return false;
  }
  // Outside input: no control character of a name reaches a header or a log.
  blank_controls(m.date);
  blank_controls(m.to_name);
  blank_controls(m.from_name);
  blank_controls(m.subject);

  // Step 4: the message window and the traffic record.
  console::select_window(console::message_window);
  console::window_print("Date: %s\r\n", m.date.c_str());
  console::window_print("From: %s\r\n", m.from_name.c_str());
  console::window_print("Subj: %s\r\n", m.subject.c_str());
  if (console::logs.traffic_log > 0) {
    console::traffic_reset();
    console::traffic.sender = m.from_name;
  }

  // Step 5: the text. One cut by the end of the file is incomplete and is
  // not gated; one longer than the buffer is gated cut, and said so.
  long long length = 0;
  if (!in.read_text(length)) {
    set_corrupt(start, "the text of a message ends at the end of the file without its NUL");
    return false;
  }
  const std::size_t kept = base::buffers.fido_buffer.size();
  if (length > static_cast<long long>(kept))
    console::status_print("Message at offset %lld of %s cut to %zu of its %lld bytes (the FTN buffer)", start,
                          name_.c_str(), kept, length);
  decode_text(session, base::buffers.fido_buffer);
  return true;
}

std::string read_ftn_string(int handle, std::size_t max) { return PacketReader(handle).read_ftn_string(max); }


void decode_text(PacketSession& session, std::string_view raw) {
  std::string& t = base::buffers.fido_buffer;
  if (raw.data() == t.data())
    t.resize(std::min(raw.size(), t.size()));
  else
    t.assign(raw.data(), raw.size());
  if (t.capacity() < t.size() + kSpare) t.reserve(t.size() + kSpare);
  FtnMessage& m = session.message;

  normalise_line_ends(t);                                                        // step 6
  if (config::settings.linebreak > 0) wrap_lines(t, config::settings.linebreak);  // step 7
  tear_and_origin(t, m);                                                         // step 8

  // Step 9: the leading kludge block; the body starts after it.
  std::size_t block_end = 0;
  std::size_t body_start = 0;
  if (starts_at(t, 0, "\x01") || starts_at(t, 0, "AREA")) {
    std::size_t eol = t.find('\n');
    while (eol != std::string::npos && eol + 1 < t.size() && t[eol + 1] == '\x01') eol = t.find('\n', eol + 1);
    if (eol == std::string::npos) {
      block_end = body_start = t.size();
    } else {
      block_end = eol;
      body_start = eol + 1;
    }
  }
  m.text.assign(t, 0, block_end);

  // Step 10: trusted sender and cc list; kludges are read from the block.
  const std::string& password = config::settings.password;
  session.trusted_sender =
      !password.empty() && base::equal_nocase(ftn::header_value(m.text, "\x01PASSWORD"), password);
  if (session.trusted_sender) {
    const std::string ccfile = ftn::header_value(m.text, "\x01" "CCFILE");
    if (!ccfile.empty())
      session.cc_list = "\x01" + ccfile;
    else
      session.cc_list = ftn::header_value(m.text, "\x01" "CCLIST");
  }

  // Step 11: area, and the body without kludge lines. (Line ends are single
  // LFs by now, so no CR is left to remove.)
  m.area = m.text.empty() ? std::string() : ftn::header_value(m.text, "AREA");
  // Kludge lines inside the body are rare: copy the text between them in blocks.
  m.body.clear();
  const std::string_view body = std::string_view(t).substr(body_start);
  std::size_t i = 0;
  while (i < body.size()) {
    std::size_t k = i;
    if (body[k] != '\x01') {
      do
        k = body.find('\x01', k + 1);
      while (k != std::string_view::npos && body[k - 1] != '\n');
      if (k == std::string_view::npos) k = body.size();
      m.body.append(body.data() + i, k - i);
    }
    if (k < body.size()) {  // a kludge line at k: skip it with its LF
      const std::size_t eol = body.find('\n', k);
      k = eol == std::string_view::npos ? body.size() : eol + 1;
    }
    i = k;
  }
}

}  // namespace ftn_inbound

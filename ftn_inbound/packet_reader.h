// ftn_inbound/packet_reader.h - FTN packets (type 2 and 2+), message by message.
//
// The packet layout is shared with the packet writer: a 58-byte header, then
// packed messages (14-byte header, 20-byte date, three NUL-terminated names,
// NUL-terminated text), ended by a message type of 0 or by fewer than 34
// bytes. PacketReader::next decodes one packed message into the session's
// message: it normalises the text (CR, LF and soft CR to single LFs,
// LINEBREAK wrapping), separates the kludge block, tear line and origin,
// and recognises a trusted sender and its cc list. The caller hands the
// message on to netmail or echomail.
//
// Input is hostile: names are read to 512 bytes and cut (36, 36, 72), the
// text is cut to the FTN work buffer (with a status line), and control
// characters in the to, from and subject names and in the date are turned
// into blanks, so that a sender cannot add lines to an Internet header, an
// envelope line, a UUCP command line or a log line.
//
// A corrupt packet ends the reading where the corruption is found, and
// nothing from there on is handed out: a message type other than 2 where a
// message must start, a name without its NUL within 512 bytes, a text that
// the end of the file cuts before its NUL, a packet that ends inside a
// message header. corrupt() then tells the owner, who sets the packet aside;
// the messages before it were complete and are gated.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "ftn_inbound/ftn_message.h"
#include "ftn_inbound/packet_session.h"

namespace ftn_inbound {

struct PacketInput;

// PacketReader - the packed messages of one open packet, read through its
// own read-ahead. The caller keeps the handle open while the reader lives.
class PacketReader {
 public:
  // PacketReader - read from the handle's current position (the first
  // packed message, after the packet header); name is the packet's name for
  // status lines.
  explicit PacketReader(int handle, std::string_view name = {});
  // ~PacketReader - the handle is left just after what was read.
  ~PacketReader();
  PacketReader(const PacketReader&) = delete;
  PacketReader& operator=(const PacketReader&) = delete;

  // next - the next packed message decoded into session.message, the
  // session's message state reset first; false at the end of the packet
  // (its end marker or the end of the file) or at a corruption.
  bool next(PacketSession& session);
  // corrupt - reading ended at a corruption; corrupt_at is the file offset of
  // the record it is in, corrupt_reason what was found there.
  bool corrupt() const { return corrupt_at_ >= 0; }
  long long corrupt_at() const { return corrupt_at_; }
  const std::string& corrupt_reason() const { return corrupt_why_; }
  // read_ftn_string - bytes up to a NUL, the end of the file or 512 bytes,
  // cut to max characters.
  std::string read_ftn_string(std::size_t max);
  // position - the file position just after what was read.
  long long position() const;

 private:
  // set_corrupt - end the reading at a corruption.
  void set_corrupt(long long offset, std::string why);

  std::unique_ptr<PacketInput> input_;
  std::string name_;
  bool done_ = false;
  long long corrupt_at_ = -1;
  std::string corrupt_why_;
};

// read_ftn_string - one name read at the handle's position (the handle left
// just after it).
std::string read_ftn_string(int handle, std::size_t max);
// decode_text - steps of the reader after the raw text was read: line ends,
// wrapping, tear line and origin, kludge block, trusted sender and cc list,
// area and body cleaning, into session.message. raw is the text as read (up
// to its NUL).
void decode_text(PacketSession& session, std::string_view raw);

}  // namespace ftn_inbound

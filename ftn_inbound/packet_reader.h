// ftn_inbound/packet_reader.h - FTN packets (type 2 and 2+), message by message.
//
// The packet layout is shared with the packet writer: a 58-byte header, then
// packed messages (14-byte header, 20-byte date, three NUL-terminated names,
// NUL-terminated text), ended by a message type of 0 or by fewer than 34
// bytes. read_message decodes one packed message into inbound.message,
// normalises its text (CR, LF and soft CR to single LFs, LINEBREAK wrapping),
// separates the kludge block, tear line and origin, recognises a trusted
// sender, and hands it to process_netmail or process_echomail.
//
// Input is hostile: names are read to 512 bytes and cut (36, 36, 72), the
// text is cut to the FTN work buffer, and control characters in the to, from
// and subject names and in the date are turned into blanks, so that a
// sender cannot add lines to an Internet header, an envelope line, a UUCP
// command line or a log line.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace ftn_inbound {

constexpr std::uint16_t kAttrFileAttached = 0x0010;
constexpr std::uint16_t kAttrFileRequest = 0x0800;
constexpr std::uint16_t kAttrReturnReceipt = 0x1000;
constexpr std::uint16_t kAttrUpdateRequest = 0x8000;

// Little-endian 16-bit word at offset off of a byte buffer.
inline std::uint16_t le16(const unsigned char* p, std::size_t off) {
  return static_cast<std::uint16_t>(p[off] | (p[off + 1] << 8));
}

// One decoded packed message.
struct FtnMessage {
  unsigned char header[14] = {};  // type, orig node, dest node, orig net, dest net, attribute, cost
  std::string date;               // the date field as text (at most 19 characters)
  std::string to_name;            // recipient; netmail extends it to a recipient list (4096 at most)
  std::string from_name;          // at most 36 characters
  std::string subject;            // at most 72 characters
  std::string text;               // the leading kludge block (the text before the body)
  std::string body;               // body without ^A lines, tear line, origin and what follows
  std::string area;               // AREA value; empty for netmail
  std::string origin;             // origin text after " * Origin:" (255 at most) or "(<msgid>)"

  std::uint16_t type() const { return le16(header, 0); }
  std::uint16_t orig_node() const { return le16(header, 2); }
  std::uint16_t dest_node() const { return le16(header, 4); }
  std::uint16_t orig_net() const { return le16(header, 6); }
  std::uint16_t dest_net() const { return le16(header, 8); }
  std::uint16_t attribute() const { return le16(header, 10); }
};

// Per-message state shared with netmail, echomail and bounces, and the
// per-packet state of the inbound scan.
struct InboundState {
  FtnMessage message;
  std::string extra_headers;   // RFC header lines for the outgoing message (2048 bytes)
  std::string references;      // References value of a reply (4192 bytes)
  bool trusted_sender = false;
  bool end_of_packet = false;
  bool bad_packet = false;     // set by echomail when a message went to badecho.log
  int news_batch = 0;          // open rnews data file of the current packet (uucp job handle)
};
extern InboundState inbound;
// inbound_reset - everything cleared, an open news batch dropped (tests).
void inbound_reset();
// message_reset - the per-message state cleared (start of every message).
void message_reset();

// read_ftn_string - bytes up to a NUL, the end of the file or 512 bytes,
// cut to max characters.
std::string read_ftn_string(int handle, std::size_t max);
// read_message - read and process one packed message at the current file
// position; sets inbound.end_of_packet when no further message can be read.
void read_message(int handle);
// read_packet - read_message until inbound.end_of_packet, the read-ahead
// kept from one message to the next (no position check per message).
void read_packet(int handle);
// decode_text - steps of the reader after the raw text was read: line ends,
// wrapping, tear line and origin, kludge block, trusted sender and cc list,
// area and body cleaning. raw is the text as read (up to its NUL).
void decode_text(std::string_view raw);

// is_header_line - line (up to its LF) is an RFC header line the sender may add.
bool is_header_line(std::string_view line);
// add_header_line - append the header line at the start of text to
// extra_headers (name case rewritten); characters consumed, LF included.
std::size_t add_header_line(std::string_view text);
// add_header_continuation - append a ".." continuation line to the last
// collected header line; characters consumed, LF included.
std::size_t add_header_continuation(std::string_view text);

}  // namespace ftn_inbound

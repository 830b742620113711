// ftn_inbound/ftn_message.h - one decoded packed message of an FTN packet.
//
// The packet reader fills it; netmail, echomail and the bounces read it. The
// names are cut when read (36, 36, 72 characters) and hold no control
// characters; the text is normalised to single line feeds.
#pragma once

#include <cstdint>
#include <string>

namespace ftn_inbound {

constexpr std::uint16_t kAttrFileAttached = 0x0010;
constexpr std::uint16_t kAttrFileRequest = 0x0800;
constexpr std::uint16_t kAttrReturnReceipt = 0x1000;
constexpr std::uint16_t kAttrUpdateRequest = 0x8000;

// Little-endian 16-bit word at offset off of a byte buffer.
inline std::uint16_t le16(const unsigned char* p, std::size_t off) {
  return static_cast<std::uint16_t>(p[off] | (p[off + 1] << 8));
}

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

  // clear - every field empty, reusing the strings' storage.
  void clear();
};

}  // namespace ftn_inbound

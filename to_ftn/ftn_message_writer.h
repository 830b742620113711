// to_ftn/ftn_message_writer.h - an Internet message as FTN netmail or
// echomail in the open outbound packet.
//
// The header lines are kept visible, hidden as kludges or dropped (KEEP,
// HIDE, KILL and the *_KEEP_ALL / *_HIDE_ALL defaults), the FTN kludges are
// written (AREA, INTL, TOPT, FMPT, MSGID/REPLY in the three id modes,
// ACUPDATE, REPLYTO/REPLYADDR, FLAGS, GID, SPLIT), the body gets CR line
// ends and is split into parts of SPLIT characters, each closed by an
// origin block (echomail) or a Via line (netmail). The SPLIT kludges count
// the parts actually written.
//
// Diagnostics: "Grunged usenet message / no message body" for a message
// without an empty line after its header (it gets a stand-in body, or is
// skipped when that does not fit the buffer).
//
// Security: a 0x01 byte in the Internet message's header or text is written
// as "@", so no Internet sender can forge an FTN kludge line (INTL, MSGID,
// PASSWORD...); only the kludges written here begin with 0x01. The message
// ends at a NUL byte, which would otherwise end the FTN message early and
// let the rest be read as further packed messages.
//
// All state of one message (header block, part counters, subject, split
// head) lives in the call, or in an FtnMessageText for the messages of one
// Internet message; only msg_sequence and the packet's count of messages
// advance.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/ftn_address.h"
#include "to_ftn/packet_writer.h"
#include "uucp/internet_message.h"

namespace to_ftn {

// Who and where one FTN message goes: set by the recipient dispatch or the
// news gateway, read by the writer.
struct FtnTarget {
  std::string area;            // echo area; empty for netmail
  std::string to_name;         // ftn_to_name ("All" for echomail)
  base::FtnAddress dest;        // netmail_dest
  std::string recipient;       // current_recipient; empty for news
  bool cancel_control = false; // the article is a translated cancel
};

// ftn_write_message - the whole conversion into packet (a message offered
// while the packet writer has no packet marks it failed). Counts one
// message in the packet (PacketWriter::count_message).
void ftn_write_message(PacketWriter& packet, const uucp::InternetMessage& message, const FtnTarget& target);

// FtnMessageText - one Internet message prepared once for several FTN
// messages: a news article written into each area its groups map to. What
// does not depend on the area (the header block, the body and its parts,
// the date, To, From and Subject names) is made when it is constructed;
// each write makes what does (kludges, message id, origin) and writes the
// message exactly as ftn_write_message would. The message must outlive it.
class FtnMessageText {
 public:
  FtnMessageText(const uucp::InternetMessage& message, const FtnTarget& target);
  ~FtnMessageText();
  FtnMessageText(const FtnMessageText&) = delete;
  FtnMessageText& operator=(const FtnMessageText&) = delete;
  // write - the message for target into packet; a target of another kind
  // than the first (netmail instead of echomail, another recipient) is
  // prepared afresh.
  void write(PacketWriter& packet, const FtnTarget& target);

 private:
  class Text;
  const uucp::InternetMessage& message_;
  std::unique_ptr<Text> text_;
  bool echomail_;
  std::string recipient_;
};

// header_block_build - the header lines of text carried into the FTN text
// (visible, or hidden as kludges) for target, as the first part gets them.
std::string header_block_build(std::string_view text, const FtnTarget& target);

// split_kludge_format - the SPLIT kludge line of part of count; head is
// built on the first part (empty head) and reused for the later ones.
std::string split_kludge_format(std::string& head, unsigned part, unsigned count);
// kludge_shorten - cut a kludge line to SHORTKLUDGE characters, ending "..\r".
void kludge_shorten(std::string& line);

// split_points - the end of each part's piece of body (CR line ends): a
// part takes its budget (first_budget, then next_budget), then finishes
// the line it is in (at most 160 more characters, up to a line end, or a
// blank after 80); a tail of fewer than 200 characters stays in the part.
std::vector<std::size_t> split_points(std::string_view body, std::size_t first_budget, std::size_t next_budget);

}  // namespace to_ftn

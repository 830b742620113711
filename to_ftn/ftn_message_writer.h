// to_ftn/ftn_message_writer.h - an Internet message as FTN netmail or
// echomail in the open outbound packet.
//
// The header lines are kept visible, hidden as kludges or dropped (KEEP,
// HIDE, KILL and the *_KEEP_ALL / *_HIDE_ALL defaults), the FTN kludges are
// written (AREA, INTL, TOPT, FMPT, MSGID/REPLY in the three id modes,
// ACUPDATE, REPLYTO/REPLYADDR, FLAGS, GID, SPLIT), the body gets CR line
// ends and is split into parts of SPLIT characters, each closed by an
// origin block (echomail) or a Via line (netmail).
//
// Security: a 0x01 byte in the Internet message's header or text is written
// as "@", so no Internet sender can forge an FTN kludge line (INTL, MSGID,
// PASSWORD...); only the kludges written here begin with 0x01.
#pragma once

#include <string>
#include <string_view>

#include "ftn/address.h"
#include "to_ftn/packet_writer.h"
#include "uucp/internet_message.h"

namespace to_ftn {

// Who and where one FTN message goes: set by the recipient dispatch or the
// news gateway, read by the writer.
struct FtnTarget {
  std::string area;            // echo area; empty for netmail
  std::string to_name;         // ftn_to_name ("All" for echomail)
  ftn::FtnAddress dest;        // netmail_dest
  std::string recipient;       // current_recipient; empty for news
  bool cancel_control = false; // the article is a translated cancel
};

// ftn_write_message - the whole conversion into packet (nothing when no
// packet is open). Counts one message in total_to_fidonet.
void ftn_write_message(PacketWriter& packet, const uucp::InternetMessage& message, const FtnTarget& target);

// split_kludge_format - the SPLIT kludge line of part of count.
std::string split_kludge_format(std::string& head, unsigned part, unsigned count);
// kludge_shorten - cut a kludge line to SHORTKLUDGE characters, ending "..\r".
void kludge_shorten(std::string& line);

}  // namespace to_ftn

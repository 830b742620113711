// ftn_inbound/netmail.h - netmail to Internet mail.
//
// process_netmail works out the recipients (FTN name, To:/Cc: lines at the
// top of the body), the sender's FTN and Internet address and the sender's
// right to use the gateway, then writes one rmail job per recipient through
// write_internet_mail or returns the message with a bounce. Everything it
// reads and writes belongs to the session: the message, its header lines,
// cc list and sender address, the packet's job writer.
//
// Security: a recipient that would put a shell or UUCP metacharacter on the
// rmail command line (uucp::uucp_address_safe) is refused with the
// "bouncefido:badaddress" bounce.
#pragma once

#include <string>
#include <string_view>

#include "ftn_inbound/outgoing_mail.h"
#include "ftn_inbound/packet_session.h"

namespace ftn_inbound {

// process_netmail - gate the session's decoded netmail message.
void process_netmail(PacketSession& session);
// write_internet_mail - one mail message to mail.to as an rmail job of the
// session's writer, with the session's extra header lines, references and
// cc list.
void write_internet_mail(PacketSession& session, const OutgoingMail& mail);
// organization_line - the Organization: header line for an origin text
// ("" when none is configured); shared with the echomail writer.
std::string organization_line(std::string_view origin);

}  // namespace ftn_inbound

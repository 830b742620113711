// ftn_inbound/bounce_fido.h - bounces to FTN senders, and file attaches.
//
// A bounce is a mail from the gateway's mail daemon to the sender's mapped
// Internet address, worded by a "bouncefido:*" section of the gateway
// message file, with the original body below a cut line. Mail to a daemon or
// bounce address goes to root@MYSITE instead, so daemons cannot bounce mail
// to each other for ever. File attaches for Internet recipients are moved
// from FILESERV-INBOUND to FILESERV-HOLD and requested from the file server.
//
// Security: the subject of a file attach is outside input. Only bare names
// are moved, and never a dot-file or the mail the inbound directory holds
// for the gateway (packets, the GATEWAY pattern, mail bundles).
#pragma once

#include <cstdint>
#include <string_view>

#include "ftn_inbound/packet_session.h"

namespace ftn_inbound {

// bounce_to_ftn_sender - bounce text from section, then send_bounce, for the
// session's message: sent_to is where it was sent, return_to the sender's
// mapped address.
void bounce_to_ftn_sender(PacketSession& session, std::string_view sent_to, std::string_view return_to,
                          std::string_view section);
// send_bounce - write and send the bounce mail of the session's message (its
// sender's name, subject and body) through the session's job writer.
void send_bounce(PacketSession& session, std::string_view sent_to, std::string_view return_to,
                 std::string_view bounce_text);
// hold_attached_files - move the files named in a file-attach subject from
// FILESERV-INBOUND to FILESERV-HOLD.
void hold_attached_files(std::string_view subject);
// request_attached_files - a file-server request mailing the files attached
// to the session's message (named in its subject) to recipient; a request
// that cannot be written counts in session.request_failures.
void request_attached_files(PacketSession& session, std::string_view recipient, std::string_view from_rfc,
                            std::uint32_t split_size);

}  // namespace ftn_inbound

// ftn_inbound/echomail.h - echomail to Usenet articles.
//
// process_echomail takes the sender's address from the origin line (a
// message without a usable one goes to badecho.log and marks the packet
// bad), recovers reply threading (mid__ kludges, or the SAFETHREADS index),
// maps the sender and writes the article with write_echomail_article into
// the packet's rnews batch (session.news_batch, opened on the first
// article), or mails it to a moderator or an address, or dumps an unmapped
// area. An area that a mailing list captures (services/list_capture.h) goes
// to the list's queue instead of any mapping.
//
// Security: badecho.log keeps the kludge block for the sysop, but the
// ^APASSWORD value is masked.
#pragma once

#include "ftn_inbound/outgoing_mail.h"
#include "ftn_inbound/packet_session.h"

namespace ftn_inbound {

// process_echomail - gate the session's decoded echomail message.
void process_echomail(PacketSession& session);
// write_echomail_article - the article (area, from_rfc, from_name, subject,
// date, body, origin, ftn_to and reply_groups of article) into the packet's
// news batch, or to a moderator or a poster.
void write_echomail_article(PacketSession& session, const OutgoingMail& article);

}  // namespace ftn_inbound

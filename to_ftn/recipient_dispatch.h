// to_ftn/recipient_dispatch.h - one recipient of an Internet mail.
//
// In this order: the block filter (FILTER), the service names (fileserv,
// ftpmail, d1agnostics), the mailing-list capture, the MAP mail routes, the
// USER and SITE statements or the default rule; the action text they give
// selects a bounce, a service, email to news or echomail, a capture, an info
// reply, a forward, or an FTN user who gets the mail as netmail. Mail from
// a daemon never causes a reply: such actions go to "root:" netmail.
//
// The traffic line of the recipient is written here; the file server's
// request intake, not built in this edition yet, does nothing for its
// action.
#pragma once

#include <string_view>

#include "to_ftn/ftn_message_writer.h"
#include "to_ftn/packet_writer.h"
#include "uucp/internet_message.h"
#include "uucp/job_writer.h"

namespace to_ftn {

// dispatch_recipient - serve recipient of message; FTN messages go into
// packet, replies and email to news into jobs.
void dispatch_recipient(PacketWriter& packet, uucp::JobWriter& jobs, uucp::InternetMessage& message,
                        std::string_view recipient);

// sender_is_daemon - the local part of From: marks a mailer daemon.
bool sender_is_daemon(std::string_view message);

}  // namespace to_ftn

// messages/daemon_reply.h - answers to Internet senders through UUCP:
// bounces, information replies and forwards.
//
// The reply address is the first non-empty of Errors-To:, Resent-Sender:,
// Resent-From:, Sender:, From: (bare address), else the requestor of the
// UUCP job. A bounce explains the refusal with a bounceuucp text of the
// gateway message file (or a text file named by the action) and carries the
// refused message; an information reply carries a text file; a forward passes
// the message on to another address with an X-Forwarding-Note line. Every
// reply is an rmail job through the UUCP job writer (recipient checks,
// complete-or-absent files, no overwriting).
//
// Jobs go through the caller's job writer, which owns them until it
// publishes them. Bounces and forwards turn the CRs of the message text into
// LFs in place, as the recipients served after them see it.
#pragma once

#include <string_view>

#include "uucp/internet_message.h"
#include "uucp/job_writer.h"

namespace messages {

// daemon_bounce - daemon_reply(..., "mailer-daemon", "Gateway Mail Daemon").
void daemon_bounce(uucp::JobWriter& jobs, uucp::InternetMessage& message, std::string_view sentto, std::string_view action, int mode);
// daemon_reply - mode -1 site bounce, below 1 user bounce, 1 or more
// information reply; from_user's template address is the sender.
void daemon_reply(uucp::JobWriter& jobs, uucp::InternetMessage& message, std::string_view sentto, std::string_view action, int mode,
                  std::string_view from_user, std::string_view from_full_name);
// daemon_forward - pass the message on to the action's second word (or
// root@MYSITE); "NULL" drops it.
void daemon_forward(uucp::JobWriter& jobs, uucp::InternetMessage& message, std::string_view sentto, std::string_view action);

}  // namespace messages

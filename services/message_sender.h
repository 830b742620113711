// services/message_sender.h - who sent an Internet message, for the services
// that answer it or file it.
#pragma once

#include <string>

#include "uucp/internet_message.h"

namespace services {

// message_sender - the value of From:, else of Sender:, else the UUCP
// requestor of the job that brought the message (raw text).
std::string message_sender(const uucp::InternetMessage& message);
// bare_sender - the bare address of message_sender.
std::string bare_sender(const uucp::InternetMessage& message);

}  // namespace services

// services/message_sender.cc - who sent an Internet message.
#include "services/message_sender.h"

#include "ftn/rfc_address.h"

namespace services {

// Picks a message's sender by falling back from From: to Sender: to the job's requestor, an empty
// value counting as missing; bare_sender then reduces that text to its address.
std::string message_sender(const uucp::InternetMessage& message) {
  const std::string_view header = ftn::header_part(message.text);
  std::string sender = ftn::header_value(header, "From:");
  if (sender.empty()) sender = ftn::header_value(header, "Sender:");
  if (sender.empty()) sender = message.requestor;
  return sender;
}

std::string bare_sender(const uucp::InternetMessage& message) {
  return ftn::rfc_address_extract(message_sender(message));
}

}  // namespace services

// to_ftn/internet_gateway.cc - the Internet-to-FTN side of a scan: news
// articles to echomail, mail recipients to their dispatch, all into the
// scan's outbound packets.
//
// Diagnostics: those of the packet writer and of what serves a message.
// The scan deletes an input only after a commit that returned true.
#include "to_ftn/internet_gateway.h"

#include "to_ftn/news_to_echo.h"
#include "to_ftn/recipient_dispatch.h"

namespace to_ftn {

void InternetGateway::begin_output() { packet_.open(); }

void InternetGateway::news_article(uucp::InternetMessage& message) { news_to_echo(*this, message); }

void InternetGateway::mail_recipient(uucp::InternetMessage& message, std::string_view recipient) {
  dispatch_recipient(*this, message, recipient);
}

bool InternetGateway::commit() { return packet_.commit(); }

bool InternetGateway::end_output() {
  packet_.close();
  return packet_.commit();
}

}  // namespace to_ftn

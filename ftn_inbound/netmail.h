// ftn_inbound/netmail.h - netmail to Internet mail.
//
// process_netmail works out the recipients (FTN name, To:/Cc: lines at the
// top of the body), the sender's FTN and Internet address and the sender's
// right to use the gateway, then writes one rmail job per recipient through
// write_internet_mail or returns the message with a bounce.
//
// Security: a recipient that would put a shell or UUCP metacharacter on the
// rmail command line (uucp::uucp_address_safe) is refused with the
// "bouncefido:badaddress" bounce.
#pragma once

#include <string>
#include <string_view>

#include "ftn_inbound/packet_reader.h"

namespace ftn_inbound {

// Group value of write_internet_mail for an echo area routed to a mail address.
constexpr char kRoutedToMail[] = "\xFE";

// process_netmail - gate the decoded netmail message.
void process_netmail(FtnMessage& message);
// write_internet_mail - one mail message to `to` as an rmail job. to_list is
// the whole recipient list (To:/Cc: lines); group is "" for netmail, the
// newsgroup of a moderated article, or kRoutedToMail; date is the FTN date.
// The reply newsgroups (echomail threading) are passed in reply_groups.
void write_internet_mail(std::string_view to, std::string_view to_list, std::string_view group,
                         std::string_view from_rfc, std::string_view from_name, std::string_view subject,
                         std::string_view date, std::string_view body, std::string_view origin,
                         std::string_view reply_groups = {});
// translate_8bit - the outgoing 8-bit translation in place (nothing with 8BIT).
void translate_8bit(std::string& text);
// organization_line - the Organization: header line for an origin text
// ("" when none is configured); shared with the echomail writer.
std::string organization_line(std::string_view origin);

}  // namespace ftn_inbound

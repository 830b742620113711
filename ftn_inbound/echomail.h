// ftn_inbound/echomail.h - echomail to Usenet articles.
//
// process_echomail takes the sender's address from the origin line (a
// message without a usable one goes to badecho.log and marks the packet
// bad), recovers reply threading (mid__ kludges, or the SAFETHREADS index),
// maps the sender and writes the article with write_echomail_article into
// the packet's rnews batch (inbound.news_batch, opened on the first article),
// or mails it to a moderator or an address, or dumps an unmapped area.
//
// Security: badecho.log keeps the kludge block for the sysop, but the
// ^APASSWORD value is masked.
#pragma once

#include <string_view>

#include "ftn_inbound/packet_reader.h"

namespace ftn_inbound {

// process_echomail - gate the decoded echomail message.
void process_echomail(FtnMessage& message);
// write_echomail_article - the article into the news batch, or to capture,
// a moderator or a poster. reply_groups are the newsgroups of the article
// answered (from the index), "" when none.
void write_echomail_article(std::string_view area, std::string_view from_rfc, std::string_view from_name,
                            std::string_view subject, std::string_view date, std::string_view body,
                            std::string_view origin, std::string_view to_name,
                            std::string_view reply_groups = {});

}  // namespace ftn_inbound

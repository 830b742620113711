// to_ftn/news_to_echo.h - a news article into the echo areas its
// newsgroups map to.
//
// Each group of "Newsgroups:" (at most 100) is mapped through MAP; the
// mailing-list capture takes its copy first, "!" mappings run their
// extended command, and one echomail message is written per mapped area up
// to MAXNEWSGROUPS. Cancels are translated (TRANSLATE_CONTROL) or dropped
// (DELETE_CONTROL). The kept, dumped and traffic logs are written here.
#pragma once

#include "uucp/internet_message.h"

namespace to_ftn {

class InternetGateway;

// news_to_echo - gate the article.
void news_to_echo(InternetGateway& gateway, uucp::InternetMessage& article);

}  // namespace to_ftn

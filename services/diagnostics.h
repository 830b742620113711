// services/diagnostics.h - the "d1agnostics" report and email to news.
//
// diagnostics_report mails the sender the sequence counters and the
// configuration texts (PASSWORD and PKTPASSWORD values never shown: the
// value is written "[censored]"), through FUNCTION.REP and an information
// reply. email_to_news posts the mail as a one-article rnews batch in a new
// UUCP news job, compressed like every news batch.
#pragma once

#include <string>
#include <string_view>

#include "uucp/internet_message.h"
#include "uucp/job_writer.h"

namespace services {

// diagnostics_report - answer the sender of message (sent to sentto).
void diagnostics_report(uucp::JobWriter& jobs, uucp::InternetMessage& message, std::string_view sentto);
// email_to_news - post message to newsgroups (nothing when empty).
void email_to_news(uucp::JobWriter& jobs, uucp::InternetMessage& message, std::string_view newsgroups);

// diagnostics_text - the whole report: version, sequence counters and one
// section per configuration text.
std::string diagnostics_text();
// dump_section - one section of the report: its head line, then each
// non-empty line of text (with prefix: the words in columns 1, 21, 41).
std::string dump_section(std::string_view title, std::string_view text, std::string_view prefix);
// email_to_news_article - the one-article rnews batch that email_to_news
// writes (its "#! rnews" line counts the bytes after it).
std::string email_to_news_article(const uucp::InternetMessage& message, std::string_view newsgroups);

}  // namespace services

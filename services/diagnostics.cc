// services/diagnostics.cc - the "d1agnostics" report and email to news.
//
// The report is written to FUNCTION.REP in the current directory, mailed to
// the sender as an information reply and deleted; when it cannot be written
// the request is bounced. Email to news writes one article as a one-article
// rnews batch in a new news job, compresses it like every batch and then
// publishes the job's execute and command files.
//
// Security: the report shows the configuration texts to whoever asks, so a
// line whose first word is PASSWORD or PKTPASSWORD (any case, in any
// section) is shown as that word and "[censored]", never with its value.
// FUNCTION.REP is created private (mode 0600) and appears complete.
#include "services/diagnostics.h"

#include <cstdio>
#include <string>

#include "config/settings.h"
#include "config/store.h"
#include "base/text.h"
#include "console/status.h"
#include "base/run_state.h"
#include "ftn/rfc_address.h"
#include "ftn/template.h"
#include "ftn/rfc_date.h"
#include "messages/daemon_reply.h"
#include "platform/file.h"
#include "services/message_sender.h"
#include "uucp/batch_compress.h"
#include "uucp/job_writer.h"

namespace services {

namespace {

constexpr const char* kReportFile = "FUNCTION.REP";

// first_word - the text of line up to its first blank or tab.
std::string_view first_word(std::string_view line) {
  return line.substr(0, std::min(line.find_first_of(" \t"), line.size()));
}

// is_secret_line - a line that sets a password: its value is never shown.
bool is_secret_line(std::string_view line) {
  const std::string_view word = first_word(line);
  return base::equal_nocase(word, "PASSWORD") || base::equal_nocase(word, "PKTPASSWORD");
}

// laid_out - the words of line in columns: each word after one blank, the
// second at position 21 or later, the third and every later one at 41 or
// later (the columns are minimum positions, never cut points).
std::string laid_out(std::string_view line) {
  std::string out;
  std::size_t word = 0;
  std::size_t pos = 0;
  while (pos < line.size()) {
    const std::size_t b = line.find_first_not_of(' ', pos);
    if (b == std::string_view::npos) break;
    std::size_t e = line.find(' ', b);
    if (e == std::string_view::npos) e = line.size();
    const std::size_t column = word == 0 ? 0 : word == 1 ? 20 : 40;
    if (out.size() < column) out.append(column - out.size(), ' ');
    out += ' ';
    out.append(line.substr(b, e - b));
    ++word;
    pos = e;
  }
  return out;
}

}  // namespace

std::string dump_section(std::string_view title, std::string_view text, std::string_view prefix) {
  char head[128];
  std::snprintf(head, sizeof head, "\n---[%.*s  (%lu bytes)]-----------------\n", int(title.size()), title.data(),
                static_cast<unsigned long>(text.size()));
  std::string out = head;
  base::for_each_line(text, [&](std::string_view line) {
    if (is_secret_line(line)) {
      if (!prefix.empty()) out.append(prefix).append(" ");
      out.append(first_word(line)).append(" [censored]\n");
      return false;
    }
    if (prefix.empty()) {
      out.append(line).append("\n");
      return false;
    }
    if (line != "_") out.append(prefix).append(" ");
    out += laid_out(line);
    out += '\n';
    return false;
  });
  return out;
}

std::string diagnostics_text() {
  const config::ConfigStore& st = config::store;
  char head[160];
  std::snprintf(head, sizeof head,
                "Diagnostics dump - VESK V.03.921207  (Dec 07 2002)\n\n"
                "sequence numbers: %lu\n                  %lu\n\n",
                static_cast<unsigned long>(base::run.msg_sequence),
                static_cast<unsigned long>(base::run.job_sequence));
  std::string out = head;
  out += dump_section("General Config", st.main, "");
  out += dump_section("Users", st.user, "USER");
  out += dump_section("Sites", st.site, "SITE");
  out += dump_section("Keep", st.keep, "KEEP");
  out += dump_section("Kill", st.kill, "KILL");
  out += dump_section("Hide", st.hide, "HIDE");
  out += dump_section("Allow", st.allow, "ALLOW");
  if (st.fastreturn.find_first_not_of('\n') != std::string::npos)
    out += dump_section("FastReturn", st.fastreturn, "FASTRETURN");
  out += dump_section("Mapping", st.map, "");
  return out;
}

void diagnostics_report(uucp::JobWriter& jobs, uucp::InternetMessage& message, std::string_view sentto) {
  const std::string sender = message_sender(message);
  console::window_print("Diagnostics Report request by %s", sender.c_str());

  platform::OutputFile report;
  const bool written = report.open(kReportFile, /*no_replace=*/false, 0600) &&
                       report.write(diagnostics_text()) && report.commit(/*durable=*/false);
  if (!written) {
    report.abort();
    messages::daemon_bounce(jobs, message, sentto, "diagnostics", 0);
    return;
  }
  messages::daemon_bounce(jobs, message, sentto, "INFO FUNCTION.REP", 1);
  platform::file_remove(kReportFile);
}

std::string email_to_news_article(const uucp::InternetMessage& message, std::string_view newsgroups) {
  const config::Settings& s = config::settings;
  const std::string_view header = ftn::header_part(message.text);
  std::string article = "Path: " + s.mypath + "!not-for-mail\n";
  const auto field = [&](const char* name, std::string_view key) {
    const std::string value = ftn::header_value(header, key);
    if (!value.empty()) article.append(name).append(value).append("\n");
  };

  std::string from = ftn::header_value(header, "From:");
  if (from.empty()) from = ftn::expand_template("unknown", "", config::settings.gateway_address);
  article += "From: " + from + "\n";
  field("Sender: ", "Sender:");
  field("Subject: ", "Subject:");
  field("Date: ", "Date:");
  article += "Newsgroups: ";
  article += newsgroups;
  article += "\n";
  // Header names arrive normalised: "Message-ID:" reads "Message-Id:".
  const std::string id = ftn::header_value(header, "Message-Id:");
  if (!id.empty())
    article += "Message-ID: " + id + "\n";
  else
    article += "Message-ID: <" + ftn::new_message_id(base::run.msg_sequence++) + "@" + s.mysite + "." +
               s.domain + ">\n";
  field("Organization: ", "Organization:");
  field("X-Ftn-To: ", "X-Ftn-To:");
  field("X-Listname: ", "X-Listname:");
  if (!s.no_x_mail_agent) article += "X-Email-To-News: " + s.mail_agent + "\n";
  article += "\n\n";

  const std::size_t split = message.text.find("\n\n");
  if (split != std::string::npos) {
    const std::string_view body = std::string_view(message.text).substr(split + 2);
    if (!body.empty()) {
      article.append(body);
      if (body.back() != '\n') article += '\n';
    }
  }

  char line[32];
  std::snprintf(line, sizeof line, "#! rnews %07lu\n", static_cast<unsigned long>(article.size()));
  return line + article;
}

void email_to_news(uucp::JobWriter& jobs, uucp::InternetMessage& message, std::string_view newsgroups) {
  if (newsgroups.empty()) return;
  console::window_print("News: %.*s\r\n", int(newsgroups.size()), newsgroups.data());
  const int job = jobs.uucp_open_news_job();
  if (job <= 0) return;
  // The batch is built whole, so its count is known before the first write.
  // A failed write makes the close drop the job (reported and counted).
  const bool written = jobs.uucp_job_write(job, email_to_news_article(message, newsgroups));
  if (!jobs.uucp_close_job(job) || !written) return;
  uucp::batch_compress(jobs.last_news_data_file());
  jobs.uucp_publish_news_job();
}

}  // namespace services

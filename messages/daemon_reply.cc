// messages/daemon_reply.cc - bounces, information replies and forwards to
// Internet senders, as rmail jobs for the UUCP feed.
//
// Diagnostics: status lines announce every reply and name what could not be
// sent ("Could not send bounce text file %s", "Could not create bounce
// handle", "Could not create forwarding handle"); a reply counts in the
// totals, and the mail log, the bounce log and the traffic log get its
// lines, only once its job is published (the outcome of its job; a scan
// publishes its replies at its commit).
//
// Security: the reply address comes from the refused message. It reaches the
// rmail command line only through the job writer, which refuses an address
// that is unsafe there (status line; nothing is written). The header fields
// are read from the message's header only, so a line of its body can never
// choose where a bounce goes.
#include "messages/daemon_reply.h"

#include <string>

#include "config/settings.h"
#include "config/store.h"
#include "base/text.h"
#include "console/status.h"
#include "console/status_screen.h"
#include "base/run_state.h"
#include "ftn/rfc_address.h"
#include "ftn/template.h"
#include "ftn/translate_8bit.h"
#include "ftn/rfc_date.h"
#include "messages/message_file.h"
#include "platform/file.h"
#include "uucp/job_writer.h"

namespace messages {

namespace {

constexpr std::size_t kReplyBuffer = 8191;      // header block and explanation
constexpr std::size_t kTextBlock = 8191;        // one block of a text file
constexpr std::size_t kReplyAddressMax = 255;

// counted_when_sent - the outcome of a reply job: once the job is published
// the reply counts in the totals and its traffic line and mail-log lines
// (also in the bounce log with bounce_log) are written; a job that failed
// counts nowhere.
uucp::Outcome counted_when_sent(std::string traffic, std::string lines, bool bounce_log) {
  return [traffic = std::move(traffic), lines = std::move(lines), bounce_log](bool sent) {
    if (!sent) return;
    ++base::run.total_to_usenet;
    console::log_write(console::logs.traffic_log, traffic);
    console::log_write(console::logs.header_log, lines);
    if (bounce_log) console::log_write(console::logs.bounced_log, lines);
  };
}

// traffic_text - the "eo" traffic line of a reply of size bytes ("" when
// there is no traffic log).
std::string traffic_text(long long size, std::string_view f1, std::string_view f2, std::string_view f4) {
  if (console::logs.traffic_log <= 0) return {};
  return console::traffic_line("eo", size < 0 ? 0ul : static_cast<unsigned long>(size), 1, f1, f2,
                               config::settings.gateway_text, f4);
}

// second_word - the second blank-separated word of text, or "".
std::string second_word(std::string_view text) {
  std::size_t pos = text.find_first_not_of(' ');
  if (pos == std::string_view::npos) return {};
  pos = text.find(' ', pos);
  if (pos == std::string_view::npos) return {};
  pos = text.find_first_not_of(' ', pos);
  if (pos == std::string_view::npos) return {};
  const std::size_t end = text.find(' ', pos);
  return std::string(text.substr(pos, end == std::string_view::npos ? std::string_view::npos : end - pos));
}

// reply_address - the bare address a reply to message goes to.
std::string reply_address(const uucp::InternetMessage& message) {
  const std::string_view header = ftn::header_part(message.text);
  std::string value;
  for (const char* key : {"Errors-To:", "Resent-Sender:", "Resent-From:", "Sender:", "From:"}) {
    value = ftn::header_value(header, key);
    if (!value.empty()) break;
  }
  if (value.empty()) value = message.requestor;
  std::string bare = ftn::rfc_address_extract(value);
  if (bare.size() > kReplyAddressMax) bare.resize(kReplyAddressMax);
  return bare;
}

// cr_to_lf - every CR of text becomes an LF.
void cr_to_lf(std::string& text, std::size_t from = 0) {
  for (std::size_t i = from; i < text.size(); ++i)
    if (text[i] == '\r') text[i] = '\n';
}

// copy_text_file - the open text file into the job in blocks, read in text
// mode (a CR directly before an LF dropped) and passed through the outgoing
// 8-bit translation; false when a write failed.
bool copy_text_file(uucp::JobWriter& jobs, int file, int job) {
  std::string block;
  bool pending_cr = false;  // a CR ended the previous read
  char buf[kTextBlock];
  bool ok = true;
  for (;;) {
    const long n = platform::file_read(file, buf, sizeof buf);
    block.clear();
    if (n <= 0) {
      if (pending_cr) block += '\r';
    } else {
      std::size_t i = 0;
      if (pending_cr && buf[0] != '\n') block += '\r';
      pending_cr = false;
      for (; i < static_cast<std::size_t>(n); ++i) {
        const char c = buf[i];
        if (c == '\r') {
          if (i + 1 == static_cast<std::size_t>(n)) {
            pending_cr = true;
            continue;
          }
          if (buf[i + 1] == '\n') continue;
        }
        block += c;
      }
    }
    if (!block.empty()) {
      ftn::translate_8bit(block);
      ok = jobs.uucp_job_write(job, block) && ok;
    }
    if (n <= 0) return ok;
  }
}

}  // namespace

void daemon_bounce(uucp::JobWriter& jobs, uucp::InternetMessage& message, std::string_view sentto,
                   std::string_view action, int mode) {
  daemon_reply(jobs, message, sentto, action, mode, "mailer-daemon", "Gateway Mail Daemon");
}

void daemon_reply(uucp::JobWriter& jobs, uucp::InternetMessage& message, std::string_view sentto, std::string_view action, int mode,
                  std::string_view from_user, std::string_view from_full_name) {
  const config::Settings& s = config::settings;
  const bool info = mode >= 1;
  const std::string reply = reply_address(message);

  // 1-2. Announce (a bounce is suppressed with PAGESAT).
  if (info) {
    console::status_print("Sending info file back to user");
    console::status_print("Sending info to: %s", reply.c_str());
  } else {
    if (config::cfg_defined("PAGESAT")) {
      console::status_print("PAGESAT keyword defined; bounced message not written");
      return;
    }
    console::window_print("\r\n\n\nBouncing message back to the UUCP feed");
    console::window_print("\r\nTo: %s", reply.c_str());
    console::status_print("Bouncing message back to the UUCP feed");
    console::status_print("Bouncing back to: %s", reply.c_str());
  }

  // 3. The text file named by the action.
  int text_file = 0;
  const std::string file_name = second_word(action);
  if (!file_name.empty()) {
    console::window_print("\r\nSending text file %s", file_name.c_str());
    text_file = platform::file_open(file_name, platform::Mode::read, platform::Share::deny_write);
    if (text_file <= 0) {
      text_file = 0;
      console::status_print("Could not send bounce text file %s", file_name.c_str());
    }
  }

  // 4. The job (an unsafe reply address is refused by the job writer).
  const int job = jobs.uucp_open_mail_job(reply, from_user);
  if (job <= 0) {
    console::status_print("Could not create bounce handle");
    if (text_file > 0) platform::file_close(text_file);
    return;
  }

  // 5. The header block.
  const std::string from_address = ftn::expand_template(from_user, "", config::settings.gateway_address);
  const std::string date = ftn::rfc_date_now();
  std::string text = uucp::uucp_from_lines(from_address);
  text += "Date: " + date + "\n";
  text += "From: " + from_address + " (";
  text += from_full_name;
  text += ")\n";
  text += "To: " + reply + "\n";
  text += info ? "Subject: Information request\n" : "Subject: Message returned to sender\n";
  text += "Message-ID: <" + ftn::new_message_id(base::run.msg_sequence++) + "@" + s.mysite + "." +
          s.domain + ">\n";
  text += "\n";

  // 6. The explanation, when no text file replaces it.
  if (text_file <= 0) {
    if (info) {
      text += "<info file was not available on host machine>\n";
    } else {
      MessageVars& vars = msg_vars;
      vars.clear();
      vars.sentto.assign(sentto);
      vars.returnto = reply;
      msg_select(mode == -1 ? "bounceuucp:site" : "bounceuucp:user");
      do text += msg_next_line();
      while (msg_in_section());
    }
  }
  if (text.size() > kReplyBuffer) text.resize(kReplyBuffer);

  // 7-9. Header and explanation, the text file, the refused message.
  bool written = jobs.uucp_job_write(job, text);
  if (text_file > 0) {
    written = copy_text_file(jobs, text_file, job) && written;
    platform::file_close(text_file);
  }
  if (!info) {
    cr_to_lf(message.text);
    written = jobs.uucp_job_write(job, message.text) && written;
  }

  // 10-13. Counted and logged (traffic, mail and bounce logs) only once the
  // job is out.
  if (!written) {
    jobs.uucp_close_job(job);
    return;
  }
  std::string traffic = traffic_text(jobs.uucp_job_size(job), from_address, reply, from_user);
  std::string lines = console::log_text("\nDate: %s\n", date.c_str());
  lines += console::log_text("To  : %s (internet)\n", reply.c_str());
  lines += console::log_text("From: %s (fidonet)\n", from_address.c_str());
  lines += console::log_text("Was-sent-to: %.*s\n", int(sentto.size()), sentto.data());
  lines += info ? "Subj: Information request\n" : "Subj: Message returned to sender\n";
  jobs.uucp_close_job(job, counted_when_sent(std::move(traffic), std::move(lines), true));
}

void daemon_forward(uucp::JobWriter& jobs, uucp::InternetMessage& message, std::string_view sentto, std::string_view action) {
  const config::Settings& s = config::settings;
  console::select_window(console::message_window);
  console::window_print("\r\n\n\nForwarding message back to the UUCP feed");

  // 2. The forwarding address, root at MYSITE when none is given.
  const std::string address = second_word(action);
  std::string target = address;
  if (!address.empty()) {
    console::window_print("\nSending to: %s", address.c_str());
    if (base::equal_nocase(address, "NULL")) return;
  } else {
    console::status_print(
        "Forward specified for mail sent to %.*s; no forwarding address defined.  Forwarding to YOUR account.",
        int(sentto.size()), sentto.data());
    target = "root@" + s.mysite;
  }

  // 3. The job.
  const int job = jobs.uucp_open_mail_job(target, address);
  if (job <= 0) {
    console::status_print("Could not create forwarding handle");
    return;
  }

  // 4-5. The note header, then the message without its envelope line. The
  // reader normalised the header names, so that line begins "From " here:
  // it is dropped in any case, or it would sit inside the new header.
  std::string text = uucp::uucp_from_lines(address);
  text += "X-Forwarding-Note: Was sent to ";
  text += sentto;
  text += "; forwarding to " + target + "\n";
  bool written = jobs.uucp_job_write(job, text);
  std::size_t start = 0;
  if (base::starts_nocase(message.text, "from ")) {
    const std::size_t eol = message.text.find_first_of("\r\n");
    start = eol == std::string::npos ? message.text.size() : eol + 1;
  }
  cr_to_lf(message.text, start);
  written = jobs.uucp_job_write(job, std::string_view(message.text).substr(start)) && written;

  // 6-9. Counted and logged only once the job is out.
  if (!written) {
    jobs.uucp_close_job(job);
    return;
  }
  const std::string daemon = ftn::expand_template("mailer-daemon", "", config::settings.gateway_address);
  std::string traffic = traffic_text(jobs.uucp_job_size(job), daemon, target, "forward");
  std::string lines = console::log_text("\nDate: %s\n", ftn::rfc_date_now().c_str());
  lines += console::log_text("To  : %s (internet)\n", target.c_str());
  lines += console::log_text("From: %s (fidonet)\n", daemon.c_str());
  lines += console::log_text("Subj: Message forwarded from account %.*s to %s\n", int(sentto.size()),
                             sentto.data(), target.c_str());
  jobs.uucp_close_job(job, counted_when_sent(std::move(traffic), std::move(lines), false));
}

}  // namespace messages

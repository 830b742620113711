// services/function_request.cc - the FUNCTION and UUSEND actions.
#include "services/function_request.h"

#include <cerrno>
#include <string>

#include "base/rfc_normalise.h"
#include "base/text.h"
#include "config/settings.h"
#include "console/command.h"
#include "console/status.h"
#include "ftn/rfc_address.h"
#include "messages/daemon_reply.h"
#include "messages/message_file.h"
#include "platform/file.h"
#include "services/fileserv_request_file.h"
#include "services/message_sender.h"

namespace services {

namespace {

// refuse - the request could not be written: said, and bounced to the sender.
void refuse(uucp::JobWriter& jobs, uucp::InternetMessage& message, std::string_view sentto,
            std::string_view action) {
  console::status_print("Func: request could not be processed!");
  console::status_print("Func: Could not create FUNCTION.REQ file.");
  console::status_print("Func: Bouncing message back to sender.");
  messages::daemon_bounce(jobs, message, sentto, action, 0);
}

// command_line - the action after its first word and blank, up to a CR.
std::string_view command_line(std::string_view action) {
  const std::size_t blank = action.find(' ');
  if (blank == std::string_view::npos) return {};
  std::string_view command = action.substr(blank + 1);
  return command.substr(0, std::min(command.find('\r'), command.size()));
}

// write_request_file - FUNCTION.REQ for message; false when it could not be
// written in full (nothing left then).
bool write_request_file(const uucp::InternetMessage& message, std::string_view sentto) {
  platform::OutputFile file;
  std::string head = "Apparently-To: " + ftn::rfc_address_extract(sentto) + "\n";
  head += "Apparently-From: " + bare_sender(message) + "\n";
  return file.open(kFunctionRequestFile, /*no_replace=*/false) && file.write(head) && file.write(message.text) &&
         file.commit(/*durable=*/false);
}

// is_word_delim - what separates the words of a UUSEND action.
constexpr bool is_uusend_delim(char c) { return c == ' ' || c == '\r'; }

}  // namespace

std::string_view last_name_part(std::string_view word) {
  const std::size_t sep = word.find_last_of("\\/:");
  return sep == std::string_view::npos ? word : word.substr(sep + 1);
}

void function_request(uucp::JobWriter& jobs, uucp::InternetMessage& message, std::string_view sentto,
                      std::string_view action) {
  const std::string action_text(action);
  console::window_print("Function request: %s\r\n", action_text.c_str());

  // Without a program there is nothing to write the request for.
  const std::string command(command_line(action));
  if (command.empty()) {
    console::status_print("Func: request was not specified!");
    console::status_print("Func: Bouncing message back to sender.");
    messages::daemon_bounce(jobs, message, sentto, action, 0);
    return;
  }
  if (!write_request_file(message, sentto)) {
    refuse(jobs, message, sentto, action);
    return;
  }
  // Only what this program writes may go back to the sender.
  if (platform::file_exists(kFunctionReplyFile)) {
    console::status_print("Func: removing %s left by an earlier request", kFunctionReplyFile);
    if (platform::file_remove(kFunctionReplyFile) != 0) {
      console::status_print("Func: could not remove %s: %s", kFunctionReplyFile,
                            platform::error_text(errno).c_str());
      refuse(jobs, message, sentto, action);
      return;
    }
  }

  console::status_print("Closing msg/sig file before running external function");
  messages::msg_close();
  console::status_print("Func: Running %s", command.c_str());
  errno = 0;
  const int result = console::run_command(command);
  const int err = errno;
  if (result < 0) {
    console::status_print("Func: Could not execute - error %i dosseror %i", result, err);
    console::status_print("Re-opening msg/sig file after running external function");
    messages::msg_open();
    return;  // FUNCTION.REQ stays for the sysop
  }
  console::status_print("Re-opening msg/sig file after running external function");
  messages::msg_open();
  platform::file_remove(kFunctionRequestFile);

  if (!platform::regular_file(kFunctionReplyFile)) {
    console::status_print("Func: FUNCTION.REP not found; assuming function went O.K.");
    return;
  }
  console::status_print("Func: FUNCTION.REP found; sending it to the user.");
  std::string name = base::rfc_normalise(sentto, config::settings.mysite);
  if (name.find_first_of("@%!") != std::string::npos) name.assign(sentto);
  messages::daemon_reply(jobs, message, sentto, std::string("INFO ") + kFunctionReplyFile, 1, name, name);
  platform::file_remove(kFunctionReplyFile);
}

void uusend_request(uucp::JobWriter& jobs, uucp::InternetMessage& message, std::string_view sentto,
                    std::string_view action, std::string_view mail_words) {
  const std::string action_text(action);
  console::window_print("Function request: %s\r\n", action_text.c_str());

  // The requester is the first line of the request file and the recipient
  // of the file server's mail: it may be neither a list line nor unsafe.
  const std::string requester = bare_sender(message);
  if (!fileserv_requester_safe(requester) || !uucp::uucp_address_safe(requester)) {
    std::string shown = requester;
    for (char& c : shown)
      if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) c = '?';
    console::status_print("Func: UUSEND for %s refused: the requester is not a mail address", shown.c_str());
    return;
  }

  const int file = fileserv_make_req_file();
  if (file <= 0) {
    refuse(jobs, message, sentto, action);
    return;
  }
  std::string text = requester + "\n";
  messages::MessageVars& v = messages::msg_vars;
  v.clear();
  v.sentto = v.returnto = v.forwardto = v.whofrom = requester;
  messages::msg_select("fileserv:thanks");
  while (messages::msg_in_section()) text += messages::msg_next_line();

  base::Splitter<is_uusend_delim> words{action};
  words.token();  // UUSEND
  for (std::string_view word = words.token(); !word.empty(); word = words.token())
    text.append(word).append("\n");
  base::Splitter<is_uusend_delim> from_mail{mail_words};
  for (std::string_view word = from_mail.token(); !word.empty(); word = from_mail.token()) {
    const std::string_view name = last_name_part(word);
    if (!name.empty()) text.append(name).append("\n");
  }
  const bool written = fileserv_req_write(file, text);
  if (!fileserv_close_req_file(file) || !written) refuse(jobs, message, sentto, action);
}

}  // namespace services

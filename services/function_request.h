// services/function_request.h - the FUNCTION and UUSEND actions of a mail
// recipient.
//
// FUNCTION writes the message to FUNCTION.REQ in the current directory
// ("Apparently-To:" and "Apparently-From:" lines, then the whole message),
// runs the action's command line and mails FUNCTION.REP, when the program
// left one, back to the sender as an information reply from the function's
// address. UUSEND writes a file-server request file that sends the files the
// action names to the sender; the file server answers it in its phase.
//
// Diagnostics: "Function request: %s" in the window; the "Func: ..." status
// lines; a request that cannot be written is bounced to the sender.
//
// Security: the command line is the configuration's text as written and
// nothing else: the program reads the message from FUNCTION.REQ, never from
// its command line, and no file name is put on it. A FUNCTION.REP left over
// from an earlier program is removed before the program runs, so that a
// reply can only be what this program wrote. A UUSEND requester (the sender
// of the mail) that would read back as a "CCLIST " or "CCFILE " line of the
// request file, or that is unsafe on an rmail command line, is refused with
// a status line; words of the action that came from the mail (a SITE
// statement adds the recipient's user part) are requested by their last
// name part only, never as a path.
#pragma once

#include <string_view>

#include "uucp/internet_message.h"
#include "uucp/job_writer.h"

namespace services {

constexpr const char* kFunctionRequestFile = "FUNCTION.REQ";
constexpr const char* kFunctionReplyFile = "FUNCTION.REP";

// function_request - the FUNCTION action (the command line follows its
// first word) for message sent to sentto; replies through jobs.
void function_request(uucp::JobWriter& jobs, uucp::InternetMessage& message, std::string_view sentto,
                      std::string_view action);

// uusend_request - the UUSEND action: every word after the first, then every
// word of mail_words reduced to its last name part, requested for the sender.
void uusend_request(uucp::JobWriter& jobs, uucp::InternetMessage& message, std::string_view sentto,
                    std::string_view action, std::string_view mail_words = {});

// last_name_part - word after its last "\", "/" or ":" (what a file name
// taken from mail keeps).
std::string_view last_name_part(std::string_view word);

}  // namespace services

// services/list_capture.h - mailing-list capture: mail, news and echomail
// taken by the CAPTURE and CAPTUREPRIV lines into a list's queue directory.
//
// Configuration lines (fields separated by blanks or commas; a missing field
// is empty and matches nothing):
//   CAPTURE dir address owner newsgroup echo rejectfile listname...
//   CAPTUREPRIV approvalfile dir address owner newsgroup echo rejectfile listname...
// The first line, in configuration order, that names the message takes it:
// mail to address (both compared in normal form, MYSITE the local host),
// news of newsgroup ("-" for none), echomail of the echo area. CAPTUREPRIV
// takes mail only from a sender its approval file lists (checkml).
//
// A taken message is written as a queue file "<number>.MLQ" (unique_file.h)
// in dir, which the explode phase sends to the members (list_explode.h); a
// message refused by the reject rules (ml_rejected) as "<number>.MLB", which
// is never sent. Queue file: "\x01", the sender ("NEWS", "ECHO" or the mail
// sender's address) and LF; the envelope lines for the owner ("maillist"
// when there is none); the rewritten header with the list's To:, Reply-To:,
// Errors-To:, Sender: and "Precedence: bulk"; an empty line; the body.
// Capturing turns the CRs of the message into LFs, applies the outgoing
// 8-bit translation and normalises its header names, in the message itself.
//
// Diagnostics: "Capturing: %s" and "Done!" in the current window;
// "CAPTURE: Invalid message - saving as .MLB file instead."; "Could not
// capture text! Could not create file."; checkml's lines
// "checkml(%s,%s): approved", "... not approved", "... can not open listfile".
//
// A queue file appears complete or not at all and never replaces a file. One
// that cannot be written in full is not published: the message still counts
// as taken (it is not routed elsewhere), and the failure is noted in the
// input's job writer, so that the input is kept for a later run.
#pragma once

#include <string_view>

#include "uucp/internet_message.h"
#include "uucp/job_writer.h"

namespace services {

// What a message is: the key is its recipient, newsgroup or echo area.
enum class CaptureKind { mail = 1, news = 2, echomail = 3 };

// ml_capture_takes - some CAPTURE or CAPTUREPRIV line takes a message of
// kind with key from sender (nothing is written).
bool ml_capture_takes(CaptureKind kind, std::string_view key, std::string_view sender);
// ml_capture_check - the same, and the line that takes message captures it
// (a write failure is noted in jobs). True when a line took it.
bool ml_capture_check(uucp::JobWriter& jobs, uucp::InternetMessage& message, CaptureKind kind,
                      std::string_view key, std::string_view sender);

// checkml - sender (any case) is listed in approval_file: one address per
// line, leading blanks, tabs and one "#" skipped, ended by a blank, ";" or
// the line end.
bool checkml(std::string_view approval_file, std::string_view sender);

// ml_rejected - a rule of rules_file refuses message: "Any: text" when the
// text occurs anywhere (any case), "Name: text" when that header field holds
// the text (as written); lines whose word begins with ";" are comments. No
// file, "-", "NULL" or an unreadable file refuses nothing.
bool ml_rejected(std::string_view rules_file, std::string_view message);

}  // namespace services

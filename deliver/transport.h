// deliver/transport.h - how a job is handed to the host's programs.
//
// DELIVER-MAIL names the way of rmail jobs, DELIVER-NEWS that of rnews jobs:
//   DELIVER-MAIL sendmail|uux [PROGRAM]   (default sendmail /usr/sbin/sendmail)
//   DELIVER-NEWS rnews|uux [PROGRAM]      (default rnews /usr/bin/rnews)
// uux's default program is /usr/bin/uux. A job becomes one argument vector:
//   sendmail: PROGRAM -oi [-f SENDER] -- RECIPIENT...   (data without its "From " line)
//   rnews:    PROGRAM                                   (the batch as it is)
//   uux:      PROGRAM -p -r -g GRADE (-a SENDER | -n) SITE!rmail (RECIPIENT)...
//             PROGRAM -p -r -g GRADE SITE!rnews          (the data as it is)
// SENDER is the job's "#-f" address, where bounces reach the gateway again:
// "mailer-daemon" (a bounce the gateway wrote) becomes the null sender "<>"
// so that a bounce is never bounced, and a bare local part is qualified with
// the gateway's host name. uux gets each recipient in parentheses, so that
// a bang path is taken as an address, not as a file on another system; "-r"
// only queues the job for the next uucico.
//
// Security: no shell is involved, and every recipient is checked again as
// the job writer checks it (uucp_address_safe); for uux also no blank or
// parenthesis, which would change how the remote uuxqt splits the command.
// The sender must pass the same check. A job that fails one is refused with
// the reason and left in the spool.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "deliver/spool_job.h"

namespace deliver {

enum class Way { sendmail, rnews, uux };

struct Transport {
  Way way = Way::sendmail;
  std::string program;
};

// way_name - "sendmail", "rnews" or "uux".
const char* way_name(Way way);

// parse_transport - the value of DELIVER-MAIL (news false) or DELIVER-NEWS
// (news true); an empty value gives the default way. False with err set for
// a way that does not fit the kind of job, or words after PROGRAM.
bool parse_transport(std::string_view value, bool news, Transport& out, std::string& err);

// envelope_sender - the envelope sender for a job's "#-f" address ("" for
// none); host qualifies a bare local part.
std::string envelope_sender(std::string_view sender, std::string_view host);

struct Handover {
  std::vector<std::string> argv;
  bool skip_from_line = false;  // the data file's first line, when it is a "From " line, is left out
};

// handover_for - the argument vector that hands job over; false with reason
// set when its sender or one of its recipients is refused.
bool handover_for(const SpoolJob& job, const Transport& transport, std::string_view host, Handover& out,
                  std::string& reason);

}  // namespace deliver

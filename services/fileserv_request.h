// services/fileserv_request.h - a request mail to the file server becomes a
// request file.
//
// The requester is the Reply-To: value of the mail, else From:, else the
// requestor of the UUCP job, as it stands (full name and all). The body's
// commands (GET, SEND, INDEX, HELP, ASC, BIN, DET, MIM, SIZE, and the ends
// "--", QUIT, STOP, "-") become request lines, each echoed as a comment;
// the request phase (fileserv_scan.h) answers the file later in the run.
//
// Diagnostics: "Request file made; handle=%i", "Parsing line: "%s"" for
// each body line, and the reasons for a request that is not made.
//
// Security: everything here comes from outside mail. A requester that
// would read back as a "CCLIST "/"CCFILE " line, or whose address the
// rmail command line would refuse, is refused with a status line (no
// request file). GET and SEND keep only the last name part, so no body line
// can become an absolute name; every line goes in through
// fileserv_req_write_guarded as a second guard. A request file that cannot
// be written counts as a failure of the job writer of the input, which is
// then kept.
#pragma once

#include "uucp/internet_message.h"
#include "uucp/job_writer.h"

namespace services {

// fileserv_request - the request file for message; a request file that
// could not be made or written is counted in jobs' failures.
void fileserv_request(uucp::JobWriter& jobs, const uucp::InternetMessage& message);

}  // namespace services

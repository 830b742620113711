// to_ftn/internet_gateway.cc - the Internet-to-FTN side of a scan: news
// articles to echomail, mail recipients to their dispatch, all into the
// scan's outbound packets, and the replies to the UUCP side.
//
// While a scan runs, the last file of each reply job (the one that makes
// the transport send it) waits until a commit has flushed the spool, so
// after a crash the transport never finds a reply whose data is not on
// disk. A commit fails, and the scan keeps its inputs, when a packet or a
// reply job could not be written, published or flushed.
//
// Diagnostics: those of the packet writer, the job writer and of what
// serves a message; "*Could not flush the spool to disk: %s*".
#include "to_ftn/internet_gateway.h"

#include <cerrno>
#include <string>

#include "console/status.h"
#include "base/run_state.h"
#include "platform/file.h"
#include "to_ftn/news_to_echo.h"
#include "to_ftn/recipient_dispatch.h"
#include "uucp/job_writer.h"

namespace to_ftn {

void InternetGateway::begin_output() {
  jobs_.defer_publication(true);
  failures_ = jobs_.failures();
  job_mark_ = base::run.job_sequence;
  packet_.open();
}

void InternetGateway::news_article(uucp::InternetMessage& message) { news_to_echo(packet_, jobs_, message, areas_); }

void InternetGateway::mail_recipient(uucp::InternetMessage& message, std::string_view recipient) {
  dispatch_recipient(packet_, jobs_, message, recipient);
}

bool InternetGateway::commit() {
  bool ok = packet_.commit();
  // Reply jobs since the last commit: their data flushed, their last files
  // published, and the names flushed too.
  if (base::run.job_sequence != job_mark_) {
    job_mark_ = base::run.job_sequence;
    ok = jobs_.uucp_publish_waiting() && ok;
    const std::string spool = uucp::uucp_spool_dir();
    if (!platform::sync_filesystem(spool.empty() ? std::string_view(".") : std::string_view(spool))) {
      console::status_print("*Could not flush the spool to disk: %s*", platform::error_text(errno).c_str());
      ok = false;
    }
  }
  if (jobs_.failures() != failures_) {
    failures_ = jobs_.failures();
    ok = false;
  }
  return ok;
}

bool InternetGateway::end_output() {
  packet_.close();
  const bool ok = commit();
  jobs_.defer_publication(false);
  return ok;
}

}  // namespace to_ftn

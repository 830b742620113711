// uucp/inbound_sink.h - where the UUCP scans deliver what they read.
//
// The scans of the spool and of the .Bag directories (uucp_scan.h) read the
// files, the batch reader (batch_reader.h) cuts them into messages, and an
// InboundSink serves each message: the Internet-to-FTN gateway (to_ftn/
// internet_gateway.h) in a run, a recording sink in tests. The run driver
// wires the two together, so this layer never depends on the one above it.
//
// Contract:
// - begin_output before the first input of a scan, end_output after the
//   last (end_output also commits).
// - news_article once per rnews entry; mail_recipient once per recipient of
//   a mail, in recipient order, with the same message each time.
// - commit makes everything the sink wrote for the inputs since the last
//   commit durable (outbound packets closed, published and flushed; reply
//   jobs published) and says whether all of it reached the disk. The scan
//   deletes an input only after a commit that returned true and that came
//   after the input was served; when commit returns false the inputs served
//   since the previous commit are kept for the next run (a duplicate later
//   is acceptable, a lost message is not).
#pragma once

#include <string_view>

#include "uucp/internet_message.h"

namespace uucp {

class InboundSink {
 public:
  virtual ~InboundSink() = default;
  // begin_output - a scan is about to hand over messages.
  virtual void begin_output() = 0;
  // news_article - one news article (ftn_to_name "All", no recipient).
  virtual void news_article(InternetMessage& message) = 0;
  // mail_recipient - serve one recipient of a mail message.
  virtual void mail_recipient(InternetMessage& message, std::string_view recipient) = 0;
  // commit - everything written so far on disk; false when any of it failed.
  virtual bool commit() = 0;
  // end_output - the scan is over: commit and close; its result.
  virtual bool end_output() = 0;
};

}  // namespace uucp

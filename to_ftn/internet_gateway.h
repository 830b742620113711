// to_ftn/internet_gateway.h - the Internet-to-FTN side of a scan.
//
// An InternetGateway is the sink of one UUCP or .Bag scan: it owns the
// outbound packet writer and the UUCP job writer of the replies, and serves
// news articles (news_to_echo) and mail recipients (dispatch_recipient).
// commit publishes the packets and reply jobs written so far and reports
// whether all of them reached the disk (see uucp/inbound_sink.h). While a
// scan runs (begin_output to end_output) the last file of each reply job
// waits for the commit's flush (deferred triggers of its job writer).
#pragma once

#include <cstdint>
#include <string_view>

#include "to_ftn/news_to_echo.h"
#include "to_ftn/packet_writer.h"
#include "uucp/inbound_sink.h"
#include "uucp/job_writer.h"

namespace to_ftn {

class InternetGateway : public uucp::InboundSink {
 public:
  void begin_output() override;
  void news_article(uucp::InternetMessage& message) override;
  void mail_recipient(uucp::InternetMessage& message, std::string_view recipient) override;
  bool commit() override;
  bool end_output() override;

  PacketWriter& packet() { return packet_; }
  uucp::JobWriter& jobs() { return jobs_; }

 private:
  PacketWriter packet_;
  GroupAreas areas_;            // the MAP results of the groups of this scan
  uucp::JobWriter jobs_;        // the replies of this scan
  unsigned long failures_ = 0;  // jobs_.failures() at the last commit
  std::uint32_t job_mark_ = 0;  // job_sequence at the last commit
};

}  // namespace to_ftn

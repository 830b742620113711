// ftn_inbound/packet_session.cc - the state of one packet being gated.
#include "ftn_inbound/packet_session.h"

#include "console/status.h"
#include "uucp/batch_compress.h"

namespace ftn_inbound {

PacketSession::~PacketSession() {
  if (news_batch > 0) jobs.uucp_abort_job(news_batch);
}

void PacketSession::message_reset() {
  message.clear();
  extra_headers.clear();
  references.clear();
  trusted_sender = false;
  cc_list.clear();
  current_ftn.zone = current_ftn.net = current_ftn.node = current_ftn.point = 0;
  current_ftn.domain.clear();
  if (console::logs.traffic_log > 0) console::traffic_reset();
}

void PacketSession::close_news_batch() {
  if (news_batch <= 0) return;
  const int batch = news_batch;
  news_batch = 0;
  if (!jobs.uucp_close_job(batch)) return;  // reported and counted by the writer
  uucp::batch_compress(jobs.last_news_data_file());
  jobs.uucp_publish_news_job();
}

}  // namespace ftn_inbound

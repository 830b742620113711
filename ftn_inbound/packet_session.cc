// ftn_inbound/packet_session.cc - the state of one packet being gated.
#include "ftn_inbound/packet_session.h"

#include "base/run_state.h"
#include "console/status.h"
#include "uucp/batch_compress.h"

namespace ftn_inbound {

PacketSession::~PacketSession() {
  if (news_batch > 0) jobs.uucp_abort_job(news_batch);
  news_lines.discard();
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
  const unsigned long articles = news_articles;
  news_articles = 0;
  const std::string name = jobs.last_news_data_file();
  // The articles are sent when the batch is published, not when written.
  const bool closed = jobs.uucp_close_job(batch, [this, articles, name](bool sent) {
    if (sent) {
      base::run.total_to_usenet += articles;
      news_lines.commit(console::logs.traffic_log);
      return;
    }
    news_lines.discard();
    console::status_print("News batch %s failed: %lu articles not sent", name.c_str(), articles);
  });
  if (!closed) return;  // reported by the writer and the outcome
  uucp::batch_compress(jobs.uucp_news_data_path());
  jobs.uucp_publish_news_job();
}

}  // namespace ftn_inbound

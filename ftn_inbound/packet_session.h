// ftn_inbound/packet_session.h - what belongs to one packet being gated, and
// to the message of it that is being gated.
//
// Ownership: the inbound scan creates one session for each accepted packet
// and ends it when the packet has been disposed of. The packet reader decodes
// each message into the session (message_reset first, so nothing of the
// previous message is left); the inbound scan hands the session to netmail
// or echomail, which read the message from it and write every job, bounce
// and request through it. The session owns:
// - the message and its per-message state (extra header lines, references,
//   cc list, trust, the sender's FTN address);
// - the job writer of the packet, so the jobs and their failures are the
//   packet's;
// - the packet's rnews batch, opened by the first article, closed
//   (compressed and handed to the job writer) by close_news_batch after the
//   last message; its articles count as sent, and their traffic-log lines
//   are written, only once the batch is published; a batch that fails is
//   reported with the number of its articles not sent. A session that ends
//   with the batch still open drops it, unpublished;
// - the buffers the writers reuse from one message to the next.
#pragma once

#include <string>

#include "base/ftn_address.h"
#include "console/deferred_log.h"
#include "ftn_inbound/ftn_message.h"
#include "uucp/job_writer.h"

namespace ftn_inbound {

struct PacketSession {
  // The message being gated.
  FtnMessage message;
  std::string extra_headers;  // RFC header lines for the outgoing message (2048 bytes)
  std::string references;     // References value of a reply (4192 bytes)
  // The cc list of a trusted sender: empty (single recipient), "\x01" and the
  // name of a cc file, or a recipient list separated by blanks.
  std::string cc_list;
  bool trusted_sender = false;
  // current_ftn - the sender's FTN address: the user being mapped.
  base::FtnAddress current_ftn;

  // The packet.
  uucp::JobWriter jobs;           // every job written from the packet
  int news_batch = 0;             // the open rnews data file (a handle of jobs), 0 when none
  unsigned long news_articles = 0;  // articles given to the open batch
  console::DeferredLog news_lines;  // their traffic-log lines, written once the batch is sent
  bool bad_packet = false;        // a message went to badecho.log
  unsigned long request_failures = 0;  // file-server requests that could not be written

  // Buffers of the writers, kept from one message to the next so that a
  // packet costs no allocation per message.
  struct Buffers {
    std::string mail_text, mail_translated;     // write_internet_mail
    std::string article_header, article_entry;  // write_echomail_article
  } buffers;

  PacketSession() = default;
  ~PacketSession();
  PacketSession(const PacketSession&) = delete;
  PacketSession& operator=(const PacketSession&) = delete;

  // message_reset - the per-message state cleared (start of every message).
  void message_reset();
  // close_news_batch - the packet's news batch closed, compressed and handed
  // on for publication; nothing when none is open.
  void close_news_batch();
  // output_failed - a job, batch or request of the packet could not be
  // written in full (the packet is kept).
  bool output_failed() const { return jobs.failures() > 0 || request_failures > 0; }
};

}  // namespace ftn_inbound

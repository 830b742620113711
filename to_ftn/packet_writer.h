// to_ftn/packet_writer.h - outbound FTN packets for the SENDTO node.
//
// A PacketWriter owns at most one open packet in the outbound directory of
// SENDTO: "%08lx.pkt" named from msg_sequence (the next free number: no
// packet ever replaces a file), a 58-byte type 2 header with the 2+
// extension, packed messages, and the two zero bytes that end it. A packet
// grows past MAXPKT by at most one message, then the next one is started.
//
// Contract:
// - A packet appears complete or not at all: it is written under a dot-name
//   (exclusive creation), ended and closed with the result checked, and
//   then waits. commit() flushes the waiting packets (each, or the file
//   system once when there are more than eight), renames them onto their
//   names (a name taken meanwhile makes the next number be taken) and
//   flushes the outbound directory, so the names are on disk before commit
//   returns. A tosser never reads a half-written packet; an empty packet is
//   removed instead of waiting.
// - Every failure to create, write, close, flush or publish a packet gives
//   a status line and marks the writer failed. From a failure to the next
//   commit nothing more is written, and that commit publishes none of the
//   packets written since the previous one and returns false, so that the
//   caller keeps the inputs they came from (they are gated again later;
//   nothing is lost and nothing is doubled).
// - Between open() and close() the writer takes messages: after a commit,
//   the next message starts a new packet. A message offered while the writer
//   is closed, or while no packet can be written, is not written and marks
//   the writer failed.
// - A message counts in the run's total of messages to FidoNet once the
//   packet holding it is published (count_message), never before: the
//   messages of a packet that is dropped count nowhere.
// - The writer is owned by the scan's gateway object and lives for one scan;
//   what it never published is removed when it dies.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/ftn_address.h"

namespace platform {
class OutputFile;
}

namespace to_ftn {

// The fixed part of one packed message (or of one part of a split message);
// the texts are views of the caller's, read only by write_header.
struct PackedHeader {
  bool netmail = false;       // attribute 0x0021 and dest; echomail: SENDTO, 0
  base::FtnAddress dest;       // netmail destination (netmail_dest)
  std::string_view date;      // 19 characters (ftn_date_from_rfc)
  std::string_view to;        // written as given (translated by the caller)
  std::string_view from;
  std::string_view subject;
};

class PacketWriter {
 public:
  PacketWriter();
  PacketWriter(const PacketWriter&) = delete;
  PacketWriter& operator=(const PacketWriter&) = delete;
  ~PacketWriter();  // packets not yet published are dropped

  // open - packet_open: start taking messages and create a packet with its
  // header; false (status line, failed) when it cannot be created.
  bool open();
  // close - packet_close: end the open packet (removed when empty, else
  // waiting for commit) and stop taking messages; false when the packet
  // could not be completed.
  bool close();
  // roll_if_full - packet_roll_if_full, before each message: a packet is
  // started when none is open, and the open one is ended (to wait for the
  // commit) and the next started when it is past MAXPKT.
  void roll_if_full();
  // is_open - a packet is open.
  bool is_open() const;
  // write_header - the 14-byte packed header and the four strings (each cut
  // at a NUL, the date to 19 characters).
  void write_header(const PackedHeader& header);
  // write - message text (the caller ends the message with one zero byte).
  void write(std::string_view text);
  // count_message - one more message (of one or more parts) in the open
  // packet; it counts in base::run.total_to_fidonet when the packet is
  // published.
  void count_message();
  // commit - end the open packet, flush, publish every waiting packet, flush
  // again; true when every packet since the last commit is on disk under
  // its name. Clears the mark; the writer goes on taking messages.
  bool commit();
  // failed - a failure since the last commit.
  bool failed() const { return failed_; }
  // path - the real name of the open packet ("" when none).
  const std::string& path() const { return path_; }
  // published - the names published by the last commit (tests, logs).
  const std::vector<std::string>& published() const { return published_; }

 private:
  // create - a new packet file with its header; false on failure.
  bool create();
  // end_packet - end marker and close; the packet waits (or is removed).
  bool end_packet();
  // fail - the open packet is dropped and the writer marked failed.
  void fail();
  // next_free_name - the packet name of the next free msg_sequence number.
  std::string next_free_name();
  // drop_waiting - forget the waiting packets (removing their files).
  void drop_waiting();
  // flush_waiting - the contents of the waiting packets on disk.
  bool flush_waiting(const std::string& dir);
  static constexpr std::size_t kFlushEach = 8;

  struct Waiting {
    std::unique_ptr<platform::OutputFile> file;
    std::string name;  // the name it was created for
    unsigned long messages = 0;
  };

  std::unique_ptr<platform::OutputFile> file_;  // the open packet
  std::vector<Waiting> waiting_;                // ended, not yet published
  std::vector<std::string> published_;
  std::string dir_;            // outbound directory with its separator
  std::string path_;
  std::string template_;       // the packed header of echomail
  long long size_ = 0;         // bytes of the open packet
  unsigned long messages_ = 0; // messages counted in the open packet
  bool active_ = false;        // between open() and close()
  bool broken_ = false;        // a failure since the last commit: write nothing
  bool failed_ = false;
};

// packet_header_bytes - the 58 header bytes for the gateway and SENDTO
// addresses and the packet password (tests and the writer). The origin net
// is 0xFFFF for a gateway point unless OLDTOSSER is defined.
std::string packet_header_bytes(const base::FtnAddress& from, const base::FtnAddress& to,
                                std::string_view password);

// kProductCode - the product code byte of the packet header.
constexpr unsigned char kProductCode = 0xFE;

}  // namespace to_ftn

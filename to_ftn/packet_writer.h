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
//   and renamed onto its real name when it is closed; an empty packet is
//   removed instead. A tosser never reads a half-written packet.
// - Every failure to create, write, close or publish a packet gives a status
//   line and marks the writer failed; while no packet is open the writes do
//   nothing. commit closes the open packet, flushes the disk and reports
//   whether every packet since the previous commit reached it, so that the
//   caller deletes its inputs only then.
// - The writer is owned by the scan's gateway object and lives for one scan.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "ftn/address.h"

namespace to_ftn {

// The fixed part of one packed message (or of one part of a split message).
struct PackedHeader {
  bool netmail = false;       // attribute 0x0021 and dest; echomail: SENDTO, 0
  ftn::FtnAddress dest;       // netmail destination (netmail_dest)
  std::string date;           // 19 characters (ftn_date_from_rfc)
  std::string to;             // written as given (translated by the caller)
  std::string from;
  std::string subject;
};

class PacketWriter {
 public:
  PacketWriter() = default;
  PacketWriter(const PacketWriter&) = delete;
  PacketWriter& operator=(const PacketWriter&) = delete;
  ~PacketWriter();  // an open packet is dropped, never published

  // open - packet_open: a new packet with its header; false on failure.
  bool open();
  // close - packet_close: end marker, publish (or remove when empty);
  // false when the packet could not be completed.
  bool close();
  // roll_if_full - packet_roll_if_full: close and open when past MAXPKT.
  void roll_if_full();
  // is_open - a packet is open.
  bool is_open() const;
  // write_header - the 14-byte packed header and the four strings.
  void write_header(const PackedHeader& header);
  // write - message text (the caller ends the message with one zero byte).
  void write(std::string_view text);
  // commit - close, flush the outbound directory's file system, and report
  // whether every packet since the last commit is on disk; clears the mark.
  bool commit();
  // failed - a failure since the last commit.
  bool failed() const { return failed_; }
  // path - the real name of the open packet ("" when none).
  const std::string& path() const { return path_; }

 private:
  struct Impl;
  Impl* impl_ = nullptr;
  std::string path_;
  bool failed_ = false;
};

// packet_header_bytes - the 58 header bytes for the gateway and SENDTO
// addresses and the packet password (tests and the writer).
std::string packet_header_bytes(const ftn::FtnAddress& from, const ftn::FtnAddress& to,
                                std::string_view password);

}  // namespace to_ftn

// ftn_inbound/inbound_scan.h - the FTN phase: packets in the inbound directory.
//
// scan_ftn_inbound lists the candidates named by GATEWAY (directory and
// pattern), accepts packets addressed to the gateway with the right packet
// password, reads every message, closes and compresses the packet's news
// batch, and disposes of the packet: deleted (unless TEST) once everything
// gated from it is on disk; renamed to "%x.bad" when it held bad echomail or
// when a job, batch or request could not be written (so nothing is lost),
// or when it is corrupt (the messages before the corruption are gated).
// Packets for other nodes, with a wrong password, still held by the mailer,
// unreadable, too short, or in a directory that would not let them be
// removed are left in place, each with a status line that says why.
// Dot-files are never looked at.
//
// process_packet owns the packet's PacketSession (packet_session.h): it makes
// it, takes each message from the PacketReader and hands it to netmail or
// echomail, closes the news batch, publishes the waiting jobs, and lets the
// session end once the packet is disposed of.
#pragma once

#include <string_view>

namespace ftn_inbound {

// scan_ftn_inbound - the FTN phase of one configuration pass.
void scan_ftn_inbound();
// check_packet - check the header of one candidate; process it when it passes.
void check_packet(std::string_view directory, std::string_view name);
// process_packet - read all messages of an accepted packet and dispose of it.
void process_packet(std::string_view path);

}  // namespace ftn_inbound

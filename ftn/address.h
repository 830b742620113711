// ftn/address.h - FTN addresses: the fnz and dash forms, host names turned
// back into addresses, and the nodelist index check. The address record and
// its FTN form are in base/ftn_address.h.
//
// Text forms:
//   FTN   zone:net/node.point[@domain]   (configuration, kludges, origins)
//   fnz   p<point>.f<node>.n<net>.z<zone>, or f<node>.n<net>.z<zone> for point 0
//   dash  zone-net-node-point and its shortened variants (UUCP host names)
// Numbers are kept modulo 65536; FTN_ANY marks a wildcard field of a pattern.
//
// Nodelist check: NODELIST.VSK in the directory named by the NODELIST keyword,
// a headerless sequence of 16-bit little-endian words (65535 Z: zone Z, net Z;
// 65534 N: net N; other V: node V). An unusable index is reported once and
// switches checking off for the rest of the process.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "base/ftn_address.h"

namespace ftn {

// Process-wide state of this module.
struct AddressState {
  // nodelist_checking - on at start; once switched off it stays off.
  bool nodelist_checking = true;
  // normal_sender - set by the mail dispatcher while it routes a message whose
  // sender may be answered; only then does ftn_host_to_address consult the
  // nodelist.
  bool normal_sender = false;
};
extern AddressState address_state;

// address_state_reset - checking on, normal_sender off (tests).
void address_state_reset();

// ftn_host_to_address - an FTN host name in fnz or dash form as
// "zone:net/node.point name" (ftn_format, one blank, name), missing parts
// taken from the SENDTO address; empty when SENDTO has no address, the host
// is malformed, or the nodelist check rejects it. At most 511 characters.
std::string ftn_host_to_address(std::string_view name, std::string_view host);

// fnz_to_dash - a lower-case fnz host as "zone-net-node-point"; empty when
// the host is not in fnz form.
std::string fnz_to_dash(std::string_view host);

// fnz_user_to_dash - user@fnz-host as user@zone-net-node-point; "vesk" (the
// gateway's own mailbox) when the host is not in fnz form or there is no "@".
std::string fnz_user_to_dash(std::string_view address);

// nodelist_verify - the node is listed in NODELIST.VSK, or checking is off.
bool nodelist_verify(unsigned zone, unsigned net, unsigned node);

// nodelist_search - sequential search of an open index file (handle from
// platform::file_open) for zone:net/node.
bool nodelist_search(int file, unsigned zone, unsigned net, unsigned node);

}  // namespace ftn

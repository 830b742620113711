// to_ftn/msgid_index.h - FTN message ids for Internet messages, and the
// index that threads replies back.
//
// msgid_crc is the hash of the SAFETHREADS ids (a CRC-32 variant whose shift
// copies the sign bit; stored index records depend on it). With SAFETHREADS
// every message gated to the FTN side is recorded in MSGID.IDX (8-byte
// records: hash, offset into MSGID.LST, both 32-bit little-endian) and
// MSGID.LST (two text lines per record), both in the current directory,
// opened on first use and kept open for the run; records are only appended.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace to_ftn {

struct MsgidState {
  int idx = 0;                         // MSGID.IDX handle, 0 when not open
  int lst = 0;                         // MSGID.LST handle
  std::uint32_t last_added = 0xFFFFFFFFu;
};
extern MsgidState msgid_state;
// msgid_state_reset - close the index files and forget the last hash.
void msgid_state_reset();

// msgid_crc - the 32-bit hash of text ("abc" gives 3524413d).
std::uint32_t msgid_crc(std::string_view text);
// msgid_mid_form - append prefix, "mid__", the bare id (blanks and double
// quotes as "_"), a blank, (crc & 0xFFFF0000) | low in hex, and a CR.
void msgid_mid_form(std::string_view id, std::string& out, std::string_view prefix, std::uint32_t low);
// msgid_safe_kludges - append the SAFETHREADS MSGID, REPLY and (cancel)
// ACUPDATE kludges for the Internet message whose header is message, and
// record it in the index.
void msgid_safe_kludges(std::string& out, std::string_view message, bool cancel_control);
// msgid_index_add - record hash with its ids; followup "poster" is replaced
// by the bare Reply-To:/From:/Sender: address of message.
// Nothing is recorded for the hash recorded last (an article gated into
// several areas) or for ffffffff (a message without Message-Id).
void msgid_index_add(std::uint32_t hash, std::string_view message_id, std::string_view references,
                     std::string_view followup, std::string_view message);
// msgid_index_lookup - a read handle of MSGID.LST at the record of hash, or 0.
// The caller reads its two lines and closes it (platform::file_close).
int msgid_index_lookup(std::uint32_t hash);
// msgid_kludge_lookup - msgid_index_lookup of the hex number after the last
// blank of text (an FTN MSGID or REPLY value).
int msgid_kludge_lookup(std::string_view text);
// msgid_open - open name for binary update, created empty when missing; 0 on failure.
int msgid_open(std::string_view name);

}  // namespace to_ftn

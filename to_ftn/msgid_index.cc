// to_ftn/msgid_index.cc - FTN message ids for Internet messages, and the
// MSGID.IDX/MSGID.LST index that threads replies back.
#include "to_ftn/msgid_index.h"

#include <stdio.h>

#include <array>
#include <cstdlib>
#include <string>

#include "base/text.h"
#include "config/settings.h"
#include "console/status.h"
#include "ftn/rfc_address.h"
#include "platform/file.h"

namespace to_ftn {

// Turns the ids of Internet messages into 32-bit hashes for FTN kludges and keeps an on-disk index
// from each hash back to the original ids. Writing kludges for a message also records it: its text
// goes to the end of the list file, and an 8-byte record with the hash and the text's offset goes
// to the index. A lookup scans the index from its start and returns a list handle placed at the
// matching text. Adding and looking up share one index handle held here, so each seeks for itself
// before using it.
MsgidState msgid_state;

namespace {

constexpr const char* kIndexName = "MSGID.IDX";
constexpr const char* kListName = "MSGID.LST";
constexpr std::size_t kValueMax = 2047;
constexpr std::size_t kIndexBlock = 8192;
constexpr std::size_t kRecordSize = 8;

// The standard reflected CRC-32 table (polynomial 0xEDB88320).
constexpr std::array<std::uint32_t, 256> make_table() {
  // Each entry is the effect of one byte value after eight single-bit steps. For i = 128, seven
  // plain shifts leave 1, and the eighth drops that bit and leaves EDB88320.
  std::array<std::uint32_t, 256> t{};
  for (std::uint32_t i = 0; i < 256; ++i) {
    std::uint32_t c = i;
    for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
    t[i] = c;
  }
  return t;
}
constexpr std::array<std::uint32_t, 256> kCrcTable = make_table();

// Padded to eight digits, so a hash with leading zeros keeps its fixed width.
std::string hex8(std::uint32_t v) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "%08lx", static_cast<unsigned long>(v));
  return buf;
}

// The header part of a message: the text before its first empty line.
std::string_view header_part(std::string_view message) {
  // The cut keeps the newline of the last header line: "A: b\n\nText" gives "A: b\n".
  std::size_t end = message.find("\n\n");
  return end == std::string_view::npos ? message : message.substr(0, end + 1);
}

std::string value_of(std::string_view header, std::string_view key) {
  std::string v = ftn::header_value(header, key);
  if (v.size() > kValueMax) v.resize(kValueMax);
  return v;
}

// The bare id of a Message-Id or reference; an absent id stays empty, so its
// hash is ffffffff and it is never recorded.
std::string bare_id(std::string_view id) {
  return id.empty() ? std::string() : ftn::rfc_address_extract(id);
}

// The last reference of a References (or cancel) value: from its last "<"
// on; the whole value when it has none.
std::string_view last_reference(std::string_view refs) {
  // "<a@x> <b@y>" gives "<b@y>". The result is a view into refs, so the caller's string must
  // outlive it.
  std::size_t pos = refs.rfind('<');
  return pos == std::string_view::npos ? refs : refs.substr(pos);
}

void put_le32(unsigned char* p, std::uint32_t v) {
  // Low byte first whatever the host's byte order: 3524413d is stored as 3d 41 24 35.
  for (int i = 0; i < 4; ++i) p[i] = static_cast<unsigned char>(v >> (8 * i));
}

std::uint32_t get_le32(const unsigned char* p) {
  // The casts come before the shifts because a byte of 80 hex or more, promoted to int, would
  // shift into the sign bit.
  return static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 |
         static_cast<std::uint32_t>(p[2]) << 16 | static_cast<std::uint32_t>(p[3]) << 24;
}

}  // namespace

void msgid_state_reset() {
  if (msgid_state.idx > 0) platform::file_close(msgid_state.idx);
  if (msgid_state.lst > 0) platform::file_close(msgid_state.lst);
  msgid_state = MsgidState{};
}

std::uint32_t msgid_crc(std::string_view text) {
  // The register must be signed for the shift below to copy the sign bit. There is no final
  // inversion, so empty text returns ffffffff, the value treated elsewhere as "no id".
  std::int32_t h = -1;  // 0xFFFFFFFF
  for (unsigned char b : text) {
    const std::uint32_t index = (static_cast<std::uint32_t>(b) ^ static_cast<std::uint32_t>(h)) & 0xFFu;
    // Arithmetic shift: the sign bit is copied into the vacated bits.
    h = (h >> 8) ^ static_cast<std::int32_t>(kCrcTable[index]);
  }
  return static_cast<std::uint32_t>(h);
}

void msgid_mid_form(std::string_view id, std::string& out, std::string_view prefix, std::uint32_t low) {
  const std::string bare = bare_id(id);
  out += prefix;
  out += "mid__";
  for (char c : bare) out += (c == '"' || c == ' ') ? '_' : c;
  char buf[16];
  // Only the upper half of the hash survives; low fills the rest. A hash of 3524413d with a low of
  // 12 hex prints as 35240012. A low wider than 16 bits would mix into the hash half.
  std::snprintf(buf, sizeof buf, " %lx\r", static_cast<unsigned long>((msgid_crc(bare) & 0xFFFF0000u) | low));
  out += buf;
}

void msgid_safe_kludges(std::string& out, std::string_view message, bool cancel_control) {
  const std::string_view header = header_part(message);
  const std::string& gateway = config::settings.gateway_text;
  const std::string message_id = value_of(header, "Message-Id:");
  const std::string references = value_of(header, "References:");
  std::string followup = value_of(header, "Followup-To:");
  // Without a Followup-To, the whole group list of a cross-posted article is recorded in its
  // place; a single group leaves it empty.
  if (followup.empty()) {
    std::string groups = value_of(header, "Newsgroups:");
    if (groups.find(',') != std::string::npos) followup = groups;  // cross-posted
  }

  // The hash is taken from the bare id, as for REPLY and ACUPDATE below, so a reply's REPLY value
  // equals the MSGID value written for its parent under the same gateway text.
  const std::uint32_t hash = msgid_crc(bare_id(message_id));
  out += "\x01MSGID: " + gateway + " " + hex8(hash) + "\r";
  msgid_index_add(hash, message_id, references, followup, message);

  std::string_view reply = last_reference(references);
  if (!reply.empty()) out += "\x01REPLY: " + gateway + " " + hex8(msgid_crc(bare_id(reply))) + "\r";

  if (!config::settings.delete_control && config::settings.translate_control && cancel_control) {
    // Kept in a named string because target is a view into it.
    const std::string control = value_of(header, "Control: cancel");
    std::string_view target = last_reference(control);
    // The literal below is split after \x01 because A and C are hex digits and would be read as
    // part of the escape. M and R are not, so MSGID and REPLY need no split.
    if (!target.empty())
      out += "\x01" "ACUPDATE: DELETE " + gateway + " " + hex8(msgid_crc(bare_id(target))) + "\r";
  }
}

void msgid_index_add(std::uint32_t hash, std::string_view message_id, std::string_view references,
                     std::string_view followup, std::string_view message) {
  // A message without Message-Id hashes to ffffffff: nothing to thread by.
  if (hash == msgid_state.last_added || hash == 0xFFFFFFFFu) return;
  msgid_state.last_added = hash;

  std::string follow(followup);
  if (base::equal_nocase(follow, "poster")) {
    // The first of the three headers that has a value wins. With none of them, the word "poster"
    // itself is recorded.
    const std::string_view header = header_part(message);
    follow = "poster";
    for (const char* key : {"Reply-To:", "From:", "Sender:"}) {
      std::string v = value_of(header, key);
      if (!v.empty()) {
        follow = ftn::rfc_address_extract(v);
        break;
      }
    }
  }

  if (msgid_state.idx <= 0) msgid_state.idx = msgid_open(kIndexName);
  if (msgid_state.idx <= 0) {
    console::window_print("Unable to add to msgid.idx\r\n");
    return;
  }
  if (msgid_state.lst <= 0) msgid_state.lst = msgid_open(kListName);
  if (msgid_state.lst <= 0) {
    console::window_print("Unable to add to msgid.lst\r\n");
    // The index is of no use without the list, so it is closed and its handle zeroed; a later call
    // then opens both again.
    platform::file_close(msgid_state.idx);
    msgid_state.idx = 0;
    return;
  }

  // The end of the list before writing is where this message's text will start, and so the offset
  // stored in its index record.
  const long long offset = platform::file_seek(msgid_state.lst, 0, SEEK_END);
  // A record cut short by an earlier failed write is overwritten, so the
  // records stay aligned on 8 bytes.
  const long long idx_len = platform::file_length(msgid_state.idx);
  // Offsets are stored in 32 bits, so nothing is added once the list has grown past 4 GB.
  if (offset < 0 || idx_len < 0 || offset > 0xFFFFFFFFLL) return;
  // An index of 20 bytes is written from byte 16, over the 4 stray bytes.
  platform::file_seek(msgid_state.idx, idx_len - idx_len % kRecordSize, SEEK_SET);

  // First line: hash, references, message id. Second line: the followup value, which may be empty
  // but still gets its line end, so there are two lines per record.
  std::string text = hex8(hash) + " ";
  text.append(references.substr(0, kValueMax));
  text += " ";
  text.append(message_id.substr(0, kValueMax));
  text += "\r\n";
  text.append(std::string_view(follow).substr(0, kValueMax));
  text += "\r\n";
  // The text goes first: an index record never points past the list's end.
  if (!platform::file_write(msgid_state.lst, text)) return;
  unsigned char record[kRecordSize];
  put_le32(record, hash);
  put_le32(record + 4, static_cast<std::uint32_t>(offset));
  platform::file_write(msgid_state.idx, record, sizeof record);
}

int msgid_index_lookup(std::uint32_t hash) {
  // An index already open may stand anywhere after an earlier add or lookup, so the scan rewinds
  // it.
  if (msgid_state.idx <= 0)
    msgid_state.idx = msgid_open(kIndexName);
  else
    platform::file_seek(msgid_state.idx, 0, SEEK_SET);
  if (msgid_state.idx <= 0) return 0;

  std::string block(kIndexBlock, '\0');
  std::size_t have = 0;  // bytes of a record carried over from a short read
  for (;;) {
    long n = platform::file_read(msgid_state.idx, block.data() + have, kIndexBlock - have);
    // End of file and a read error both count as not found; an incomplete record at the end is
    // ignored.
    if (n <= 0) return 0;
    have += static_cast<std::size_t>(n);
    const auto* p = reinterpret_cast<const unsigned char*>(block.data());
    std::size_t whole = have - have % kRecordSize;
    for (std::size_t i = 0; i < whole; i += kRecordSize) {
      // The first match in file order wins, so a later record with the same hash is not reached.
      if (get_le32(p + i) != hash) continue;
      const std::uint32_t offset = get_le32(p + i + 4);
      int lst = msgid_open(kListName);
      if (lst <= 0) return 0;
      if (platform::file_seek(lst, offset, SEEK_SET) < 0) {
        platform::file_close(lst);
        return 0;
      }
      return lst;
    }
    // The unfinished record moves to the front and the next read continues behind it. After 8190
    // bytes, 8184 are scanned and 6 carried over. Fewer than 8 bytes are ever carried, so the read
    // always has room.
    block.erase(0, whole);
    block.resize(kIndexBlock, '\0');
    have -= whole;
  }
}

int msgid_kludge_lookup(std::string_view text) {
  std::size_t blank = text.rfind(' ');
  // "2:5020/1 3524413d" gives 3524413d; text without a blank is taken whole. A value that is not
  // hex converts to 0 and is looked up as that hash.
  std::string number(blank == std::string_view::npos ? text : text.substr(blank + 1));
  return msgid_index_lookup(static_cast<std::uint32_t>(std::strtoul(number.c_str(), nullptr, 16)));
}

int msgid_open(std::string_view name) {
  return platform::file_open(name, platform::Mode::create_keep, platform::Share::none);
}

}  // namespace to_ftn

// tests/to_ftn_msgid_index_test.cc - message-id hash, mid form, SAFETHREADS
// kludges and the MSGID.IDX/MSGID.LST index.
#include "to_ftn/msgid_index.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "config/settings.h"
#include "platform/file.h"
#include "tests/test_support.h"

namespace {

// Pins the message-id index by its exact output: the hash, the mid form, the kludge lines, and the
// record kept for each message. The tests work in a scratch directory and add records either
// directly or by way of msgid_safe_kludges, then look them up by hash and compare the text. The
// last recorded message is remembered between calls and the files outlive a state reset, so the
// order of the additions within a test decides what is found.
std::string hex(std::uint32_t v) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "%08lx", static_cast<unsigned long>(v));
  return buf;
}

class MsgidIndex : public ::testing::Test {
 protected:
  void SetUp() override {
    // Comes first because the index files are named relative to the current directory;
    // index_size() and the tests look for them in this one.
    dir_.chdir_into();
    to_ftn::msgid_state_reset();
    config::settings_reset();
    // Set after settings_reset(), which would undo it. The MSGID, REPLY and ACUPDATE lines carry
    // this text before the hash.
    config::settings.gateway_text = "2:250/11";
  }
  void TearDown() override {
    // The remembered last message must not reach the next test, where an equal hash would be
    // skipped as a repeat.
    to_ftn::msgid_state_reset();
    config::settings_reset();
  }

  // record - the two lines of the record found for hash ("" when none).
  std::string record(std::uint32_t hash) {
    // A positive result is an open handle placed at the start of the record, and the caller closes
    // it; 0 means no such hash.
    int h = to_ftn::msgid_index_lookup(hash);
    if (h <= 0) return "";
    std::string text(4096, '\0');
    long n = platform::file_read(h, text.data(), text.size());
    platform::file_close(h);
    text.resize(n > 0 ? static_cast<std::size_t>(n) : 0);
    std::size_t first = text.find("\r\n");
    // The guard matters: npos + 2 wraps round to 1, and the second search would start again near
    // the front of the text.
    std::size_t second = first == std::string::npos ? first : text.find("\r\n", first + 2);
    // The read may run on into later records, so the text is cut after the second line end. A
    // record without two line ends comes back whole and shows up in the failed comparison.
    return second == std::string::npos ? text : text.substr(0, second + 2);
  }
  // Each record adds eight bytes to MSGID.IDX, so the size divided by eight is the number of
  // records.
  long long index_size() const { return platform::file_size(dir_.file("MSGID.IDX")); }

  testing_support::ScratchDir dir_;
};

TEST_F(MsgidIndex, CrcAndMidForm) {
  EXPECT_EQ(hex(to_ftn::msgid_crc("abc")), "3524413d");  // not the usual CRC-32 (352441c2)
  // An empty id gives ffffffff, the same value that a message without Message-Id gets in its MSGID
  // line.
  EXPECT_EQ(hex(to_ftn::msgid_crc("")), "ffffffff");

  const std::uint32_t spaced = to_ftn::msgid_crc("a b\"c@host");
  char spaced_value[16];
  // The upper 16 bits come from the hash and the lower 16 from the caller: 3524413d with 1 gives
  // 35240001. The hash is taken of the id with its blank and quote, before they become "_".
  std::snprintf(spaced_value, sizeof spaced_value, "%lx", static_cast<unsigned long>((spaced & 0xFFFF0000u) | 2));
  struct Case {
    const char* id;
    const char* prefix;
    std::uint32_t low;
    std::string expected;
  } cases[] = {
      {"<abc>", "\x01REPLY: ", 1, "\x01REPLY: mid__abc 35240001\r"},
      {"abc", "\x01MSGID: ", 0xFFFF, "\x01MSGID: mid__abc 3524ffff\r"},
      // Blanks and double quotes of the bare id become "_"; the hash is of the id itself.
      {"Joe <a b\"c@host>", "", 2, std::string("mid__a_b_c@host ") + spaced_value + "\r"},
  };
  for (const auto& c : cases) {
    std::string out = "head:";
    // The form is appended, so the text already in the buffer must survive.
    to_ftn::msgid_mid_form(c.id, out, c.prefix, c.low);
    EXPECT_EQ(out, "head:" + c.expected) << c.id;
  }
}

TEST_F(MsgidIndex, SafeKludges) {
  const std::uint32_t id = to_ftn::msgid_crc("id1@host");
  const std::uint32_t second_ref = to_ftn::msgid_crc("r2@host");
  const std::uint32_t cancelled = to_ftn::msgid_crc("old@host");
  const std::string msgid = "\x01MSGID: 2:250/11 " + hex(id) + "\r";
  struct Case {
    const char* name;
    std::string header;
    bool translate, remove, cancel;
    std::string kludges;
  } cases[] = {
      {"two references: REPLY for the second",
       "Message-Id: <id1@host>\nReferences: <r1@host> <r2@host>\n", false, false, false,
       msgid + "\x01REPLY: 2:250/11 " + hex(second_ref) + "\r"},
      {"no references", "Message-Id: <id1@host>\n", false, false, false, msgid},
      {"a bare reference", "Message-Id: <id1@host>\nReferences: r2@host\n", false, false, false,
       msgid + "\x01REPLY: 2:250/11 " + hex(second_ref) + "\r"},
      {"no Message-Id", "Subject: x\n", false, false, false, "\x01MSGID: 2:250/11 ffffffff\r"},
      {"only the header counts", "Subject: x\n\nMessage-Id: <id1@host>\n", false, false, false,
       "\x01MSGID: 2:250/11 ffffffff\r"},
      {"cancel", "Message-Id: <id1@host>\nControl: cancel <old@host>\n", true, false, true,
       msgid + "\x01" "ACUPDATE: DELETE 2:250/11 " + hex(cancelled) + "\r"},
      {"cancel with DELETE_CONTROL", "Message-Id: <id1@host>\nControl: cancel <old@host>\n", true, true, true,
       msgid},
      {"cancel without TRANSLATE_CONTROL", "Message-Id: <id1@host>\nControl: cancel <old@host>\n", false,
       false, true, msgid},
      {"not a cancel article", "Message-Id: <id1@host>\nControl: cancel <old@host>\n", true, false, false,
       msgid},
  };
  // The cases share one index and their order counts. The first case records id1@host with its two
  // references; later cases with that id are taken as repeats, and those without an id in between
  // do not change which message was last.
  for (const auto& c : cases) {
    config::settings.translate_control = c.translate;
    config::settings.delete_control = c.remove;
    std::string out = "^";
    // The added line feed makes the blank line that ends the header. The case with its own earlier
    // blank line proves that a Message-Id after it is ignored.
    to_ftn::msgid_safe_kludges(out, c.header + "\nbody\n", c.cancel);
    EXPECT_EQ(out, "^" + c.kludges) << c.name;
  }

  // The first message was recorded (the next ones repeat its id), the one
  // without Message-Id never: its hash is ffffffff.
  EXPECT_EQ(index_size(), 8);
  // The references come first and the message's own id last. The second line is empty because this
  // message names no followup.
  EXPECT_EQ(record(id), hex(id) + " <r1@host> <r2@host> <id1@host>\r\n\r\n");
  EXPECT_EQ(record(0xFFFFFFFFu), "");
  std::string idx = dir_.read("MSGID.IDX");
  // The hash is stored low byte first, and the four bytes after it are zero for this first record.
  // The brace list keeps those zero bytes, at which a C string would end.
  const std::string expected_idx{static_cast<char>(id), static_cast<char>(id >> 8), static_cast<char>(id >> 16),
                                 static_cast<char>(id >> 24), 0, 0, 0, 0};
  EXPECT_EQ(idx, expected_idx);
}

TEST_F(MsgidIndex, FollowupLine) {
  // The second line of a record tells where followups go: Followup-To if given, else Newsgroups
  // when it lists more than one group. "poster" in either case of letters is replaced by the
  // address of Reply-To, From or Sender, in that order, and stays as it is when none is there.
  struct Case {
    std::string header;
    std::string followup;
  } cases[] = {
      {"Followup-To: alt.a\nNewsgroups: alt.b,alt.c\n", "alt.a"},
      {"Newsgroups: alt.b,alt.c\n", "alt.b,alt.c"},  // cross-posted
      {"Newsgroups: alt.b\n", ""},
      {"Followup-To: poster\nReply-To: Joe <joe@reply.example>\nFrom: jane@from.example\n", "joe@reply.example"},
      {"Followup-To: Poster\nFrom: jane@from.example (Jane)\nSender: s@sender.example\n", "jane@from.example"},
      {"Followup-To: POSTER\nSender: s@sender.example\n", "s@sender.example"},
      {"Followup-To: poster\n", "poster"},
  };
  int n = 0;
  for (const auto& c : cases) {
    // A new id for each case, since an id equal to the last recorded one would add no record and
    // the lookup would find the earlier case.
    const std::string id = "<f" + std::to_string(++n) + "@host>";
    std::string out;
    to_ftn::msgid_safe_kludges(out, "Message-Id: " + id + "\n" + c.header + "\n", false);
    // The hash covers the id without its angle brackets, so both ends are cut off here.
    const std::uint32_t hash = to_ftn::msgid_crc(id.substr(1, id.size() - 2));
    // Two blanks follow the hash because the empty list of references still has its separator.
    EXPECT_EQ(record(hash), hex(hash) + "  " + id + "\r\n" + c.followup + "\r\n") << c.header;
  }
}

TEST_F(MsgidIndex, RecordsOnceAndKeptAcrossRuns) {
  to_ftn::msgid_index_add(7, "<a@h>", "", "", "");
  to_ftn::msgid_index_add(7, "<a@h>", "", "", "");  // gated into a second area
  EXPECT_EQ(index_size(), 8);
  to_ftn::msgid_index_add(8, "<b@h>", "<a@h>", "", "");
  to_ftn::msgid_index_add(7, "<a@h>", "", "", "");  // not the last one: recorded again
  // Only the last record is checked for a repeat: 7, 7, 8, 7 leaves three records, 3 * 8 = 24
  // bytes.
  EXPECT_EQ(index_size(), 24);

  // A later run appends to the files and finds the first record of a hash.
  to_ftn::msgid_state_reset();
  // The reset drops what is remembered in memory and leaves the files, as a new run would find
  // them.
  to_ftn::msgid_index_add(9, "<c@h>", "", "", "");
  EXPECT_EQ(index_size(), 32);
  EXPECT_EQ(record(7), "00000007  <a@h>\r\n\r\n");
  EXPECT_EQ(record(8), "00000008 <a@h> <b@h>\r\n\r\n");
  EXPECT_EQ(record(9), "00000009  <c@h>\r\n\r\n");
  // The FTN side looks up by the number after the last blank of a REPLY value.
  int h = to_ftn::msgid_kludge_lookup("2:250/11 00000008");
  ASSERT_GT(h, 0);
  platform::file_close(h);
  EXPECT_EQ(to_ftn::msgid_kludge_lookup("2:250/11 0000000a"), 0);
}

TEST_F(MsgidIndex, LookupAcrossBlocks) {
  // 1024 records fill the first 8192-byte block exactly.
  for (std::uint32_t i = 1; i <= 1025; ++i) to_ftn::msgid_index_add(i, "<m" + std::to_string(i) + ">", "", "", "");
  EXPECT_EQ(index_size(), 1025 * 8);
  // The first record, the last two of the full block, and the one record that lies alone in the
  // second block. 1026 then has to be searched for through both blocks without a match.
  for (std::uint32_t i : {1u, 1023u, 1024u, 1025u})
    EXPECT_EQ(record(i), hex(i) + "  <m" + std::to_string(i) + ">\r\n\r\n") << i;
  EXPECT_EQ(record(1026), "");
}

TEST_F(MsgidIndex, UnwritableIndexStillGivesKludge) {
  dir_.mkdir("MSGID.IDX");  // cannot be opened as a file
  std::string out;
  to_ftn::msgid_safe_kludges(out, "Message-Id: <abc>\n\n", false);
  // The kludge needs only the hash, so a failure to record must not cost the message its MSGID
  // line.
  EXPECT_EQ(out, "\x01MSGID: 2:250/11 3524413d\r");
  EXPECT_FALSE(dir_.exists("MSGID.LST"));
  EXPECT_EQ(to_ftn::msgid_index_lookup(0x3524413d), 0);
}

}  // namespace

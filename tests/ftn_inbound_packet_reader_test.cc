// tests/ftn_inbound_packet_reader_test.cc - packed messages, text decoding
// and the header lines a sender may add.
#include "ftn_inbound/packet_reader.h"

#include <gtest/gtest.h>
#include <stdio.h>

#include <string>
#include <vector>

#include "base/run_state.h"
#include "base/work_buffers.h"
#include "config/settings.h"
#include "config/store.h"
#include "console/status.h"
#include "ftn_inbound/header_lines.h"
#include "platform/file.h"
#include "tests/test_support.h"

namespace {

using testing_support::PackedMessage;

class ReaderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir.chdir_into();
    testing_support::use_mapping_settings();
    base::run_state_reset();
    base::run.video_enabled = false;
    console::logs = console::Logs{};
    set_buffer(65000);
  }

  static void set_buffer(std::uint32_t size) {
    base::buffers.fido_buffer.clear();
    base::buffers.fido_buffer.reserve(size + 1024);
    base::buffers.fido_buffer_size = size;
  }

  // decode - message_reset and decode_text of raw.
  const ftn_inbound::FtnMessage& decode(const std::string& raw) {
    session.message_reset();
    ftn_inbound::decode_text(session, raw);
    return session.message;
  }

  testing_support::ScratchDir dir;
  ftn_inbound::PacketSession session;
};

TEST_F(ReaderTest, LineEndsBecomeSingleLineFeeds) {
  struct Case {
    std::string raw, body;
  } cases[] = {
      {"one\r\ntwo\r\n", "one\ntwo\n"},
      {"one\rtwo\r", "one\ntwo\n"},
      {"one\x8d\rtwo\x8d\nthree", "one\ntwo\nthree"},
      {"soft\x8dwrap", "soft\nwrap"},
      {"\r\r\n\n", "\n\n\n"},
  };
  for (const auto& c : cases) EXPECT_EQ(decode(c.raw).body, c.body) << c.raw;
}

TEST_F(ReaderTest, TearLineAndOrigin) {
  struct Case {
    std::string raw, body, origin;
  } cases[] = {
      // Tear line, origin and everything after them go.
      {"Hello\r--- Tosser 1.0\r * Origin: My BBS (2:250/11)\rSEEN-BY: 250/11\r\x01PATH: 250/11\r", "Hello\n",
       "My BBS (2:250/11)"},
      // A "---" line followed by an empty line is text.
      {"Hello\r---\r\rMore\r", "Hello\n---\n\nMore\n", ""},
      // "----" is no tear line: the text is cut at the origin line only.
      {"Hello\r----\r * Origin: X (1:2/3)\rSEEN-BY: 2/3\r", "Hello\n----\n", "X (1:2/3)"},
      // Origin without tear line.
      {"Hello\r * Origin: X (1:2/3)\r", "Hello\n", "X (1:2/3)"},
      // The last "---" line decides; a quoted tear line and origin stay.
      {"A\r---\r * Origin: first (1:1/1)\rB\r---\r * Origin: second (2:2/2)\r",
       "A\n---\n * Origin: first (1:1/1)\nB\n", "second (2:2/2)"},
      // No origin: the MSGID value in parentheses.
      {"\x01MSGID: 2:250/11 12345678\rHello\r", "Hello\n", "(2:250/11 12345678)"},
      {"Hello\r", "Hello\n", ""},
      {" * Origin: At the top (1:2/3)\r", "", "At the top (1:2/3)"},
  };
  for (const auto& c : cases) {
    const auto& m = decode(c.raw);
    EXPECT_EQ(m.body, c.body) << c.raw;
    EXPECT_EQ(m.origin, c.origin) << c.raw;
  }
  EXPECT_EQ(decode("x\r * Origin: " + std::string(300, 'o') + "\r").origin, std::string(255, 'o'));
  EXPECT_EQ(decode("\x01MSGID: " + std::string(300, 'm') + "\rx\r").origin, "(" + std::string(250, 'm') + ")");
}

TEST_F(ReaderTest, KludgeBlockAreaAndBody) {
  struct Case {
    std::string raw, text, body, area;
  } cases[] = {
      {"AREA:TEST\r\x01MSGID: 1:2/3 4\rHello\r\x01Via x\rBye\r", "AREA:TEST\n\x01MSGID: 1:2/3 4", "Hello\nBye\n",
       "TEST"},
      {"AREA: SPACED \rHi\r", "AREA: SPACED ", "Hi\n", "SPACED"},
      {"\x01INTL 1:2/4 1:2/3\r\x01" "FMPT 1\r", "\x01INTL 1:2/4 1:2/3\n\x01" "FMPT 1", "", ""},
      {"\x01INTL 1:2/4 1:2/3\r\rHi\r", "\x01INTL 1:2/4 1:2/3", "\nHi\n", ""},
      // AREA counts only at the start of the text.
      {"Hello\rAREA:X\r\x01MSGID: y\r", "", "Hello\nAREA:X\n", ""},
      {"", "", "", ""},
  };
  for (const auto& c : cases) {
    const auto& m = decode(c.raw);
    EXPECT_EQ(m.text, c.text) << c.raw;
    EXPECT_EQ(m.body, c.body) << c.raw;
    EXPECT_EQ(m.area, c.area) << c.raw;
  }
}

TEST_F(ReaderTest, Linebreak) {
  config::settings.linebreak = 70;
  std::string words;  // ten 9-letter words: blanks at 9, 19, ..., 89
  for (char c = 'a'; c < 'k'; ++c) words += std::string(9, c) + (c < 'j' ? " " : "");
  const std::string first = words.substr(0, 69);
  EXPECT_EQ(decode(words + "\r").body, first + "\n" + words.substr(70) + "\n");

  // Kludge and origin lines are never broken.
  const std::string kludge = "\x01" "FOO: " + words;
  EXPECT_EQ(decode(kludge + "\rx\r").text, kludge);
  const std::string origin_text = words + " (2:250/11)";
  EXPECT_EQ(decode("x\r * Origin: " + origin_text + "\r").origin, origin_text);

  // Without a blank: a line feed after 70 characters, nothing lost.
  const std::string xs(150, 'x');
  EXPECT_EQ(decode(xs).body, std::string(70, 'x') + "\n" + std::string(70, 'x') + "\n" + std::string(10, 'x'));

  // Insertions stop when the 1024 spare bytes are used.
  config::settings.linebreak = 10;
  const std::string& body = decode(std::string(20000, 'y')).body;
  EXPECT_EQ(body.size(), 20000u + 1024u);
  EXPECT_EQ(testing_support::count(body, "\n"), 1024u);
  EXPECT_EQ(body.substr(0, 11), std::string(10, 'y') + "\n");
}

TEST_F(ReaderTest, TrustedSenderAndCcList) {
  struct Case {
    const char* password;
    std::string raw;
    bool trusted;
    std::string cc_list;
  } cases[] = {
      {"Secret", "\x01PASSWORD: sECRET\r\x01" "CCLIST a@b c@d\rHi\r", true, "a@b c@d"},
      {"Secret", "\x01PASSWORD: Secret\r\x01" "CCFILE ccs.lst\r\x01" "CCLIST a@b\rHi\r", true, "\x01" "ccs.lst"},
      {"Secret", "\x01PASSWORD: other\r\x01" "CCLIST a@b\rHi\r", false, ""},
      {"", "\x01PASSWORD: \r\x01" "CCLIST a@b\rHi\r", false, ""},
      {"", "\x01PASSWORD\rHi\r", false, ""},
      // Only the leading kludge block counts.
      {"Secret", "Hi\r\x01PASSWORD: Secret\r", false, ""},
  };
  for (const auto& c : cases) {
    config::settings.password = c.password;
    decode(c.raw);
    EXPECT_EQ(session.trusted_sender, c.trusted) << c.raw;
    EXPECT_EQ(session.cc_list, c.cc_list) << c.raw;
  }
}

TEST_F(ReaderTest, IsHeaderLine) {
  testing_support::load_main_text("");
  config::store.allow = "\nREPLY-TO:\n";
  struct Case {
    const char* line;
    bool trusted, header;
  } cases[] = {
      {"X-Mailer: fido\nnext", false, true},
      {"x-mailer: fido", false, true},
      {"   X-Foo: bar", false, true},
      {"Reply-To: me@else.example", false, true},  // in the ALLOW list
      {"reply-to: me@else.example", false, true},
      {"Organization: Mine", false, false},        // not allowed
      {"Organization: Mine", true, true},          // trusted: any header
      {"X-Empty:", false, false},                  // no word after the name
      {"X-Empty:   \nmore: text", true, false},
      {"Hello world", true, false},
      {"", true, false},
  };
  for (const auto& c : cases) EXPECT_EQ(ftn_inbound::is_header_line(c.line, c.trusted), c.header) << c.line;
}

TEST_F(ReaderTest, AddHeaderLineRewritesTheName) {
  struct Case {
    std::string text, header;
    std::size_t consumed;
  } cases[] = {
      {"message-id: <a@b>\nrest", "Message-ID: <a@b>\n", 18},
      {"  reply-TO: Me@Else.Example\n", "Reply-To: Me@Else.Example\n", 28},
      {"X-MAILER: FIDO 2.0", "X-Mailer: FIDO 2.0\n", 18},
      {"x-ftn-idiom: a-Id b\n", "X-Ftn-IDIOM: a-Id b\n", 20},
      {"x-2nd-line: v\n", "X-2Nd-Line: v\n", 14},
  };
  for (const auto& c : cases) {
    std::string headers;
    EXPECT_EQ(ftn_inbound::add_header_line(headers, c.text), c.consumed) << c.text;
    EXPECT_EQ(headers, c.header) << c.text;
  }
}

TEST_F(ReaderTest, HeaderLimitAndContinuation) {
  std::string h(2039, 'h');
  ftn_inbound::add_header_line(h, "X-A: b\n");  // 2039 + 6 > 2043: dropped
  EXPECT_EQ(h.size(), 2039u);
  ftn_inbound::add_header_line(h, "X: y\n");  // 2039 + 4 = 2043: kept
  EXPECT_EQ(h.substr(2039), "X: y\n");

  h.clear();
  ftn_inbound::add_header_line(h, "X-Long: one\n");
  EXPECT_EQ(ftn_inbound::add_header_continuation(h, ".. two\nnext"), 7u);
  EXPECT_EQ(h, "X-Long: one two\n");
  ftn_inbound::add_header_continuation(h, ".." + std::string(2030, 'c') + "\n");  // over the limit
  EXPECT_EQ(h, "X-Long: one two\n");
}

// ----------------------------------------------------------------- packets

class PacketTest : public ReaderTest {
 protected:
  // open - write the packet and open it after its header.
  int open(const std::string& body) {
    dir.write("test.pkt", testing_support::packet_header({}) + body);
    int h = platform::file_open(dir.file("test.pkt"), platform::Mode::read, platform::Share::deny_write);
    EXPECT_GT(h, 0);
    platform::file_seek(h, 58, SEEK_SET);
    return h;
  }
  static long long position(int h) { return platform::file_seek(h, 0, SEEK_CUR); }

  // An echomail message to an area without a mapping is dumped, so reading it
  // touches no spool.
  static PackedMessage echo(std::string text) {
    PackedMessage m;
    m.text = "AREA:NOWHERE\r" + text + "\r--- \r * Origin: Test (2:250/20)\r";
    return m;
  }
};

TEST_F(PacketTest, HeaderOnlyPacketHasNoMessage) {
  int h = open(std::string(2, '\0'));
  session.message.from_name = "left from before";
  {
    ftn_inbound::PacketReader reader(h);
    EXPECT_FALSE(reader.next(session));
    EXPECT_FALSE(reader.next(session));
  }
  EXPECT_TRUE(session.message.from_name.empty());
  platform::file_close(h);
}

TEST_F(PacketTest, NamesDatesAndPositions) {
  PackedMessage short_date = echo("one");
  short_date.date = "01 Jan 99 12:00:00";  // 18 characters, the name in byte 19
  short_date.date_field = 19;
  short_date.to = "Xavier Recipient";
  PackedMessage long_name = echo("two");
  long_name.to = std::string(40, 'T');
  long_name.from = "Joe\x01Sender\x7f";
  long_name.subject = "Line\r\nBcc: victim@example.org";
  PackedMessage plain = echo("three");
  plain.from = "Third Sender";

  const std::string p1 = testing_support::packed_message(short_date);
  const std::string p2 = testing_support::packed_message(long_name);
  const std::string p3 = testing_support::packed_message(plain);
  int h = open(p1 + p2 + p3 + std::string(2, '\0'));
  const auto& m = session.message;

  {
    // A reader leaves the handle just after what it read.
    ftn_inbound::PacketReader reader(h);
    ASSERT_TRUE(reader.next(session));
    EXPECT_EQ(m.date, "01 Jan 99 12:00:00");
    EXPECT_EQ(m.to_name, "Xavier Recipient");
    EXPECT_EQ(m.from_name, "Joe Sysop");
    EXPECT_EQ(m.area, "NOWHERE");
    EXPECT_EQ(reader.position(), 58 + static_cast<long long>(p1.size()));
  }
  EXPECT_EQ(position(h), 58 + static_cast<long long>(p1.size()));

  ftn_inbound::PacketReader reader(h);
  ASSERT_TRUE(reader.next(session));
  EXPECT_EQ(m.to_name, std::string(36, 'T'));
  EXPECT_EQ(m.from_name, "Joe Sender ");
  EXPECT_EQ(m.subject, "Line  Bcc: victim@example.org");
  EXPECT_EQ(m.date, "01 Jan 99  12:00:00");
  EXPECT_EQ(reader.position(), 58 + static_cast<long long>(p1.size() + p2.size()));

  ASSERT_TRUE(reader.next(session));
  EXPECT_EQ(m.from_name, "Third Sender");
  EXPECT_FALSE(reader.next(session));
  platform::file_close(h);
}

TEST_F(PacketTest, TooBigTextIsCutAndTheNextMessageFollows) {
  set_buffer(100);
  PackedMessage exact;  // netmail-free: the text has an AREA line of its own
  exact.text = "AREA:NOWHERE\r" + std::string(100 - 13, 'e');  // exactly the buffer size
  PackedMessage longer;
  longer.text = "AREA:NOWHERE\r" + std::string(150, 'l');
  PackedMessage after = echo("after");
  after.from = "After Sender";
  int h = open(testing_support::packed_message(exact) + testing_support::packed_message(longer) +
               testing_support::packed_message(after));
  const auto& m = session.message;

  ftn_inbound::PacketReader reader(h);
  ASSERT_TRUE(reader.next(session));
  EXPECT_EQ(m.body, std::string(87, 'e'));
  ASSERT_TRUE(reader.next(session));
  EXPECT_EQ(m.body, std::string(87, 'l'));
  ASSERT_TRUE(reader.next(session));
  EXPECT_EQ(m.from_name, "After Sender");
  EXPECT_EQ(m.body, "after\n");
  EXPECT_FALSE(reader.next(session));  // no end marker: the short read ends the packet
  platform::file_close(h);
}

TEST_F(PacketTest, CorruptionEndsTheReadingAtItsRecord) {
  // The first message is complete; what follows it is not a message. The
  // reading stops at the record that holds the corruption, and nothing of
  // it is handed out.
  const std::string first = testing_support::packed_message(echo("first"));
  PackedMessage odd = echo("odd");
  odd.type = 7;
  PackedMessage long_name = echo("long");
  long_name.to = std::string(600, 'A');  // no NUL within 512 bytes
  std::string cut_text = testing_support::packed_message(echo("cut off"));
  cut_text.pop_back();  // the text's NUL
  const std::string name_at_end = testing_support::packed_message(echo("x")).substr(0, 40);
  struct Case {
    const char* what;
    std::string rest;       // after the first message
    const char* reason;     // nullptr: the packet ends normally
  } cases[] = {
      {"end marker", std::string(2, '\0'), nullptr},
      {"end marker and padding", std::string(2, '\0') + "junk after the end", nullptr},
      {"no end marker", "", nullptr},
      {"a lone NUL", std::string(1, '\0'), nullptr},
      {"wrong type", testing_support::packed_message(odd), "message type 7 where a message must start"},
      {"name without NUL", testing_support::packed_message(long_name), "a name without its NUL within 512 bytes"},
      {"text cut by the end of the file", cut_text,
       "the text of a message ends at the end of the file without its NUL"},
      {"name cut by the end of the file", name_at_end, "a name without its NUL within 512 bytes"},
      {"cut inside a message header", std::string("\x02\0\x0b\0", 4), "the packet ends inside a message header"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    int h = open(first + c.rest);
    ftn_inbound::PacketReader reader(h, "test.pkt");
    ASSERT_TRUE(reader.next(session));
    EXPECT_EQ(session.message.body, "first\n");
    session.message.body = "left from before";
    EXPECT_FALSE(reader.next(session));
    EXPECT_FALSE(reader.next(session));
    EXPECT_EQ(reader.corrupt(), c.reason != nullptr);
    if (c.reason) {
      EXPECT_EQ(reader.corrupt_at(), 58 + static_cast<long long>(first.size()));
      EXPECT_EQ(reader.corrupt_reason(), c.reason);
    }
    EXPECT_NE(session.message.body, "left from before");  // the message state was reset
    platform::file_close(h);
  }
}

TEST_F(PacketTest, CutMessageIsReported) {
  set_buffer(100);
  PackedMessage longer;
  longer.text = "AREA:NOWHERE\r" + std::string(150, 'l');
  int h = open(testing_support::packed_message(longer) + std::string(2, '\0'));
  ftn_inbound::PacketReader reader(h, "in/test.pkt");
  // Logged, not only shown: the status line reaches the main log.
  console::logs.main_log = platform::file_open(dir.file("vesk.log"), platform::Mode::append, platform::Share::none);
  ASSERT_TRUE(reader.next(session));
  platform::file_close(console::logs.main_log);
  console::logs.main_log = 0;
  const std::string log = dir.read("vesk.log");
  EXPECT_NE(log.find("Message at offset 58 of in/test.pkt cut to 100 of its 163 bytes (the FTN buffer)"),
            std::string::npos)
      << log;
  EXPECT_FALSE(reader.next(session));
  EXPECT_FALSE(reader.corrupt());
  platform::file_close(h);
}

TEST_F(PacketTest, ReadFtnStringCutsLongNames) {
  int h = open(std::string(600, 'n') + '\0' + "next" + '\0');
  EXPECT_EQ(ftn_inbound::read_ftn_string(h, 36), std::string(36, 'n'));  // 512 read, cut
  EXPECT_EQ(position(h), 58 + 512);
  EXPECT_EQ(ftn_inbound::read_ftn_string(h, 36), std::string(88, 'n').substr(0, 36));
  EXPECT_EQ(ftn_inbound::read_ftn_string(h, 36), "next");
  platform::file_close(h);
}

}  // namespace

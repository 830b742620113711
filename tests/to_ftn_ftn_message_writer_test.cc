// tests/to_ftn_ftn_message_writer_test.cc - Internet messages as FTN netmail
// and echomail: header treatment, kludges, id modes, splitting, origin and
// Via lines, and what an Internet sender cannot smuggle into the FTN text.
#include "to_ftn/ftn_message_writer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "config/settings.h"
#include "base/run_state.h"
#include "base/work_buffers.h"
#include "platform/file.h"
#include "to_ftn/msgid_index.h"
#include "tests/test_support.h"
#include "tests/to_ftn_test_util.h"

namespace {

using testing_support::PackedMessage;

// The date is 17:34:56 in UTC. There is no Organization, Reply-To or X-Ftn-To line, so a test that
// needs one puts it in front of this text.
const char kMessage[] =
    "From: Joe Sender <joe@inet.example>\n"
    "Subject: Greetings\n"
    "Date: Mon, 15 Jan 2000 12:34:56 -0500\n"
    "Message-Id: <abc@inet.example>\n"
    "\n"
    "Hello\n"
    "World\n";

// digits_as_nine - text with every digit shown as 9, to check a time stamp's form.
std::string digits_as_nine(std::string text) {
  for (char& c : text)
    if (c >= '0' && c <= '9') c = '9';
  return text;
}

// The format has to take one unsigned long, as the value is cast to that. The default gives eight
// lower-case digits padded with zeros, the form of the number in a MSGID.
std::string hex(std::uint32_t v, const char* format = "%08lx") {
  char buf[16];
  std::snprintf(buf, sizeof buf, format, static_cast<unsigned long>(v));
  return buf;
}

// news and mail build the two kinds of target, and gate runs a message through a packet and back.
// The configuration has to be set before gate is called, as the writer reads the global settings.
class WriterTest : public to_ftn_test::ToFtnEnv {
 protected:
  // Naming an area is what sets an echomail target apart from netmail here. The destination
  // address keeps its default.
  static to_ftn::FtnTarget news(const std::string& area) {
    to_ftn::FtnTarget t;
    t.area = area;
    t.to_name = "All";
    return t;
  }
  // The recipient is the Internet address that shows up as Apparently-to, separate from the FTN
  // name in to_name. The area stays empty.
  static to_ftn::FtnTarget mail(const std::string& to, const char* dest, const std::string& recipient = "john@gate") {
    to_ftn::FtnTarget t;
    t.to_name = to;
    base::ftn_parse(dest, t.dest);
    t.recipient = recipient;
    return t;
  }

  // gate - write the message into a packet, commit, and read back every
  // message of the packets written.
  std::vector<PackedMessage> gate(const std::string& text, const to_ftn::FtnTarget& target, bool cut = false) {
    // Each call opens its own packet, which uses up one sequence number for the name before any
    // MSGID is drawn. The EXPECTs do not stop the test, so callers check the number of messages
    // before they index the result.
    to_ftn::PacketWriter w;
    EXPECT_TRUE(w.open());
    uucp::InternetMessage m;
    m.text = text;
    m.cut = cut;
    to_ftn::ftn_write_message(w, m, target);
    EXPECT_TRUE(w.commit());
    return take_outbound();
  }
};

// Header lines: kept, hidden or dropped.
TEST_F(WriterTest, HeaderTreatment) {
  // Subject has extra blanks, which come out as one, and Received is folded, so its continuation
  // line has to share the fate of the line it continues.
  const std::string header =
      "Path: a!b\n"
      "From: Joe <joe@x.org>\n"
      "Subject:   Hi there\n"
      "Received: from a\n"
      "\tby b\n"
      "X-Long: " + std::string(40, 'L') + "\n"
      "\n"
      "body\n";
  struct Case {
    std::vector<std::string> config;
    bool is_mail;
    std::string expected;
  };
  const std::string x_long = "X-Long: " + std::string(40, 'L');
  // KILL beats KEEP and HIDE, and HIDE beats KEEP, for the same header. A KEEP for one header
  // beats RNEWS_HIDE_ALL, and a KILL holds even when RNEWS_KEEP_ALL comes after it. The
  // SHORTKLUDGE limit counts the 0x01 and the CR: 1 + 8 for the name and blank + 8 L + 2 dots + 1
  // is 20.
  const Case cases[] = {
      {{}, false, "\r"},
      {{"KEEP Subject:"}, false, "Subject: Hi there\r\r"},
      {{"KEEP Subject:", "HIDE Subject:"}, false, "\x01Subject: Hi there\r\r"},
      {{"KEEP Subject:", "KILL Subject:"}, false, "\r"},
      {{"HIDE Subject:", "KILL Subject:"}, false, "\r"},
      {{"RNEWS_KEEP_ALL", "KILL Path:", "KILL X-Long:"}, false,
       "From: Joe <joe@x.org>\rSubject: Hi there\rReceived: from a\r\tby b\r\r"},
      {{"RNEWS_HIDE_ALL", "KILL X-Long:", "KEEP Received:"}, false,
       "\x01Path: a!b\r\x01" "From: Joe <joe@x.org>\r\x01Subject: Hi there\rReceived: from a\r\tby b\r\r"},
      {{"HIDE Received:"}, false, "\x01Received: from a\r\x01\tby b\r\r"},
      {{"KILL Received:", "RNEWS_KEEP_ALL", "KILL Path:", "KILL From:", "KILL Subject:"}, false, x_long + "\r\r"},
      // Mail: the recipient as Apparently-to first.
      {{"RMAIL_KEEP_ALL", "KILL Path:", "KILL Received:", "KILL X-Long:"}, true,
       "Apparently-to: john@gate\rFrom: Joe <joe@x.org>\rSubject: Hi there\r\r"},
      {{"RMAIL_HIDE_ALL", "KILL Apparently-To:", "KILL Path:", "KILL Received:", "KILL X-Long:", "KILL From:"}, true,
       "\x01Subject: Hi there\r\r"},
      {{"HIDE MAIL", "KILL Path:", "KILL Received:", "KILL X-Long:", "KILL From:", "KILL Subject:"}, true,
       "\x01" "Apparently-to: john@gate\r\r"},
      {{"KEEP Subject:"}, true, "Subject: Hi there\r\r"},  // news settings do not apply to mail
      // Hidden lines longer than SHORTKLUDGE end in "..\r".
      {{"HIDE X-Long:", "SHORTKLUDGE 20"}, false, "\x01X-Long: LLLLLLLL..\r\r"},
      {{"HIDE X-Long:", "FASTECHO"}, false, "\x01" + x_long + "\r\r"},
      {{"KEEP X-Long:", "SHORTKLUDGE 20"}, false, x_long + "\r\r"},
      // BOTTOMHEADERS introduces the block.
      {{"BOTTOMHEADERS", "KEEP Subject:"}, false, "\r--- News headers follow ---\rSubject: Hi there\r\r"},
      {{"BOTTOMHEADERS", "KEEP Subject:", "KILL Apparently-To:"}, true,
       "\r--- Email headers follow ---\rSubject: Hi there\r\r"},
  };
  for (const Case& c : cases) {
    // Each row expects only its own settings to hold: Subject is killed in one row and kept by
    // RNEWS_KEEP_ALL in the next but one.
    configure(c.config);
    to_ftn::FtnTarget t = c.is_mail ? mail("John", "2:250/1") : news("TEST");
    EXPECT_EQ(to_ftn::header_block_build(header, t), c.expected) << ::testing::PrintToString(c.config);
  }
}

TEST_F(WriterTest, LongHeaderBlockIsCut) {
  configure({"RNEWS_KEEP_ALL", "SPLIT 4000"});
  std::string header;
  // With its CR each line takes 101 characters: 29 lines make 2929, which is not past 3000, so a
  // 30th goes in and the block stops at 3030. The 50 lines together would take 5050.
  for (int i = 0; i < 50; ++i) header += "X-Line-" + std::to_string(100 + i) + ": " + std::string(88, 'v') + "\n";
  header += "\nbody\n";
  const std::string block = to_ftn::header_block_build(header, news("TEST"));
  const std::string tail = "*Remaining header lines skipped*\r\r";
  // The sizes are unsigned, so a block shorter than the tail would make the subtraction below wrap
  // and substr throw.
  ASSERT_GE(block.size(), tail.size());
  EXPECT_EQ(block.substr(block.size() - tail.size()), tail);
  // Lines are added while the block is not past 3000 characters.
  EXPECT_GT(block.size() - tail.size(), 3000u);
  EXPECT_LE(block.size() - tail.size(), 3000u + 100u);
}

TEST_F(WriterTest, NetmailAsWritten) {
  configure();
  const auto m = gate(kMessage, mail("John Doe", "2:250/1"));
  ASSERT_EQ(m.size(), 1u);
  EXPECT_EQ(m[0].orig_node, 11);
  EXPECT_EQ(m[0].orig_net, 250);
  EXPECT_EQ(m[0].dest_node, 1);
  EXPECT_EQ(m[0].dest_net, 250);
  EXPECT_EQ(m[0].attribute, 0x0021);
  // The explicit length of 20 takes in the closing NUL, which a plain literal would lose: the date
  // is 19 characters and fills its field exactly.
  EXPECT_EQ(m[0].date, std::string("15 Jan 00  17:34:56\0", 20));
  EXPECT_EQ(m[0].to, "John Doe");
  EXPECT_EQ(m[0].from, "Joe Sender");
  EXPECT_EQ(m[0].subject, "Greetings");
  // The CR LF after the GID line ends the kludges. The lone CR after it is the header block, which
  // holds just the empty line as no header is kept by default.
  const std::string expected_head = "\x01INTL 2:250/1 2:250/11\r\x01MSGID: 2:250/11 00000101\r\x01GID " +
                                    config::settings.mail_agent + "\r\n\rHello\rWorld\r\r---\r\x01Via 2:250/11 ";
  EXPECT_EQ(m[0].text.substr(0, expected_head.size()), expected_head);
  // The rest of the Via line holds the current time, so its form is checked with the digits
  // masked, and then its last 18 characters are checked exactly because the mask would hide a
  // wrong version number.
  const std::string via = m[0].text.substr(expected_head.size());
  EXPECT_EQ(digits_as_nine(via), "99999999.999999.UTC vesk V99.999999+\r") << via;
  EXPECT_EQ(via.substr(via.size() - 18), " vesk V03.021207+\r");
  EXPECT_EQ(base::run.msg_sequence, 0x102u);  // the packet name (0x100) and the MSGID
  EXPECT_EQ(base::run.total_to_fidonet, 1u);
}

TEST_F(WriterTest, NetmailAddressKludges) {
  struct Case {
    const char* dest;
    const char* gateway;  // replaces the configured address in the settings
    std::string kludges;  // up to the MSGID line
  };
  // A destination without a zone takes the gateway's zone, and when both lack one, both become 1.
  // A gateway without a zone stays at 0 if the destination has one. Points leave INTL for TOPT and
  // FMPT. The literal is split before FMPT because F is a hex digit and would be read as part of
  // the \x01 escape.
  const Case cases[] = {
      {"2:250/1", "2:250/11", "\x01INTL 2:250/1 2:250/11\r"},
      {"0:250/1", "2:250/11", "\x01INTL 2:250/1 2:250/11\r"},
      {"0:250/1", "0:250/11", "\x01INTL 1:250/1 1:250/11\r"},
      {"3:250/1", "0:250/11", "\x01INTL 3:250/1 0:250/11\r"},
      {"1:105/42.7", "2:250/11", "\x01INTL 1:105/42 2:250/11\r\x01TOPT 7\r"},
      {"1:105/42", "2:250/11.3", "\x01INTL 1:105/42 2:250/11\r\x01" "FMPT 3\r"},
  };
  for (const Case& c : cases) {
    configure();
    // This has to follow configure, which sets the gateway address itself, and come before gate,
    // which writes it into the message.
    base::ftn_parse(c.gateway, config::settings.gateway_address);
    const auto m = gate(kMessage, mail("John", c.dest));
    ASSERT_EQ(m.size(), 1u);
    const std::size_t msgid = m[0].text.find("\x01MSGID");
    EXPECT_EQ(m[0].text.substr(0, msgid), c.kludges) << c.dest << " from " << c.gateway;
  }
}

TEST_F(WriterTest, EchomailAsWritten) {
  configure();
  const std::string text = std::string("X-Ftn-To: Jane Reader\n") + kMessage;
  const auto m = gate(text, news("test.echo"));
  ASSERT_EQ(m.size(), 1u);
  EXPECT_EQ(m[0].dest_node, 1);
  EXPECT_EQ(m[0].attribute, 0);
  EXPECT_EQ(m[0].to, "Jane Reader");
  // The area name is put in capitals, and echomail has no INTL or Via line. SEEN-BY is written
  // without a leading 0x01 while PATH has one.
  EXPECT_EQ(m[0].text, "AREA:TEST.ECHO\r\x01MSGID: 2:250/11 00000101\r\x01GID " + config::settings.mail_agent +
                           "\r\n\rHello\rWorld\r\r---\r * Origin: Test origin (2:250/11)\rSEEN-BY: 250/11\r"
                           "\x01PATH: 250/11\r");
  // Without X-Ftn-To the message is for All.
  EXPECT_EQ(gate(kMessage, news("TEST"))[0].to, "All");
}

TEST_F(WriterTest, OriginLine) {
  struct Case {
    std::vector<std::string> config;
    std::string organization;  // "" for none
    std::string origin;        // the origin line as written
  };
  const std::string long_origin(100, 'o');
  // ORIGIN=ORGANIZATION puts its text straight before the header's value with no blank between
  // them, and falls back to the configured origin if the message has no Organization. In the last
  // row 11 characters of lead, 57 of text and 11 for the address in brackets make 79.
  const Case cases[] = {
      {{}, "Acme Inc", " * Origin: Test origin (2:250/11)"},
      {{"ORIGIN=ORGANIZATION Gate of"}, "Acme Inc", " * Origin: Gate ofAcme Inc (2:250/11)"},
      {{"ORIGIN=ORGANIZATION Gate of"}, "", " * Origin: Test origin (2:250/11)"},
      {{"ORIGINADDRESS 2:250/11@fidonet"}, "", " * Origin: Test origin (2:250/11@fidonet)"},
      // Cut so that the line stays within 79 characters.
      {{"ORIGIN " + long_origin}, "", " * Origin: " + std::string(76 - 8 - 11, 'o') + " (2:250/11)"},
  };
  for (const Case& c : cases) {
    configure(c.config);
    std::string text = kMessage;
    if (!c.organization.empty()) text = "Organization: " + c.organization + "\n" + text;
    const auto m = gate(text, news("TEST"));
    ASSERT_EQ(m.size(), 1u);
    const std::size_t at = m[0].text.find(" * Origin:");
    ASSERT_NE(at, std::string::npos);
    const std::string line = m[0].text.substr(at, m[0].text.find('\r', at) - at);
    EXPECT_EQ(line, c.origin);
    EXPECT_LE(line.size(), 79u);
  }
}

TEST_F(WriterTest, MessageIdModes) {
  // The header is folded with the second id on the continuation line, so the REPLY rows also show
  // that the last reference is the one used, and that it is found across the fold.
  const std::string refs = "References: <first@x.example>\n <second@y.example>\n";
  const std::string with_refs = refs + kMessage;
  const std::string without_id = "From: joe@inet.example\nSubject: s\n\nbody\n";
  // The expected value comes from the gateway's own formatter, so these rows check which id is
  // chosen and where it stands, not the form itself.
  auto mid = [](const char* prefix, const char* id, std::uint32_t low) {
    std::string out;
    to_ftn::msgid_mid_form(id, out, prefix, low);
    return out;
  };
  struct Case {
    std::vector<std::string> config;
    std::string text;
    std::string ids;  // the kludges between GID-less start and GID
    long long index_size;
  };
  // Without a Message-Id, KEEP_THREADS falls back to a number from the sequence, and SAFE_THREADS
  // writes ffffffff. An index size of -1 means that no file exists; a SAFETHREADS message that has
  // an id leaves 8 bytes. The hashes are taken over the id without its angle brackets.
  const Case cases[] = {
      {{}, with_refs, "\x01MSGID: 2:250/11 00000101\r", -1},  // 0x100 named the packet
      {{"KEEPTHREADS"}, with_refs,
       mid("\x01MSGID: ", "<abc@inet.example>", 1) + mid("\x01REPLY: ", "<second@y.example>", 1), -1},
      {{"NIKE"}, kMessage, mid("\x01MSGID: ", "<abc@inet.example>", 1), -1},
      {{"KEEP_THREADS"}, without_id, "\x01MSGID: 2:250/11 00000101\r\n", -1},
      {{"SAFETHREADS"}, with_refs,
       "\x01MSGID: 2:250/11 " + hex(to_ftn::msgid_crc("abc@inet.example")) + "\r\x01REPLY: 2:250/11 " +
           hex(to_ftn::msgid_crc("second@y.example")) + "\r",
       8},
      {{"SAFE_THREADS"}, without_id, "\x01MSGID: 2:250/11 ffffffff\r", -1},
  };
  for (const Case& c : cases) {
    configure(c.config);
    // Both the state in memory and the file are cleared, so that a row sees no ids from the row
    // before and the size checked below is its own.
    to_ftn::msgid_state_reset();
    std::filesystem::remove(dir.file("MSGID.IDX"));
    const auto m = gate(c.text, news("TEST"));
    ASSERT_EQ(m.size(), 1u);
    const std::string& t = m[0].text;
    // The first CR ends the AREA line, so the slice starts with the MSGID kludge and stops before
    // GID.
    const std::size_t begin = t.find('\r') + 1, end = t.find("\x01GID");
    EXPECT_EQ(t.substr(begin, end - begin), c.ids) << ::testing::PrintToString(c.config);
    EXPECT_EQ(platform::file_size(dir.file("MSGID.IDX")), c.index_size) << ::testing::PrintToString(c.config);
  }
}

TEST_F(WriterTest, CancelsAndReplyAddresses) {
  const std::string cancel = "Control: cancel <old@x.example>\n" + std::string(kMessage);
  std::string acupdate;
  to_ftn::msgid_mid_form("<old@x.example>", acupdate, "\x01" "ACUPDATE: DELETE ", 1);
  const std::string replyto = "\x01REPLYTO 2:250/11 UUCP\r\n\x01REPLYADDR ";
  struct Case {
    std::vector<std::string> config;
    std::string text;
    bool cancel_control;
    std::string kludges;  // between the MSGID line and GID
  };
  // A cancel gives an ACUPDATE line only with TRANSLATE_CONTROL set, cancel_control true in the
  // target, and no DELETE_CONTROL. The reply address comes from Reply-To before From, and from the
  // envelope line when there is no From header.
  const Case cases[] = {
      {{"TRANSLATE_CONTROL"}, cancel, true, acupdate},
      {{"TRANSLATE_CONTROL"}, cancel, false, ""},
      {{"TRANSLATE_CONTROL", "DELETE_CONTROL"}, cancel, true, ""},
      {{}, cancel, true, ""},
      {{"FSC-35"}, kMessage, false, replyto + "joe@inet.example\r"},
      {{"FSC38"}, "Reply-To: <back@inet.example>\n" + std::string(kMessage), false,
       replyto + "back@inet.example\r"},
      {{"FSC35"}, "From joe@env.example Mon Jan 15 12:00:00 2000\nSubject: s\n\nbody\n", false,
       replyto + "joe@env.example\r"},
      // PARTIAL-35: only when the FTN From name is not the address itself.
      {{"PARTIAL-35"}, kMessage, false, replyto + "joe@inet.example\r"},
      {{"PARTIAL35", "RETURNADDRESS_EMAIL"}, kMessage, false, ""},
      {{"FLAGS DIR IMM"}, kMessage, false, "\x01" "FLAGS DIR IMM\r"},
  };
  for (const Case& c : cases) {
    configure(c.config);
    to_ftn::FtnTarget t = mail("John", "2:250/1");
    t.cancel_control = c.cancel_control;
    const auto m = gate(c.text, t);
    ASSERT_EQ(m.size(), 1u);
    const std::string& text = m[0].text;
    // The search for the CR starts at the MSGID, because the INTL line stands before it in
    // netmail.
    const std::size_t begin = text.find('\r', text.find("\x01MSGID")) + 1, end = text.find("\x01GID");
    EXPECT_EQ(text.substr(begin, end - begin), c.kludges) << ::testing::PrintToString(c.config);
  }
  // With SAFETHREADS the cancel target's hash is the id.
  configure({"TRANSLATE_CONTROL", "SAFETHREADS"});
  to_ftn::FtnTarget t = news("TEST");
  t.cancel_control = true;
  // Here the cancelled id is hashed as in a SAFETHREADS MSGID, so the ACUPDATE line names the same
  // number that the old article was given.
  const auto m = gate(cancel, t);
  EXPECT_NE(m[0].text.find("\x01" "ACUPDATE: DELETE 2:250/11 " + hex(to_ftn::msgid_crc("old@x.example")) + "\r"),
            std::string::npos);
}

TEST_F(WriterTest, SenderCannotWriteKludgesOrEndTheMessage) {
  configure({"KEEP Subject:", "HIDE X-Note:", "KEEP Apparently-To:"});
  // The last piece is built with its length, 27, because a plain literal would end at the NUL
  // inside it. A 0x01 appears in the subject, a hidden header, the recipient and the body, which
  // covers each place where message text is written out.
  const std::string text = std::string(
      "From: Joe <joe@inet.example>\n"
      "Subject: x\x01INTL 1:1/1 1:1/2\n"
      "X-Note: \x01PASSWORD secret\n"
      "\n"
      "line\n\x01PASSWORD secret\n"
      "\x01MSGID: 1:1/1 12345678\n") +
      std::string("end\0\x01INTL 9:9/9 9:9/9\rmore\n", 27);
  const auto m = gate(text, mail("John", "2:250/1", "john\x01@gate"));
  ASSERT_EQ(m.size(), 1u);  // the NUL ends the message: nothing follows it as another message
  const std::string& t = m[0].text;
  // Each 0x01 that came with the message turns into '@', one for one, in kept and hidden headers,
  // in Apparently-to and in the body. The 0x01 that starts the X-Note line is the one added by
  // HIDE.
  EXPECT_NE(t.find("Subject: x@INTL 1:1/1 1:1/2\r"), std::string::npos) << t;
  EXPECT_NE(t.find("\x01X-Note: @PASSWORD secret\r"), std::string::npos) << t;
  EXPECT_NE(t.find("Apparently-to: john@@gate\r"), std::string::npos) << t;
  EXPECT_NE(t.find("\rline\r@PASSWORD secret\r@MSGID: 1:1/1 12345678\rend\r---\r"), std::string::npos) << t;
  // Every 0x01 left begins one of the gateway's own lines.
  std::vector<std::string> kludges;
  // The name of a kludge runs from the 0x01 to the next blank or colon. Comparing the whole list
  // in order also catches a line too many.
  for (std::size_t at = t.find('\x01'); at != std::string::npos; at = t.find('\x01', at + 1))
    kludges.push_back(t.substr(at + 1, t.find_first_of(" :", at) - at - 1));
  EXPECT_EQ(kludges, (std::vector<std::string>{"INTL", "MSGID", "GID", "X-Note", "Via"}));
}

TEST_F(WriterTest, NamesAreTranslatedUnlessKirp) {
  const std::string text = "From: J\xf6rg <j@inet.example>\nSubject: \xe4pfel\n\nbody\n";
  for (bool kirp : {false, true}) {
    configure(kirp ? std::vector<std::string>{"KRIP"} : std::vector<std::string>{});
    const auto& table = config::settings.translate;
    std::string from = "J\xf6rg", subject = "\xe4pfel";
    if (!kirp) {
      // The cast keeps a character such as F6 hex from becoming a negative index where char is
      // signed. A zero in the table means there is no counterpart, and '#' is written in its
      // place.
      for (char& ch : from) ch = table[static_cast<unsigned char>(ch)] ? table[static_cast<unsigned char>(ch)] : '#';
      for (char& ch : subject)
        ch = table[static_cast<unsigned char>(ch)] ? table[static_cast<unsigned char>(ch)] : '#';
    }
    const auto m = gate(text, mail("J\xf6rg", "2:250/1"));
    ASSERT_EQ(m.size(), 1u);
    EXPECT_EQ(m[0].from, from) << kirp;
    EXPECT_EQ(m[0].to, from) << kirp;
    EXPECT_EQ(m[0].subject, subject) << kirp;
    EXPECT_NE(m[0].text.find("\rbody\r"), std::string::npos);
  }
}

TEST_F(WriterTest, GrungedMessage) {
  configure();
  const std::string text = "From: joe@inet.example\nSubject: no body";
  auto m = gate(text, mail("John", "2:250/1"));
  ASSERT_EQ(m.size(), 1u);
  EXPECT_NE(m[0].text.find("\n(Grunged USENET message / no message body)\r\r---\r"), std::string::npos)
      << m[0].text;
  EXPECT_NE(log().find("Grunged usenet message / no message body"), std::string::npos);

  // No room for the stand-in body: nothing is written.
  base::buffers.usenet_buffer_size = static_cast<std::uint32_t>(text.size() + 79);
  // The buffer limit now lies 79 characters above the length of the text. gate still expects the
  // commit to succeed, so a message that is refused must not spoil the packet.
  m = gate(text, mail("John", "2:250/1"));
  EXPECT_TRUE(m.empty());
}

TEST_F(WriterTest, CutMessageCarriesTheNotice) {
  configure();
  // The flag alone brings the notice, as this message is short. The notice goes after the body and
  // before the tear line.
  const auto m = gate(kMessage, mail("John", "2:250/1"), true);
  ASSERT_EQ(m.size(), 1u);
  EXPECT_NE(m[0].text.find("\rHello\rWorld\r\r\n\r\n---> This message was terribly long, and had to be cut short by "
                           "the\r\n---> gateway.  Please, ask the sender to repost, but in smaller segments.\r\n\r\n"
                           "The maximum message size from internet->fidonet is currently 1000000 characters.\n\n"
                           "\r---\r\x01Via "),
            std::string::npos)
      << m[0].text;
}

// A message prepared once and written to several targets is written exactly
// as it is written to each alone: the same packed messages, byte for byte,
// for articles split or not, grunged, cut, with their header block on top,
// at the bottom or in every part, with each message-id mode; and netmail
// to another recipient than the one prepared for.
TEST_F(WriterTest, PreparedOnceWritesWhatEachWriteWould) {
  std::string long_body;
  for (int i = 0; long_body.size() < 9000; ++i) long_body += "Line " + std::to_string(i) + " of a long article.\n";
  const std::string article =
      "From: Ann Poster <ann@news.example>\nNewsgroups: a.b,c.d\nSubject: Long one\n"
      "Date: Tue, 16 Jan 2000 08:00:00 +0100\nMessage-Id: <long@news.example>\nOrganization: News Org\n"
      "References: <one@x> <two@x>\nX-Ftn-To: Some Body\n\n" + long_body;
  // name only labels a failure. cut is passed on to the message, so the notice is also compared
  // between the two ways of writing.
  struct Case {
    const char* name;
    std::vector<std::string> config;
    std::string text;
    bool cut;
  };
  const Case cases[] = {
      {"split", {"SPLIT 4000"}, article, false},
      {"one part", {}, kMessage, false},
      {"grunged", {}, "From: x@y\nSubject: no body", false},
      {"cut", {"SPLIT 4000"}, article, true},
      {"bottom headers", {"SPLIT 4000", "BOTTOMHEADERS", "KEEP Organization:"}, article, false},
      {"multiple headers", {"SPLIT 4000", "MULTIPLEHEADERS", "HIDE Message-Id:"}, article, false},
      {"keep threads", {"KEEP_THREADS"}, article, false},
      {"safe threads", {"SAFETHREADS"}, article, false},
  };
  for (const Case& c : cases) {
    configure(c.config);
    uucp::InternetMessage m;
    m.text = c.text;
    m.cut = c.cut;
    const std::vector<std::string> areas = {"AREA.ONE", "AREA.TWO", "AREA.THREE"};
    // Both runs have to start from the same state: no ids in memory, no index or list file, and
    // the sequence back at 0x100. Otherwise the MSGID numbers would differ for reasons that have
    // nothing to do with preparing.
    auto write_all = [&](bool prepared) {
      to_ftn::msgid_state_reset();
      std::filesystem::remove_all(dir.file("MSGID.IDX"));
      std::filesystem::remove_all(dir.file("MSGID.LST"));
      base::run.msg_sequence = 0x100;
      to_ftn::PacketWriter w;
      EXPECT_TRUE(w.open());
      std::unique_ptr<to_ftn::FtnMessageText> text;
      for (const std::string& area : areas) {
        if (!prepared) {
          to_ftn::ftn_write_message(w, m, news(area));
          continue;
        }
        // The text is prepared for the first area and then written to all three, so anything of
        // AREA.ONE kept in it would show up in the messages for the other two.
        if (!text) text = std::make_unique<to_ftn::FtnMessageText>(m, news(area));
        text->write(w, news(area));
      }
      // Netmail to two recipients after the echomail.
      const to_ftn::FtnTarget joe = mail("Joe Doe", "2:250/11", "joe@gate"), ann = mail("Ann Roe", "1:105/42", "ann@gate");
      // The netmail is prepared apart from the echomail, since mail has its own header settings.
      // It is prepared for joe and also written to ann, who differs in name, address and
      // recipient.
      if (prepared) {
        to_ftn::FtnMessageText netmail(m, joe);
        netmail.write(w, joe);
        netmail.write(w, ann);
      } else {
        to_ftn::ftn_write_message(w, m, joe);
        to_ftn::ftn_write_message(w, m, ann);
      }
      EXPECT_TRUE(w.commit());
      // Everything but the clock (in the netmail's Via line, and the date
      // and time of a SPLIT kludge) must agree.
      std::vector<std::string> out;
      for (auto& msg : take_outbound()) {
        const std::size_t via = msg.text.find("\x01Via ");
        if (via != std::string::npos) msg.text = msg.text.substr(0, via) + digits_as_nine(msg.text.substr(via));
        // "\x01SPLIT: " is 8 characters and the date and time after it 18, as in "16 Jan 00
        // 08:00:00". Only the digits are masked; the id and part numbers further on are still
        // compared.
        const std::size_t split = msg.text.find("\x01SPLIT: ");
        if (split != std::string::npos)
          msg.text.replace(split + 8, 18, digits_as_nine(msg.text.substr(split + 8, 18)));
        out.push_back(msg.date + "|" + msg.to + "|" + msg.from + "|" + msg.subject + "|" + msg.text);
      }
      return out;
    };
    const std::vector<std::string> each = write_all(false), prepared = write_all(true);
    // Three areas and two netmails give at least five messages. Without this check two empty
    // results would count as equal.
    EXPECT_GE(each.size(), 5u) << c.name;
    EXPECT_EQ(prepared, each) << c.name;
  }
}

TEST(SplitPoints, Table) {
  struct Case {
    // first is the budget of the first part and next that of the later ones. ends holds the offset
    // just past each part, so the last entry is the length of the body.
    std::string body;
    std::size_t first, next;
    std::vector<std::size_t> ends;
  };
  const std::string a300(300, 'a');
  // A cut looks for a CR in the 160 characters past the budget, then for a blank at least 80 past
  // it, and otherwise takes all 160. With a budget of 10 the blank at 95 is used and gives 96,
  // while the one at 60 is too near and the cut falls at 170. In the last row 120 characters would
  // be left past 780 + 100, under 200, so they stay.
  const Case cases[] = {
      {"", 10, 10, {0}},
      {a300, 100, 100, {260, 300}},              // budget, then at most 160 to finish the line
      {std::string(299, 'a'), 100, 100, {299}},  // a tail under 200 stays
      {a300, 300, 100, {300}},
      {std::string(100, 'a') + "\r" + std::string(300, 'b'), 90, 1000, {101, 401}},  // up to the line end
      {std::string(10, 'a') + std::string(85, 'b') + " " + std::string(300, 'c'), 10, 1000, {96, 396}},
      {std::string(10, 'a') + std::string(50, 'b') + " " + std::string(300, 'c'), 10, 1000, {170, 361}},
      {std::string(1000, 'x'), 100, 100, {260, 520, 780, 1000}},
  };
  for (const Case& c : cases)
    EXPECT_EQ(to_ftn::split_points(c.body, c.first, c.next), c.ends) << c.body.size() << " " << c.first;
}

TEST(SplitKludge, HeadAndParts) {
  // There is no fixture here, so the globals are set by hand: the head contains the net and node
  // of the gateway address and a number from the sequence.
  config::settings_reset();
  base::ftn_parse("2:250/11", config::settings.gateway_address);
  base::run.msg_sequence = 123456;
  std::string head;
  // The first call finds head empty and fills it; the second reuses it. The calls have to share
  // one string, or each part would get its own id and time.
  const std::string one = to_ftn::split_kludge_format(head, 1, 3);
  const std::string two = to_ftn::split_kludge_format(head, 2, 3);
  EXPECT_EQ(base::run.msg_sequence, 123457u);  // one id for the message
  ASSERT_EQ(head.size(), 45u);
  const std::string month = head.substr(11, 3);
  EXPECT_NE(std::string("JanFebMarAprMayJunJulAugSepOctNovDec").find(month), std::string::npos) << head;
  EXPECT_EQ(digits_as_nine(head), "\x01SPLIT: 99 " + month + " 99 99:99:99 @999/99      9999 ") << head;
  // The id is the last four decimal digits of the sequence number, so 123456 gives 3456.
  EXPECT_EQ(head.substr(40), "3456 ");
  EXPECT_EQ(one, head + " 01/03 ++++++++++\r");
  EXPECT_EQ(two, head + " 02/03 ++++++++++\r");
}

TEST(KludgeShorten, Table) {
  struct Case {
    unsigned limit;
    std::string line, expected;
  };
  // The line is 12 characters with its 0x01 and CR. A limit of 12 leaves it alone, and 11 keeps 7
  // letters: 1 + 7 + 2 dots + 1. A limit of 0 turns shortening off.
  const Case cases[] = {
      {0, "\x01" "abcdefghij\r", "\x01" "abcdefghij\r"},
      {12, "\x01" "abcdefghij\r", "\x01" "abcdefghij\r"},
      {11, "\x01" "abcdefghij\r", "\x01" "abcdefg..\r"},
      {8, "\x01" "abcdefghij\r", "\x01" "abcd..\r"},
  };
  for (const Case& c : cases) {
    config::settings.shortkludge = c.limit;
    std::string line = c.line;
    to_ftn::kludge_shorten(line);
    EXPECT_EQ(line, c.expected) << c.limit;
  }
  // The settings are global, so the last limit would otherwise stay in force for tests that run
  // later in the same process.
  config::settings_reset();
}

// Splitting: a message of several parts, with the header block placed as
// BOTTOMHEADERS and MULTIPLEHEADERS say.
class SplitTest : public WriterTest {
 protected:
  struct Part {
    std::string kludges, top, body, bottom, subject;
  };
  // parts - the messages cut into kludges, header block at the top, body,
  // header block at the bottom; block is the expected header block.
  static std::vector<Part> parts(const std::vector<PackedMessage>& m, const std::string& block) {
    std::vector<Part> out;
    for (const PackedMessage& msg : m) {
      Part p;
      p.subject = msg.subject;
      const std::string& t = msg.text;
      std::size_t k = t.rfind("++++++++++\r");
      // Without a SPLIT line the kludges end at the CR LF after GID. Otherwise they end after the
      // ten plus signs and their CR, which is 11 characters.
      k = k == std::string::npos ? t.find("\r\n") + 2 : k + 11;
      p.kludges = t.substr(0, k);
      std::size_t origin = t.rfind("\r---\r * Origin:");
      std::string middle = t.substr(k, origin - k);
      if (middle.compare(0, block.size(), block) == 0) {
        p.top = block;
        middle.erase(0, block.size());
      }
      // The block is recognised by its text alone. With a block of one CR, a body that begins or
      // ends in CR would lose that character to top or bottom, so such a call needs a body without
      // them.
      if (middle.size() >= block.size() && middle.compare(middle.size() - block.size(), block.size(), block) == 0) {
        p.bottom = block;
        middle.erase(middle.size() - block.size());
      }
      p.body = middle;
      out.push_back(p);
    }
    return out;
  }
  static std::string message(const std::string& body) {
    return "From: Joe <joe@inet.example>\nSubject: Hello\nMessage-Id: <s@x>\n\n" + body;
  }
};

TEST_F(SplitTest, ShortTailStaysInOnePart) {
  configure({"SPLIT 4000"});
  // Default treatment: the block is the single CR of the empty line.
  const std::string body(3999 + 150, 'w');
  const auto m = gate(message(body), news("TEST"));
  ASSERT_EQ(m.size(), 1u);
  EXPECT_EQ(m[0].subject, "Hello");
  EXPECT_EQ(m[0].text.find("SPLIT"), std::string::npos);
  EXPECT_NE(m[0].text.find("\r" + body + "\r---\r"), std::string::npos);
}

TEST_F(SplitTest, LongLinesAreFinishedAtABlankAfter80) {
  configure({"SPLIT 4000"});
  // The body has no line ends, so only blanks can end a part. They stand at every fifth place, and
  // the first one at least 80 past 3999 is at offset 4079, which makes the first part 4080
  // characters.
  std::string body;
  while (body.size() < 9000) body += "word ";
  const auto p = parts(gate(message(body), news("TEST")), "\r");
  ASSERT_EQ(p.size(), 3u);
  EXPECT_EQ(p[0].top, "\r");
  EXPECT_EQ(p[1].top, "");
  // 3999 of the budget, then up to the first blank after 80 more.
  EXPECT_EQ(p[0].body.size(), 3999u + 81u + (5 - (3999 + 81) % 5) % 5);
  EXPECT_EQ(p[0].body.back(), ' ');
  EXPECT_EQ(p[0].body + p[1].body + p[2].body, body);
  EXPECT_EQ(p[0].subject, "Hello");
  EXPECT_EQ(p[1].subject, "02:Hello");
  EXPECT_EQ(p[2].subject, "03:Hello");
}

TEST_F(SplitTest, HeaderBlockPlacesAndSplitKludges) {
  const std::string block = "Subject: Hello\r\r";
  const std::string bottom_block = "\r--- News headers follow ---\rSubject: Hello\r\r";
  struct Case {
    std::vector<std::string> config;
    std::string block;
    bool top_first, top_later, bottom;
  };
  // By default the block goes on top of the first part, with MULTIPLEHEADERS on top of every part,
  // and with BOTTOMHEADERS at the end of every part.
  const Case cases[] = {
      {{"KEEP Subject:"}, block, true, false, false},
      {{"KEEP Subject:", "MULTIPLEHEADERS"}, block, true, true, false},
      {{"KEEP Subject:", "BOTTOMHEADERS"}, bottom_block, false, false, true},
  };
  std::string body;
  for (int i = 0; body.size() < 10000; ++i) body += "line " + std::to_string(i) + " of the body\n";
  std::string ftn_body = body;
  std::replace(ftn_body.begin(), ftn_body.end(), '\n', '\r');
  for (const Case& c : cases) {
    configure(c.config);
    // The default limit is checked first and then replaced directly, so the rows show that neither
    // header option changes the limit by itself.
    ASSERT_EQ(config::settings.split, 15000u);
    config::settings.split = 4000;
    // gate draws on the sequence in each row, so it is set back to have the same split id, 258,
    // every time.
    base::run.msg_sequence = 0x100;
    const auto p = parts(gate(message(body), news("TEST")), c.block);
    ASSERT_EQ(p.size(), 3u) << ::testing::PrintToString(c.config);
    std::string joined;
    for (std::size_t i = 0; i < p.size(); ++i) {
      const std::string what = ::testing::PrintToString(c.config) + " part " + std::to_string(i + 1);
      EXPECT_EQ(p[i].top, (i == 0 ? c.top_first : c.top_later) ? c.block : "") << what;
      EXPECT_EQ(p[i].bottom, c.bottom ? c.block : "") << what;
      // Parts end at a line end and take at most budget + 160.
      if (i + 1 < p.size()) {
        // The lines are far shorter than 160 characters, so there is always a CR within reach of
        // the cut.
        EXPECT_EQ(p[i].body.back(), '\r') << what;
      }
      // The header blocks that a part carries come out of its budget, and only the 160 for
      // finishing a line may go beyond that.
      EXPECT_LE(p[i].body.size(), 4000u - (p[i].top.size() + p[i].bottom.size()) + 160u) << what;
      joined += p[i].body;
      // The MSGID is the first part's; every part carries its SPLIT line.
      EXPECT_EQ(p[i].kludges.find("\x01MSGID") != std::string::npos, i == 0) << what;
      const std::string number = "0" + std::to_string(i + 1) + "/03 ++++++++++\r";
      EXPECT_EQ(p[i].kludges.substr(p[i].kludges.size() - number.size()), number) << what;
      EXPECT_EQ(p[i].kludges.substr(0, 10), "AREA:TEST\r") << what;
    }
    // Together the pieces have to give the whole body, so no character is lost or doubled at a
    // cut.
    EXPECT_EQ(joined, ftn_body);
    // The split id follows the MSGID number: 0x100 packet, 0x101 MSGID, 0x102 split.
    EXPECT_NE(p[0].kludges.find(" 258   01/03"), std::string::npos) << p[0].kludges;
  }
}

}  // namespace

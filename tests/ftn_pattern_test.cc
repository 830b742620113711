// tests/ftn_pattern_test.cc - wildcard matching, RFC address and header
// helpers, the line reader and the command runner.
#include <gtest/gtest.h>

#include <string>

#include "base/rfc_normalise.h"
#include "base/wildcard.h"
#include "config/settings.h"
#include "config/store.h"
#include "console/command.h"
#include "ftn/address.h"
#include "ftn/line_reader.h"
#include "ftn/rfc_address.h"
#include "platform/file.h"
#include "tests/test_support.h"

namespace {

using testing_support::load_main_text;
using testing_support::ScratchDir;

// Checks the text helpers of the gateway with tables of input and expected result: wildcard
// patterns, address rewriting and header lookup, followed by the line reader and the command
// runner. The address and sender tests depend on global configuration, which they assign directly,
// so SetUp resets the store, the settings and the address state before each test. The reader and
// command tests work on real files in a scratch directory instead.
class PatternTest : public ::testing::Test {
 protected:
  // Tests change the settings and the store without putting them back, so this reset keeps one
  // test's values from reaching the next.
  void SetUp() override {
    config::store_reset();
    config::settings_reset();
    ftn::address_state_reset();
  }
};

TEST_F(PatternTest, WildcardMatch) {
  struct Case {
    const char* pattern;
    const char* text;
    bool match;
  } cases[] = {
      {"*[@%!.]site.example", "joe@site.example", true},
      {"*[@%!.]site.example", "joe@othersite.example", false},
      {"*[@%!.]site.example", "a.b!site.example", true},
      {"[a-c]x", "bx", true},
      {"[c-a]x", "bx", true},  // either order of the range ends
      {"[!a-c]x", "bx", false},
      {"[!a-c]x", "dx", true},
      {"[^a-c]x", "dx", true},
      {"a\\*b", "a*b", true},
      {"a\\*b", "axb", false},
      {"a*", "a", true},
      {"a**", "a", false},
      {"a**", "ab", true},
      {"*", "", true},
      {"", "", true},
      {"", "a", false},
      {"?", "", false},
      {"a?c", "abc", true},
      {"a?c", "ac", false},
      {"*?", "", false},
      {"*?x", "abx", true},
      {"*b*d", "abcd", true},
      {"*b*d", "abcde", false},
      {"*.example", "a.b.example", true},  // first position fails, a later one matches
      {"*[.]x", "a.y.x", true},
      {"[]", "]", false},
      {"[]a", "a", false},
      {"[abc", "a", false},
      {"a\\", "a", false},
      {"[a-\\", "a", false},
      {"[\\]]", "]", true},
      {"[\\a-\\c]", "b", true},
      {"[a-]", "-", true},
      {"ABC", "abc", false},  // case as written
      {"*@*[@%!.]gate[@%!.]*", "joe@a.gate.b", true},
  };
  for (const auto& c : cases)
    EXPECT_EQ(base::wildcard_match(c.pattern, c.text), c.match) << c.pattern << " / " << c.text;
}

TEST_F(PatternTest, MalformedPatternsAreFoundAndNeverMatch) {
  for (const char* good : {"", "*", "a?c", "[a-c]x", "[!a-c]x", "[\\]]", "[a-]", "a\\*b", "*@*[@%!.]gate[@%!.]*"})
    EXPECT_TRUE(base::wildcard_valid(good)) << good;
  // Malformed means an empty set, a set without its closing bracket, or a backslash with nothing
  // after it.
  for (const char* bad : {"[]", "[]a", "[abc", "a\\", "[a-\\", "x[!]", "*@[spam.example"}) {
    EXPECT_FALSE(base::wildcard_valid(bad)) << bad;
    // An open bracket is not taken literally as a fallback: *@[spam.example does not match even
    // joe@[spam.example, the text it spells out.
    for (const char* text : {"", "a", "]", "abc", "x!", "joe@[spam.example"})
      EXPECT_FALSE(base::wildcard_match(bad, text)) << bad << " / " << text;
  }
}

TEST_F(PatternTest, RfcNormalise) {
  struct Case {
    const char* address;
    const char* local;
    const char* result;
  } cases[] = {
      {"Joe%Host@Relay.Example", "", "joe@host.relay.example"},
      {"a!b!joe", "", "joe@b.a"},
      {"a!b!joe@host", "", "joe@b.a.host"},
      {"joe@host!x", "", "joe@host!x"},
      {"\"Joe Doe\"@Host", "", "\"joe doe\"@host"},
      {"\"a@b\"@host", "", "\"a@b\"@host"},
      {"\"a\"\"@b\"@host", "", "\"a\"\"@b\"@host"},
      {"Plain", "", "plain"},
      {"joe@mail.site.example", "site.example", "joe@mail"},
      {"joe@mail.site.example", "mail.site.example", "joe"},
      {"joe@mail.site.example", "SITE.EXAMPLE", "joe@mail"},
      {"joe@mail.othersite.example", "site.example", "joe@mail.othersite.example"},
      {"joe@mail.site.example.com", "site.example", "joe@mail"},
      {"gate!joe", "gate", "joe"},
      {"joe@.host..example.", "", "joe@host.example"},
      {"joe@", "", "joe"},
      {"!joe", "", "joe"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(base::rfc_normalise(c.address, c.local), c.result) << c.address << " / " << c.local;
  // The result is limited to 2047 characters; longer input is cut, not refused.
  EXPECT_EQ(base::rfc_normalise(std::string(3000, 'a'), "").size(), 2047u);
}

// Host labels are written in reverse order before the user, so mail.host.example gives
// example!host!mail. Dots in the user part do not count as labels, and a bang path comes back
// unchanged.
TEST_F(PatternTest, RfcToBang) {
  config::settings.mysite = "gate";
  load_main_text("SENDTO 2:250/1\n");
  // The list holds one domain per line with a line feed before and after it. Being listed puts the
  // domain on the FTN side; a lone line feed is the empty list.
  config::store.fastreturn = std::string("\n") + base::kFtnDomain + "\n";
  // On the FTN side these labels become zone-net-node-point, so p2.f11.n250.z1 gives 1-250-11-2,
  // and the user is put in lower case.
  const std::string fnz = std::string("User@p2.f11.n250.z1.") + base::kFtnDomain;
  struct Case {
    std::string address;
    std::string result;
  } cases[] = {
      {"john.doe@mail.host.example", "example!host!mail!john.doe"},
      {fnz, "1-250-11-2!user"},
      {std::string("joe@250-11.") + base::kFtnDomain, "vesk"},  // FTN side, host not fnz
      {"a!b!joe", "a!b!joe"},
      {"joe@gate", "joe"},
      {"joe@mail.gate.example", "mail!joe"},
      {"j.r.doe", "j.r.doe"},
      {"joe%host@relay.example", "example!relay!host!joe"},
  };
  for (const auto& c : cases) EXPECT_EQ(ftn::rfc_to_bang(c.address), c.result) << c.address;
  // Not on the FTN side: the fnz host stays a host name.
  config::store.fastreturn = "\n";
  EXPECT_EQ(ftn::rfc_to_bang("user@p2.f11.n250.z1.fidonet.org"), "org!fidonet!z1!n250!f11!p2!user");
}

// A line starting with a blank or tab continues the value. Only the line end is removed, so the
// blank or tab stays as the separator, while blanks at the end of the value are trimmed. A line
// starting with the 0x01 character takes no continuation.
TEST_F(PatternTest, HeaderValue) {
  const std::string msg =
      "From: joe@host.example\n"
      "Subject: first line\n"
      " second line\n"
      "\tthird\n"
      "Empty:\n"
      "Next: value   \n"
      "\x01MSGID: 2:250/1 1234\n"
      " not a continuation\n"
      "CRLF: one\r\n two\r\n"
      "\n"
      "Body text\n";
  struct Case {
    // The key may be given with or without its colon. Whatever separates it from the value is left
    // out, both the blank after "From:" and the colon and blank after the MSGID key.
    const char* key;
    const char* value;
  } cases[] = {
      {"From:", "joe@host.example"},
      {"Subject:", "first line second line\tthird"},
      {"Empty:", ""},
      {"Next:", "value"},
      {"\x01MSGID", "2:250/1 1234"},
      {"CRLF:", "one two"},
      {"Missing:", ""},
      {"rom:", ""},  // only at the start of a line
  };
  for (const auto& c : cases) EXPECT_EQ(ftn::header_value(msg, c.key), c.value) << c.key;

  // The same lookup works on lines with a one-letter key, where a blank separates key and value.
  EXPECT_EQ(ftn::header_value("C rmail joe\nF D.x\n", "C"), "rmail joe");
  EXPECT_EQ(ftn::header_value("U news gate\nC rnews\n", "C"), "rnews");
  EXPECT_EQ(ftn::header_value("", "C"), "");
  // A 0x01 character ends the value even in the middle of a line.
  EXPECT_EQ(ftn::header_value("Key: a\x01KLUDGE", "Key:"), "a");
  // The length is given because the literal contains a NUL, at which the string would otherwise
  // end.
  EXPECT_EQ(ftn::header_value(std::string("Key: a\0b", 8), "Key:"), "a");
  // The text ends at its first NUL: a key after it, or cut by it, is not
  // there; a NUL ends a continued value and the separator's place too.
  auto bytes = [](const auto& literal) { return std::string(literal, sizeof literal - 1); };
  EXPECT_EQ(ftn::header_value(bytes("A: 1\n\0Key: b\n"), "Key:"), "");
  EXPECT_EQ(ftn::header_value(bytes("A: 1\nKe\0y: b\nKey: c\n"), "Key:"), "");
  EXPECT_EQ(ftn::header_value(bytes("A: 1\nKey: b\n\0 more\n"), "Key:"), "b");
  EXPECT_EQ(ftn::header_value(bytes("A: 1\nKey:\0x\n"), "Key:"), "");
  // The hit inside XKey is passed over and the search goes on to the next line that starts with
  // the key.
  EXPECT_EQ(ftn::header_value("XKey: a\nKey: b\n", "Key:"), "b");
  // A value is cut to 511 characters.
  EXPECT_EQ(ftn::header_value("Key: " + std::string(600, 'x'), "Key:").size(), 511u);
}

// An address in angle brackets wins over the text around it, and a comment in parentheses is
// dropped. With empty brackets the text before them is returned with its trailing blank, and a
// comment standing alone gives its own content. Only when nothing is left is the result "Unknown".
TEST_F(PatternTest, RfcAddressExtract) {
  struct Case {
    const char* text;
    const char* result;
  } cases[] = {
      {"Joe Doe <joe@host.example>", "joe@host.example"},
      {"joe@host.example (Joe Doe)", "joe@host.example"},
      {"joe@host.example", "joe@host.example"},
      {"", "Unknown"},
      {"<>", "Unknown"},
      {"Joe Doe <>", "Joe Doe "},
      {"(Joe Doe)", "Joe Doe"},
      {"joe@host.example(Joe)", "joe@host.example"},
      {"Joe  Doe   <joe@x>", "joe@x"},
  };
  for (const auto& c : cases) EXPECT_EQ(ftn::rfc_address_extract(c.text), c.result) << c.text;
}

TEST_F(PatternTest, FtnSenderName) {
  const std::string named = "From: Joe Doe <joe@host.example>\nSubject: x\n\nbody\n";
  // The name is taken from before the angle brackets or from the parentheses. With a blank From:
  // the search moves on to other sender lines, and an address without a name is used as it stands.
  EXPECT_EQ(ftn::ftn_sender_name(named, ""), "Joe Doe");
  EXPECT_EQ(ftn::ftn_sender_name("Reply-To: joe@h (Joe R)\n\n", ""), "Joe R");
  EXPECT_EQ(ftn::ftn_sender_name("From: \nSender: s@h\n\n", ""), "s@h");
  EXPECT_EQ(ftn::ftn_sender_name("Subject: none\n\n", ""), "Unknown");
  // Only the header counts: a forwarded "From:" in the body is no sender.
  EXPECT_EQ(ftn::ftn_sender_name("Subject: fw\n\nFrom: Body Person <b@h>\n", ""), "Unknown");
  // Names are cut to 35 characters, here from 50.
  EXPECT_EQ(ftn::ftn_sender_name("From: " + std::string(50, 'n') + " <a@b>\n", "").size(), 35u);

  // The return-address flag of the message kind selects the address.
  config::settings.returnaddress_news = true;
  // The second argument is the newsgroup, and an empty one means mail. The news flag therefore
  // changes this call but not the next.
  EXPECT_EQ(ftn::ftn_sender_name(named, "comp.misc"), "joe@host.example");
  EXPECT_EQ(ftn::ftn_sender_name(named, ""), "Joe Doe");
  // The address has 37 characters, over the limit of 35. It is not cut, which would make it
  // useless as an address; the name is used instead.
  const std::string long_address = "From: Joe <" + std::string(35, 'a') + "@h>\n";
  EXPECT_EQ(ftn::ftn_sender_name(long_address, "comp.misc"), "Joe");
  // A configured text takes the place of the address while the flag is on. It has 48 characters
  // and is cut to 35 like a name.
  config::settings.returnaddress_news_text = "Gateway " + std::string(40, 'g');
  EXPECT_EQ(ftn::ftn_sender_name(named, "comp.misc"), config::settings.returnaddress_news_text.substr(0, 35));
  config::settings.returnaddress_email_text = "Mail Gate";  // flag off: text unused
  EXPECT_EQ(ftn::ftn_sender_name(named, ""), "Joe Doe");
}

// Subject:, Title: and Archive-Name: serve as sources, and a blank Subject: counts as missing. The
// first empty line ends the search, so a quoted subject in the body is not picked up.
TEST_F(PatternTest, CurrentSubject) {
  EXPECT_EQ(ftn::current_subject("From: a\nSubject: \nTitle: The title\n\n"), "The title");
  EXPECT_EQ(ftn::current_subject("From: a\nSubject:\nTitle: The title\n\n"), "The title");
  EXPECT_EQ(ftn::current_subject("Archive-Name: faq/part1\n\n"), "faq/part1");
  EXPECT_EQ(ftn::current_subject("From: a\n\nbody\n"), "Untitled");
  EXPECT_EQ(ftn::current_subject("From: a\nSubject:\n\nSubject: quoted\nTitle: t\n"), "Untitled");
  EXPECT_EQ(ftn::current_subject("\nSubject: body only\n"), "Untitled");
  // Subjects are cut to 71 characters.
  EXPECT_EQ(ftn::current_subject("Subject: " + std::string(100, 's') + "\n").size(), 71u);
}

TEST_F(PatternTest, ReadLineCutsAndResumes) {
  ScratchDir dir;
  // The 600 characters exceed the limit of 511 and come back as 511 and 89. The run of exactly 511
  // fills the limit before its line feed is reached, so that line feed is then read as an empty
  // line.
  dir.write("in", std::string(600, 'a') + "\nshort\r\n\n" + std::string(511, 'b') + "\nlast");
  int h = platform::file_open(dir.file("in"), platform::Mode::read, platform::Share::deny_write);
  ASSERT_GT(h, 0);
  std::string line;
  EXPECT_EQ(ftn::read_line(h), std::string(511, 'a'));
  EXPECT_EQ(ftn::read_line(h), std::string(89, 'a'));
  EXPECT_EQ(ftn::read_line(h), "short");
  EXPECT_EQ(ftn::read_line(h), "");
  EXPECT_EQ(ftn::read_line(h), std::string(511, 'b'));
  EXPECT_EQ(ftn::read_line(h), "");  // the line feed after exactly 511 characters
  // The position stays right after the consumed line, for callers that read on.
  char c;
  // Reading a byte directly gets the l of "last", so the reader has consumed nothing beyond the
  // line it returned. The next read_line continues with "ast".
  ASSERT_EQ(platform::file_read(h, &c, 1), 1);
  EXPECT_EQ(c, 'l');
  // This form returns a flag, which tells an empty line from the end of the file. A last line
  // without a line feed still counts as a line.
  EXPECT_TRUE(ftn::read_line(h, line));
  EXPECT_EQ(line, "ast");
  // At the end of the file the caller's string is emptied, so no text from the previous line
  // lingers.
  EXPECT_FALSE(ftn::read_line(h, line));
  EXPECT_EQ(line, "");
  platform::file_close(h);
}

TEST_F(PatternTest, ReadLineWithOtherLimits) {
  ScratchDir dir;
  dir.write("in", std::string(1100, 'a') + "\n" + std::string(1023, 'b') + "\r\nxyz\n");
  int h = platform::file_open(dir.file("in"), platform::Mode::read, platform::Share::deny_write);
  ASSERT_GT(h, 0);
  std::string line;
  // The limit is passed per call: 1100 characters come back as 1023 and 77.
  ASSERT_TRUE(ftn::read_line(h, line, 1023));
  EXPECT_EQ(line, std::string(1023, 'a'));
  ASSERT_TRUE(ftn::read_line(h, line, 1023));
  EXPECT_EQ(line, std::string(77, 'a'));
  ASSERT_TRUE(ftn::read_line(h, line, 1023));
  EXPECT_EQ(line, std::string(1023, 'b'));
  ASSERT_TRUE(ftn::read_line(h, line, 1023));
  EXPECT_EQ(line, "");  // the line ended at the limit: its CR LF is a line of its own
  // The limit may change between calls on one handle. With 2, "xyz" gives "xy" and then "z"; the
  // second piece is below the limit, so its line feed is consumed with it and the next call finds
  // the end.
  ASSERT_TRUE(ftn::read_line(h, line, 2));
  EXPECT_EQ(line, "xy");
  ASSERT_TRUE(ftn::read_line(h, line, 2));
  EXPECT_EQ(line, "z");
  EXPECT_FALSE(ftn::read_line(h, line, 2));
  platform::file_close(h);
}

TEST_F(PatternTest, RunCommandExitStatus) {
  ScratchDir dir;
  EXPECT_EQ(console::run_command("exit 0"), 0);
  EXPECT_EQ(console::run_command("exit 3"), 3);
  // A command that cannot be started gives a negative result, which keeps it apart from the exit
  // statuses of programs that ran.
  EXPECT_LT(console::run_command("/nonexistent/program-vesk"), 0);
  // The redirection shows that the command goes through a shell. Single quotes keep a scratch path
  // with blanks in one piece.
  EXPECT_EQ(console::run_command("echo hi > '" + dir.file("out") + "'"), 0);
  EXPECT_EQ(dir.read("out"), "hi\n");
}

}  // namespace

// tests/services_filter_test.cc - the block filter's rule file and its
// checks of From:, Sender: and Reply-To:.
#include "services/filter.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "config/settings.h"
#include "tests/console_test_util.h"
#include "tests/test_support.h"

namespace {

using Lines = std::vector<std::string>;

// Each test writes its rules with rules(), runs the filter on them and compares the whole list
// from status(), so an unexpected status line fails a test just as a missing one does. The base
// class supplies out_, which collects the output, and dir_, which holds the scratch files.
class FilterTest : public testing_support::GatewayStatusTest {
 protected:
  // Clears out_ after reading it, so a call returns just the lines written since the last clearing
  // and table cases do not see each other's output.
  Lines status() {
    Lines lines = testing_support::unstamp(out_, "\n");
    out_.clear();
    return lines;
  }
  // Writes under one fixed name, so a later call replaces the earlier rules and the returned path
  // stays the same.
  std::string rules(const std::string& text) {
    dir_.write("filter.txt", text);
    return dir_.file("filter.txt");
  }
};

TEST(FilterMatch, Table) {
  struct Case {
    const char* pattern;
    const char* text;
    // The pattern must cover the whole text (joe does not match joe2). Letter case is ignored on
    // both sides and inside a set, so [a-c]* takes Bob, and * also takes an empty text.
    bool match;
  } cases[] = {
      {"*@example.org", "Joe@Example.ORG", true}, {"JOE", "joe", true},     {"joe", "joe2", false},
      {"[a-c]*", "Bob", true},                     {"*@*.*", "UUCP", false}, {"*", "", true},
  };
  for (const Case& c : cases) EXPECT_EQ(services::filter_match(c.pattern, c.text), c.match) << c.pattern;
}

TEST_F(FilterTest, Rules) {
  const std::string long_reply = std::string(1100, 'y');
  struct Case {
    const char* name;
    std::string file;
    const char* sender;
    const char* recipient;
    std::string reply;
    // A blank line counts in the reported line number. The message for a missing recipient pattern
    // has two blanks before "line", the one for a missing reply has one.
    Lines status;  // {P} the rule file
  } cases[] = {
      {"empty file", "", "a@b", "joe", "250 OK", {}},
      {"refusing rule", "- spam spam@* * 550 no spam\n", "spam@x.org", "joe", "550 no spam", {}},
      {"a later + wins", "- spam spam@* * 550 no spam\n+ ok spam@* *\n", "spam@x.org", "joe", "250 OK", {}},
      {"a later - wins", "+ ok spam@* *\n- spam spam@* * 551 later\n", "spam@x.org", "joe", "551 later", {}},
      {"= stops the search", "= stop spam@* * 552 stop\n+ ok spam@* *\n- no * joe 553 x\n", "spam@x.org", "joe",
       "552 stop", {}},
      {"no match", "- spam spam@* * 550 no spam\n", "ham@x.org", "joe", "250 OK", {}},
      {"recipient pattern", "- r * joe@* 550 not joe\n", "a@b", "bob@here", "250 OK", {}},
      {"case never matters", "- x SPAM@X.ORG Joe 550 x\n", "spam@x.org", "JOE", "550 x", {}},
      {"both patterns * are ignored", "= all * * 550 all\n", "a@b", "joe", "250 OK", {}},
      {"comments and blank lines", "# a comment\n#- x * joe 550 x\n\n   \n", "a@b", "joe", "250 OK", {}},
      {"tabs separate", "-\tx\ta@b\tjoe\t554 tabbed\n", "a@b", "joe", "554 tabbed", {}},
      {"reply: leading blanks go, the rest stays", "- x a@b joe    555  two  blanks  \n", "a@b", "joe",
       "555  two  blanks  ", {}},
      {"action reply", "- x a@b joe 1000 USER 2:250/1 Joe Sysop\n", "a@b", "joe", "1000 USER 2:250/1 Joe Sysop", {}},
      {"reply without a number", "- x a@b joe ignore it\n", "a@b", "joe", "ignore it", {}},
      {"CR LF lines", "- x a@b joe 556 crlf\r\n", "a@b", "joe", "556 crlf", {}},
      {"invalid token", "x lbl a@b joe 550\n* lbl a@b joe 550\n", "a@b", "joe", "250 OK",
       {"Invalid token in filter file {P} line 1", "Invalid token in filter file {P} line 2"}},
      {"no recipient pattern", "\n+ lbl a@b\n", "a@b", "joe", "250 OK",
       {"Invalid number of tokens in filter file {P}  line 2"}},
      {"- or = without reply", "- lbl a@b joe\n= lbl a@b joe \n+ lbl a@b joe\n", "a@b", "joe", "250 OK",
       {"Invalid number of tokens in filter file {P} line 1", "Invalid number of tokens in filter file {P} line 2"}},
      // Lines are read to 1023 characters; the rest is the next line.
      {"long line", "- x a@b joe " + long_reply + "\n", "a@b", "joe", std::string(1023 - 12, 'y'),
       {"Invalid token in filter file {P} line 2"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = rules(c.file);
    out_.clear();
    EXPECT_EQ(services::filter_rules(c.sender, c.recipient, path), c.reply);
    Lines expected;
    // Works on a copy because replace() changes the line. Each status line in this table contains
    // {P}; without it find() would give npos and replace() would throw.
    for (std::string line : c.status) expected.push_back(line.replace(line.find("{P}"), 3, path));
    EXPECT_EQ(status(), expected);
  }

  // A rule file that cannot be opened lets the mail through and leaves a warning.
  EXPECT_EQ(services::filter_rules("a@b", "joe", dir_.file("none")), "250 OK");
  EXPECT_EQ(status(), Lines{"Filter Warning: Could not open " + dir_.file("none")});
}

TEST_F(FilterTest, Message) {
  // Each field has its own address and reply number, so the reply tells which field was refused.
  // The last rule needs the recipient joe, so a missing Sender or Reply-To, checked as "Unknown",
  // still passes for bob.
  const std::string path = rules(
      "- from spam@* * 550 spam\n"
      "- sender bad@* * 551 bad sender\n"
      "- reply evil@* * 552 evil reply\n"
      "- none unknown joe 553 who are you\n");
  struct Case {
    const char* name;
    std::string message;
    const char* recipient;
    std::string reply;
    // One return code for each field checked, in the order From, Sender, Reply-To; the list ends
    // at the first refusal.
    Lines status;
  } cases[] = {
      {"all pass", "From: Al <al@x.org>\nSender: al@x.org\nReply-To: al@x.org\n\nbody\n", "bob", "250 OK",
       {"Checking {P}: al@x.org bob", "Return code: 250 OK", "Return code: 250 OK", "Return code: 250 OK"}},
      {"From refused: nothing more checked", "From: spam@x.org\nSender: bad@x.org\n\nbody\n", "bob", "550 spam",
       {"Checking {P}: spam@x.org bob", "Return code: 550 spam"}},
      {"From passes, Sender refused", "From: al@x.org\nSender: bad@x.org\n\nbody\n", "bob", "551 bad sender",
       {"Checking {P}: al@x.org bob", "Return code: 250 OK", "Return code: 551 bad sender"}},
      {"Reply-To refused", "From: al@x.org\nReply-To: Evil <evil@x.org>\n\nbody\n", "bob", "552 evil reply",
       {"Checking {P}: al@x.org bob", "Return code: 250 OK", "Return code: 250 OK", "Return code: 552 evil reply"}},
      // Missing fields are checked as "Unknown"; header lines in the body do not count.
      {"missing fields", "Subject: x\n\nFrom: al@x.org\n", "joe", "553 who are you",
       {"Checking {P}: Unknown joe", "Return code: 553 who are you"}},
  };
  // filter_message takes no path; it finds the rule file through this global setting.
  config::settings.filter = path;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(services::filter_message(c.message, c.recipient), c.reply);
    Lines expected;
    for (std::string line : c.status) {
      // Here just the "Checking" line names the file, so lines without {P} are kept as they are.
      const std::size_t p = line.find("{P}");
      if (p != std::string::npos) line.replace(p, 3, path);
      expected.push_back(line);
    }
    EXPECT_EQ(status(), expected);
  }

  // No FILTER: everything passes, no file is opened.
  config::settings.filter.clear();
  // The rules above would refuse this sender with 550. With no filter set the reply is a bare
  // "250", not the "250 OK" of a checked message.
  EXPECT_EQ(services::filter_message("From: spam@x.org\n\nbody\n", "bob"), "250");
  EXPECT_EQ(status(), Lines{});
}

}  // namespace

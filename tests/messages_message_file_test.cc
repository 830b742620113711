// tests/messages_message_file_test.cc - the gateway message file.
#include "messages/message_file.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "config/settings.h"
#include "config/store.h"
#include "tests/test_support.h"

namespace {

using messages::msg_vars;
using Lines = std::vector<std::string>;

// read_all - the calling convention every reader uses.
Lines read_all() {
  // A do-while is needed because msg_in_section only tells whether the section goes on after the
  // line just read. The read that meets the end returns "", so a normal result closes with an
  // empty entry, while a one-line fallback text comes back as a single entry without it.
  Lines out;
  do out.push_back(messages::msg_next_line());
  while (messages::msg_in_section());
  return out;
}

Lines section(const std::string& name) {
  messages::msg_select(name);
  return read_all();
}

// The key is an address, compared with the patterns listed after each #signature# header. The
// result has the same shape as section(), so {""} means that no signature applies.
Lines signature(const std::string& key) {
  messages::msg_select_signature(key);
  return read_all();
}


// The message file, the settings and msg_vars are global state, so each test starts from a reset
// reader, a fixed site name and a scratch directory as working directory. Changing directory comes
// first because GATEWAY.MSG is looked up by its relative name.
class MessageFile : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_.chdir_into();
    messages::message_file_reset();
    config::settings_reset();
    config::settings.mysite = "vesk";
    config::settings.domain = "example.org";
    config::settings.mapstylelocal = "*user@*mysite.*domain";
    configure("");
  }
  void TearDown() override {
    messages::message_file_reset();
    config::settings_reset();
    config::store_reset();
  }
  // configure - main text of the configuration (GATEWAY always present).
  void configure(const std::string& extra) {
    // The address given here is what *gateadr and *gateway expand to later, and it also shows up
    // in the example signature.
    testing_support::load_main_text("GATEWAY 2:250/10,inbound PKT\n" + extra);
  }
  void open_with(const std::string& content) {
    dir_.write("GATEWAY.MSG", content);
    messages::msg_open();
  }
  testing_support::ScratchDir dir_;
};

// A header name runs from the first hash to the second, is compared without regard to case and
// must match whole: "bounceuucp" does not find "BounceUUCP:User". Any line starting with a hash
// ends the body, and CR LF arrives as a plain LF.
TEST_F(MessageFile, SectionLookup) {
  open_with(
      "#notice# lines before the first header are never used\n"
      "A preamble line\n"
      "#BounceUUCP:User# header in capitals, text after the second hash\n"
      "Line one\r\n"
      "Line two\n"
      "#not a comment: this ends the section\n"
      "never read\n"
      "#empty#\n"
      "#other#\n"
      "other body\n"
      "#last#\n"
      "no newline at the end");
  struct Case {
    const char* name;
    Lines expected;
  } cases[] = {
      {"bounceuucp", {"Missing message from gateway message resource.\n"}},
      {"absent", {"Missing message from gateway message resource.\n"}},
      {"bounceuucp:user", {"Line one\n", "Line two\n", ""}},
      {"BOUNCEUUCP:USER", {"Line one\n", "Line two\n", ""}},
      {"empty", {""}},
      {"other", {"other body\n", ""}},
      {"last", {"no newline at the end", ""}},
  };
  for (const Case& c : cases) EXPECT_EQ(section(c.name), c.expected) << c.name;
  // Once a section has been read to its end the reader stays outside.
  EXPECT_FALSE(messages::msg_in_section());
  EXPECT_EQ(messages::msg_next_line(), "");
}

TEST_F(MessageFile, LongLinesAreReadInPieces) {
  std::string long_line(1500, 'x');
  // Pieces hold at most 1023 characters, so index 1023 is the first character of the second piece.
  // That hash is taken for a header although it stands in mid-line, and "after" is never reached.
  long_line[1023] = '#';  // the second piece begins with "#" and ends the body
  open_with("#long#\n" + long_line + "\nafter\n");
  Lines got = section("long");
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0], std::string(1023, 'x'));
  EXPECT_EQ(got[1], "");
}

TEST_F(MessageFile, MissingFileGivesFallbackAndOpenNamesTheFile) {
  testing::internal::CaptureStdout();
  messages::msg_open();
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
  EXPECT_FALSE(messages::msg_is_open());
  // This text differs from the one for a missing section, so a reader can tell an absent file from
  // an absent header.
  EXPECT_EQ(section("bounceuucp:user"), Lines{"Missing GATEWAY.MSG file: message unavailable.\n"});

  // Both files have the same section with different bodies, so the body proves which file is
  // really being read, not just which name was printed.
  dir_.write("GATEWAY.MSG", "#a#\ndefault file\n");
  dir_.write("custom.msg", "#a#\ncustom file\n");
  struct Case {
    const char* messages;
    const char* opened;
    const char* body;
  } cases[] = {
      {"", "Opened message file GATEWAY.MSG", "default file\n"},
      {"MESSAGES custom.msg\n", "Opened message file custom.msg", "custom file\n"},
      {"MESSAGES nowhere.msg\n", "Opened message file GATEWAY.MSG", "default file\n"},
      {"MESSAGES msgdir\n", "Opened message file GATEWAY.MSG", "default file\n"},  // a directory
  };
  std::filesystem::create_directory(dir_.file("msgdir"));
  for (const Case& c : cases) {
    // The configuration must be loaded before msg_open, which takes the file name from it. The
    // file from the previous round is still open here, so this also covers reopening without a
    // close.
    configure(c.messages);
    testing::internal::CaptureStdout();
    messages::msg_open();
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find(c.opened), std::string::npos) << out;
    EXPECT_EQ(section("a"), (Lines{c.body, ""})) << c.messages;
  }
}

// Names match without regard to case and need no word boundary, so *senttoX is the value plus "X".
// An unknown name loses only its star, and a doubled star gives one literal star. *whoname drops
// the last word of whofrom; *who.name also turns "@" and "." into "_" and spaces into ".".
TEST_F(MessageFile, Variables) {
  msg_vars.sentto = "list@vesk.example.org";
  msg_vars.returnto = "joe@site.example";
  msg_vars.forwardto = "fwd@else.example";
  msg_vars.whofrom = "joe@site.example (Joe Random User)";
  struct Case {
    const char* line;
    const char* expected;
  } cases[] = {
      {"To *sentto.\n", "To list@vesk.example.org.\n"},
      {"*WHOTO|*ReturnTo|*forwardto", "list@vesk.example.org|joe@site.example|fwd@else.example"},
      {"*whofrom", "joe@site.example (Joe Random User)"},
      {"*whoname", "joe@site.example (Joe Random"},
      {"*who.name", "joe_site_example.(Joe.Random"},
      {"*gateadr *gateway", "2:250/10 2:250/10"},
      {"*root", "root@vesk.example.org"},
      {"**sentto", "*sentto"},
      {"*senttoX", "list@vesk.example.orgX"},
      {"*Missing message", "Missing message"},
      {"end*", "end"},
  };
  for (const Case& c : cases) EXPECT_EQ(messages::msg_expand(c.line), c.expected) << c.line;

  // Unset values are empty; values are not scanned again; a line break inside
  // a value never starts a line of its own.
  msg_vars.clear();
  EXPECT_EQ(messages::msg_expand("[*sentto][*whoname][*who.name]"), "[][][]");
  msg_vars.sentto = "*returnto";
  msg_vars.returnto = "x\r\n\\etc\\passwd";
  // CR and LF each become one space, hence the two spaces after "x". The line break of the
  // template itself is kept.
  EXPECT_EQ(messages::msg_expand(";*sentto *returnto\n"), ";*returnto x  \\etc\\passwd\n");
  msg_vars.whofrom = "John Smith 2:250/11";
  EXPECT_EQ(messages::msg_expand("*whoname/*who.name"), "John Smith/John.Smith");
  msg_vars.sentto = std::string(3000, 'a');
  // The 3000 letters and the line break make 3001 characters, which are cut to exactly the limit.
  EXPECT_EQ(messages::msg_expand("*sentto\n").size(), messages::kMsgExpandedMax);
}

TEST_F(MessageFile, NextLineExpandsBodyLines) {
  open_with("#bounceuucp:site#\nMail to *sentto was refused.\nReply to *returnto\n");
  // The variables are filled after the file is opened, which works because expansion happens as
  // each line is read.
  msg_vars.clear();
  msg_vars.sentto = "user@far.example";
  msg_vars.returnto = "sender@near.example";
  EXPECT_EQ(section("bounceuucp:site"),
            (Lines{"Mail to user@far.example was refused.\n", "Reply to sender@near.example\n", ""}));
}

TEST_F(MessageFile, Signatures) {
  // Patterns may be separated by commas, blanks or a further hash, as the second header shows. The
  // unclosed bracket in the third matches nothing, not even a key with the same text.
  const std::string file =
      "#signature# *-list@* , news@*\n"
      "list sig\n"
      "#signature#\tJOE@SITE.EXAMPLE#*@other.example\n"
      "joe sig *whoname\n"
      "#signature# [unterminated\n"
      "broken\n";
  open_with(file);
  msg_vars.clear();
  msg_vars.whofrom = "Joe Random 2:250/11";

  // Without SIGNATURES nothing is ever added.
  EXPECT_EQ(signature("joe@site.example"), Lines{""});

  // The file is not reopened here: the SIGNATURES setting is looked at when a signature is
  // selected.
  configure("SIGNATURES\n");
  struct Case {
    const char* key;
    Lines expected;
  } cases[] = {
      {"vesk-list@vesk.example.org", {"list sig\n", ""}},
      {"news@host", {"list sig\n", ""}},
      {"Joe@Site.Example", {"joe sig Joe Random\n", ""}},
      {"anyone@OTHER.example", {"joe sig Joe Random\n", ""}},
      {"nobody@nowhere.example", {""}},
      {"[unterminated", {""}},
  };
  for (const Case& c : cases) EXPECT_EQ(signature(c.key), c.expected) << c.key;

  messages::msg_close();
  // Unlike section(), a signature lookup without an open file yields no fallback text, so nothing
  // stray is added to a message.
  EXPECT_EQ(signature("joe@site.example"), Lines{""});
}

// EXPECT_EXIT runs its block in a child process and matches only standard error, so the block
// points standard output there. The flush comes first to keep text already buffered out of the
// matched output. The parent's streams and reader state stay untouched.
TEST_F(MessageFile, MissingSectionStopsTheRun) {
  open_with("#bounceuucp:user#\ntext\n");
  messages::msg_require("bounceuucp:user");
  EXPECT_TRUE(messages::msg_in_section());
  // fatal_init writes the failure screen to standard output.
  EXPECT_EXIT(
      {
        std::fflush(stdout);
        dup2(STDERR_FILENO, STDOUT_FILENO);
        messages::msg_require("fileserv:help");
      },
      testing::ExitedWithCode(1), "Could not locate #fileserv:help# in gateway message file\\.");
  messages::msg_close();
  // The same name was found above; with the file closed it stops the run just like an absent
  // section.
  EXPECT_EXIT(
      {
        std::fflush(stdout);
        dup2(STDERR_FILENO, STDOUT_FILENO);
        messages::msg_require("bounceuucp:user");
      },
      testing::ExitedWithCode(1), "Could not locate #bounceuucp:user# in gateway message file\\.");
}

TEST_F(MessageFile, ExampleFileHasEverySection) {
  const std::string example =
      testing_support::read_source_file("examples/installation/GATEWAY.MSG");
  ASSERT_FALSE(example.empty());
  open_with(example);
  // A missing section exits the whole test process here instead of failing one expectation.
  for (const char* name : messages::kDaemonMessages) messages::msg_require(name);

  msg_vars.clear();
  msg_vars.sentto = msg_vars.forwardto = "someone@far.example";
  msg_vars.returnto = "John.Smith@f11.n250.z2.fidonet.org";
  msg_vars.whofrom = "John Smith, 2:250/11";
  for (const char* name : messages::kDaemonMessages) {
    Lines lines = section(name);
    std::size_t bytes = 0;
    for (const std::string& l : lines) {
      bytes += l.size();
      // No variable was left unexpanded by a typing error.
      EXPECT_EQ(l.find('*') == std::string::npos || std::string(name) == "fileserv:help", true)
          << name << ": " << l;
    }
    // An empty section and a fallback text both give exactly one entry, so more than one proves a
    // real body.
    EXPECT_GT(lines.size(), 1u) << name;
    // The FTN bounce text is built in a 2048-byte buffer.
    if (std::string(name).rfind("bouncefido:", 0) == 0) {
      // Strictly less, which leaves room for a terminating zero byte.
      EXPECT_LT(bytes, 2048u) << name;
    }
    // Request-file sections: every line is text for the reply, never a request.
    if (std::string(name).rfind("fileserv:", 0) == 0 || std::string(name) == "fileattach") {
      for (const std::string& l : lines) {
        // The closing "" entry has no first character to check.
        if (!l.empty()) {
          EXPECT_EQ(l[0], ';') << name << ": " << l;
        }
      }
    }
  }

  configure("SIGNATURES\n");
  msg_vars.whofrom = "John Smith 2:250/11";
  Lines sig = signature("john.smith@f11.n250.z2.fidonet.org");
  ASSERT_GT(sig.size(), 2u);
  EXPECT_EQ(sig[1], "-- \n");
  // The name is whofrom without its last word, "John Smith 2:250/11" giving "John Smith"; the
  // address comes from the GATEWAY line.
  EXPECT_EQ(sig[2], "John Smith, FidoNet 2:250/10 gateway\n");
  // The list signature quotes *sentto, so the variable has to be set before the lines are read;
  // the key alone only chooses the section.
  msg_vars.sentto = "vesk-list@vesk.example.org";
  sig = signature("vesk-list@vesk.example.org");
  ASSERT_GT(sig.size(), 2u);
  EXPECT_EQ(sig[2], "This message came to you through the list vesk-list@vesk.example.org\n");
}

}  // namespace

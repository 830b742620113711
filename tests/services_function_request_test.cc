// tests/services_function_request_test.cc - FUNCTION with real programs (small
// shell scripts) and UUSEND request files, read back from the spool.
#include "services/function_request.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <string>

#include "messages/message_file.h"
#include "tests/internet_test_util.h"

namespace {

namespace fs = std::filesystem;
using internet_test::internet_message;
using internet_test::parse_mail;
using internet_test::Strings;

// The subject and the body each hold a command substitution that would create a file if a shell
// ever expanded the text. The first test looks for subject-ran and body-ran afterwards to prove
// that none did.
const char kMail[] =
    "From: Joe Sender <joe@far.example>\nSubject: $(touch subject-ran)\n\nPlease run `touch body-ran`\r\n";

class FunctionRequest : public internet_test::GatewayTest {
 protected:
  // The base set-up comes first, since configure() and dir build on it. The feed directory must
  // exist because request_files() iterates it without an error code and would throw if it were
  // missing.
  void SetUp() override {
    GatewayTest::SetUp();
    configure();
    fs::create_directories(dir.file("spool/feed"));
  }
  // script - an executable shell script in the scratch directory.
  void script(const std::string& name, const std::string& body) {
    // The mode is set after the write. A file written with dir.write() alone, such as plain.txt
    // below, serves as the program that is not executable.
    dir.write(name, "#!/bin/sh\n" + body);
    ::chmod(dir.file(name).c_str(), 0755);
  }
  // request_files - the .Req files of the feed's spool directory.
  Strings request_files() {
    // Directory order is unspecified, so a comparison with the result holds just for a single
    // request file, as in the tests here.
    Strings out;
    for (const auto& e : fs::directory_iterator(dir.file("spool/feed")))
      if (e.path().extension() == ".Req") out.push_back(internet_test::read_file(e.path().string()));
    return out;
  }
};

TEST_F(FunctionRequest, ProgramReadsTheRequestAndItsReplyGoesBack) {
  // The program sees FUNCTION.REQ and no arguments; its FUNCTION.REP is
  // mailed to the sender as an information reply from the function address.
  script("answer.sh",
         "{ echo \"args: $#\"; grep '^Apparently' FUNCTION.REQ; tail -n 1 FUNCTION.REQ; } >FUNCTION.REP\n");
  auto message = internet_message(kMail);
  // The command ends in a CR, which must not become part of the program name. The name replies
  // means the fixture's member here; the local list of jobs declared below hides it for the rest
  // of the test.
  services::function_request(replies, message, "f1@gate", "FUNCTION ./answer.sh\r");
  EXPECT_TRUE(has_status("Func: Running ./answer.sh"));
  EXPECT_TRUE(has_status("Func: FUNCTION.REP found; sending it to the user."));
  EXPECT_TRUE(messages::msg_is_open());
  const auto replies = jobs();
  // Stops the test on a wrong count, because replies[0] is used next.
  ASSERT_EQ(replies.size(), 1u);
  EXPECT_EQ(replies[0].command, "rmail joe@far.example");
  const auto mail = parse_mail(replies[0].data);
  EXPECT_EQ(mail.fields.at("Subject"), "Information request");
  EXPECT_EQ(mail.fields.at("From"), "f1@gate.example.org (f1)");
  // The script writes its argument count, the two Apparently lines and the last line of the
  // request, so the body shows what the program was given. The backquotes arrive as plain text.
  EXPECT_EQ(mail.body,
            "args: 0\nApparently-To: f1@gate\nApparently-From: joe@far.example\nPlease run `touch body-ran`\n");
  for (const char* gone : {"FUNCTION.REQ", "FUNCTION.REP", "subject-ran", "body-ran"})
    EXPECT_FALSE(dir.exists(gone)) << gone;
}

TEST_F(FunctionRequest, ProgramsThatFailOrWriteNothing) {
  struct Case {
    const char* what;
    const char* action;
    // Error -127 goes with the missing program and -126 with the file that is not executable. A
    // program that starts and exits with 3 gives the same line as one that succeeds without a
    // reply.
    const char* status;  // a status line it must give
    bool request_stays;  // FUNCTION.REQ left for the sysop
    bool bounced;
  } const cases[] = {
      {"cannot start", "FUNCTION ./missing-program", "Func: Could not execute - error -127 dosseror 0", true,
       false},
      {"not executable", "FUNCTION ./plain.txt", "Func: Could not execute - error -126 dosseror 0", true, false},
      {"writes nothing", "FUNCTION ./quiet.sh", "Func: FUNCTION.REP not found; assuming function went O.K.",
       false, false},
      {"fails but ran", "FUNCTION ./fails.sh", "Func: FUNCTION.REP not found; assuming function went O.K.", false,
       false},
      {"no command line", "FUNCTION ", "Func: request was not specified!", false, true},
  };
  script("quiet.sh", "true\n");
  script("fails.sh", "exit 3\n");
  dir.write("plain.txt", "not a program\n");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    configure();
    fs::create_directories(dir.file("spool/feed"));
    // The first two cases leave FUNCTION.REQ behind; removing it keeps a leftover from being taken
    // for this case's request.
    fs::remove(dir.file("FUNCTION.REQ"));
    // A reply left by an earlier program never reaches this sender.
    dir.write("FUNCTION.REP", "someone else's answer\n");
    // Drops the lines shown so far. Two cases expect the same status text, so the later one could
    // otherwise pass on the earlier one's line.
    status();
    auto message = internet_message(kMail);
    services::function_request(replies, message, "f1@gate", c.action);
    EXPECT_TRUE(has_status(c.status)) << screen_;
    EXPECT_TRUE(messages::msg_is_open());
    EXPECT_EQ(dir.exists("FUNCTION.REQ"), c.request_stays);
    const auto sent = jobs();
    ASSERT_EQ(sent.size(), c.bounced ? 1u : 0u);
    if (c.bounced) {
      EXPECT_EQ(parse_mail(sent[0].data).fields.at("Subject"), "Message returned to sender");
    } else {
      // The old reply must be gone even when the program could not start. The bounced case runs no
      // program and is not checked for this.
      EXPECT_FALSE(dir.exists("FUNCTION.REP"));
    }
  }
}

TEST_F(FunctionRequest, UusendWritesARequestFileForTheSender) {
  std::string messages = internet_test::kMessages;
  // The replaced text is 18 characters long, newline included. The new section adds a line whose
  // *returnto becomes the sender's address in the request file.
  messages.replace(messages.find("#fileserv:thanks#\n"), 18, "#fileserv:thanks#\n;Thanks *returnto\n");
  dir.write("GATEWAY.MSG", messages);
  configure();
  fs::create_directories(dir.file("spool/feed"));
  auto message = internet_message(kMail);
  // The names come from two arguments, and a CR separates them like a blank. The action's own
  // /pub/FILES.TXT keeps its path, while names from the last argument are cut to their last part,
  // so ../../etc/passwd becomes passwd.
  services::uusend_request(replies, message, "u1@gate", "UUSEND README /pub/FILES.TXT\rLIST",
                           " ../../etc/passwd c:\\x\\boot.ini notes.txt");
  EXPECT_EQ(request_files(), Strings{"joe@far.example\n;Thanks joe@far.example\nREADME\n/pub/FILES.TXT\nLIST\n"
                                     "passwd\nboot.ini\nnotes.txt\n"});
  EXPECT_TRUE(jobs().empty());
}

TEST_F(FunctionRequest, UusendRefusesRequestersThatAreNoMailAddress) {
  struct Case {
    const char* header;
    // Passed to internet_message as the requestor. The case without a From field shows that CCLIST
    // is refused from here as well.
    const char* requestor;
  } const cases[] = {
      {"From: CCLIST\n", ""},
      {"From: ccfile\n", ""},
      {"From: <CCFILE>\n", ""},
      {"From: joe;reboot@far.example\n", ""},
      {"From: -oQ/tmp/x@far.example\n", ""},
      {"Subject: no sender field\n", "CCLIST"},
      {"From: joe`id`@far.example\n", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.header);
    configure();
    fs::create_directories(dir.file("spool/feed"));
    status();
    auto message = internet_message(std::string(c.header) + "\nSEND everything\n", c.requestor);
    services::uusend_request(replies, message, "u1@gate", "UUSEND README");
    EXPECT_TRUE(request_files().empty());
    EXPECT_TRUE(jobs().empty());
    const Strings lines = status();
    // One line exactly: the refusal itself, as earlier output was dropped before the call.
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_NE(lines[0].find("Func: UUSEND for "), std::string::npos) << lines[0];
  }
  // A slash, a backslash and a colon all end a directory part; a name that ends in a separator
  // leaves nothing.
  EXPECT_EQ(services::last_name_part("a/b\\c:d"), "d");
  EXPECT_EQ(services::last_name_part("../"), "");
}

}  // namespace

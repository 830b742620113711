// tests/services_fileserv_request_test.cc - request mail to request files:
// the requester, every body command, the texts of the message file, the
// requesters that are refused, and that no line of a mail can ever read
// back as an absolute name.
#include "services/fileserv_request.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "ftn/line_reader.h"
#include "platform/file.h"
#include "services/fileserv_request_file.h"
#include "tests/internet_test_util.h"

namespace {

using internet_test::Strings;
namespace fs = std::filesystem;

// The three fileserv texts begin with ";" so that they land in a request file as comment lines. A
// text that lacks the ";" would be read back as a line asking for a file;
// NoBodyLineReadsBackAsAnAbsoluteName builds exactly that case.
constexpr const char* kMessages =
    "#bounceuucp:user#\n#bounceuucp:site#\n#forwarduucp#\n"
    "#bouncefido:badaddress#\n#bouncefido:notauthorized#\n#bouncefido:blockaddress#\n"
    "#bouncefido:fileattach#\n#bouncefido:filerequest#\n#bouncefido:returnrequest#\n#fileattach#\n"
    "#fileserv:nofidonet#\n;NOFIDONET <*returnto>\n"
    "#fileserv:thanks#\n;THANKS <*whofrom>\n"
    "#fileserv:help#\n;HELP <*sentto>\n";

class FileservRequest : public internet_test::GatewayTest {
 protected:
  // A test that wants other texts has to write GATEWAY.MSG again after this and before its own
  // configure().
  void SetUp() override {
    GatewayTest::SetUp();
    dir.write("GATEWAY.MSG", kMessages);
  }

  // request - the request file made for one mail ("" when none), the mail
  // being header lines, an empty line and the body.
  std::string request(const std::string& mail, const std::string& requestor = "feed!uucp") {
    uucp::JobWriter jobs;
    services::fileserv_request(jobs, internet_test::internet_message(mail, requestor));
    // Copied out because the writer ends with this call. The count separates a refused mail (no
    // file, 0 failures) from a file that could not be made (no file, 1 failure); the returned text
    // is "" in both cases.
    failures_ = jobs.failures();
    return only_request();
  }
  // Reads the one file in spool/feed and deletes it, so that the next case of a loop starts from
  // an empty directory and the limit of one file stays meaningful.
  std::string only_request() {
    std::vector<std::string> found;
    std::error_code ec;
    // With the error code, a directory that is missing or cannot be opened gives an empty loop
    // instead of an exception. A refused mail therefore comes out as "".
    for (const auto& e : fs::directory_iterator(dir.file("spool/feed"), ec)) found.push_back(e.path().string());
    EXPECT_LE(found.size(), 1u);
    if (found.empty()) return "";
    const std::string text = internet_test::read_file(found[0]);
    fs::remove(found[0]);
    return text;
  }
  unsigned long failures_ = 0;
};

TEST_F(FileservRequest, BodyCommands) {
  configure({"FILESERV-LIST files.lst"});
  // The From: value stands unchanged as the first line, the requester, and again inside the thanks
  // text, where it replaces <*whofrom>.
  const std::string head = "Joe <joe@far.example>\n;THANKS <Joe <joe@far.example>>\n";
  // A body line that is not empty is echoed as a ";> " comment, followed by what it asks for. "GET
  // c:\dos\a.b" gives the echo, the comment ";Requesting A.B" and the bare line A.B, which is the
  // only one of the three that requests anything. Leading blanks are gone from the echo, trailing
  // ones stay. After a signature, QUIT, STOP or a dash the remaining lines are not even echoed.
  const struct {
    const char* what;
    const char* body;
    const char* lines;  // after the requester and the thanks text
  } cases[] = {
      {"GET keeps the last name part, in capitals", "get readme.txt\n",
       ";> get readme.txt\n;Requesting README.TXT\nREADME.TXT\n"},
      {"SEND is GET", "SEND pub/x.zip\n", ";> SEND pub/x.zip\n;Requesting X.ZIP\nX.ZIP\n"},
      {"directories, drives and further words are dropped", "GET c:\\dos\\a.b\nGET ../../etc/passwd  \nGET a b\n",
       ";> GET c:\\dos\\a.b\n;Requesting A.B\nA.B\n;> GET ../../etc/passwd  \n;Requesting PASSWD\nPASSWD\n"
       ";> GET a b\n;Requesting B\nB\n"},
      {"a name that is only a directory asks for nothing", "GET /etc/\n", ";> GET /etc/\n"},
      {"INDEX alone asks for FILES", "  index\nINDEX more\n",
       ";> index\n;Requesting file index.\nFILES\n;> INDEX more\n;Huh?  Ask for HELP.\n"},
      {"HELP writes the help text", "help me\n", ";> help me\n;HELP <Joe <joe@far.example>>\n"},
      {"mode commands", "ascii\nBINARY\ndetect\nmime\n",
       ";> ascii\nASC\n;> BINARY\nBIN\n;> detect\nDET\n;> mime\nMIM\n"},
      {"size with a colon, an equals sign or a blank", "SIZE:20000\nsize=20000\nSiZe 20000\nsize\n",
       ";> SIZE:20000\nSIZE:20000\n;> size=20000\nSIZE:20000\n;> SiZe 20000\nSIZE:20000\n;> size\nSIZE:0\n"},
      {"a signature ends the request", "GET a\n-- \nGET b\n",
       ";> GET a\n;Requesting A\nA\n;> -- \n;Signature or tearline found.\n"},
      {"QUIT, STOP and a dash end it", "quit\nGET a\n", ";> quit\n;End of fileserv request.\n"},
      {"STOP", "stop\nGET a\n", ";> stop\n;End of ftpmail request.\n"},
      {"a line beginning with a dash", "-end\nGET a\n", ";> -end\n;End of ftpmail request.\n"},
      {"unknown commands", "gimme all\n\n\r\n", ";> gimme all\n;Huh?  Ask for HELP.\n"},
      {"carriage returns are ignored", "GET a.txt\r\n", ";> GET a.txt\n;Requesting A.TXT\nA.TXT\n"},
      {"an empty body", "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // The empty line is part of the prefix, so the last case is a mail whose body is present but
    // empty: it yields the head alone. A mail without that empty line is a different situation,
    // tested below as "no body".
    EXPECT_EQ(request(std::string("From: Joe <joe@far.example>\nSubject: x\n\n") + c.body), head + c.lines);
    EXPECT_EQ(failures_, 0u);
  }
}

TEST_F(FileservRequest, RequesterAndSituations) {
  // Reply-To: wins over From:, and the UUCP requestor is used when neither is there. An accepted
  // requester gets a file even if the service is off or the body is missing, with a comment that
  // says so in place of the thanks text; a refused one gets no file.
  const struct {
    const char* what;
    Strings config;
    const char* mail;
    const char* requestor;
    const char* file;  // "" for no request file
  } cases[] = {
      {"Reply-To: first", {"FILESERV-LIST f"}, "From: a@x.example\nReply-To: b@y.example\n\nQUIT\n", "feed!uucp",
       "b@y.example\n;THANKS <b@y.example>\n;> QUIT\n;End of fileserv request.\n"},
      {"then the UUCP requestor", {"FILESERV-LIST f"}, "Subject: x\n\nQUIT\n", "far!joe",
       "far!joe\n;THANKS <far!joe>\n;> QUIT\n;End of fileserv request.\n"},
      {"OKFILES serves as the list", {"OKFILES f"}, "From: a@x.example\n\nQUIT\n", "",
       "a@x.example\n;THANKS <a@x.example>\n;> QUIT\n;End of fileserv request.\n"},
      {"no body", {"FILESERV-LIST f"}, "From: a@x.example\nSubject: x\n", "",
       "a@x.example\n;Could not find message body..\n"},
      {"no list file: the service is off", {}, "From: a@x.example\n\nGET x\n", "",
       "a@x.example\n;Postmaster does not have fileserv services enabled.\n"},
      {"the gateway's own FTN side", {"FILESERV-LIST f"}, "From: John <john@f1.n2.gate>\n\nGET x\n", "",
       "John <john@f1.n2.gate>\n;NOFIDONET <John <john@f1.n2.gate>>\n"},
      {"the FTN side with FILESERV-FIDONET", {"FILESERV-LIST f", "FILESERV-FIDONET"},
       "From: john@f1.n2.gate\n\nQUIT\n", "",
       "john@f1.n2.gate\n;THANKS <john@f1.n2.gate>\n;> QUIT\n;End of fileserv request.\n"},
      // Refused: no request file at all.
      {"nobody to answer", {"FILESERV-LIST f"}, "Subject: x\n\nGET x\n", "", ""},
      {"a requester that reads back as CCLIST", {"FILESERV-LIST f"},
       "From: x@y.example\nReply-To: CCLIST a@b.example c@d.example\n\nGET x\n", "", ""},
      {"a requester that reads back as CCFILE", {"FILESERV-LIST f"}, "From: ccfile /etc/passwd\n\nGET x\n", "", ""},
      {"an address the rmail line refuses", {"FILESERV-LIST f"}, "From: joe@x;rm -rf ~\n\nGET x\n", "", ""},
      {"a requestor that begins with a dash", {"FILESERV-LIST f"}, "Subject: x\n\nGET x\n", "-oQ/tmp!x", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    configure(c.config);
    EXPECT_EQ(request(c.mail, c.requestor), c.file);
    EXPECT_EQ(failures_, 0u) << "a refused or answered requester is no failure";
  }
}

// Whatever a mail holds, a request file made from it reads back (as the
// request phase reads it: lines of at most 511 characters, CRs dropped)
// without a single absolute name: "#" and "^" marks never reach a file by
// its path.
TEST_F(FileservRequest, NoBodyLineReadsBackAsAnAbsoluteName) {
  // A thanks text that carries the requester on a line that is no comment.
  std::string messages = kMessages;
  // Without its ";" the thanks text becomes an ordinary line, so a requester holding "/" or "\" is
  // written where a file name would be read.
  messages.replace(messages.find(";THANKS"), 1, "");
  dir.write("GATEWAY.MSG", messages);
  configure({"FILESERV-LIST files.lst"});
  std::string body;
  // The long entries put a path close to or beyond the 511 character limit, where the reader cuts
  // a line and the rest would come back as a line of its own. "GET " with 508 letters, for
  // example, is 512 characters before the path even starts.
  for (const std::string& line : Strings{
           "GET /etc/passwd", "GET \\etc\\passwd", "#/etc/passwd", "^/var/spool/x", "/etc/passwd", "#^c:\\x",
           "SEND ^/etc/passwd", "GET #/etc/passwd/", "GET x/\r/etc/passwd", std::string(600, 'x') + "/etc/passwd",
           "GET " + std::string(508, 'y') + "/etc/passwd", std::string(509, 'z') + "\\x", "HELP /etc/passwd",
           "size /etc/passwd", "ascii /x", "GET a:b\\c/d e", "-- /x"})
    body += line + "\n";
  // Two of the three senders hold a slash or backslash, to go with the thanks text that lost its
  // ";".
  for (const char* from : {"joe@far.example", "/etc/passwd@x.example", "Joe \\ <joe@x.example>"}) {
    SCOPED_TRACE(from);
    // Every line once at the top, where it is read as a command.
    for (std::size_t start = 0; start < body.size(); start = body.find('\n', start) + 1) {
      // The body shrinks by one line from the top on each pass. It ends in a newline, so the last
      // step sets start to body.size() and ends the loop without find() ever returning npos.
      const std::string text = request(std::string("From: ") + from + "\n\n" + body.substr(start));
      // An empty text would let the loop below pass without having checked a line.
      ASSERT_FALSE(text.empty());
      dir.write("back.Req", text);
      const int h = platform::file_open(dir.file("back.Req"), platform::Mode::read, platform::Share::none);
      ASSERT_GT(h, 0);
      std::string line;
      ftn::read_line(h, line);  // the requester
      while (ftn::read_line(h, line)) EXPECT_FALSE(services::fileserv_line_is_absolute(line)) << line;
      platform::file_close(h);
    }
  }
}

TEST_F(FileservRequest, ALongLineIsContinuedAsComments) {
  configure({"FILESERV-LIST files.lst"});
  const std::string text = request("From: a@x.example\n\nGET " + std::string(600, 'x') + "/\n");
  // The prefix ";> GET " has 7 characters, and 7 + 504 = 511 fills the first line. The other 600 -
  // 504 = 96 letters and the slash go on a second line with its own ";", without which they would
  // read as a name. The name ends in a slash, so no request line follows.
  const std::string echoed = ";> GET " + std::string(504, 'x') + "\n;" + std::string(96, 'x') + "/\n";
  EXPECT_EQ(text, "a@x.example\n;THANKS <a@x.example>\n" + echoed);
}

TEST_F(FileservRequest, ARequestFileThatCannotBeMadeIsAFailure) {
  configure({"FILESERV-LIST files.lst"});
  // A plain file with the name of the spool directory makes it impossible to create spool/feed
  // below it.
  dir.write("spool", "a file where the spool directory should be\n");
  EXPECT_EQ(request("From: a@x.example\n\nGET x\n"), "");
  EXPECT_EQ(failures_, 1u) << "the mail is kept";
  EXPECT_TRUE(has_status("Could not create request file"));
}

}  // namespace

// tests/services_fileserv_scan_test.cc - the request phase: request files in
// the spool answered with a reply and the files as rmail jobs, read back as
// the transport finds them; the list file, magic names, patterns, limits,
// modes, part sizes and counts, cc lists, absolute names and their marks,
// requests that can never be answered, and a full disk that keeps the
// request and publishes nothing.
#include "services/fileserv_scan.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>

#include <filesystem>
#include <string>
#include <vector>

#include "platform/file.h"
#include "services/fileserv_senders.h"
#include "tests/internet_test_util.h"

namespace {

using internet_test::Mail;
using internet_test::Strings;
namespace fs = std::filesystem;

// Ends the last message of a file. Earlier parts stop at their cut line, so finding this text also
// shows that a file is complete.
constexpr const char* kThanks = "\nThank you for using VESK's FILESERV file-by-mail server! :-)\n";
// Closes the reply whether or not files were found, so the tests append it to the reply text they
// expect.
constexpr const char* kAnyFiles = "\n\nAny file(s) found, will be sent as seperate messages.\n";

// One message of the answer.
struct Sent {
  std::string command;  // "rmail joe@far.example"
  Mail mail;
  // A missing Subject gives "", where at() alone would throw and hide the real mismatch.
  std::string subject() const { return mail.fields.count("Subject") ? mail.fields.at("Subject") : ""; }
};

// Runs the request phase on a request file and reads the resulting rmail jobs back as mails. Tests
// call configure_server() first, then answer(), which is meant for requests that get an answer;
// those that are kept or set aside write 1.Req themselves and call fileserv_scan() directly.
class FileservScan : public internet_test::GatewayTest {
 protected:
  void TearDown() override {
    console::log_close(console::logs.fileserv_log);
    GatewayTest::TearDown();
  }
  // The old log is closed and deleted first, so a test that calls this in a loop starts with an
  // empty log. The new one is opened after configure() because its name comes from the LOGFILESERV
  // line set there. The extra lines follow the two defaults.
  void configure_server(const Strings& extra = {}) {
    Strings cfg = {"FILESERV-LIST files.lst", "LOGFILESERV fileserv.log"};
    cfg.insert(cfg.end(), extra.begin(), extra.end());
    console::log_close(console::logs.fileserv_log);
    std::error_code ec;
    fs::remove(dir.file("fileserv.log"), ec);
    configure(cfg);
    console::logs.fileserv_log = console::log_open("LOGFILESERV");
    dir.mkdir("spool/feed");
  }
  // answer - the request file text answered by the request phase (and
  // deleted); the messages it sent, the reply first.
  std::vector<Sent> answer(const std::string& request) {
    dir.write("spool/feed/1.Req", request);
    services::fileserv_scan();
    // An answered request has to be gone, or the next run would send the files again.
    EXPECT_FALSE(dir.exists("spool/feed/1.Req"));
    return sent();
  }
  std::vector<Sent> sent() {
    std::vector<Sent> out;
    for (const internet_test::SpoolJob& job : jobs()) out.push_back(Sent{job.command, internet_test::parse_mail(job.data)});
    return out;
  }
  // reply_lines - the reply's body, after its empty first line.
  static std::string reply_text(const Sent& reply) {
    // The checks here make sure that the first message really is the reply before its text is
    // compared.
    EXPECT_EQ(reply.subject(), "Your fileserv request.");
    EXPECT_EQ(reply.mail.body.substr(0, 1), "\n");
    return reply.mail.body.substr(1);
  }
  // Starts at index 1 to leave out the reply, so an empty list means that no file was sent.
  static Strings subjects(const std::vector<Sent>& sent) {
    Strings out;
    for (std::size_t i = 1; i < sent.size(); ++i) out.push_back(sent[i].subject());
    return out;
  }
};

TEST_F(FileservScan, TheReplyAndItsHeader) {
  configure_server();
  // A ";" line is copied into the reply without its ";", and the empty line after it leaves
  // nothing.
  const std::vector<Sent> sent = answer("Joe <joe@far.example>\n;Hello *there*\n\n");
  ASSERT_EQ(sent.size(), 1u);
  const Sent& reply = sent[0];
  EXPECT_EQ(reply.command, "rmail joe@far.example");
  // The names are compared as a list, so the order of the header lines counts as well.
  EXPECT_EQ(reply.mail.names, (Strings{"Date", "From", "Subject", "Precedence", "Message-ID", "X-Mail-Agent", "To"}));
  EXPECT_EQ(reply.mail.fields.at("From"), "fileserv@gate.example.org");
  EXPECT_EQ(reply.mail.fields.at("To"), "Joe <joe@far.example>");
  EXPECT_EQ(reply.mail.fields.at("Precedence"), "bulk");
  EXPECT_EQ(reply_text(reply), std::string("Hello *there*\n") + kAnyFiles);
  // Closed before it is read, so that the whole text is in the file.
  console::log_close(console::logs.fileserv_log);
  EXPECT_EQ(dir.read("fileserv.log"), "\nrequest from Joe <joe@far.example>\n");
}

TEST_F(FileservScan, ARequestWithNoLinesStillGetsAReply) {
  configure_server();
  // A requester line alone is a valid request. A file without even that line is set aside instead,
  // see RequestsThatCanNeverBeAnswered.
  const std::vector<Sent> sent = answer("joe@far.example\n");
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(reply_text(sent[0]), kAnyFiles);
}

TEST_F(FileservScan, ListFileDirectoriesMagicNamesAndPatterns) {
  // A bare name is a directory to search; a name followed by a path is a magic name, with or
  // without the "@", and further words are ignored. The order matters: SECRET stands before
  // other/, so the search goes on from the magic name to other/secret.
  dir.write("files.lst", "pub\n\n@SECRET private/real.txt\nother/*.TXT two words\nother/\nALIAS pub/a.txt extra\n");
  // The contents differ in length so that the byte count in the reply tells which directory a file
  // came from: A.TXT has 9 bytes in pub and 11 in other.
  dir.write("pub/a.txt", "a in pub\n");
  dir.write("pub/.hidden", "never sent\n");
  dir.write("other/a.txt", "a in other\n");
  dir.write("other/b.txt", "b in other\n");
  dir.write("private/real.txt", "the real one\n");
  dir.write("other/secret", "other secret\n");
  const struct {
    const char* what;
    const char* request;
    Strings subjects;
    // "Done searching" appears when the search reaches the end of the list. A plain name found in
    // a directory stops before that, so A.TXT has no such line, while a pattern or a magic name
    // with no later match does.
    const char* reply;  // the reply text, kAnyFiles left out
  } cases[] = {
      {"a plain name stops at the first file found", "A.TXT",
       {"A.TXT part 1 of 1"}, "Searching for A.TXT\nA.TXT (9 bytes, estimated 1 parts)\n"},
      {"a name in any case", "b.txt", {"B.TXT part 1 of 1"},
       "Searching for B.TXT\nB.TXT (11 bytes, estimated 1 parts)\n"},
      {"a pattern sends every match in every directory", "?.TXT",
       {"A.TXT part 1 of 1", "A.TXT part 1 of 1", "B.TXT part 1 of 1"},
       "Searching for ?.TXT\nA.TXT (9 bytes, estimated 1 parts)\nA.TXT (11 bytes, estimated 1 parts)\n"
       "B.TXT (11 bytes, estimated 1 parts)\nDone searching for ?.TXT\n"},
      {"dot-files are never sent", "*HIDDEN*", {}, "Searching for *HIDDEN*\nDone searching for *HIDDEN*\n"},
      {"a magic name sends its real path, and a later directory its own file", "secret",
       {"real.txt part 1 of 1", "SECRET part 1 of 1"},
       "Searching for SECRET\nMagic Name!  real.txt (13 bytes, estimated 1 parts)\n"
       "SECRET (13 bytes, estimated 1 parts)\n"},
      {"a magic name does not stop the search", "alias",
       {"a.txt part 1 of 1"},
       "Searching for ALIAS\nMagic Name!  a.txt (9 bytes, estimated 1 parts)\nDone searching for ALIAS\n"},
      {"nothing found", "NONE.TXT", {}, "Searching for NONE.TXT\nDone searching for NONE.TXT\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    configure_server();
    const std::vector<Sent> sent = answer(std::string("joe@far.example\n") + c.request + "\n");
    ASSERT_FALSE(sent.empty());
    EXPECT_EQ(subjects(sent), c.subjects);
    EXPECT_EQ(reply_text(sent[0]), c.reply + std::string(kAnyFiles));
  }
}

TEST_F(FileservScan, TheHoldDirectoryComesFirst) {
  dir.write("files.lst", "pub\n");
  dir.write("pub/x.txt", "pub\n");
  dir.write("hold/x.txt", "held\n");
  configure_server({"FILESERV-HOLD hold/"});
  const std::vector<Sent> sent = answer("joe@far.example\nX.TXT\n");
  // The reply and one file: a plain name stops at its first match, so the copy in pub is not sent
  // too. The name and size do not show which copy it was, hence the look at the text.
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_NE(sent[1].mail.body.find("\nheld\n"), std::string::npos) << sent[1].mail.body;
}

TEST_F(FileservScan, ListFileProblems) {
  const struct {
    const char* what;
    Strings config;
    const char* reply;
    const char* status;
  } cases[] = {
      {"no list file configured", {"FILESERV-LIST"}, "Searching for X\n",
       "FILESERV-LIST not defined, not allowing request"},
      {"a list file that cannot be opened", {"FILESERV-LIST missing.lst"}, "Searching for X\n",
       "Could not open missing.lst, fileserv request denied"},
      {"a listed directory that does not exist", {"FILESERV-LIST nodir.lst"},
       "Searching for X\nDone searching for X\n", "Error checking gone/*.* for X"},
  };
  // This list opens normally and only the directory in it is missing. The search therefore runs to
  // its end with "Done searching", and the trouble shows in the status line alone.
  dir.write("nodir.lst", "gone\n");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Not configure_server(), which would put FILESERV-LIST files.lst ahead of the line under
    // test. The spool directory is therefore made here.
    configure(c.config);
    dir.mkdir("spool/feed");
    status();
    const std::vector<Sent> sent = answer("joe@far.example\nx\n");
    ASSERT_EQ(sent.size(), 1u);
    // The requester still gets a reply; the reason for the denial is in the status line, not in
    // the mail.
    EXPECT_EQ(reply_text(sent[0]), c.reply + std::string(kAnyFiles));
    const Strings lines = status();
    EXPECT_NE(std::find(lines.begin(), lines.end(), c.status), lines.end()) << c.status;
  }
}

TEST_F(FileservScan, Limits) {
  dir.write("files.lst", "pub\n");
  // The sizes are 4, 8 and 101 bytes. With FILESERV-MAXBYTES 12 the first two add up to 4 + 8 = 12
  // and just fit, and the third is refused.
  dir.write("pub/one.txt", "one\n");
  dir.write("pub/two.txt", "two two\n");
  dir.write("pub/big.txt", std::string(100, 'b') + "\n");
  const struct {
    const char* what;
    // A limit of 0 means none may be sent, not that there is no limit; leaving the line out is
    // what lifts it.
    Strings config;
    const char* request;
    Strings subjects;
    Strings reply_has;
  } cases[] = {
      {"FILESERV-MAXFILES 1", {"FILESERV-MAXFILES 1"}, "ONE.TXT\nTWO.TXT\n", {"ONE.TXT part 1 of 1"},
       {"Sorry, \"TWO.TXT\" was not sent - already sent too many files.\r\n"}},
      {"FILESERV-MAXFILES 0 sends nothing", {"FILESERV-MAXFILES 0"}, "*.TXT\n", {},
       {"Sorry, \"BIG.TXT\" was not sent - already sent too many files.\r\n",
        "Sorry, \"ONE.TXT\" was not sent - already sent too many files.\r\n"}},
      {"FILESERV-MAXBYTES counts every file sent", {"FILESERV-MAXBYTES 12"}, "ONE.TXT\nTWO.TXT\nBIG.TXT\n",
       {"ONE.TXT part 1 of 1", "TWO.TXT part 1 of 1"}, {"Sorry, \"BIG.TXT\" is too large for this request.\r\n"}},
      {"FILESERV-MAXBYTES 0 lets only empty files through", {"FILESERV-MAXBYTES 0"}, "ONE.TXT\n", {},
       {"Sorry, \"ONE.TXT\" is too large for this request.\r\n"}},
      {"no limits", {}, "*.TXT\n", {"BIG.TXT part 1 of 1", "ONE.TXT part 1 of 1", "TWO.TXT part 1 of 1"}, {}},
      {"absolute names pass every limit", {"FILESERV-MAXFILES 0", "FILESERV-MAXBYTES 0"}, "pub/big.txt\n",
       {"big.txt part 1 of 1"}, {"Absolute file name specified by host: pub/big.txt\n"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    configure_server(c.config);
    const std::vector<Sent> sent = answer(std::string("joe@far.example\n") + c.request);
    ASSERT_FALSE(sent.empty());
    EXPECT_EQ(subjects(sent), c.subjects);
    // Only parts of the reply are looked for, since the search lines around them are checked in
    // full elsewhere.
    for (const std::string& text : c.reply_has) EXPECT_NE(sent[0].mail.body.find(text), std::string::npos) << text;
  }
}

TEST_F(FileservScan, ModesAndPartSizes) {
  dir.write("files.lst", "pub\n");
  dir.write("pub/text.txt", "plain text\n");
  configure_server();
  // A mode or size line holds for the files after it until the next such line, so the same file is
  // asked for four times to show four settings. 20000 is cut to whole uuencode lines of 45 bytes,
  // 444 * 45 = 19980, while 1000 is raised to 1500.
  const std::vector<Sent> sent =
      answer("joe@far.example\nSIZE:20000\nBIN\nTEXT.TXT\nmime\nTEXT.TXT\nASC\nTEXT.TXT\nSIZE:1000\nDET\nTEXT.TXT\n");
  // A MIME file goes out as one message, so its subject has no part numbers.
  EXPECT_EQ(subjects(sent), (Strings{"TEXT.TXT part 1 of 1", "TEXT.TXT encoded base64", "TEXT.TXT part 1 of 1",
                                     "TEXT.TXT part 1 of 1"}));
  EXPECT_EQ(reply_text(sent[0]),
            "Size per section set to 19980 before encoding.\n"
            "BINARY mode forced for following files.\n"
            "Searching for TEXT.TXT\nTEXT.TXT (11 bytes, estimated 1 parts)\n"
            "MIME base64 mode forced for following files.\n"
            "Searching for TEXT.TXT\nTEXT.TXT (11 bytes)"
            "ASCII mode forced for following files.\n"
            "Searching for TEXT.TXT\nTEXT.TXT (11 bytes, estimated 1 parts)\n"
            "Size per section set to 1500 before encoding.\n"
            "ASCII/BINARY mode will be autodetected for following files.\n"
            "Searching for TEXT.TXT\nTEXT.TXT (11 bytes, estimated 1 parts)\n" +
                std::string(kAnyFiles));
  ASSERT_EQ(sent.size(), 5u);
  // The "+" is the length sign of a uuencode line: 32 + 11 = 43 for 11 bytes of data. The line
  // with a lone backquote is the empty line that ends the data.
  EXPECT_EQ(sent[1].mail.body, "\nTotal file size: 11\nsection 1 of uuencode of file TEXT.TXT\nbegin 644 TEXT.TXT\n"
                               "+<&QA:6X@=&5X=`H`\n`\nend\n" + std::string(kThanks));
  EXPECT_EQ(sent[3].mail.body, "\nTotal file size: 11\nsection 1 of ascii_xfer of file TEXT.TXT\n--- cut here ---\n"
                               "plain text\n\n--- cut here ---\n" + std::string(kThanks));
  // DET finds plain text in this file and so has to give exactly what ASC gave.
  EXPECT_EQ(sent[4].mail.body, sent[3].mail.body);
  const Mail& mime = sent[2].mail;
  EXPECT_EQ(mime.fields.at("Mime-Version"), "1.0");
  EXPECT_EQ(mime.fields.at("Content-Type"), "MULTIPART/MIXED; BOUNDARY=\"boundary\"");
  // Archive-Name holds a part number, as in "DATA.ZIP/1", and belongs to the messages sent in
  // parts.
  EXPECT_EQ(mime.fields.count("Archive-Name"), 0u);
  EXPECT_NE(mime.body.find("--boundary\nContent-Type: APPLICATION/octet-stream; name=\"TEXT.TXT\"\n"
                           "Content-transfer-encoding: BASE64\n\ncGxhaW4gdGV4dAo=\n--boundary--\n\n" +
                           std::string(kThanks)),
            std::string::npos)
      << mime.body;
}

// The part counts and cuts of the senders.
TEST_F(FileservScan, PartCountsAndSubjects) {
  dir.write("files.lst", "pub\n");
  dir.write("pub/empty.bin", "");
  // An 8-bit byte makes this file binary. Parts of 45000 bytes cut it into 45000 + 45000 + 10000.
  dir.write("pub/data.zip", std::string(100000, '\x80'));
  dir.write("pub/exact.bin", std::string(45000, '\x01'));
  std::string lines;
  for (int i = 0; i < 60; ++i) lines += "line " + std::to_string(i) + " of a text that goes on for a while\n";
  dir.write("pub/text.txt", lines);
  configure_server();
  const std::vector<Sent> sent =
      answer("joe@far.example\nEMPTY.BIN\nSIZE:45000\nDATA.ZIP\nEXACT.BIN\nSIZE:1500\nTEXT.TXT\n");
  // The announced counts follow size / part size + 1 in whole numbers: 100000 / 45000 + 1 = 3 and
  // 0 + 1 = 1. For EXACT.BIN it is 45000 / 45000 + 1 = 2, and its single message already holds the
  // end of the data.
  EXPECT_EQ(subjects(sent), (Strings{"EMPTY.BIN part 1 of 1", "DATA.ZIP part 1 of 3", "DATA.ZIP part 2 of 3",
                                     "DATA.ZIP part 3 of 3", "EXACT.BIN part 1 of 2", "TEXT.TXT part 1 of 2",
                                     "TEXT.TXT part 2 of 2"}));
  // The reply and 1 + 3 + 1 + 2 parts. The indexes used below depend on this order.
  ASSERT_EQ(sent.size(), 8u);
  EXPECT_EQ(sent[1].mail.body, "\nTotal file size: 0\nsection 1 of uuencode of file EMPTY.BIN\n"
                               "begin 644 EMPTY.BIN\n`\nend\n" + std::string(kThanks));
  EXPECT_EQ(sent[1].mail.fields.at("Archive-Name"), "EMPTY.BIN/1");
  for (int part = 2; part <= 4; ++part) {
    const std::string& body = sent[part].mail.body;
    EXPECT_EQ(sent[part].mail.fields.at("Archive-Name"), "DATA.ZIP/" + std::to_string(part - 1));
    // A full uuencode line begins with "M" (32 + 45 = 77). A part of 45000 bytes has 45000 / 45 =
    // 1000 such lines; the last one has 222 for 9990 bytes, and the 10 bytes left make a shorter
    // line with another first letter.
    const std::size_t full_lines = testing_support::count(body, "\nM");
    EXPECT_EQ(full_lines, part < 4 ? 1000u : 222u) << part;
    // Only a part with more to follow ends in a cut line; the last one ends with "end" and the
    // thanks.
    EXPECT_EQ(body.ends_with("\n--- cut here ---\n"), part < 4);
  }
  // Uuencoding turns 3 bytes into 4 characters, so 45000 bytes are given as 60000, without length
  // signs and line ends.
  EXPECT_NE(sent[2].mail.body.find("Total number of parts expected: 3\nBinary size per part: 45000\n\n"
                                   "Uuencoded size per part: 60000\n\n"),
            std::string::npos);
  EXPECT_TRUE(sent[4].mail.body.ends_with("\n`\nend\n" + std::string(kThanks)));
  EXPECT_TRUE(sent[5].mail.body.ends_with("\n`\nend\n" + std::string(kThanks))) << "sent in one part";
  // Text parts hold whole lines, at most one line over the part size.
  const std::string& first = sent[6].mail.body;
  EXPECT_NE(first.find("Total number of parts (estimated): 2\nSize per part (approx, will vary): 1485\n\n"),
            std::string::npos);
  // 17 is the length of the cut line with its newline. The text between the first and the last cut
  // line is the data of the part.
  const std::size_t from = first.find("--- cut here ---\n") + 17;
  const std::string text1 = first.substr(from, first.rfind("\n--- cut here ---\n") - from);
  // Ten lines of 42 bytes and 25 of 43 make 420 + 1075 = 1495, the one whole number of lines
  // within these bounds: 24 of the longer lines would give 1452, and 26 give 1538.
  EXPECT_GE(text1.size(), 1484u);
  EXPECT_LT(text1.size(), 1485u + 50);
  const std::string& second = sent[7].mail.body;
  const std::size_t from2 = second.find("--- cut here ---\n") + 17;
  // Joined, the two parts must give the file again, so no line is lost, doubled or changed at the
  // cut.
  EXPECT_EQ(text1 + second.substr(from2, second.rfind("\n--- cut here ---\n") - from2), lines);
  EXPECT_TRUE(second.ends_with(std::string("\n--- cut here ---\n") + kThanks));
}

TEST_F(FileservScan, BinaryOrText) {
  const struct {
    const char* what;
    // A std::string with an explicit length, because a plain C string would end at the NUL that
    // one case needs in the middle.
    std::string data;
    // 1 stands for text and 2 for binary. An empty file counts as binary, which is why EMPTY.BIN
    // above goes out uuencoded. The last case shows that a byte beyond the first 8192 does not
    // change the result.
    int expected;
  } cases[] = {
      {"plain text with tabs, form feeds and a ^Z", "a\tb\fc\r\n\x1a", 1},
      {"an empty file", "", 2},
      {"a DEL", "abc\x7f", 2},
      {"an 8-bit byte", "K\xe4se", 2},
      {"a NUL", std::string("a\0b", 3), 2},
      {"an 8-bit byte after the first 8192 bytes", std::string(8192, 'x') + "\xe4", 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    dir.write("f", c.data);
    const int h = platform::file_open(dir.file("f"), platform::Mode::read, platform::Share::none);
    ASSERT_GT(h, 0);
    EXPECT_EQ(services::is_binary_file(h, "f"), c.expected);
    char first = 0;
    // The check reads from the handle it is given, so it must leave it at the start; otherwise a
    // caller that goes on reading would lose the beginning of the file.
    EXPECT_EQ(platform::file_read(h, &first, 1), c.data.empty() ? 0 : 1) << "rewound";
    platform::file_close(h);
  }
}

TEST_F(FileservScan, CcListsAndTheirRequesters) {
  dir.write("files.lst", "pub\n");
  dir.write("pub/a.txt", "a\n");
  dir.write("cc.txt", "ann@x.example, bob@y.example\ncid@z.example\n");
  // The first line of a request can name several recipients, directly after CCLIST or in a file
  // after CCFILE, in any case and separated by commas, blanks or line ends. They share one rmail
  // command, and To: does not show their addresses. A list with no address at all falls back to
  // NULL@gate, whereas a list holding only refused addresses is set aside.
  const struct {
    const char* first;
    const char* command;
    const char* to;
  } cases[] = {
      {"CCLIST ann@x.example bob@y.example", "rmail ann@x.example bob@y.example", "Multiple Recipients"},
      {"ccfile cc.txt", "rmail ann@x.example bob@y.example cid@z.example", "Multiple Recipients"},
      {"CCLIST ", "rmail NULL@gate", "NULL@gate"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.first);
    configure_server();
    const std::vector<Sent> sent = answer(std::string(c.first) + "\nA.TXT\n");
    ASSERT_EQ(sent.size(), 2u);
    for (const Sent& s : sent) {
      EXPECT_EQ(s.command, c.command);
      EXPECT_EQ(s.mail.fields.at("To"), c.to);
    }
  }
}

TEST_F(FileservScan, AFidonetRequesterGetsSmallerParts) {
  dir.write("files.lst", "pub\n");
  // 20000 / 9990 leaves 20 bytes after two full parts, hence three messages. The part size is
  // again a whole number of uuencode lines, 222 * 45 = 9990.
  dir.write("pub/data.bin", std::string(20000, '\x90'));
  configure_server();
  dir.write("spool/feed/1.Req", "john@f11.n250.gate\nDATA.BIN\n");
  services::fileserv_scan();
  EXPECT_FALSE(dir.exists("spool/feed/1.Req"));
  const std::vector<internet_test::SpoolJob> fast = internet_test::spool_jobs(dir.file("spool/feed"));
  ASSERT_EQ(fast.size(), 4u) << "the reply and three parts of 9990 bytes";
  for (const auto& job : fast) EXPECT_EQ(job.command, "rmail john@f11.n250.gate");
  EXPECT_NE(fast[1].data.find("Binary size per part: 9990\n"), std::string::npos);
}

TEST_F(FileservScan, AbsoluteNamesAndTheirMarks) {
  dir.write("files.lst", "pub\n");
  // Mixed case on purpose: a name with a path keeps its case in the subject, while a name that is
  // searched for is put in capitals.
  dir.write("Out/Keep.txt", "keep me\n");
  dir.write("Out/Trunc.txt", "truncate me\n");
  dir.write("Out/Gone.txt", "delete me\n");
  dir.write("Out/Both.txt", "both marks\n");
  configure_server();
  const std::string base = dir.path() + "/Out/";
  // "#" empties the file once it has been sent, "^" deletes it, and with both marks it is deleted.
  // The marks stand before the path and are not part of the name.
  const std::vector<Sent> sent = answer("joe@far.example\n" + base + "Keep.txt\n#" + base + "Trunc.txt\n^" + base +
                                        "Gone.txt\n#^" + base + "Both.txt\n#" + base + "Missing.txt\n");
  EXPECT_EQ(subjects(sent), (Strings{"Keep.txt part 1 of 1", "Trunc.txt part 1 of 1", "Gone.txt part 1 of 1",
                                     "Both.txt part 1 of 1"}));
  EXPECT_EQ(dir.read("Out/Keep.txt"), "keep me\n");
  EXPECT_EQ(dir.read("Out/Trunc.txt"), "");
  EXPECT_FALSE(dir.exists("Out/Gone.txt"));
  EXPECT_FALSE(dir.exists("Out/Both.txt"));
  ASSERT_FALSE(sent.empty());
  // A file that cannot be opened costs only its own line in the reply; the four before it have
  // been sent.
  EXPECT_NE(sent[0].mail.body.find("Absolute file name specified by host: " + base + "Missing.txt\n"
                                   "Sorry, fileserv could not open your file at this time.\n"),
            std::string::npos);
}

TEST_F(FileservScan, RequestsThatCanNeverBeAnswered) {
  const struct {
    const char* what;
    const char* request;
  } cases[] = {
      {"an empty request file", ""},
      {"an empty first line", "\nFILES\n"},
      {"a requester the rmail line refuses", "joe@x;rm -rf /\nFILES\n"},
      {"a requester that begins with a dash", "-f/etc/passwd@x.example\nFILES\n"},
      {"a cc list of refused addresses only", "CCLIST `id`@x $(id)@y\nFILES\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    configure_server();
    dir.write("spool/feed/1.Req", c.request);
    services::fileserv_scan();
    EXPECT_FALSE(dir.exists("spool/feed/1.Req"));
    // Renamed with its text unchanged, so that later runs do not pick it up again but its contents
    // can still be looked at. The cases share the name 1.bad, so a new one has to replace the one
    // before.
    EXPECT_EQ(dir.read("spool/feed/1.bad"), c.request) << "set aside as it was";
    EXPECT_TRUE(jobs().empty());
  }
}

// A limit on the size of files stands in for a full disk: the data file of
// the answer cannot be written. Nothing of the answer appears, the request
// stays, and the next run answers it.
TEST_F(FileservScan, AFullDiskKeepsTheRequestAndPublishesNothing) {
  dir.write("files.lst", "pub\n");
  dir.write("pub/big.bin", std::string(300000, '\xee'));
  dir.write("pub/small.txt", "small\n");
  dir.write("Out/Trunc.txt", "truncate me\n");
  // Parts of 90000 bytes are 2000 uuencode lines of 62 characters, 124000 in all, which is more
  // than the limit of 100000 set below. SMALL.TXT comes first in the request and fits, so the
  // failure strikes when part of the answer is already prepared.
  configure_server({"FILESERV-DEFAULT 90000"});
  const std::string request = "joe@far.example\nSMALL.TXT\nBIG.BIN\n#" + dir.path() + "/Out/Trunc.txt\n";
  {
    struct rlimit old{};
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &old), 0);
    struct sigaction ignore{}, saved{};
    // Going over the size limit raises SIGXFSZ, which by default ends the process. Ignored, it
    // lets the write fail with an error instead, as on a full disk.
    ignore.sa_handler = SIG_IGN;
    sigaction(SIGXFSZ, &ignore, &saved);
    struct rlimit small = old;
    // Only the soft limit is lowered. The hard one stays, so the process may raise the soft limit
    // again afterwards.
    small.rlim_cur = 100000;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
    dir.write("spool/feed/1.Req", request);
    services::fileserv_scan();
    // Lifted before the checks, because the limit holds for the whole test process and not just
    // for the spool.
    setrlimit(RLIMIT_FSIZE, &old);
    sigaction(SIGXFSZ, &saved, nullptr);
  }
  EXPECT_EQ(dir.read("spool/feed/1.Req"), request);
  Strings names;
  for (const auto& e : fs::directory_iterator(dir.file("spool/feed"))) names.push_back(e.path().filename().string());
  EXPECT_EQ(names, Strings{"1.Req"}) << "no job, no temporary file";
  // The "#" mark must wait until the answer is safely out. Emptied now, the file would have
  // nothing left to send on the next run.
  EXPECT_EQ(dir.read("Out/Trunc.txt"), "truncate me\n");
  EXPECT_TRUE(has_status("Request " + dir.file("spool/feed/") + "1.Req kept for the next run: its answer could not "
                         "be written in full"));

  // The same request, now without the limit. SMALL.TXT comes out once, which shows that nothing of
  // the first attempt was left behind, and 300000 / 90000 + 1 gives four parts.
  services::fileserv_scan();
  EXPECT_FALSE(dir.exists("spool/feed/1.Req"));
  EXPECT_EQ(subjects(sent()), (Strings{"SMALL.TXT part 1 of 1", "BIG.BIN part 1 of 4", "BIG.BIN part 2 of 4",
                                       "BIG.BIN part 3 of 4", "BIG.BIN part 4 of 4", "Trunc.txt part 1 of 1"}));
  // Emptied this time, because the answer was published.
  EXPECT_EQ(dir.read("Out/Trunc.txt"), "");
}

TEST_F(FileservScan, TrafficLinesAndCounts) {
  dir.write("files.lst", "pub\n");
  dir.write("pub/a.txt", "a\n");
  configure_server();
  base::run.total_to_usenet = 0;
  answer("joe@far.example\nA.TXT\nMIME\nA.TXT\n");
  // The reply, the text part and the MIME message are each counted, although only one of them gets
  // a traffic line.
  EXPECT_EQ(base::run.total_to_usenet, 3u);
  std::string traffic = log("traffic.log");
  Strings lines;
  for (std::size_t pos = 0; pos < traffic.size();) {
    std::size_t end = traffic.find('\n', pos);
    if (end == std::string::npos) end = traffic.size();
    std::string line = traffic.substr(pos, end - pos);
    // The message size after "eo:" is replaced by a fixed word, so that "eo:812/1 ..." becomes
    // "eo:SIZE/1 ..." and the comparison does not depend on the length of the header.
    line.replace(3, line.find('/') - 3, "SIZE");
    lines.push_back(line);
    pos = end + 1;
  }
  EXPECT_EQ(lines, Strings{"eo:SIZE/1 fileserv@gate.example.org joe@far.example 2:250/10 fileserv"})
      << "one line for the text part; none for the reply or the MIME message";
}

}  // namespace

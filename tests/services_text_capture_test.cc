// tests/services_text_capture_test.cc - SAVETEXT, SORTSAVE, LOGTEXT and the
// extended mapping commands of news, read back from the files they leave.
#include "services/text_capture.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <ctime>
#include <map>
#include <string>

#include "services/unique_file.h"
#include "tests/internet_test_util.h"

namespace {

namespace fs = std::filesystem;
using internet_test::internet_message;
using internet_test::Strings;

const char kMail[] = "From: Joe Sender <joe@far.example>\nSubject: Hello\n\nLine one\r\nLine two\n";
// What kMail becomes once its CR is replaced by an LF: the CR LF pair turns into two LFs, which
// leaves an empty line between the two text lines.
const char kLfMail[] = "From: Joe Sender <joe@far.example>\nSubject: Hello\n\nLine one\n\nLine two\n";
const char kNews[] = "From: ann@news.example\nNewsgroups: alt.test\nSubject: Hi\n\nText\n";

// is_saved_name - "<lower-case hexadecimal>.IN", the name of a saved text.
bool is_saved_name(const std::string& name) {
  // Without a dot, find gives npos, which fails dot <= 8 before substr could throw. The last test
  // holds when the first character that is not a hexadecimal digit is the dot itself: in "5f3a.IN"
  // both positions are 4. Eight digits are enough for a 32-bit number.
  const std::size_t dot = name.find('.');
  return dot > 0 && dot <= 8 && name.substr(dot) == ".IN" &&
         name.find_first_not_of("0123456789abcdef") == dot;
}

// files - every regular file below dir (relative path -> contents).
std::map<std::string, std::string> files(const std::string& dir) {
  std::map<std::string, std::string> out;
  // With ec, a directory that does not exist gives an empty map instead of an exception.
  std::error_code ec;
  for (const auto& e : fs::recursive_directory_iterator(dir, ec))
    if (e.is_regular_file()) out[fs::relative(e.path(), dir).string()] = internet_test::read_file(e.path().string());
  return out;
}

// Fixture for the capture commands. The tests name files both relative to the current directory
// and through dir, so the two must be the same place.
class TextCapture : public internet_test::GatewayTest {
 protected:
  void SetUp() override {
    GatewayTest::SetUp();
    configure();
  }
  // saved - the one file of dir (which must hold exactly one), by name.
  std::string saved(const std::string& dir) {
    const auto all = files(dir);
    // EXPECT and not ASSERT, since ASSERT needs a function returning void. The test goes on after
    // a failure, so the empty case must be caught before begin() is used.
    EXPECT_EQ(all.size(), 1u) << dir;
    if (all.empty()) return "";
    EXPECT_TRUE(is_saved_name(all.begin()->first)) << all.begin()->first;
    return all.begin()->second;
  }
};

TEST_F(TextCapture, SaveTextWritesOneNewFilePerMessage) {
  auto mail = internet_message(kMail);
  services::SaveText(replies, mail, "s1@gate", "SAVETEXT saved");
  // Mail gets both Apparently lines, From before To. The news article below gets only the From
  // line.
  EXPECT_EQ(saved("saved"), std::string("Apparently-From: joe@far.example\nApparently-To: s1@gate\n") + kLfMail);
  EXPECT_EQ(mail.text, kLfMail) << "the message itself has LFs for CRs now";

  auto news = internet_message(kNews);
  services::SaveText(replies, news, "All", "SAVETEXT news");
  EXPECT_EQ(saved("news"), std::string("Apparently-From: ann@news.example\n") + kNews);

  // Without a directory word the current directory is used.
  const auto before = files(".");
  auto again = internet_message(kMail);
  services::SaveText(replies, again, "s1@gate", "SAVETEXT");
  const auto after = files(".");
  ASSERT_EQ(after.size(), before.size() + 1);
  // Names seen before the call are skipped, which leaves the new file. A file in a subdirectory
  // would fail the name check, as "/" is not a hexadecimal digit.
  for (const auto& [name, text] : after)
    if (!before.count(name)) {
      EXPECT_TRUE(is_saved_name(name)) << name;
    }
  EXPECT_TRUE(jobs().empty());
}

TEST_F(TextCapture, UniqueNamesNeverReplaceAFile) {
  // Every name the clock can give for the next two seconds is taken: the
  // file goes to a free number and the others stay as they were.
  const auto now = static_cast<std::uint32_t>(std::time(nullptr));
  // Three seconds, now to now + 2 inclusive, with 256 names apiece: 768 files.
  for (std::uint32_t second = now; second <= now + 2; ++second)
    for (std::uint32_t low = 0; low < 256; ++low) {
      char name[32];
      // The product is kept to 32 bits, so the top byte of the time drops out and low fills the
      // last two digits. Second 0x65a1b2c3 covers a1b2c300 to a1b2c3ff.
      std::snprintf(name, sizeof name, "taken/%lx.IN", static_cast<unsigned long>(second * 256u + low));
      dir.write(name, "old");
    }
  services::UniqueFile a, b;
  // Both files are open at once in the same directory, named with and without the final slash, so
  // they compete for the same numbers.
  ASSERT_TRUE(a.create("taken", ".IN"));
  ASSERT_TRUE(b.create("taken/", ".IN"));
  ASSERT_TRUE(a.write("first"));
  ASSERT_TRUE(b.write("second"));
  ASSERT_TRUE(b.close());
  ASSERT_TRUE(a.close());
  EXPECT_NE(a.path(), b.path());
  const auto all = files("taken");
  EXPECT_EQ(all.size(), 3u * 256u + 2u);
  std::size_t old = 0;
  // Adds 1 for a file that still holds "old". A replaced file would lower this count, even if the
  // total number of files were right.
  for (const auto& [name, text] : all) old += text == "old";
  EXPECT_EQ(old, 3u * 256u);
  EXPECT_EQ(internet_test::read_file(a.path()), "first");
  EXPECT_EQ(internet_test::read_file(b.path()), "second");
}

TEST_F(TextCapture, SortSaveFilesBySiteOneDirectoryBelowTheBase) {
  // The site is taken from the sender's address and becomes a directory name. An empty name, one
  // made of dots only, or one with a slash, backslash or colon is filed under "unknown"; other
  // names keep their case.
  struct Case {
    const char* from;
    const char* site;  // the directory below the base
  } const cases[] = {
      {"joe@far.example", "far.example"},
      {"Joe <joe@Far.Example>", "Far.Example"},
      {"host!joe", "host!joe"},  // a bang path without "@": the whole path
      {"joe@../x", "unknown"},
      {"joe@..", "unknown"},
      {"joe@.", "unknown"},
      {"joe@a/b", "unknown"},
      {"joe@/etc", "unknown"},
      {"joe@a\\b", "unknown"},
      {"joe@c:x", "unknown"},
      {"joe@", "unknown"},
      {"joe@x@../../etc", "unknown"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.from);
    fs::remove_all(dir.file("base"));
    fs::remove_all(dir.file("etc"));
    // Counted after base is removed, so the one file more expected below is the one in base. A
    // file written elsewhere as well would make the difference two.
    const std::size_t before = files(".").size();
    auto mail = internet_message(std::string("From: ") + c.from + "\nSubject: S\n\nBody\n");
    services::SortSave(replies, mail, "s2@gate", "SORTSAVE base/");
    const auto all = files("base");
    ASSERT_EQ(all.size(), 1u);
    EXPECT_EQ(fs::path(all.begin()->first).parent_path().string(), c.site);
    // Here Apparently-To comes first, the reverse of the order SaveText writes.
    EXPECT_EQ(all.begin()->second.rfind("Apparently-To: s2@gate\nApparently-From: ", 0), 0u);
    EXPECT_EQ(files(".").size(), before + 1) << "nothing written outside base/";
  }
  // Dots alone could lead to another directory, so they are refused; "a..b" is an ordinary name
  // and is kept.
  EXPECT_EQ(services::sort_save_site("..."), "unknown");
  EXPECT_EQ(services::sort_save_site("a..b"), "a..b");

  // News: no Apparently lines; a test group gets the sender's line.
  for (const char* groups : {"alt.misc", "alt.TEST.x"}) {
    fs::remove_all(dir.file("news"));
    auto news = internet_message(std::string("From: ann@news.example\nNewsgroups: ") + groups + "\n\nText\n");
    services::SortSave(replies, news, "All", "SORTSAVE news");
    const std::string text = files("news").begin()->second;
    // Index 4 is the first letter after "alt.": 'm' for alt.misc and 'T' for alt.TEST.x. The
    // upper-case group shows that the match on "test" ignores case.
    EXPECT_EQ(text.rfind(groups[4] == 'T' ? "ann@news.example\nFrom: " : "From: ", 0), 0u) << text;
  }
}

TEST_F(TextCapture, LogTextAppendsToAFileOrToLogtextLogInADirectory) {
  dir.mkdir("logs");
  // The second round must add to both logs without truncating them. "logs" is a directory, so its
  // entries go to logtext.log inside it, while logs/news.txt is used as the file itself.
  for (int i = 0; i < 2; ++i) {
    auto mail = internet_message(kMail);
    services::LogText(replies, mail, "l1@gate", "LOGTEXT logs");
    auto news = internet_message(kNews);
    services::LogText(replies, news, "All", "LOGTEXT logs/news.txt");
  }
  // A line of 73 underscores ends an entry and so separates it from the next.
  const std::string line(73, '_');
  const std::string mail_entry =
      std::string("Apparently-To: l1@gate\nApparently-From: joe@far.example\n") + kLfMail + line + "\n";
  EXPECT_EQ(dir.read("logs/logtext.log"), mail_entry + mail_entry);
  EXPECT_EQ(dir.read("logs/news.txt"), std::string(kNews) + line + "\n" + kNews + line + "\n");
  EXPECT_EQ(replies.failures(), 0u);

  // A log that cannot be made: reported, no bounce, the input kept.
  status();
  auto mail = internet_message(kMail);
  services::LogText(replies, mail, "l1@gate", "LOGTEXT missing/dir/x.log");
  EXPECT_TRUE(has_status("LogText: file could not be made!"));
  EXPECT_EQ(replies.failures(), 1u);
  EXPECT_TRUE(jobs().empty());
}

TEST_F(TextCapture, AFileThatCannotBeSavedIsBounced) {
  // A plain file stands where a directory is needed, so neither plain/sub nor a site directory
  // below plain can be made.
  dir.write("plain", "a file, not a directory");
  for (const char* action : {"SAVETEXT plain/sub", "SORTSAVE plain"}) {
    SCOPED_TRACE(action);
    configure();
    status();
    auto mail = internet_message(kMail);
    // The second letter tells the two commands apart: 'A' in SAVETEXT, 'O' in SORTSAVE.
    if (action[1] == 'A')
      services::SaveText(replies, mail, "s1@gate", action);
    else
      services::SortSave(replies, mail, "s1@gate", action);
    EXPECT_TRUE(has_status(action[1] == 'A' ? "SaveText: request could not be processed!"
                                            : "SortSave: request could not be processed!"));
    const auto bounces = jobs();
    ASSERT_EQ(bounces.size(), 1u);
    // The bounce goes to the sender of the message, not to the recipient s1@gate.
    EXPECT_EQ(bounces[0].command, "rmail joe@far.example");
    EXPECT_EQ(internet_test::parse_mail(bounces[0].data).fields["Subject"], "Message returned to sender");
  }
  EXPECT_EQ(dir.read("plain"), "a file, not a directory");
}

TEST_F(TextCapture, ExtendedMappingCommands) {
  // The second word is the place to save to and the third the area returned; without a third word
  // the result is empty, and a fourth is ignored. Command words match in either case, and savesort
  // does the same as sortsave.
  struct Case {
    const char* command;
    const char* area;   // what it returns
    const char* file;   // a file it writes ("" for none)
  } const cases[] = {
      {"savetext ext1 SAVED.AREA", "SAVED.AREA", "ext1"},
      {"SaveText ext2", "", "ext2"},
      {"sortsave ext3 SORT.AREA", "SORT.AREA", "ext3/news.example"},
      {"savesort ext4", "", "ext4/news.example"},
      {"LOGTEXT ext5.log LOG.AREA extra", "LOG.AREA", "ext5.log"},
      {"frobnicate ext6 AREA", "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.command);
    status();
    auto news = internet_message(kNews);
    EXPECT_EQ(services::extended_mapping_command(replies, news, c.command), c.area);
    // An empty file name marks the unknown command: it returns no area although one was given, and
    // it must leave no file.
    if (*c.file) {
      EXPECT_TRUE(fs::exists(dir.file(c.file)));
    } else {
      // The message quotes the whole command line, not just its first word.
      EXPECT_TRUE(has_status(std::string("Huh?  Unknown extended mapping command \"") + c.command + "\""));
      EXPECT_FALSE(fs::exists(dir.file("ext6")));
    }
  }
}

}  // namespace

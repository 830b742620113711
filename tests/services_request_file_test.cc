// tests/services_request_file_test.cc - new file-server request files: names,
// collisions, publication on close, and the first-line check.
#include "services/fileserv_request_file.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "base/run_state.h"
#include "config/settings.h"
#include "platform/file.h"
#include "tests/console_test_util.h"
#include "tests/test_support.h"

namespace {

using Lines = std::vector<std::string>;

// Fixture for the request-file tests. A test sets base::run.msg_sequence itself, because the file
// names come from that counter, and then checks the results by listing and reading the feed
// directory.
class RequestFile : public testing_support::StatusTest {
 protected:
  void SetUp() override {
    StatusTest::SetUp();
    config::settings_reset();
    testing_support::load_main_text("SPOOL " + dir_.path() + "/spool\n");
    // Set after settings_reset(), which would otherwise wipe it.
    config::settings.myfeed = "feed";
    dir_.mkdir("spool/feed");
  }
  void TearDown() override {
    // The settings are global, so they are cleared here before the next test can see them.
    config::settings_reset();
    StatusTest::TearDown();
  }
  std::string feed(const std::string& name) const { return dir_.path() + "/spool/feed/" + name; }
  Lines names() const {
    Lines out;
    for (const auto& e : std::filesystem::directory_iterator(dir_.file("spool/feed")))
      out.push_back(e.path().filename().string());
    // directory_iterator gives no fixed order, so the names are sorted to allow comparison with a
    // literal list.
    std::sort(out.begin(), out.end());
    return out;
  }
};

TEST_F(RequestFile, NamesAndCollisions) {
  // The counter gives the name in lower-case hexadecimal and ends one past the number used. 0x2a
  // yields 2a.Req and leaves 0x2b; the second call finds 2b and 2c taken, uses 2d and leaves 0x2e.
  base::run.msg_sequence = 0x2a;
  dir_.write("spool/feed/2B.REQ", "someone else's\n");  // taken, whatever the case
  dir_.write("spool/feed/2c.Req", "someone else's\n");

  int first = services::fileserv_make_req_file();
  ASSERT_GT(first, 0);
  EXPECT_EQ(base::run.msg_sequence, 0x2bu);
  int second = services::fileserv_make_req_file();
  ASSERT_GT(second, 0);
  EXPECT_EQ(base::run.msg_sequence, 0x2eu);  // 2b and 2c were tried and skipped

  EXPECT_TRUE(services::fileserv_req_write(first, "joe@example.org\n"));
  EXPECT_TRUE(services::fileserv_req_write(first, ";Requesting FILES\nFILES\n"));
  EXPECT_TRUE(services::fileserv_req_write(second, "jane@example.org\n"));
  // Nothing is visible under a real name before the close.
  for (const std::string& n : names())
    EXPECT_TRUE(n[0] == '.' || n == "2B.REQ" || n == "2c.Req") << n;

  // Closed in the reverse order of creation, to show that the two open requests do not depend on
  // each other.
  EXPECT_TRUE(services::fileserv_close_req_file(second));
  EXPECT_TRUE(services::fileserv_close_req_file(first));
  // The sort is by byte value, so "2B" comes before "2a". The exact list also proves that no dot
  // file stays behind after the closes.
  EXPECT_EQ(names(), (Lines{"2B.REQ", "2a.Req", "2c.Req", "2d.Req"}));
  EXPECT_EQ(dir_.read("spool/feed/2a.Req"), "joe@example.org\n;Requesting FILES\nFILES\n");
  EXPECT_EQ(dir_.read("spool/feed/2d.Req"), "jane@example.org\n");
  EXPECT_EQ(dir_.read("spool/feed/2B.REQ"), "someone else's\n");
  EXPECT_EQ(testing_support::unstamp(out_, "\n"), Lines{});
}

TEST_F(RequestFile, Failures) {
  // No feed directory: nothing can be created.
  config::settings.myfeed = "nofeed";
  // 0xff gives ff.Req. The failed attempt still uses up the number, which is why the next request
  // below is 100.Req.
  base::run.msg_sequence = 0xff;
  EXPECT_EQ(services::fileserv_make_req_file(), 0);
  EXPECT_EQ(testing_support::unstamp(out_, "\n"),
            Lines{"Could not create " + dir_.path() + "/spool/nofeed/ff.Req!"});
  out_.clear();

  // A name taken while the file was written: the close refuses to replace it,
  // says so and reports the failure.
  config::settings.myfeed = "feed";
  int h = services::fileserv_make_req_file();
  ASSERT_GT(h, 0);
  services::fileserv_req_write(h, "joe@example.org\n");
  // Written after the request was created, so only a check made at the close can notice it.
  dir_.write("spool/feed/100.Req", "racing writer\n");
  EXPECT_FALSE(services::fileserv_close_req_file(h));
  EXPECT_EQ(dir_.read("spool/feed/100.Req"), "racing writer\n");
  // The listing includes dot files, so this also shows that the unpublished file was removed.
  EXPECT_EQ(names(), Lines{"100.Req"});
  Lines lines = testing_support::unstamp(out_, "\n");
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].rfind("Could not write " + feed("100.Req"), 0), 0u) << lines[0];
}

TEST_F(RequestFile, RequesterSafe) {
  struct Case {
    std::string requester;
    bool safe;
  } cases[] = {
      {"Joe Doe <joe@example.org>", true},
      {"joe@example.org (CCLIST fan)", true},
      {"cclistener@example.org", true},
      {"", true},
      {"CCLIST a@b c@d", false},
      {"cclist a@b", false},
      {"   CcFile /etc/passwd", false},
      {"\tCCFILE list", false},
      {"CCLIST", false},
      {"joe@example.org\nCCLIST a@b", false},  // a second line
      {"joe@example.org\r", false},
      {std::string(511, 'x'), true},
      {std::string(512, 'x'), false},  // read back as two lines
  };
  for (const auto& c : cases)
    EXPECT_EQ(services::fileserv_requester_safe(c.requester), c.safe) << c.requester.substr(0, 40);
}

}  // namespace

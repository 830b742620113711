// tests/console_deferred_log_test.cc - log text held until it is committed.
#include "console/deferred_log.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "platform/file.h"
#include "tests/test_support.h"

namespace {

class DeferredLogTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir.chdir_into();
    unsetenv("TEMP");
    unsetenv("TMP");
  }
  int open_log() { return platform::file_open(dir.file("traffic.log"), platform::Mode::append, platform::Share::none); }
  // entries - the names in the directory (the scratch file has none).
  std::size_t entries() const {
    std::size_t n = 0;
    for (const auto& e : std::filesystem::directory_iterator(dir.path())) n += e.path().filename() != "traffic.log";
    return n;
  }
  testing_support::ScratchDir dir;
};

TEST_F(DeferredLogTest, CommitWritesEverythingInOrderAndDiscardNothing) {
  // Small amounts stay in memory; large ones pass through the scratch file.
  for (const std::size_t lines : {3u, 20000u}) {
    SCOPED_TRACE(lines);
    std::filesystem::remove(dir.file("traffic.log"));
    std::string expected;
    {
      console::DeferredLog held;
      for (std::size_t i = 0; i < lines; ++i) {
        const std::string line = "no:" + std::to_string(i) + "/1 AREA alt.test 2:250/11 Joe\r\n";
        held.add(line);
        expected += line;
      }
      EXPECT_EQ(entries(), 0u);  // the scratch file has no name
      const int log = open_log();
      held.commit(log);
      held.commit(log);  // nothing held any more
      platform::file_close(log);
    }
    EXPECT_EQ(dir.read("traffic.log"), expected);

    console::DeferredLog dropped;
    for (std::size_t i = 0; i < lines; ++i) dropped.add("dropped line\r\n");
    dropped.discard();
    const int log = open_log();
    dropped.commit(log);
    platform::file_close(log);
    EXPECT_EQ(dir.read("traffic.log"), expected);
  }
}

}  // namespace

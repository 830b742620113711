// Status lines, log files and traffic-log lines.
#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "base/run_state.h"
#include "config/store.h"
#include "console/console.h"
#include "console/status.h"
#include "console/status_screen.h"
#include "platform/file.h"
#include "platform/terminal.h"
#include "tests/console_test_util.h"
#include "tests/test_support.h"

namespace {

using testing_support::unstamp;
using Lines = std::vector<std::string>;

class StatusOutput : public testing_support::StatusTest {};

TEST_F(StatusOutput, StampForm) {
  std::tm tm{};
  tm.tm_year = 101;
  tm.tm_mon = 2;
  tm.tm_mday = 7;
  tm.tm_hour = 10;
  tm.tm_min = 11;
  tm.tm_sec = 12;
  EXPECT_EQ(console::status_stamp_of(tm), "03-07-01  10:11:12");
  EXPECT_EQ(unstamp(console::status_stamp() + " x\n", "\n"), Lines{"x"});
}

TEST_F(StatusOutput, StatusLineReachesMainLogAndPlainOutput) {
  testing_support::load_main_text("LOG logs/vesk.log\n");
  dir_.write("logs/vesk.log", "old line\n");
  console::main_log_open();
  ASSERT_GT(console::logs.main_log, 0);
  console::status_print("Allocating %s", "memory");
  base::run.video_enabled = false;  // NOVIDEO: still logged, nothing printed
  console::status_write("Quiet line");
  console::log_close(console::logs.main_log);

  std::string log = dir_.read("logs/vesk.log");
  ASSERT_EQ(log.rfind("old line\n\n\n", 0), 0u) << log;
  std::string rest = log.substr(std::string("old line\n\n\n").size());
  EXPECT_EQ(unstamp(rest, "\n"), (Lines{"VESK V.03.021207  (Dec 07 2002)", "Allocating memory", "Quiet line"}));
  // Plain output: one line per status line while video was on, no escapes.
  EXPECT_EQ(unstamp(out_, "\n"), (Lines{"VESK V.03.021207  (Dec 07 2002)", "Allocating memory"}));
}

TEST_F(StatusOutput, StatusLineDrawnInLogWindowAndWindowRestored) {
  console::status_screen_init();  // /NOLOGO not given: pauses are skipped here
  out_.clear();
  console::select_window(console::message_window);
  console::window_write("From: someone");
  console::status_write("Scanning");
  EXPECT_EQ(console::status_screen.current_window, console::message_window);
  EXPECT_EQ(console::window.left, 2);
  EXPECT_EQ(console::window.top, 14);
  // First status line: "\r\n" from the log window's top row, so it is on row 8.
  std::string row8 = platform::screen_row_text(7);
  EXPECT_EQ(unstamp(row8.substr(1, 27) + "\n", "\n"), Lines{"Scanning"}) << row8;
  EXPECT_EQ(platform::screen_get(7, 1).attr, 0x70);
  console::window_write("!");  // the message window goes on where it was
  EXPECT_EQ(platform::screen_row_text(13).substr(1, 14), "From: someone!");
  // Window text outside the whole screen is never printed on a non-terminal.
  EXPECT_EQ(out_.find("From:"), std::string::npos);
  EXPECT_EQ(out_.find('\x1b'), std::string::npos);
}

TEST_F(StatusOutput, WrapWordsBreaksAtTheLastBlankThatFits) {
  const struct {
    const char* text;
    std::size_t width;
    const char* want;
  } cases[] = {
      {"short line", 10, "short line"},                      // fits exactly: untouched
      {"one two three", 10, "one two\r\nthree"},             // last blank that fits
      {"one two three four", 7, "one twothree\r\nfour"},     // a blank on the edge: the window wraps there
      {"abcdefghijklmno pq", 10, "abcdefghijklmno pq"},      // a word longer than a row: cut at the edge
      {"ab abcdefghijklmno", 10, "ab\r\nabcdefghijklmno"},    // moved down first, then cut
      {"a  b", 2, "a b"},                                    // row "a ", the blank on the edge dropped
      {"one\ntwo three", 5, "one\ntwo\r\nthree"},            // an LF starts a new row
      {"", 5, ""},
  };
  for (const auto& c : cases) EXPECT_EQ(console::wrap_words(c.text, c.width), c.want) << c.text;
}

TEST_F(StatusOutput, LongStatusLineWrapsBetweenWordsInTheLogWindow) {
  testing_support::load_main_text("LOG w.log\n");
  console::status_screen_init();
  console::main_log_open();
  // The log window is 78 columns wide; the stamp and its blank take 19.
  std::string words;
  while (words.size() < 100) words += "word" + std::to_string(words.size()) + " ";
  words.pop_back();
  console::status_write(words);
  console::log_close(console::logs.main_log);
  // The row of the log window (rows 7-12) that begins the line ends at a
  // blank, not inside a word; the next row holds the rest.
  int row = 6;
  while (row < 11 && platform::screen_row_text(row).find("word0 ") == std::string::npos) ++row;
  const std::string first = platform::screen_row_text(row).substr(1, 78);
  const std::string second = platform::screen_row_text(row + 1).substr(1, 78);
  const std::string first_text = first.substr(19, first.find_last_not_of(' ') + 1 - 19);
  const std::string second_text = second.substr(0, second.find_last_not_of(' ') + 1);
  EXPECT_EQ(first_text + " " + second_text, words) << first << "|" << second;
  EXPECT_LT(first_text.size(), 59u);
  EXPECT_EQ(words[first_text.size()], ' ');
  // The main log keeps the line whole.
  EXPECT_NE(dir_.read("w.log").find(" " + words + "\n"), std::string::npos);
}

TEST_F(StatusOutput, NoLogConfigured) {
  console::main_log_open();
  EXPECT_EQ(console::logs.main_log, 0);
  EXPECT_EQ(unstamp(out_, "\n"), Lines{"No log file specified in .CFG file"});
}

TEST_F(StatusOutput, LogOpenSemantics) {
  testing_support::load_main_text("LOGKEPT kept.log\nLOGDUMPED held.log\nLOGBOUNCED nodir/x/b.log\nLOGTRAFFIC\n");
  EXPECT_EQ(console::log_open("LOGFILESERV"), 0);  // unset
  EXPECT_EQ(console::log_open("LOGTRAFFIC"), 0);   // empty value
  EXPECT_EQ(console::log_open("LOGBOUNCED"), 0);   // directory missing

  // Held by another opener: not opened, and the holder's file is untouched.
  dir_.write("held.log", "theirs");
  int holder = platform::file_open(dir_.file("held.log"), platform::Mode::read_write, platform::Share::deny_all);
  ASSERT_GT(holder, 0);
  EXPECT_EQ(console::log_open("LOGDUMPED"), 0);
  platform::file_close(holder);

  // Appends to what is there; a second opener is refused while it is held.
  dir_.write("kept.log", "abc");
  int h = console::log_open("LOGKEPT");
  ASSERT_GT(h, 0);
  EXPECT_EQ(console::log_open("LOGKEPT"), 0);
  console::log_print(h, "%s-%d", "def", 7);
  console::log_print(0, "never");
  console::log_print(h, "%s", std::string(3000, 'x').c_str());  // cut to 1023
  console::log_close(h);
  EXPECT_EQ(h, 0);
  EXPECT_EQ(dir_.read("kept.log"), "abcdef-7" + std::string(1023, 'x'));

  // Created when missing.
  testing_support::load_main_text("LOGCONFIGS configs.log\n");
  int c = console::log_open("LOGCONFIGS");
  EXPECT_GT(c, 0);
  console::log_close(c);
  EXPECT_TRUE(platform::file_exists(dir_.file("configs.log")));
  EXPECT_EQ(dir_.read("configs.log"), "");
}

// Under a LogHold the appends wait and go out in order: in pieces of 16 KiB,
// when the outermost hold ends, and when the log is closed.
TEST_F(StatusOutput, LogHoldCollectsAndWritesInOrder) {
  testing_support::load_main_text("LOG main.log\nLOGKEPT kept.log\nLOGTRAFFIC traffic.log\n");
  console::main_log_open();
  int kept = console::log_open("LOGKEPT");
  console::logs.traffic_log = console::log_open("LOGTRAFFIC");
  ASSERT_GT(kept, 0);
  const std::size_t main_before = dir_.read("main.log").size();
  {
    console::LogHold outer;
    console::log_print(kept, "one\n");
    {
      console::LogHold inner;
      console::log_write(kept, "two\n");
      console::status_print("held status line");
      console::traffic_news_in(10, 1, "AREA", "group");
    }
    // The inner hold's end writes nothing: the outer one still holds.
    EXPECT_EQ(dir_.read("kept.log"), "");
    EXPECT_EQ(dir_.read("main.log").size(), main_before);
    EXPECT_EQ(dir_.read("traffic.log"), "");
    // 16 KiB collected for one log go out at once, the rest stays.
    const std::string big(16384, 'b');
    console::log_write(kept, big);
    EXPECT_EQ(dir_.read("kept.log"), "one\ntwo\n" + big);
    console::log_write(kept, "three\n");
    EXPECT_EQ(dir_.read("kept.log").size(), 8 + big.size());
  }
  EXPECT_EQ(dir_.read("kept.log"), "one\ntwo\n" + std::string(16384, 'b') + "three\n");
  EXPECT_EQ(unstamp(dir_.read("main.log").substr(main_before), "\n"), Lines{"held status line"});
  EXPECT_EQ(dir_.read("traffic.log"), "ni:10/1 AREA group - -\n");

  // Closing a log writes what was held for it; an unheld append is direct.
  {
    console::LogHold hold;
    console::log_write(kept, "four\n");
    console::log_close(kept);
    EXPECT_EQ(dir_.read("kept.log").substr(dir_.read("kept.log").size() - 5), "four\n");
  }
  console::log_write(console::logs.traffic_log, "direct\n");
  EXPECT_EQ(dir_.read("traffic.log"), "ni:10/1 AREA group - -\ndirect\n");
  console::log_close(console::logs.traffic_log);
  console::log_close(console::logs.main_log);
}

TEST_F(StatusOutput, FormatCuts) {
  testing_support::load_main_text("LOG v.log\n");
  console::main_log_open();
  console::status_print("%s", std::string(2000, 'y').c_str());
  console::log_close(console::logs.main_log);
  std::string log = dir_.read("v.log");
  EXPECT_NE(log.find(" " + std::string(1023, 'y') + "\n"), std::string::npos);
  EXPECT_EQ(log.find(std::string(1024, 'y')), std::string::npos);
}

TEST_F(StatusOutput, TrafficLines) {
  struct Case {
    std::string got, want;
  } cases[] = {
      {console::traffic_line("eo", 1234, 1, "a@b.c", "Joe User", "2:250/10", "x"),
       "eo:1234/1 a@b.c Joe User 2:250/10 x\n"},
      {console::traffic_line("ei", 5, 2, "", "r@x", "", ""), "ei:5/2 - r@x - -\n"},
  };
  for (const Case& c : cases) EXPECT_EQ(c.got, c.want);
  // Fields too long for the line are cut, the line end never is.
  const std::string longest =
      console::traffic_line("ei", 1, 1, std::string(511, 's'), std::string(511, 'r'),
                            std::string(29, 'f'), std::string(35, 'w'));
  EXPECT_EQ(longest.size(), 1023u);
  EXPECT_EQ(longest.substr(longest.size() - 2), "r\n");

  testing_support::load_main_text("LOGTRAFFIC traffic.log\n");
  console::traffic_news_in(10, 1, "ECHO", "alt.test");  // not open yet: nothing
  console::logs.traffic_log = console::log_open("LOGTRAFFIC");
  ASSERT_GT(console::logs.traffic_log, 0);
  console::traffic_run_start("07 Mar 01  10:11:12");
  console::traffic_mail_out(300, "from@x", "to@y", "2:250/1", "Joe");
  console::traffic_news_out(400, "from", "alt.test", "2:250/1", "ECHO");
  console::traffic_news_out_captured(401, "from", "2:250/1", "ECHO");
  console::traffic_exploded(500, 3, "list@x", "2:250/10");
  console::traffic_news_captured(600, 2, "alt.test", "2:250/10");
  console::traffic_news_in(700, 1, "ECHO", "alt.test");
  console::traffic_reset();
  console::traffic.message_length = 800;
  console::traffic.recipient_count = 4;
  console::traffic.sender = std::string(600, 's');
  console::traffic.ftn_address = "2:250/10.1";
  console::traffic_write_record("li");
  console::log_close(console::logs.traffic_log);
  EXPECT_EQ(dir_.read("traffic.log"),
            "** 07 Mar 01  10:11:12\n"
            "eo:300/1 from@x to@y 2:250/1 Joe\n"
            "no:400/1 from alt.test 2:250/1 ECHO\n"
            "no:401/1 from CAPTURED 2:250/1 ECHO\n"
            "xo:500/3 list@x EXPLODED 2:250/10 -\n"
            "xi:600/2 CAPTURED alt.test 2:250/10 -\n"
            "ni:700/1 ECHO alt.test - -\n"
            "li:800/4 " + std::string(511, 's') + " - 2:250/10.1 -\n");
}

}  // namespace

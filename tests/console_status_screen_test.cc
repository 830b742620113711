// Status screen: start-up screen and logo, window selection, keyboard
// control, trace line and the exit handler.
#include <gtest/gtest.h>

#include <signal.h>

#include <string>
#include <string_view>
#include <vector>

#include "base/run_state.h"
#include "config/store.h"
#include "console/console.h"
#include "console/status.h"
#include "console/status_screen.h"
#include "platform/file.h"
#include "platform/process.h"
#include "platform/terminal.h"
#include "tests/console_test_util.h"
#include "tests/test_support.h"

namespace {

using platform::Cell;

using testing_support::unstamp;
using Lines = std::vector<std::string>;

unsigned long fake_now = 0;
// Time moves on only when somebody looks, so a timeout runs out after a number of looks without
// real waiting. The value carries on from case to case; only differences count.
unsigned long fake_clock() { return fake_now += 7; }  // 70 ms per look

// Every state of the screen rows passed through, one text per flush.
std::vector<std::string> seen_rows;
// Each row ends with a line feed, so a search for "\n" plus a text finds it only at column 1 of a
// row, from the second row on.
void record_rows() {
  std::string all;
  for (int r = 0; r < 25; ++r) all += platform::screen_row_text(r) + "\n";
  seen_rows.push_back(all);
}
// Searches all recorded states, and so finds text that was erased or overwritten before the test
// could look.
bool seen(const std::string& text) {
  for (const std::string& s : seen_rows)
    if (s.find(text) != std::string::npos) return true;
  return false;
}

// Cells carry their attribute, so comparing two of these results compares colours as well as
// characters.
std::vector<Cell> whole_screen() {
  std::vector<Cell> cells;
  console::con_read_rect(1, 1, 80, 25, cells);
  return cells;
}

class StatusScreen : public testing_support::StatusTest {
 protected:
  // Some tests call this again by hand to start afresh. The hook may then still be set during the
  // base setup, but it is set again here in any case.
  void SetUp() override {
    StatusTest::SetUp();
    seen_rows.clear();
    platform::screen_flush_hook(record_rows);
  }
  void TearDown() override {
    // The hook goes first, so nothing drawn during the base teardown is recorded.
    platform::screen_flush_hook(nullptr);
    StatusTest::TearDown();
  }
  // Replaces the whole argument list, so switches from an earlier call do not pile up. The default
  // leaves the logo out; init({}) passes no switch and plays it.
  void init(std::vector<std::string> switches = {"/NOLOGO"}) {
    base::run.args = {"/usr/bin/vesk"};
    for (auto& s : switches) base::run.args.push_back(s);
    console::status_screen_init();
  }
  // The LOG line must be loaded before main_log_open, which gets the file name from it.
  void open_main_log() {
    testing_support::load_main_text("LOG vesk.log\n");
    console::main_log_open();
  }
  // Closes the log before reading the file, so a test should call it after its last write to the
  // log.
  std::string main_log_text() {
    console::log_close(console::logs.main_log);
    return dir_.read("vesk.log");
  }
};

TEST_F(StatusScreen, InitDefinesWindowsAndBanner) {
  init();
  EXPECT_TRUE(base::run.exit_handler_armed);
  EXPECT_EQ(console::status_screen.current_window, console::progress_window);
  // Seven trace points are passed during the start-up and are counted even with tracing off.
  EXPECT_EQ(console::status_screen.trace_counter, 7u);
  struct Want {
    int record, left, top, right, bottom;
  } wants[] = {{console::header_window, 2, 2, 79, 4},
               {console::log_window, 2, 7, 79, 12},
               {console::message_window, 2, 14, 62, 22},
               {console::progress_window, 64, 15, 78, 21},
               {console::whole_window, 1, 1, 80, 25},
               {4, 1, 1, 80, 25}};
  for (const Want& w : wants) {
    const console::WindowState& r = console::window_record(w.record);
    SCOPED_TRACE(w.record);
    EXPECT_EQ(r.left, w.left);
    EXPECT_EQ(r.top, w.top);
    EXPECT_EQ(r.right, w.right);
    EXPECT_EQ(r.bottom, w.bottom);
    if (w.record != console::whole_window && w.record != 4) {
      EXPECT_EQ(r.attribute, 0x70);
    }
  }
  EXPECT_EQ(console::window.left, 64);  // progress window current
  EXPECT_EQ(console::window.attribute, 0x70);
  for (int i = 0; i < 3; ++i) {
    std::string line = console::kBannerLines[i];
    // Banner line i is on screen row i + 2 from column 2, which is the top left corner of the
    // header window; both indexes here count from 0.
    EXPECT_EQ(platform::screen_row_text(1 + i).substr(1, line.size()), line);
    EXPECT_EQ(platform::screen_get(1 + i, 1).attr, 0x70);
  }
  EXPECT_EQ(platform::screen_row_text(0), std::string(80, ' '));
  EXPECT_EQ(platform::screen_get(0, 0).attr, 7);
  EXPECT_EQ(out_, "");  // nothing printed on a non-terminal
}

TEST_F(StatusScreen, LogoAnimatesAndLeavesTheSameScreen) {
  init();
  const std::vector<Cell> plain = whole_screen();

  // Resets screen and state for a second start in the same test, so that the run with the logo can
  // be compared cell by cell with the one without it.
  SetUp();
  std::string term;
  platform::terminal_capture(&term, true);
  init({});
  EXPECT_EQ(whole_screen(), plain);
  // The shine drew the lettering in bright cyan, white and yellow.
  EXPECT_NE(term.find("\x1b[0;96;40m\u2588"), std::string::npos);
  EXPECT_NE(term.find("\x1b[0;97;40m\u2588"), std::string::npos);
  EXPECT_NE(term.find("\x1b[0;93;40m\u2588"), std::string::npos);
  // Looks through the recorded rows because the text belongs to a passing state; the final screen
  // equals the one without the logo.
  EXPECT_TRUE(seen("VESK UUCP <--> FTSC Gateway Software for Linux"));
}

TEST_F(StatusScreen, LogoPicture) {
  const std::vector<Cell>& logo = console::logo_cells();
  ASSERT_EQ(logo.size(), 80u * 11u);
  int lettering = 0, background = 0;
  for (int r = 1; r <= 11; ++r)
    for (int c = 1; c <= 80; ++c) {
      // The picture is stored row by row: row 3, column 11 is at 2 * 80 + 10 = 170.
      const Cell& cell = logo[(r - 1) * 80 + (c - 1)];
      if (cell.attr == 3) {
        ++lettering;
        EXPECT_TRUE(r >= 3 && r <= 8 && c >= 11 && c <= 54) << r << "," << c;
      }
      if (cell.attr == 8) ++background;
    }
  // Lower bounds only, so small changes to the picture pass. The lettering area has 6 x 44 = 264
  // cells.
  EXPECT_GT(lettering, 100);
  EXPECT_GT(background, 500);
}

TEST_F(StatusScreen, TraceLine) {
  std::string term;
  platform::terminal_capture(&term, true);
  base::run.trace_enabled = true;
  init({"/NOLOGO", "/TRACE"});
  EXPECT_EQ(console::status_screen.trace_counter, 7u);
  // All seven are drawn on the same row, each over the one before, so they can be found only in
  // the recorded rows.
  for (int i = 1; i <= 7; ++i) EXPECT_TRUE(seen("Instance " + std::to_string(i) + "   File:VIDEO   Line:182")) << i;
  EXPECT_NE(term.find("\x1b[0;37;41mInstance 1"), std::string::npos);  // 0x47 on the terminal

  console::trace_point("SCAN", 42);
  std::string want = "Instance 8   File:SCAN   Line:42";
  // The line is filled with blanks to 80 columns, which removes the rest of a longer line shown
  // before.
  EXPECT_EQ(platform::screen_row_text(0), want + std::string(80 - want.size(), ' '));
  EXPECT_EQ(platform::screen_get(0, 0).attr, 0x47);
  base::run.trace_enabled = false;
  console::trace_point("SCAN", 43);
  // With tracing off the counter still goes from 8 to 9, but the row keeps the text of the last
  // point drawn.
  EXPECT_EQ(console::status_screen.trace_counter, 9u);
  EXPECT_EQ(platform::screen_row_text(0).substr(0, want.size()), want);
}

TEST_F(StatusScreen, VideoOffKeepsWindowRecords) {
  init();
  base::run.video_enabled = false;
  // Window selection with video off must not damage the stored records, although con_window does
  // nothing in that state.
  console::select_window(console::message_window);
  console::status_write("unseen");
  console::select_window(console::progress_window);
  base::run.video_enabled = true;
  EXPECT_EQ(console::window_record(console::log_window).left, 2);
  EXPECT_EQ(console::window_record(console::log_window).top, 7);
  EXPECT_EQ(console::window_record(console::message_window).top, 14);
  console::status_write("seen");
  // Row index 7 is screen row 8, in the log window: status_write goes there even though the
  // progress window was selected last.
  EXPECT_NE(platform::screen_row_text(7).find("seen"), std::string::npos);
  // "unseen" contains "seen", so the check above would pass on the wrong text without this one.
  EXPECT_EQ(platform::screen_row_text(7).find("unseen"), std::string::npos);
}

TEST_F(StatusScreen, VToggleReportsAndLeavesFurtherKeys) {
  init();
  open_main_log();
  platform::key_inject("vv");
  // One check acts on the first v and stops, leaving the second for the next check. The report of
  // switching off still reaches standard output; text printed while video is off goes to the log
  // alone.
  console::keyboard_check();
  EXPECT_FALSE(base::run.video_enabled);
  EXPECT_TRUE(platform::key_waiting());
  console::status_print("while off");
  console::keyboard_check();
  EXPECT_TRUE(base::run.video_enabled);
  EXPECT_FALSE(platform::key_waiting());
  std::string log = main_log_text();
  Lines lines = unstamp(log.substr(2), "\n");  // after the "\n\n" separator
  ASSERT_GE(lines.size(), 3u);
  EXPECT_EQ(Lines(lines.end() - 3, lines.end()),
            (Lines{"Video mode turned OFF", "while off", "Video mode turned ON"}));
  EXPECT_NE(out_.find("Video mode turned OFF\n"), std::string::npos);
  EXPECT_EQ(out_.find("while off"), std::string::npos);
}

TEST_F(StatusScreen, OtherKeysIgnored) {
  init();
  const std::vector<Cell> before = whole_screen();
  // Unlike v, keys without a meaning do not end the check: letters, cursor up and F5 are all taken
  // in one call.
  platform::key_inject("x\x1b[A\x1b[15~q");
  console::keyboard_check();
  EXPECT_FALSE(platform::key_waiting());
  EXPECT_FALSE(base::run.abort_requested);
  EXPECT_TRUE(base::run.video_enabled);
  EXPECT_EQ(whole_screen(), before);
}

TEST_F(StatusScreen, EscQuestion) {
  // The first ESC in keys opens the question and the rest answers it. In "other keys wait" the ESC
  // inside the cursor key sequence must not count as an answer. With nothing after the first ESC
  // the question times out, which means going on without a message.
  struct Case {
    const char* name;
    const char* keys;
    bool video;  // before the check
    bool abort;
    const char* answer;  // text shown after the question, or "" for none
  } cases[] = {
      {"yes", "\x1by", true, true, "Aborting after we are done with these files.."},
      {"upper yes", "\x1bY", true, true, "Aborting after we are done with these files.."},
      {"no", "\x1bn", true, false, "Continuing gateway operations.."},
      {"esc again", "\x1b\x1b", true, false, "Continuing gateway operations.."},
      {"other keys wait", "\x1b" "q\x1b[Ay", true, true, "Aborting after we are done with these files.."},
      {"novideo yes", "\x1by", false, true, "Aborting after we are done with these files.."},
      {"timeout", "\x1b", true, false, ""},
      {"novideo timeout", "\x1b", false, false, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SetUp();
    init();
    std::string term;
    platform::terminal_capture(&term, true);
    console::select_window(console::log_window);
    // The labels are the screen rows the lines should land on. The question covers rows 10 to 13,
    // so it overlaps this text and a faulty restore would show. There is no line end after row 12,
    // which would scroll the window.
    console::window_write("\r\nrow 8\r\nrow 9\r\nrow 10\r\nrow 11\r\nrow 12");
    const std::vector<Cell> before = whole_screen();
    const console::WindowState state = console::window;
    console::status_screen.keyboard_clock = fake_clock;
    // Switched only after the text is drawn and the screen is read; with video off the lines above
    // would not have been written.
    base::run.video_enabled = c.video;
    term.clear();
    seen_rows.clear();

    platform::key_inject(c.keys);
    console::keyboard_check();

    EXPECT_EQ(base::run.abort_requested, c.abort);
    // The question must be visible even with video off, as the recorded rows show, and the flag
    // must be back at its old value afterwards.
    EXPECT_EQ(base::run.video_enabled, c.video);
    EXPECT_FALSE(platform::key_waiting());
    EXPECT_TRUE(seen("\n <ESC> hit - do you want to stop processing?  [y/n/esc]"));
    if (*c.answer) {
      EXPECT_TRUE(seen("\n" + std::string(c.answer)));
    } else {
      EXPECT_FALSE(seen("Continuing"));
      EXPECT_FALSE(seen("Aborting"));
    }
    EXPECT_NE(term.find("\x1b[0;97;44;5m"), std::string::npos);  // 0x9F: blinking white on blue
    EXPECT_EQ(whole_screen(), before);                        // rows 10-13 restored
    EXPECT_EQ(console::window.left, state.left);
    EXPECT_EQ(console::window.top, state.top);
    EXPECT_EQ(console::window.cursor_col, state.cursor_col);
    EXPECT_EQ(console::window.cursor_row, state.cursor_row);
    EXPECT_EQ(console::window.attribute, state.attribute);
    // Takes the fake clock out again so that it does not reach later tests.
    console::status_screen.keyboard_clock = nullptr;
  }
}

TEST_F(StatusScreen, StopSignalCountsAsConfirmedStop) {
  init();
  open_main_log();
  // The handler has to be in place before the signal is raised, or SIGTERM would end the test
  // program.
  platform::signals_install(nullptr);
  ::raise(SIGTERM);
  console::keyboard_check();
  // A second check must not report the same signal again.
  console::keyboard_check();
  platform::signal_reset();
  EXPECT_TRUE(base::run.abort_requested);
  std::string log = main_log_text();
  EXPECT_NE(log.find("Stop signal received; aborting after we are done with these files..\n"), std::string::npos);
  // First and last position being equal means one occurrence; the check above rules out that both
  // are npos.
  EXPECT_EQ(log.find("Stop signal"), log.rfind("Stop signal"));  // once
}

// Hundredths are cut off, not rounded: 372350 is 3723 seconds, 1:02:03, and 359999 stays at
// 0:59:59. Hours are not padded and do not wrap at 24, so 36000000 gives 100:00:00.
TEST(TimeUsed, Format) {
  struct {
    unsigned long hundredths;
    const char* text;
  } cases[] = {{372350, "1:02:03"}, {0, "0:00:00"}, {359999, "0:59:59"}, {36000000, "100:00:00"}, {6099, "0:01:00"}};
  for (auto& c : cases) EXPECT_EQ(console::time_used_text(c.hundredths), c.text);
}

TEST_F(StatusScreen, ExitHandler) {
  dir_.write("VESK1", "tmp");
  dir_.write("VESK2", "tmp");
  console::exit_handler();  // not armed: does nothing
  EXPECT_TRUE(platform::file_exists(dir_.file("VESK1")));

  init();
  open_main_log();
  console::con_window(1, 1, 80, 25);
  console::con_goto(1, 25);
  console::con_write("last row");
  // The handler is called with a small window current, so it has to select the whole screen
  // itself; the cursor row 25 expected below does not exist in the progress window.
  console::select_window(console::progress_window);
  // "last row" was written with the whole screen as window and so was printed too. It must go,
  // since the output is later compared with the time line alone.
  out_.clear();
  console::exit_handler();
  // Being disarmed makes a further call do nothing, as the call before init() showed.
  EXPECT_FALSE(base::run.exit_handler_armed);
  EXPECT_FALSE(platform::file_exists(dir_.file("VESK1")));
  EXPECT_FALSE(platform::file_exists(dir_.file("VESK2")));
  EXPECT_EQ(console::logs.main_log, 0);
  std::string log = dir_.read("vesk.log");
  Lines lines = unstamp(log.substr(2), "\n");
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines.back().substr(0, 25), "Time used for VESK: 0:00:");  // this process is young
  // The prefix has 25 characters and the seconds two more. Their value is not compared because it
  // depends on how long the tests have run.
  EXPECT_EQ(lines.back().size(), 27u);
  EXPECT_EQ(unstamp(out_, "\n"), Lines{lines.back()});
  // The screen scrolled up one line; the bottom row is clean.
  EXPECT_EQ(platform::screen_row_text(23).substr(0, 8), "last row");
  EXPECT_EQ(platform::screen_row_text(24), std::string(80, ' '));
  EXPECT_EQ(platform::screen_get(24, 0).attr, 7);
  EXPECT_EQ(console::window.cursor_row, 25);
  EXPECT_EQ(console::window.cursor_col, 1);
}

}  // namespace

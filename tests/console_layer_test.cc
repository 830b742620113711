// Console layer: window writes, wrapping, scrolling, refusals, the ANSI
// drawing of the terminal layer, plain output and key decoding.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/run_state.h"
#include "console/console.h"
#include "platform/terminal.h"
#include "tests/console_test_util.h"

namespace {

using platform::Cell;

// Two ways of counting meet in these tests. The console calls take columns and rows from 1, column
// first, with the cursor relative to the window; platform::screen_get takes row and column from 0,
// row first. So screen_get(4, 10) is row 5, column 11 of the screen.
class ConsoleLayer : public testing_support::ConsoleTest {
 protected:
  // row_text - screen row (1-based) columns from..to (1-based) as text.
  static std::string row_text(int row, int from, int to) {
    // For row 5, columns 11 to 20, this takes ten characters from index 10 of row index 4.
    return platform::screen_row_text(row - 1).substr(from - 1, to - from + 1);
  }
};

// The wrap happens with the character that fills the row, not with the next one: after ten
// characters in a window ten wide the cursor is already on row 2. On the bottom row the same wrap
// scrolls at once.
TEST_F(ConsoleLayer, ExactWidthWriteWrapsAndScrollsAtBottom) {
  console::con_window(11, 5, 20, 7);  // 10 wide, 3 high
  console::con_set_attribute(0x70);
  console::con_write("0123456789");
  EXPECT_EQ(console::window.cursor_col, 1);
  EXPECT_EQ(console::window.cursor_row, 2);
  EXPECT_EQ(row_text(5, 11, 20), "0123456789");
  EXPECT_EQ(platform::screen_get(4, 10).attr, 0x70);

  // Window row 3 is screen row 7, so after the scroll the text is found on screen row 6.
  console::con_goto(1, 3);
  console::con_write("abcdefghij");  // fills the bottom row exactly
  EXPECT_EQ(console::window.cursor_col, 1);
  EXPECT_EQ(console::window.cursor_row, 3);
  EXPECT_EQ(row_text(5, 11, 20), "          ");  // scrolled away
  EXPECT_EQ(row_text(6, 11, 20), "abcdefghij");
  EXPECT_EQ(row_text(7, 11, 20), "          ");
  EXPECT_EQ(platform::screen_get(6, 10).attr, 0x70);  // freed line in the current attribute
  // Outside the window nothing moved.
  EXPECT_EQ(platform::screen_get(4, 9), (Cell{' ', 7}));
  // These two cells are column 10, just left of the window, and column 21, just right of it.
  EXPECT_EQ(platform::screen_get(5, 20), (Cell{' ', 7}));
}

TEST_F(ConsoleLayer, ControlCharacters) {
  console::con_window(5, 2, 30, 6);
  struct Case {
    const char* text;
    int col, row;      // cursor afterwards
    const char* row1;  // window row 1, columns 5-14
  } cases[] = {
      {"\bX", 2, 1, "X         "},           // backspace at the left edge does nothing
      {"ab\bc", 3, 1, "ac        "},         // backspace moves left
      {"abc\r\n", 1, 2, "abc       "},       // CR LF: start of next row
      {"abc\n", 4, 2, "abc       "},         // LF keeps the column
      {"abc\rZ", 2, 1, "Zbc       "},        // CR returns to the left edge
      {"a\tb", 4, 1, "a\tb       "},         // tab is a character
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    // Each case starts from an empty screen, and defining the window again puts the cursor back at
    // 1, 1, from which the expected positions are counted.
    platform::screen_reset();
    console::con_window(5, 2, 30, 6);
    int last = console::con_write(c.text);
    // con_write returns the last character it was given as an unsigned value, control characters
    // included: 10 for "abc\r\n".
    EXPECT_EQ(last, static_cast<unsigned char>(std::string(c.text).back()));
    EXPECT_EQ(console::window.cursor_col, c.col);
    EXPECT_EQ(console::window.cursor_row, c.row);
    EXPECT_EQ(row_text(2, 5, 14), c.row1);
  }
}

// In a window two rows high the second line feed comes on row 2, so "top" is pushed out, "bottom"
// moves up to row 1 and the cursor stays on row 2.
TEST_F(ConsoleLayer, LineFeedOnBottomRowScrolls) {
  console::con_window(1, 1, 10, 2);
  console::con_write("top\r\nbottom\r\n");
  EXPECT_EQ(row_text(1, 1, 6), "bottom");
  EXPECT_EQ(console::window.cursor_row, 2);
  EXPECT_EQ(console::window.cursor_col, 1);
}

TEST_F(ConsoleLayer, WindowRefusals) {
  console::con_window(2, 3, 40, 10);
  const console::WindowState before = console::window;
  // Values are left, top, right, bottom. Each set breaks one rule: right past 80, bottom past 25,
  // left or top below 1, and left greater than right. A refused window is not cut to fit; the
  // earlier one stays.
  for (auto r : std::vector<std::vector<int>>{{1, 1, 81, 25}, {1, 1, 80, 26}, {0, 1, 80, 25}, {1, 0, 80, 25},
                                              {30, 1, 20, 25}}) {
    console::con_window(r[0], r[1], r[2], r[3]);
    EXPECT_EQ(console::window.left, before.left);
    EXPECT_EQ(console::window.right, before.right);
    EXPECT_EQ(console::window.bottom, before.bottom);
  }
  console::con_window(1, 1, 80, 25);
  EXPECT_EQ(console::window.right, 80);

  // con_goto outside the window is ignored.
  console::con_window(10, 10, 19, 12);
  // The cursor is put away from 1, 1 so that an ignored call can be told from one that sends it
  // home. The window is 10 wide and 3 high, which makes column 11 and row 4 the first ones
  // outside.
  console::con_goto(3, 2);
  for (auto p : std::vector<std::pair<int, int>>{{0, 1}, {11, 1}, {1, 4}, {1, 0}}) {
    console::con_goto(p.first, p.second);
    EXPECT_EQ(console::window.cursor_col, 3);
    EXPECT_EQ(console::window.cursor_row, 2);
  }
}

TEST_F(ConsoleLayer, VideoOffWritesNothingAndKeepsWindow) {
  console::con_window(5, 5, 20, 10);
  console::con_write("before");
  std::vector<Cell> snapshot;
  console::con_read_rect(1, 1, 80, 25, snapshot);
  const console::WindowState state = console::window;

  // From here drawing calls must change neither the screen nor the window. Reading must still
  // work: an empty result from con_read_rect would not equal the snapshot.
  base::run.video_enabled = false;
  console::con_window(1, 1, 80, 25);
  console::con_write("hidden text\r\n");
  console::con_clear();
  console::con_clear_eol();
  console::con_scroll(2);
  console::con_putch('x');
  console::con_top_line("TOP");
  console::con_write_cell(1, 1, Cell{'Q', 0x47});
  console::con_write_rect(1, 1, 2, 1, {Cell{'A', 7}, Cell{'B', 7}});
  console::con_beep();

  std::vector<Cell> after;
  console::con_read_rect(1, 1, 80, 25, after);
  EXPECT_EQ(after, snapshot);
  EXPECT_EQ(console::window.left, state.left);
  EXPECT_EQ(console::window.cursor_col, state.cursor_col);
  EXPECT_EQ(out_, "");
}

TEST_F(ConsoleLayer, ScrollClearAndClearEol) {
  console::con_window(1, 1, 10, 3);
  // The thirtieth character fills row 3 and wraps, which scrolls the row of a's out and leaves row
  // 3 empty.
  console::con_write("aaaaaaaaaabbbbbbbbbbcccccccccc");  // three full rows, last wrap scrolls
  EXPECT_EQ(row_text(1, 1, 10), "bbbbbbbbbb");
  EXPECT_EQ(row_text(2, 1, 10), "cccccccccc");

  console::con_scroll(1);
  EXPECT_EQ(row_text(1, 1, 10), "cccccccccc");
  console::con_scroll(0);  // whole height
  EXPECT_EQ(row_text(1, 1, 10), "          ");

  console::con_goto(1, 1);
  console::con_write("1234567890xyz");
  // From column 4 to the window's right edge is cleared, in the attribute set just before, so
  // column 4 (index 3) must carry 0x1F.
  console::con_goto(4, 1);
  console::con_set_attribute(0x1F);
  console::con_clear_eol();
  EXPECT_EQ(row_text(1, 1, 10), "123       ");
  EXPECT_EQ(platform::screen_get(0, 3).attr, 0x1F);
  EXPECT_EQ(row_text(2, 1, 3), "xyz");  // other rows untouched

  // A count above the window height of 3 clears the whole window rather than being refused.
  console::con_scroll(99);
  EXPECT_EQ(row_text(2, 1, 3), "   ");
  console::con_write("q");
  console::con_clear();
  EXPECT_EQ(console::window.cursor_col, 1);
  EXPECT_EQ(console::window.cursor_row, 1);
  EXPECT_EQ(row_text(1, 1, 10), "          ");
}

TEST_F(ConsoleLayer, RectanglesCellsAndTopLine) {
  std::vector<Cell> cells = {{'a', 1}, {'b', 2}, {'c', 3}, {'d', 4}, {'e', 5}, {'f', 6}};
  // Columns 78 to 80 by rows 24 to 25 make 3 x 2 = 6 cells, stored row by row, in the last corner
  // of the screen.
  console::con_write_rect(78, 24, 80, 25, cells);
  std::vector<Cell> back;
  console::con_read_rect(78, 24, 80, 25, back);
  EXPECT_EQ(back, cells);
  console::con_write_cell(80, 25, Cell{'Z', 0x47});
  EXPECT_EQ(platform::screen_get(24, 79), (Cell{'Z', 0x47}));
  // The vector still holds six cells from the read above, so this also shows that a refused read
  // empties it.
  console::con_read_rect(1, 1, 81, 1, back);  // off the screen: nothing read
  EXPECT_TRUE(back.empty());

  console::con_window(3, 3, 20, 8);
  console::con_set_attribute(0x70);
  console::con_goto(2, 2);
  // The text is set against the right edge: six characters start at column 80 - 6 + 1 = 75. It has
  // its own attribute, and the window's cursor and attribute must come through unchanged.
  console::con_top_line("Resync");
  EXPECT_EQ(row_text(1, 75, 80), "Resync");
  EXPECT_EQ(platform::screen_get(0, 74).attr, 0x47);
  EXPECT_EQ(platform::screen_get(0, 73), (Cell{' ', 7}));
  EXPECT_EQ(console::window.cursor_col, 2);
  EXPECT_EQ(console::window.attribute, 0x70);
  console::con_top_line(std::string(79, '-') + "XY");  // first 80 characters only
  EXPECT_EQ(row_text(1, 80, 80), "X");
  EXPECT_EQ(row_text(1, 1, 1), "-");
}

// The saved state includes the cursor, so "d" lands right behind "abc" after the restore. Defining
// another window in between must not clear the text.
TEST_F(ConsoleLayer, SaveRestoreWindow) {
  console::con_window(10, 10, 30, 15);
  console::con_set_attribute(0x70);
  console::con_write("abc");
  console::WindowState saved;
  console::con_window_save(saved);
  console::con_window(1, 1, 80, 25);
  console::con_set_attribute(7);
  console::con_window_restore(saved);
  EXPECT_EQ(console::window.left, 10);
  EXPECT_EQ(console::window.attribute, 0x70);
  console::con_write("d");
  EXPECT_EQ(row_text(10, 10, 13), "abcd");
}

// ---------------------------------------------------------------- output forms

TEST_F(ConsoleLayer, NonTerminalPrintsOnlyWholeScreenText) {
  // Text goes to standard output as plain lines only while the window is the whole screen, so the
  // same call prints nothing here. con_write_quiet does not print even with the whole screen
  // selected.
  console::con_window(2, 2, 79, 4);
  console::con_write("window text\r\n");
  console::con_beep();
  EXPECT_EQ(out_, "");
  console::con_window(1, 1, 80, 25);
  console::con_write("Start-up message\r\n");
  console::con_write_quiet("quiet\r\n");
  EXPECT_EQ(out_, "Start-up message\n");  // a Linux text line
}

TEST_F(ConsoleLayer, FailureScreen) {
  console::con_window(2, 7, 79, 12);
  // The failure screen has to appear even when video was off and a small window was current, so it
  // turns video on and takes the whole screen. Only CR LF is shortened in the printed text; a lone
  // CR goes out as it is.
  base::run.video_enabled = false;
  console::show_failure_screen("VESK had problems\r\nreason\r\nlone CR\rstays");
  EXPECT_TRUE(base::run.video_enabled);
  EXPECT_EQ(out_, "VESK had problems\nreason\nlone CR\rstays");
  EXPECT_EQ(row_text(1, 1, 17), "VESK had problems");
  EXPECT_EQ(row_text(2, 1, 6), "reason");
  EXPECT_EQ(platform::screen_get(0, 0).attr, 7);
  EXPECT_EQ(console::window.right, 80);
}

// The capture string is emptied between steps so that a match can come only from the call just
// made. In an attribute the low four bits are the foreground, the next three the background and
// the top bit blinks: 0x9E gives yellow (93) on blue (44) with blink (5).
TEST_F(ConsoleLayer, TerminalDrawingUsesVgaColoursAndUnicode) {
  std::string term;
  platform::terminal_capture(&term, true);
  console::con_write_cell(1, 1, Cell{0xDB, 0x1F});  // bright white on blue
  EXPECT_NE(term.find("\x1b[?7l"), std::string::npos);  // autowrap off at the first draw
  EXPECT_NE(term.find("\x1b[0;97;44m\u2588"), std::string::npos);
  term.clear();
  console::con_write_cell(2, 1, Cell{0xAF, 0x9E});  // blinking yellow on blue
  EXPECT_NE(term.find("\x1b[1;2H\x1b[0;93;44;5m\u00bb"), std::string::npos);
  EXPECT_EQ(term.find("\x1b[2J"), std::string::npos);  // only the change is drawn
  term.clear();
  console::con_write_cell(3, 1, Cell{0xB0, 0x06});  // brown (VGA 6 is ANSI 3)
  EXPECT_NE(term.find("\x1b[0;33;40m\u2591"), std::string::npos);
  term.clear();
  console::con_window(1, 1, 80, 25);
  // con_goto takes the column first, but the escape sequence has the row first, hence 3;5.
  console::con_goto(5, 3);
  EXPECT_NE(term.find("\x1b[3;5H"), std::string::npos);  // cursor placed
  term.clear();
  console::con_beep();
  EXPECT_EQ(term, "\a");
  term.clear();
  console::con_write("x");  // whole screen, but drawn: no plain copy
  EXPECT_EQ(term.find("x\r"), std::string::npos);
  EXPECT_NE(term.find('x'), std::string::npos);
  platform::screen_redraw();
  EXPECT_NE(term.find("\x1b[2J"), std::string::npos);
  EXPECT_STREQ(platform::cp437_utf8(0xC9), "\u2554");
  EXPECT_STREQ(platform::cp437_utf8(0x00), " ");
  EXPECT_STREQ(platform::cp437_utf8('A'), "A");
}

// ---------------------------------------------------------------- keys

TEST(TerminalKeys, DecodesEscapeSequences) {
  // Removes keys left over from earlier tests, so that the checks for an empty queue hold.
  platform::key_inject_clear();
  EXPECT_FALSE(platform::key_waiting());  // stdin is no terminal here
  EXPECT_EQ(platform::key_read(), -1);
  EXPECT_FALSE(platform::key_wait(0));
  // Special keys arrive as 0 followed by a second code, such as 0, 72 for cursor up. A modifier is
  // dropped, an unknown sequence is swallowed whole as 0, 0, and an ESC that starts no sequence is
  // a key by itself, with what follows decoded separately.
  struct Case {
    const char* bytes;
    std::vector<int> keys;
  } cases[] = {
      {"\x1b", {27}},
      {"\x1b[A", {0, 72}},
      {"\x1b[1;5C", {0, 77}},
      {"\x1bOP", {0, 59}},
      {"\x1b[15~", {0, 63}},
      {"\x1b[24~", {0, 134}},
      {"\x1b[[B", {0, 60}},
      {"\x1b[99~", {0, 0}},
      {"\x1by", {27, 'y'}},
      {"\x1b\x1b[B", {27, 0, 80}},
      {"vV", {'v', 'V'}},
  };
  for (const Case& c : cases) {
    // Skips the first byte, in most cases the ESC, to keep the trace readable.
    SCOPED_TRACE(c.bytes + 1);
    platform::key_inject(c.bytes);
    std::vector<int> got;
    while (platform::key_waiting()) got.push_back(platform::key_read());
    EXPECT_EQ(got, c.keys);
  }
}

}  // namespace

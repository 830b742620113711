// platform/terminal.h - the 80x25 cell screen and the keyboard.
//
// The screen lives in memory, cell by cell. When standard output is a
// terminal, changes are drawn with ANSI sequences (VGA colours, code-page box
// and shade characters as Unicode); otherwise nothing is drawn here and the
// console prints plain lines itself through plain_write.
// The keyboard is read from standard input when it is a terminal (switched to
// non-canonical no-echo mode, restored on every way out); otherwise no key is
// ever waiting.
#pragma once

#include <cstdint>
#include <string_view>

namespace platform {

constexpr int kScreenCols = 80;
constexpr int kScreenRows = 25;

struct Cell {
  std::uint8_t ch = ' ';
  std::uint8_t attr = 7;
};

// Screen cells, 0-based row and column.
Cell screen_get(int row, int col);
void screen_put(int row, int col, Cell cell);
// screen_put_text - characters of text from (row, col) in one attribute, no wrap.
void screen_put_text(int row, int col, std::string_view text, std::uint8_t attr);
// screen_scroll_up - scroll the rectangle up n lines, filling with blanks in attr.
void screen_scroll_up(int top, int left, int bottom, int right, int n, std::uint8_t attr);
void screen_set_cursor(int row, int col);
// screen_flush - draw what changed (terminal only).
void screen_flush();
// screen_redraw - draw the whole screen again (after an external program).
void screen_redraw();
void screen_bell();
// screen_reset - every cell blank with attribute 7 (tests).
void screen_reset();
// screen_drawing - the screen is drawn on a terminal.
bool screen_drawing();

// plain_write - text to standard output as it stands (non-terminal output).
void plain_write(std::string_view text);

// terminal_start - raw keyboard mode when stdin is a terminal; safe to call twice.
void terminal_start();
// terminal_restore - the terminal back in its normal mode (idempotent,
// async-signal-safe).
void terminal_restore();
// key_waiting - a key can be read without waiting.
bool key_waiting();
// key_read - next key byte; a cursor or function key gives 0 followed by a
// second byte on the next call. -1 when nothing is available.
int key_read();

}  // namespace platform

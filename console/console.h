// console/console.h - text windows on the 80x25 screen.
//
// One current window (1-based screen rectangle), a current attribute and a
// window-relative cursor. con_write writes text into the window with
// wrapping at the right edge and scrolling at the bottom, the way a classic
// text console does; BEL beeps, BS moves left (never past the left edge), LF
// goes down a row keeping the column, CR returns to the left edge, every other
// byte (tab included) is a character.
//
// Every output operation does nothing while base::run.video_enabled is
// false; con_window and con_goto then refuse too. Cell reads always work.
//
// Drawing goes through platform/terminal.h. On a non-terminal nothing is
// drawn; text written while the whole screen is the window (start-up
// messages, the failure screen) is printed as it stands, its CR LFs as LFs;
// nothing else is.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include "platform/terminal.h"

namespace console {

// WindowState - the current window, or a saved copy of it.
struct WindowState {
  std::uint8_t left = 1;
  std::uint8_t top = 1;
  std::uint8_t right = 80;
  std::uint8_t bottom = 25;
  std::uint8_t attribute = 15;
  std::uint8_t screen_height = 25;
  std::uint8_t screen_width = 80;
  std::uint8_t cursor_col = 1;  // window-relative, 1-based
  std::uint8_t cursor_row = 1;
};

// The current window state.
extern WindowState window;

// console_start - process start: the console reset, raw keyboard, terminal
// restore at exit, on signals and around external programs (with a redraw
// after them).
void console_start();

// con_reset - whole screen (1,1)-(80,25), cursor (1,1), attribute 15.
void con_reset();
// con_window - make (left,top)-(right,bottom) the window, cursor (1,1);
// refused (nothing changes) when video is off or the rectangle does not lie
// on the screen.
void con_window(int left, int top, int right, int bottom);
// con_set_attribute - attribute for new output.
void con_set_attribute(std::uint8_t attr);
// con_goto - move the cursor inside the window; ignored when video is off or
// the position is outside the window.
void con_goto(int col, int row);
// con_clear - blank the window in the current attribute; cursor (1,1).
void con_clear();
// con_clear_eol - blanks from the cursor to the window's right edge.
void con_clear_eol();
// con_scroll - scroll the window up n lines; 0 or more than its height clears it.
void con_scroll(int n);
// con_write - write length bytes of text at the cursor; result: the last
// byte handled (0 for none).
int con_write(const char* text, std::size_t length);
int con_write(std::string_view text);
// con_write_quiet - con_write that never prints plainly on a non-terminal
// (status lines print their own plain line; the exit tidy-up prints nothing).
int con_write_quiet(std::string_view text);
// con_putch - write one character.
void con_putch(char ch);
// con_beep - the terminal bell.
void con_beep();
// con_window_save / con_window_restore - copy the current window state out
// and back in (restore also places the cursor).
void con_window_save(WindowState& record);
void con_window_restore(const WindowState& record);
// con_read_rect - cells of a 1-based screen rectangle, row by row.
void con_read_rect(int left, int top, int right, int bottom, std::vector<platform::Cell>& cells);
// con_write_rect - cells written row by row into the rectangle (as many as given).
void con_write_rect(int left, int top, int right, int bottom, const std::vector<platform::Cell>& cells);
// con_write_cell - one cell at a 1-based screen position.
void con_write_cell(int col, int row, platform::Cell cell);
// con_top_line - the first 80 characters of text on row 1, ending in column
// 80, attribute 0x47; cursor and attribute unchanged.
void con_top_line(std::string_view text);

// show_failure_screen - the screen part of the start-up failure: video on,
// whole screen, attribute 7, cleared, cursor (1,1), text written. On a
// non-terminal the text is printed as it stands.
void show_failure_screen(std::string_view text);

}  // namespace console

// platform/terminal.h - the 80x25 cell screen and the keyboard.
//
// The screen lives in memory, cell by cell (character byte in the IBM PC code
// page, attribute byte: background in bits 4-6, blink in bit 7, foreground in
// bits 0-3). When standard output is a terminal, screen_flush draws what
// changed with ANSI sequences: VGA colours mapped onto the 16 ANSI colours,
// code-page 437 characters (box, shade, block, accented letters) as UTF-8,
// autowrap off, the cursor placed. Otherwise nothing is drawn here; the
// console prints plain lines itself through plain_write, and no escape
// sequence is ever written.
//
// The keyboard is read from standard input when it is a terminal (switched to
// non-canonical no-echo mode by terminal_start, restored by terminal_restore
// on every way out); otherwise no key is ever waiting. Cursor and function
// keys arrive as a 0 byte followed by a PC scan code; a lone ESC is 27.
//
// Test hooks: terminal_capture sends all output to a string (optionally as if
// standard output were a terminal); key_inject queues input bytes that go
// through the same escape-sequence decoding as real keys.
//
// Single-threaded; only terminal_restore and terminal_emergency may be called
// from a signal handler.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace platform {

constexpr int kScreenCols = 80;
constexpr int kScreenRows = 25;

struct Cell {
  std::uint8_t ch = ' ';
  std::uint8_t attr = 7;
  bool operator==(const Cell&) const = default;
};

// screen_get - the cell at 0-based (row, col); a blank cell outside the screen.
Cell screen_get(int row, int col);
// screen_put - set one cell; positions outside the screen are ignored.
void screen_put(int row, int col, Cell cell);
// screen_put_text - characters of text from (row, col) in one attribute, no
// wrap; what falls off the right edge is dropped.
void screen_put_text(int row, int col, std::string_view text, std::uint8_t attr);
// screen_scroll_up - scroll the 0-based inclusive rectangle up n lines,
// filling the freed lines with blanks in attr; n >= height clears it.
void screen_scroll_up(int top, int left, int bottom, int right, int n, std::uint8_t attr);
// screen_set_cursor - where the terminal cursor is placed by the next flush.
void screen_set_cursor(int row, int col);
// screen_flush - draw what changed since the last flush (terminal only).
void screen_flush();
// screen_redraw - clear the terminal and draw the whole screen again.
void screen_redraw();
// screen_bell - the terminal bell (terminal only).
void screen_bell();
// screen_reset - every cell blank with attribute 7, cursor (0,0) (tests).
void screen_reset();
// screen_drawing - the screen is drawn (stdout a terminal, or a capture that
// pretends to be one).
bool screen_drawing();
// screen_row_text - the characters of one row as bytes (tests, diagnostics).
std::string screen_row_text(int row);

// plain_write - text to standard output as it stands (non-terminal output).
void plain_write(std::string_view text);

// cp437_utf8 - the UTF-8 form in which a code-page byte is shown; control
// bytes show as their PC glyphs, 0 as a blank.
const char* cp437_utf8(std::uint8_t ch);

// terminal_start - raw keyboard mode when stdin is a terminal, with handlers
// that restore it on every signal that ends the process (crashes, a closed
// output pipe, limits, timers, user signals) and around job-control stops.
// Stop signals (SIGINT, SIGTERM, SIGHUP) are process.h's. Safe to call
// twice; does nothing when stdin is not a terminal.
void terminal_start();
// terminal_restore - the terminal back in its normal mode, colours reset and
// autowrap on (idempotent, async-signal-safe).
void terminal_restore();
// terminal_resume - raw mode again after terminal_restore and the whole
// screen redrawn (after an external program).
void terminal_resume();
// terminal_emergency - terminal_restore plus the cursor put on a fresh line
// below the screen (async-signal-safe; the hook for an abrupt end).
void terminal_emergency();

// key_waiting - a key can be read without waiting.
bool key_waiting();
// key_wait - wait up to ms milliseconds for a key; true when one is waiting.
// Returns at once when stdin is not a terminal (nothing can arrive).
bool key_wait(int ms);
// key_read - next key byte; a cursor or function key gives 0 followed by its
// scan code on the next call. -1 when nothing is available.
int key_read();

// Test hooks.
// terminal_capture - output goes to *sink (nullptr: back to stdout); with
// as_terminal the screen is drawn into it as if stdout were a terminal.
void terminal_capture(std::string* sink, bool as_terminal);
// screen_flush_hook - fn is called at every screen_flush (nullptr: none), so
// a test can look at each state the screen passes through.
void screen_flush_hook(void (*fn)());
// key_inject - queue bytes as if typed; key_inject_clear drops what is queued.
void key_inject(std::string_view bytes);
void key_inject_clear();

}  // namespace platform

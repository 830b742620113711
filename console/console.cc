// console/console.cc - the console layer over the in-memory screen.
#include "console/console.h"

#include <string>

#include "base/run_state.h"
#include "platform/process.h"

namespace console {

// Turns text into draws on the platform's screen by way of one shared window record, which holds
// the edges, cursor and attribute. The con_write functions and con_putch hand their bytes to
// write_text, which draws runs of characters, moves the cursor, wraps and scrolls. Edges and
// cursor count from 1 and the platform calls from 0, so positions are converted on the way.
// console_start resets the record and starts the terminal.
WindowState window;

namespace {

bool video() { return base::run.video_enabled; }

bool whole_screen() {
  return window.left == 1 && window.top == 1 && window.right == window.screen_width &&
         window.bottom == window.screen_height;
}

// plain_text - text as printed on a non-terminal: a CR LF of the screen text
// becomes the LF that ends a line of a Linux text stream (cron mail, the
// journal, a file the output is redirected to).
std::string plain_text(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  // Only a CR directly before an LF is dropped, so "a\r\nb\rc" comes out as "a\nb\rc".
  for (std::size_t i = 0; i < text.size(); ++i)
    if (!(text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n')) out += text[i];
  return out;
}

// place_cursor - the terminal cursor at the window-relative cursor.
void place_cursor() {
  // Both values are 1-based, hence the 2 taken off: window top 5 and cursor row 3 are screen row
  // 7, which the platform counts as 6.
  platform::screen_set_cursor(window.top + window.cursor_row - 2, window.left + window.cursor_col - 2);
}

void scroll_window(int n) {
  platform::screen_scroll_up(window.top - 1, window.left - 1, window.bottom - 1, window.right - 1, n,
                             window.attribute);
}

int write_text(std::string_view text, bool plain_echo) {
  if (!video()) return 0;
  const int left = window.left - 1, right = window.right - 1;
  const int bottom = window.bottom - 1;
  int col = window.left + window.cursor_col - 2;
  int row = window.top + window.cursor_row - 2;
  std::string run;
  int run_col = col, run_row = row;
  // Draws the run gathered so far where it began. It has to be called before col or row jumps, or
  // characters from two places would be drawn as one run.
  auto flush = [&] {
    if (!run.empty()) platform::screen_put_text(run_row, run_col, run, window.attribute);
    run.clear();
    run_col = col;
    run_row = row;
  };
  int last = 0;
  for (char c : text) {
    // Through unsigned char, so a byte such as 0xE4 is returned as 228 and not as a negative
    // number.
    last = static_cast<unsigned char>(c);
    switch (c) {
      case 7:
        flush();
        con_beep();
        break;
      case 8:
        flush();
        if (col > left) --col;
        break;
      case 10:
        flush();
        ++row;
        break;
      case 13:
        flush();
        col = left;
        break;
      default:
        if (run.empty()) {
          run_col = col;
          run_row = row;
        }
        run += c;
        ++col;
        break;
    }
    // The wrap comes as soon as the last column is filled, not with the next character: in an
    // 80-column window the 80th character takes col from 79 to 80, past right, and the cursor goes
    // to the next row at once.
    if (col > right) {
      flush();
      col = left;
      ++row;
    }
    if (row > bottom) {
      flush();
      scroll_window(1);
      row = bottom;
    }
  }
  flush();
  window.cursor_col = static_cast<std::uint8_t>(col - window.left + 2);
  window.cursor_row = static_cast<std::uint8_t>(row - window.top + 2);
  place_cursor();
  platform::screen_flush();
  // The stream gets the text as passed in; the wraps made above are not in it.
  if (plain_echo && !platform::screen_drawing() && whole_screen()) platform::plain_write(plain_text(text));
  return last;
}

bool rect_on_screen(int left, int top, int right, int bottom) {
  return left >= 1 && top >= 1 && right <= platform::kScreenCols && bottom <= platform::kScreenRows &&
         left <= right && top <= bottom;
}

void before_program() {
  platform::screen_flush();
  platform::terminal_restore();
}

void after_program() { platform::terminal_resume(); }

}  // namespace

void console_start() {
  con_reset();
  platform::terminal_start();
  platform::at_exit(platform::terminal_restore);
  platform::shell_set_hooks(before_program, after_program);
  platform::signals_install(platform::terminal_emergency);
}

void con_reset() {
  window = WindowState{};
  place_cursor();
}

void con_window(int left, int top, int right, int bottom) {
  if (!video()) return;
  if (left < 1 || top < 1 || right > window.screen_width || bottom > window.screen_height) return;
  // A rectangle turned inside out would make every write misplace text.
  if (left > right || top > bottom) return;
  window.left = static_cast<std::uint8_t>(left);
  window.top = static_cast<std::uint8_t>(top);
  window.right = static_cast<std::uint8_t>(right);
  window.bottom = static_cast<std::uint8_t>(bottom);
  window.cursor_col = 1;
  window.cursor_row = 1;
  place_cursor();
  platform::screen_flush();
}

void con_set_attribute(std::uint8_t attr) { window.attribute = attr; }

void con_goto(int col, int row) {
  if (!video() || col < 1 || row < 1) return;
  if (col > window.right - window.left + 1 || row > window.bottom - window.top + 1) return;
  window.cursor_col = static_cast<std::uint8_t>(col);
  window.cursor_row = static_cast<std::uint8_t>(row);
  place_cursor();
  platform::screen_flush();
}

void con_clear() {
  if (!video()) return;
  scroll_window(window.bottom - window.top + 1);
  window.cursor_col = 1;
  window.cursor_row = 1;
  place_cursor();
  platform::screen_flush();
}

void con_clear_eol() {
  if (!video()) return;
  int row = window.top + window.cursor_row - 2;
  int col = window.left + window.cursor_col - 2;
  // A rectangle one row high scrolled by one line is left blank, so this clears up to the edge
  // without moving the cursor.
  platform::screen_scroll_up(row, col, row, window.right - 1, 1, window.attribute);
  platform::screen_flush();
}

void con_scroll(int n) {
  if (!video()) return;
  int height = window.bottom - window.top + 1;
  if (n <= 0 || n > height) n = height;
  scroll_window(n);
  platform::screen_flush();
}

int con_write(const char* text, std::size_t length) { return write_text(std::string_view(text, length), true); }

int con_write(std::string_view text) { return write_text(text, true); }

int con_write_quiet(std::string_view text) { return write_text(text, false); }

void con_putch(char ch) { write_text(std::string_view(&ch, 1), true); }

void con_beep() {
  if (!video()) return;
  platform::screen_flush();
  platform::screen_bell();
}

void con_window_save(WindowState& record) { record = window; }

void con_window_restore(const WindowState& record) {
  // Copied even with video off, so the saved state is in place if video is turned on later.
  window = record;
  if (!video()) return;
  place_cursor();
  platform::screen_flush();
}

void con_read_rect(int left, int top, int right, int bottom, std::vector<platform::Cell>& cells) {
  // Emptied before the check, so a refused rectangle gives no cells instead of the caller's old
  // ones.
  cells.clear();
  if (!rect_on_screen(left, top, right, bottom)) return;
  for (int r = top; r <= bottom; ++r)
    for (int c = left; c <= right; ++c) cells.push_back(platform::screen_get(r - 1, c - 1));
}

void con_write_rect(int left, int top, int right, int bottom, const std::vector<platform::Cell>& cells) {
  if (!video() || !rect_on_screen(left, top, right, bottom)) return;
  std::size_t i = 0;
  // Same order as con_read_rect, so its cells go back where they came from. With 7 cells, a
  // rectangle 3 wide gets two rows and one place of the third.
  for (int r = top; r <= bottom; ++r)
    for (int c = left; c <= right && i < cells.size(); ++c) platform::screen_put(r - 1, c - 1, cells[i++]);
  platform::screen_flush();
}

void con_write_cell(int col, int row, platform::Cell cell) {
  if (!video()) return;
  if (col < 1 || row < 1 || col > platform::kScreenCols || row > platform::kScreenRows) return;
  platform::screen_put(row - 1, col - 1, cell);
  platform::screen_flush();
}

void con_top_line(std::string_view text) {
  if (!video()) return;
  // Without the cut a longer text would get a start column below 0; 10 characters start at column
  // 70, counted from 0.
  if (text.size() > 80) text = text.substr(0, 80);
  platform::screen_put_text(0, platform::kScreenCols - static_cast<int>(text.size()), text, 0x47);
  platform::screen_flush();
}

void show_failure_screen(std::string_view text) {
  // Must come first: with video off, con_window, con_clear, con_goto and con_write all return at
  // once. The attribute is set before con_clear because the blanks take it.
  base::run.video_enabled = true;
  con_window(1, 1, window.screen_width, window.screen_height);
  con_set_attribute(7);
  con_clear();
  con_goto(1, 1);
  con_write(text);
}

}  // namespace console

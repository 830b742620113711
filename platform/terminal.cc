// platform/terminal.cc - in-memory 80x25 screen drawn with ANSI sequences,
// and the raw-mode keyboard.
#include "platform/terminal.h"

#include <errno.h>
#include <poll.h>
#include <signal.h>
#include <termios.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <cstring>
#include <deque>

namespace platform {

namespace {

// ---------------------------------------------------------------- screen

using Grid = std::array<std::array<Cell, kScreenCols>, kScreenRows>;

// Starts out blank through Cell's defaults. Writers change only this grid and nothing reaches the
// terminal until screen_flush compares it with drawn_cells.
Grid screen_cells;         // what the program has written
// Means something only while drawn_valid is true; otherwise screen_flush draws every cell without
// looking at it.
Grid drawn_cells;          // what the terminal shows
bool drawn_valid = false;  // drawn_cells reflect the terminal
int cursor_row = 0;
int cursor_col = 0;

// Not owned: the string has to outlive the capture, since emit and plain_write append to it until
// terminal_capture sets another.
std::string* capture_sink = nullptr;
void (*flush_hook)() = nullptr;
// Cursor position last sent; -1 equals no real row or column, so the first drawing flush places
// the cursor.
int drawn_cursor_row = -1;
int drawn_cursor_col = -1;
bool capture_as_terminal = false;
int stdout_tty = -1;  // -1 unknown, else 0/1

// Set while escape output went to the real stdout and the terminal has not
// been put back (autowrap off, colours set); read by signal handlers.
volatile sig_atomic_t term_dirty = 0;
// Set by on_tstp_signal after a stop and taken up by the next screen_flush, because building the
// output string inside a signal handler could corrupt the heap.
volatile sig_atomic_t need_redraw = 0;

// ---------------------------------------------------------------- keyboard

struct termios saved_termios;
// Set only once tcgetattr has succeeded and not cleared afterwards; enter_raw does nothing without
// it.
volatile sig_atomic_t have_saved = 0;  // saved_termios holds the normal mode
// Gates all reading of stdin: while it is 0, next_byte and stdin_ready report nothing, and only
// queued or injected bytes count.
volatile sig_atomic_t raw_active = 0;  // stdin is in raw mode now
bool handlers_installed = false;

std::string injected;    // test input, raw bytes
int unread_byte = -1;    // one raw byte given back after a lone ESC
std::deque<int> decoded; // key bytes ready for key_read

// How long to wait after an ESC for the next byte before taking it as the ESC key by itself.
constexpr int kEscTimeoutMs = 50;

// Code page 437 as UTF-8, indexed by byte.
const char* const kCp437[256] = {
    " ",  "☺", "☻", "♥", "♦", "♣", "♠", "•", "◘", "○", "◙", "♂", "♀", "♪", "♫", "☼",
    "►", "◄", "↕", "‼", "¶",  "§",  "▬", "↨", "↑", "↓", "→", "←", "∟", "↔", "▲", "▼",
    " ",  "!",  "\"", "#",  "$",  "%",  "&",  "'",  "(",  ")",  "*",  "+",  ",",  "-",  ".",  "/",
    "0",  "1",  "2",  "3",  "4",  "5",  "6",  "7",  "8",  "9",  ":",  ";",  "<",  "=",  ">",  "?",
    "@",  "A",  "B",  "C",  "D",  "E",  "F",  "G",  "H",  "I",  "J",  "K",  "L",  "M",  "N",  "O",
    "P",  "Q",  "R",  "S",  "T",  "U",  "V",  "W",  "X",  "Y",  "Z",  "[",  "\\", "]",  "^",  "_",
    "`",  "a",  "b",  "c",  "d",  "e",  "f",  "g",  "h",  "i",  "j",  "k",  "l",  "m",  "n",  "o",
    "p",  "q",  "r",  "s",  "t",  "u",  "v",  "w",  "x",  "y",  "z",  "{",  "|",  "}",  "~",  "⌂",
    "Ç",  "ü",  "é",  "â",  "ä",  "à",  "å",  "ç",  "ê",  "ë",  "è",  "ï",  "î",  "ì",  "Ä",  "Å",
    "É",  "æ",  "Æ",  "ô",  "ö",  "ò",  "û",  "ù",  "ÿ",  "Ö",  "Ü",  "¢",  "£",  "¥",  "₧", "ƒ",
    "á",  "í",  "ó",  "ú",  "ñ",  "Ñ",  "ª",  "º",  "¿",  "⌐", "¬",  "½",  "¼",  "¡",  "«",  "»",
    "░", "▒", "▓", "│", "┤", "╡", "╢", "╖", "╕", "╣", "║", "╗", "╝", "╜", "╛", "┐",
    "└", "┴", "┬", "├", "─", "┼", "╞", "╟", "╚", "╔", "╩", "╦", "╠", "═", "╬", "╧",
    "╨", "╤", "╥", "╙", "╘", "╒", "╓", "╫", "╪", "┘", "┌", "█", "▄", "▌", "▐", "▀",
    "α",  "ß",  "Γ",  "π",  "Σ",  "σ",  "µ",  "τ",  "Φ",  "Θ",  "Ω",  "δ",  "∞", "φ",  "ε",  "∩",
    "≡", "±",  "≥", "≤", "⌠", "⌡", "÷",  "≈", "°",  "∙", "·",  "√", "ⁿ", "²",  "■", " ",
};

// VGA colour number to ANSI colour number (blue and red, cyan and brown swap).
constexpr int kVgaToAnsi[8] = {0, 4, 2, 6, 1, 5, 3, 7};

// A capture decides first, so its result does not depend on where the real stdout goes. The isatty
// answer is asked for once and then kept.
bool drawing_now() {
  if (capture_sink) return capture_as_terminal;
  if (stdout_tty < 0) stdout_tty = ::isatty(STDOUT_FILENO) == 1 ? 1 : 0;
  return stdout_tty == 1;
}

// write_all_fd - write every byte, retrying on interruption (signal-safe).
void write_all_fd(int fd, const char* p, std::size_t n) {
  // A write may take only part of the bytes, so p and n move on by what was taken. Errors other
  // than EINTR give up on the rest without a report.
  while (n > 0) {
    ssize_t w = ::write(fd, p, n);
    if (w < 0) {
      if (errno == EINTR) continue;
      return;
    }
    p += w;
    n -= static_cast<std::size_t>(w);
  }
}

// escapes says that the output changes terminal state that must be put back later; the bell passes
// false. Captured output never sets term_dirty.
void emit(const std::string& out, bool escapes) {
  if (out.empty()) return;
  if (capture_sink) {
    capture_sink->append(out);
    return;
  }
  std::fflush(stdout);  // keep order with anything printed through stdio
  // Set before the write, so that a signal arriving halfway through it still finds the terminal
  // marked for restoring.
  if (escapes) term_dirty = 1;
  write_all_fd(STDOUT_FILENO, out.data(), out.size());
}

// Example: attr 0x1F has fg 15 and bg 1, giving 90 + 7 = 97 and 40 + 4 = 44, so "ESC[0;97;44m".
// The leading 0 resets first; without it a blink from the previous cell would carry over.
void append_sgr(std::string& out, std::uint8_t attr) {
  int fg = attr & 0x0F;
  int bg = (attr >> 4) & 0x07;
  char buf[32];
  std::snprintf(buf, sizeof buf, "\x1b[0;%d;%d%sm", (fg & 8) ? 90 + kVgaToAnsi[fg & 7] : 30 + kVgaToAnsi[fg & 7],
                40 + kVgaToAnsi[bg], (attr & 0x80) ? ";5" : "");
  out += buf;
}

// The sequence counts from 1: cell (0, 0) becomes "ESC[1;1H".
void append_goto(std::string& out, int row, int col) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "\x1b[%d;%dH", row + 1, col + 1);
  out += buf;
}

bool on_screen(int row, int col) { return row >= 0 && row < kScreenRows && col >= 0 && col < kScreenCols; }

// ---------------------------------------------------------------- terminal modes

void enter_raw() {
  if (!have_saved) return;
  // Built from the saved mode each time, so flags other than ICANON and ECHO stay as the user had
  // them, key-generated signals included.
  struct termios raw = saved_termios;
  raw.c_lflag &= static_cast<tcflag_t>(~(ICANON | ECHO));
  // A read returns as soon as one byte is there; timeouts are left to poll.
  raw.c_cc[VMIN] = 1;
  raw.c_cc[VTIME] = 0;
  if (::tcsetattr(STDIN_FILENO, TCSANOW, &raw) == 0) raw_active = 1;
}

// Restores the terminal, then raises the same signal again, so the process still ends by it and
// its parent sees the true cause.
extern "C" void on_crash_signal(int sig) {
  terminal_emergency();
  ::raise(sig);  // the default action is back (SA_RESETHAND)
}

extern "C" void on_tstp_signal(int) {
  // The interrupted code may be about to test errno, which the calls below can change.
  int saved_errno = errno;
  // Must be read before terminal_emergency, which clears raw_active.
  bool was_raw = raw_active != 0;
  terminal_emergency();
  ::signal(SIGTSTP, SIG_DFL);
  // SIGTSTP is blocked while its own handler runs; without the unblocking, the raise would stay
  // pending and the process would not stop here.
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGTSTP);
  ::sigprocmask(SIG_UNBLOCK, &set, nullptr);
  ::raise(SIGTSTP);
  // Continued: handler back, raw mode back, screen drawn anew at the next flush.
  struct sigaction sa;
  std::memset(&sa, 0, sizeof sa);
  sa.sa_handler = on_tstp_signal;
  sigemptyset(&sa.sa_mask);
  sa.sa_flags = SA_RESTART;
  ::sigaction(SIGTSTP, &sa, nullptr);
  if (was_raw) enter_raw();
  need_redraw = 1;
  errno = saved_errno;
}

// install_if_default - take over a signal only when nobody else handles it
// (a sanitizer's handlers stay in place).
void install_if_default(int sig, void (*handler)(int), int flags) {
  struct sigaction old;
  if (::sigaction(sig, nullptr, &old) != 0) return;
  // sa_flags is tested first because sa_handler is meaningful only without SA_SIGINFO. A signal
  // set to be ignored is left ignored too.
  if ((old.sa_flags & SA_SIGINFO) != 0 || old.sa_handler != SIG_DFL) return;
  struct sigaction sa;
  std::memset(&sa, 0, sizeof sa);
  sa.sa_handler = handler;
  sigemptyset(&sa.sa_mask);
  sa.sa_flags = flags;
  ::sigaction(sig, &sa, nullptr);
}

// ---------------------------------------------------------------- key decoding

// next_byte - one raw input byte, waiting up to timeout_ms for the terminal;
// -1 when none.
int next_byte(int timeout_ms) {
  // The order of sources keeps the order of arrival: the byte given back was read before anything
  // still in injected, and the terminal comes last.
  if (unread_byte >= 0) {
    int b = unread_byte;
    unread_byte = -1;
    return b;
  }
  if (!injected.empty()) {
    int b = static_cast<unsigned char>(injected.front());
    injected.erase(0, 1);
    return b;
  }
  if (!raw_active) return -1;
  struct pollfd p = {STDIN_FILENO, POLLIN, 0};
  int r;
  do {
    r = ::poll(&p, 1, timeout_ms);
  } while (r < 0 && errno == EINTR);
  // A timeout, an error or a hangup with no data all count as no byte.
  if (r <= 0 || !(p.revents & POLLIN)) return -1;
  unsigned char c;
  ssize_t n;
  do {
    n = ::read(STDIN_FILENO, &c, 1);
  } while (n < 0 && errno == EINTR);
  return n == 1 ? c : -1;
}

// Final letter of a sequence to PC scan code: cursor up arrives as ESC [ A or ESC O A and gives
// 72. 0 means no such key.
int scan_for_letter(int ch) {
  switch (ch) {
    case 'A': return 72;  // up
    case 'B': return 80;  // down
    case 'C': return 77;  // right
    case 'D': return 75;  // left
    case 'H': return 71;  // home
    case 'F': return 79;  // end
    case 'E': return 76;  // keypad centre
    case 'P': return 59;  // F1
    case 'Q': return 60;
    case 'R': return 61;
    case 'S': return 62;  // F4
    case 'Z': return 15;  // shift-tab
    default: return 0;
  }
}

// The number before '~' to PC scan code. The terminal numbering skips 16 and 22, and the scan
// codes jump from 68 (F10) to 133 (F11), so neither range can be computed by a simple offset.
int scan_for_tilde(int n) {
  switch (n) {
    case 1: case 7: return 71;
    case 2: return 82;
    case 3: return 83;
    case 4: case 8: return 79;
    case 5: return 73;
    case 6: return 81;
    case 11: return 59;
    case 12: return 60;
    case 13: return 61;
    case 14: return 62;
    case 15: return 63;
    case 17: return 64;
    case 18: return 65;
    case 19: return 66;
    case 20: return 67;
    case 21: return 68;
    case 23: return 133;
    case 24: return 134;
    default: return 0;
  }
}

// decode_sequence - the rest of an escape sequence after ESC and intro
// ('[' or 'O'); the scan code, 0 for an unknown key.
int decode_sequence(int intro) {
  int b = next_byte(kEscTimeoutMs);
  if (b < 0) return 0;
  if (intro == 'O') return scan_for_letter(b);
  if (b == '[') {  // Linux console F1-F5: ESC [ [ A..E
    int c = next_byte(kEscTimeoutMs);
    // 'C' gives 59 + 2 = 61, the code for F3.
    return (c >= 'A' && c <= 'E') ? 59 + (c - 'A') : 0;
  }
  std::string params;
  // The limit keeps a stream that never sends a final byte from being swallowed endlessly.
  for (int count = 0; count < 16; ++count) {
    // A byte from 0x40 to 0x7E ends the sequence; those before it are parameters. For a letter
    // they are ignored, so ESC [ 1 ; 5 A is still cursor up.
    if (b >= 0x40 && b <= 0x7E) {
      if (b != '~') return scan_for_letter(b);
      int n = 0;
      // Stops at the first non-digit: "15;5" gives 15, so F5 with a modifier reads as plain F5.
      for (char c : params) {
        if (c < '0' || c > '9') break;
        n = n * 10 + (c - '0');
      }
      return scan_for_tilde(n);
    }
    params += static_cast<char>(b);
    b = next_byte(kEscTimeoutMs);
    if (b < 0) return 0;
  }
  return 0;
}

bool stdin_ready(int timeout_ms) {
  if (!raw_active) return false;
  struct pollfd p = {STDIN_FILENO, POLLIN, 0};
  // Not retried on EINTR: a signal ends the wait early and counts as no key.
  int r = ::poll(&p, 1, timeout_ms);
  return r > 0 && (p.revents & POLLIN);
}

}  // namespace

// ---------------------------------------------------------------- screen API

Cell screen_get(int row, int col) {
  if (!on_screen(row, col)) return Cell{' ', 7};
  return screen_cells[row][col];
}

void screen_put(int row, int col, Cell cell) {
  if (on_screen(row, col)) screen_cells[row][col] = cell;
}

void screen_put_text(int row, int col, std::string_view text, std::uint8_t attr) {
  for (std::size_t i = 0; i < text.size(); ++i)
    screen_put(row, col + static_cast<int>(i), Cell{static_cast<std::uint8_t>(text[i]), attr});
}

void screen_scroll_up(int top, int left, int bottom, int right, int n, std::uint8_t attr) {
  if (top < 0) top = 0;
  if (left < 0) left = 0;
  if (bottom >= kScreenRows) bottom = kScreenRows - 1;
  if (right >= kScreenCols) right = kScreenCols - 1;
  if (top > bottom || left > right || n <= 0) return;
  int height = bottom - top + 1;
  // Besides making a large n clear the rectangle, the cap keeps r + n below from overflowing.
  if (n > height) n = height;
  // Rows go from top to bottom, so the source row r + n has not been overwritten yet when it is
  // copied. With top 0, bottom 24 and n 1, row 0 takes row 1 and row 24 becomes blank.
  for (int r = top; r <= bottom; ++r)
    for (int c = left; c <= right; ++c)
      screen_cells[r][c] = (r + n <= bottom) ? screen_cells[r + n][c] : Cell{' ', attr};
}

void screen_set_cursor(int row, int col) {
  if (!on_screen(row, col)) return;
  cursor_row = row;
  cursor_col = col;
}

void screen_flush() {
  // Runs before the drawing test, so the hook sees every flush even when nothing is drawn.
  if (flush_hook) flush_hook();
  if (!drawing_now()) return;
  std::string out;
  // On the real stdout, term_dirty at 0 means nothing was drawn yet or terminal_restore has run
  // since, so autowrap must go off again and all be redrawn. Captures never set the flag and are
  // exempt.
  if (!drawn_valid || need_redraw || (!capture_sink && !term_dirty)) {
    // Cleared before drawing: a stop that comes during the drawing sets it again and the next
    // flush starts over.
    need_redraw = 0;
    drawn_valid = false;
    out += "\x1b[?7l\x1b[0m\x1b[H\x1b[2J";
  }
  // Position and colour count as unknown at the start of each flush, which forces a goto and a
  // colour sequence before the first changed cell.
  int term_row = -1, term_col = -1;
  int term_attr = -1;
  for (int r = 0; r < kScreenRows; ++r) {
    for (int c = 0; c < kScreenCols; ++c) {
      const Cell& cell = screen_cells[r][c];
      if (drawn_valid && cell == drawn_cells[r][c]) continue;
      // Neighbouring changed cells follow the terminal's own cursor, so a run of them needs one
      // goto only.
      if (r != term_row || c != term_col) append_goto(out, r, c);
      if (cell.attr != term_attr) {
        append_sgr(out, cell.attr);
        term_attr = cell.attr;
      }
      out += kCp437[cell.ch];
      drawn_cells[r][c] = cell;
      term_row = r;
      // After column 79 the terminal cursor stays put instead of moving to the next row; -1 forces
      // a goto for the next cell.
      term_col = c + 1 < kScreenCols ? c + 1 : -1;  // autowrap is off
    }
  }
  drawn_valid = true;
  // Drawing cells moves the terminal cursor, so it is put back after any output, or when it alone
  // has moved. With no change at all, out stays empty and emit returns at once.
  if (!out.empty() || cursor_row != drawn_cursor_row || cursor_col != drawn_cursor_col) {
    append_goto(out, cursor_row, cursor_col);
    drawn_cursor_row = cursor_row;
    drawn_cursor_col = cursor_col;
  }
  emit(out, true);
}

void screen_redraw() {
  drawn_valid = false;
  screen_flush();
}

void screen_bell() {
  if (drawing_now()) emit("\a", false);
}

// Changes memory only; the cleared screen appears at the next flush, which drawn_valid = false
// turns into a full redraw.
void screen_reset() {
  for (auto& row : screen_cells) row.fill(Cell{' ', 7});
  cursor_row = cursor_col = 0;
  drawn_valid = false;
}

bool screen_drawing() { return drawing_now(); }

std::string screen_row_text(int row) {
  std::string s;
  for (int c = 0; c < kScreenCols; ++c) s += static_cast<char>(screen_get(row, c).ch);
  return s;
}

void plain_write(std::string_view text) {
  if (text.empty()) return;
  if (capture_sink) {
    capture_sink->append(text);
    return;
  }
  std::fflush(stdout);
  write_all_fd(STDOUT_FILENO, text.data(), text.size());
}

const char* cp437_utf8(std::uint8_t ch) { return kCp437[ch]; }

// ---------------------------------------------------------------- terminal modes

void terminal_start() {
  if (raw_active) return;
  if (::isatty(STDIN_FILENO) != 1) return;
  // The normal mode is read once, before the first enter_raw, so raw settings can never be saved
  // as the mode to go back to.
  if (!have_saved) {
    if (::tcgetattr(STDIN_FILENO, &saved_termios) != 0) return;
    have_saved = 1;
  }
  // Handlers go in before enter_raw, so a signal cannot end the process in raw mode without them.
  if (!handlers_installed) {
    handlers_installed = true;
    // Every other signal whose default action ends the process, too: a
    // closed output pipe (SIGPIPE), limits, timers, user signals.
    for (int sig : {SIGQUIT, SIGABRT, SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGPIPE, SIGALRM, SIGUSR1, SIGUSR2,
                    SIGXCPU, SIGXFSZ, SIGSYS, SIGTRAP})
      install_if_default(sig, on_crash_signal, SA_RESETHAND | SA_NODEFER);
    // No SA_RESETHAND here: the handler sets the default action itself and reinstalls itself once
    // the process continues.
    install_if_default(SIGTSTP, on_tstp_signal, SA_RESTART);
  }
  enter_raw();
}

void terminal_restore() {
  // Each flag is cleared after its work is done; a signal in between merely repeats the restoring,
  // which does no harm.
  if (raw_active) {
    ::tcsetattr(STDIN_FILENO, TCSANOW, &saved_termios);
    raw_active = 0;
  }
  // Skipped when no escape output was written, so redirected output gets no stray sequences.
  if (term_dirty) {
    static const char kNormal[] = "\x1b[0m\x1b[?7h";
    write_all_fd(STDOUT_FILENO, kNormal, sizeof kNormal - 1);
    term_dirty = 0;
  }
}

void terminal_resume() {
  if (have_saved && !raw_active) enter_raw();
  // Whatever ran in between may have written over the terminal, so drawn_cells can no longer be
  // relied on.
  screen_redraw();
}

void terminal_emergency() {
  // Has to come before terminal_restore, which clears term_dirty. The line feed on row 25 scrolls
  // the screen up by one, leaving an empty line for the shell.
  if (term_dirty) {
    static const char kBottom[] = "\x1b[0m\x1b[25;1H\r\n";
    write_all_fd(STDOUT_FILENO, kBottom, sizeof kBottom - 1);
  }
  terminal_restore();
}

// ---------------------------------------------------------------- keyboard API

bool key_waiting() {
  return !decoded.empty() || unread_byte >= 0 || !injected.empty() || stdin_ready(0);
}

bool key_wait(int ms) {
  // Bytes already held answer at once, without waiting on the terminal.
  if (!decoded.empty() || unread_byte >= 0 || !injected.empty()) return true;
  return stdin_ready(ms);
}

// Cursor up, ESC [ A: the first call reads 27 and '[', queues 72 and returns 0; the second call
// returns 72 from decoded.
int key_read() {
  if (!decoded.empty()) {
    int k = decoded.front();
    decoded.pop_front();
    return k;
  }
  int b = next_byte(0);
  if (b != 27) return b;
  int b2 = next_byte(kEscTimeoutMs);
  if (b2 < 0) return 27;
  if (b2 == '[' || b2 == 'O') {
    // An unknown sequence queues 0, so the caller still gets a full pair: 0, then 0.
    decoded.push_back(decode_sequence(b2));
    return 0;
  }
  // ESC then 'x' gives 27 now and 120 on the next call. If the second byte is itself an ESC, the
  // next call decodes it afresh as the possible start of a sequence.
  unread_byte = b2;  // ESC and then another key: both count
  return 27;
}

// The new destination shows nothing of what was drawn before, so switching in either direction
// forces a full redraw.
void terminal_capture(std::string* sink, bool as_terminal) {
  capture_sink = sink;
  capture_as_terminal = as_terminal;
  drawn_valid = false;
}

void screen_flush_hook(void (*fn)()) { flush_hook = fn; }

void key_inject(std::string_view bytes) { injected.append(bytes); }

// Also drops a scan code still owed after a 0 and a byte given back after ESC, so no half-read key
// leaks into the next input.
void key_inject_clear() {
  injected.clear();
  decoded.clear();
  unread_byte = -1;
}

}  // namespace platform

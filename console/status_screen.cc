// console/status_screen.cc - status screen, keyboard control, trace line and
// exit handler.
#include "console/status_screen.h"

#include <cctype>
#include <cstdio>

#include "base/run_state.h"
#include "console/status.h"
#include "platform/file.h"
#include "platform/process.h"

namespace console {

// Draws the 80-by-25 console with its start-up animation, switches output between rectangular
// windows, polls the keyboard and tidies up at exit. The functions share this one table of window
// records and the console's live window: select_window stores the live cursor in the record being
// left and loads the next record into the console. status_screen_init has to run before the
// windows are used, since it fills their records, and it also arms and registers exit_handler.
// keyboard_check hands ESC to ask_stop, where a yes only raises a flag in base::run, so work in
// progress is not cut short here.
StatusScreen status_screen;

const char* const kBannerLines[3] = {
    "VESK UUCP <--> FTSC Gateway Software for Linux",
    "Batch gateway between FidoNet-technology networks and UUCP mail and news",
    "Version information: V.03.021207  (Dec 07 2002)",
};

namespace {

constexpr int kLogoRows = 11;
constexpr int kLogoCols = 80;

// The lettering, 8 columns per letter, rows 3-8 of the logo.
const char* const kLetters[4][6] = {
    {"##    ##", "##    ##", "##    ##", " ##  ## ", "  ####  ", "   ##   "},
    {"########", "##      ", "######  ", "##      ", "##      ", "########"},
    {" #######", "##      ", " ###### ", "      ##", "      ##", "####### "},
    {"##    ##", "##   ## ", "#####   ", "##  ##  ", "##   ## ", "##    ##"},
};
constexpr int kLetterCol[4] = {11, 23, 35, 47};  // 1-based first column
constexpr char kTagline[] = "UUCP <--> FTSC gateway";
constexpr int kTaglineRow = 10;
constexpr int kTaglineCol = 33;

std::vector<platform::Cell> build_logo() {
  std::vector<platform::Cell> cells(kLogoRows * kLogoCols, platform::Cell{0xB0, 8});  // dark grey shade
  // Takes 1-based screen positions: row 3, column 11 is index 2 * 80 + 10 = 170.
  auto at = [&](int row, int col) -> platform::Cell& { return cells[(row - 1) * kLogoCols + (col - 1)]; };
  // Marks lettering cells only, so the shadow pass cannot cast a shadow from a shadow. Its
  // furthest write is row 9, column 55, still inside the grid.
  std::vector<bool> letter(cells.size(), false);
  for (int l = 0; l < 4; ++l)
    for (int r = 0; r < 6; ++r)
      for (int c = 0; c < 8; ++c)
        if (kLetters[l][r][c] == '#') {
          at(3 + r, kLetterCol[l] + c) = platform::Cell{0xDB, 3};
          letter[(2 + r) * kLogoCols + (kLetterCol[l] + c - 1)] = true;
        }
  // A drop shadow below and to the right of every block of the lettering.
  for (int r = 3; r <= 8; ++r)
    for (int c = 11; c <= 54; ++c)
      if (letter[(r - 1) * kLogoCols + (c - 1)] && !letter[r * kLogoCols + c]) at(r + 1, c + 1) = {0xB2, 8};
  for (int i = 0; kTagline[i]; ++i)
    at(kTaglineRow, kTaglineCol + i) = platform::Cell{static_cast<std::uint8_t>(kTagline[i]), 7};
  return cells;
}

unsigned long clock_now() {
  return status_screen.keyboard_clock ? status_screen.keyboard_clock() : platform::clock_hundredths();
}

// Attribute and cursor are left out because they change while a window is in use.
bool same_rect(const WindowState& a, const WindowState& b) {
  return a.left == b.left && a.top == b.top && a.right == b.right && a.bottom == b.bottom;
}

void show_logo() {
  const std::vector<platform::Cell>& logo = logo_cells();
  con_window(1, 1, 80, 11);
  con_set_attribute(7);

  std::vector<platform::Cell> frame(logo.size());
  // First flash: shade and shadow cells (attribute 8) go blank, so only lettering and tagline
  // show, both in attribute 7.
  for (std::size_t i = 0; i < logo.size(); ++i)
    frame[i] = logo[i].attr == 8 ? platform::Cell{' ', 0} : platform::Cell{logo[i].ch, 7};
  con_write_rect(1, 1, 80, 11, frame);
  platform::pause_ms(150);
  con_write_rect(1, 1, 80, 11, logo);
  platform::pause_ms(150);

  // Shine: a four-cell highlight running diagonally across the lettering.
  static const std::uint8_t kShine[4] = {0x0B, 0x0F, 0x0E, 0x0B};
  for (int x = 1; x <= 80; ++x) {
    bool lit = false;
    for (int r = 3; r <= 8; ++r)
      for (int k = 0; k <= 3; ++k) {
        // The band leans one column left per row down: at x = 20 and k = 0 it touches column 17 in
        // row 3 and column 12 in row 8.
        int c = x - r + k;
        if (c < 11 || c > 54) continue;
        const platform::Cell& cell = logo[(r - 1) * kLogoCols + (c - 1)];
        if (cell.attr != 3) continue;
        con_write_cell(c, r, platform::Cell{cell.ch, kShine[k]});
        lit = true;
      }
    // Positions where the band meets no lettering cost no pause.
    if (!lit) continue;
    platform::pause_ms(10);
    // Puts the original cells back before the band moves on; otherwise it would leave a coloured
    // trail.
    for (int r = 3; r <= 8; ++r)
      for (int k = 0; k <= 3; ++k) {
        int c = x - r + k;
        if (c < 11 || c > 54) continue;
        const platform::Cell& cell = logo[(r - 1) * kLogoCols + (c - 1)];
        if (cell.attr == 3) con_write_cell(c, r, cell);
      }
  }

  // Fade out.
  for (std::size_t i = 0; i < logo.size(); ++i)
    frame[i] = (logo[i].attr & 0x0F) == 8 ? platform::Cell{' ', static_cast<std::uint8_t>(logo[i].attr & 7)}
                                          : platform::Cell{logo[i].ch, static_cast<std::uint8_t>(logo[i].attr & 7)};
  // Shade and shadow are blank in this frame, while lettering (3) and tagline (7) keep their
  // colours, as the mask with 7 changes neither.
  con_write_rect(1, 1, 80, 11, frame);
  platform::pause_ms(150);
  for (auto& cell : frame) cell.attr = 8;
  con_write_rect(1, 1, 80, 11, frame);
  platform::pause_ms(150);
  for (auto& cell : frame) cell = platform::Cell{' ', 7};
  con_write_rect(1, 1, 80, 11, frame);
  platform::pause_ms(150);
  con_set_attribute(7);
}

WindowState make_record(int left, int top, int right, int bottom) {
  // Starts from the live window so that fields not set below keep valid values.
  WindowState w = window;
  w.left = static_cast<std::uint8_t>(left);
  w.top = static_cast<std::uint8_t>(top);
  w.right = static_cast<std::uint8_t>(right);
  w.bottom = static_cast<std::uint8_t>(bottom);
  w.attribute = 0x70;
  w.cursor_col = 1;
  w.cursor_row = 1;
  return w;
}

// ask_stop - the ESC question on rows 10-13; restores what it covered.
void ask_stop() {
  WindowState saved;
  // Window state and covered cells must both be taken before the question's window is set and
  // cleared.
  con_window_save(saved);
  std::vector<platform::Cell> covered;
  con_read_rect(1, 10, 80, 13, covered);

  con_window(1, 10, 80, 13);
  con_set_attribute(0x1F);
  con_clear();
  con_set_attribute(0x9F);
  window_print("\n <ESC> hit - do you want to stop processing?  [y/n/esc]");
  con_set_attribute(0x1F);

  const unsigned long start = clock_now() / 100;
  // Whole seconds are compared, so the wait lasts from just over 5 to 6 seconds: started at 12.99
  // it ends at 18.00. Running out of time leaves abort_requested as it was, the same as answering
  // no.
  while (clock_now() / 100 - start <= 5) {
    // The bounded wait lets the loop look at the clock again even when no key arrives.
    if (!platform::key_wait(50)) continue;
    int key = platform::key_read();
    if (key < 0) continue;
    if (key == 0) {  // a cursor or function key: ignored, the question stays
      platform::key_read();
      continue;
    }
    key = std::toupper(key);
    if (key == 'Y') {
      base::run.abort_requested = true;
      window_print("\r\nAborting after we are done with these files..");
      platform::pause_ms(1000);
      break;
    }
    if (key == 'N' || key == 27) {
      window_print("\r\nContinuing gateway operations..");
      platform::pause_ms(1000);
      break;
    }
  }

  con_write_rect(1, 10, 80, 13, covered);
  con_window_restore(saved);
}

}  // namespace

const std::vector<platform::Cell>& logo_cells() {
  static const std::vector<platform::Cell> logo = build_logo();
  return logo;
}

// Also drops a replaced keyboard_clock, so a test has to set its clock after this call.
void status_screen_reset() {
  status_screen = StatusScreen{};
  for (auto& r : status_screen.records) r = WindowState{};
}

WindowState& window_record(int record) {
  // An unknown number yields the whole-screen record, whereas select_window ignores such a number.
  if (record < 0 || record >= kWindowRecords) record = whole_window;
  return status_screen.records[record];
}

void status_screen_init() {
  // Keep the zone the environment gives; an unset TZ stays unset, since an
  // empty one would mean UTC here rather than the system's local time.
  if (platform::env_is_set("TZ")) platform::env_put("TZ=" + platform::env_get("TZ"));
  platform::tz_reread();
  base::run.exit_handler_armed = true;

  if (base::run.video_enabled) {
    con_window(1, 1, 80, 25);
    con_clear();
  }
  // Every record starts as the current window, so those not defined below, such as the scratch
  // record, still hold a usable rectangle.
  for (int i = 0; i < kWindowRecords; ++i) {
    trace_point("VIDEO", 182);
    con_window_save(status_screen.records[i]);
  }
  status_screen.current_window = whole_window;

  if (!base::arg_switch("/NOLOGO")) show_logo();

  con_write_rect(1, 1, 80, 25, std::vector<platform::Cell>(80 * 25, platform::Cell{' ', 7}));

  status_screen.records[header_window] = make_record(2, 2, 79, 4);
  status_screen.records[log_window] = make_record(2, 7, 79, 12);
  status_screen.records[message_window] = make_record(2, 14, 62, 22);
  status_screen.records[progress_window] = make_record(64, 15, 78, 21);

  // After the logo the live window is 80 by 11 and no longer matches record 0, so select_window
  // does not save the logo's rectangle there.
  select_window(header_window);
  window_write(std::string(kBannerLines[0]) + "\r\n" + kBannerLines[1] + "\r\n" + kBannerLines[2]);
  // Leaving the header window stores its cursor behind the banner text.
  select_window(progress_window);

  platform::at_exit(exit_handler);
}

void select_window(int record) {
  if (record < 0 || record >= kWindowRecords) return;
  WindowState& current = status_screen.records[status_screen.current_window];
  if (same_rect(window, current)) con_window_save(current);
  status_screen.current_window = record;
  const WindowState& next = status_screen.records[record];
  con_window(next.left, next.top, next.right, next.bottom);
  con_set_attribute(next.attribute);
  con_goto(next.cursor_col, next.cursor_row);
}

void keyboard_check() {
  base::RunState& run = base::run;
  // Testing abort_requested as well keeps the message from repeating on every poll.
  if (platform::signal_stop_requested() && !run.abort_requested) {
    run.abort_requested = true;
    status_print("Stop signal received; aborting after we are done with these files..");
  }

  // Output is forced on so that the question and the messages show even when video is off; each
  // way out of the loop puts back the remembered setting.
  bool remembered = run.video_enabled;
  run.video_enabled = true;
  while (platform::key_waiting()) {
    int key = platform::key_read();
    if (key < 0) break;
    // A zero announces a cursor or function key, whose second code must be read too or it would
    // pass for an ordinary key.
    if (key == 0) {
      platform::key_read();
      continue;
    }
    if (key == 'v' || key == 'V') {
      remembered = !remembered;
      // Printed while output is still forced on, so that "OFF" can be seen; the new setting
      // applies afterwards. Keys still waiting are left for the next call.
      status_print("Video mode turned %s", remembered ? "ON" : "OFF");
      run.video_enabled = remembered;
      return;
    }
    if (key == 27) {
      ask_stop();
      run.video_enabled = remembered;
      return;
    }
  }
  run.video_enabled = remembered;
}

void trace_point(std::string_view file, unsigned line) {
  // Counts with tracing off as well, so an instance number does not depend on when tracing began.
  ++status_screen.trace_counter;
  if (!base::run.trace_enabled) return;
  char buf[160];
  // The explicit length is needed because a string_view need not end in a null; text beyond 159
  // characters is cut.
  std::snprintf(buf, sizeof buf, "Instance %lu   File:%.*s   Line:%u",
                static_cast<unsigned long>(status_screen.trace_counter), static_cast<int>(file.size()),
                file.data(), line);
  std::string text(buf);
  // Padding to the full width wipes the rest of a longer earlier line.
  if (text.size() < 80) text.append(80 - text.size(), ' ');
  con_top_line(text);
  // The runtime offers no heap consistency check here; the sanitizer build
  // catches heap damage instead.
}

std::string time_used_text(unsigned long t) {
  char buf[64];
  // Hundredths are dropped, not rounded: 366199 gives 1:01:01.
  std::snprintf(buf, sizeof buf, "%lu:%02lu:%02lu", t / 360000, (t / 6000) % 60, (t / 100) % 60);
  return buf;
}

void exit_handler() {
  if (!base::run.exit_handler_armed) return;
  // Cleared before any work, so a second call returns at once.
  base::run.exit_handler_armed = false;  // once
  platform::file_remove("VESK1");
  platform::file_remove("VESK2");
  // Has to come before log_close for the line to reach the main log.
  status_print("Time used for VESK: %s", time_used_text(platform::clock_hundredths()).c_str());
  log_close(logs.main_log);

  con_window(1, 1, 80, 25);
  con_goto(1, 25);
  con_write_quiet("\r\n");
  con_set_attribute(7);
  con_clear_eol();
  // Comes last, after the final console output.
  platform::terminal_restore();
}

}  // namespace console

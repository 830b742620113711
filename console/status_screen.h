// console/status_screen.h - the status screen, keyboard control, trace line
// and the work done at process exit.
//
// Seven window records hold the rectangles, attributes and cursors of the
// screen's windows; select_window switches between them (saving the cursor
// of the window left). status_screen_init clears the screen, plays the logo
// (unless /NOLOGO), writes the banner and defines the windows, leaving the
// progress window current, and installs exit_handler.
//
// keyboard_check polls the keyboard without waiting: "v" toggles screen
// output, ESC asks whether to stop (about six seconds at most; "y" sets
// base::run.abort_requested). A pending stop signal (SIGINT, SIGTERM,
// SIGHUP) counts as a confirmed stop.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "console/console.h"

namespace console {

// Window record numbers.
constexpr int whole_window = 0;     // current before the status screen exists
constexpr int header_window = 1;    // (2,2)-(79,4): banner
constexpr int log_window = 2;       // (2,7)-(79,12): status lines
constexpr int progress_window = 3;  // (64,15)-(78,21): phase names and counters
constexpr int message_window = 5;   // (2,14)-(62,22): the message being gated
constexpr int scratch_window = 6;   // set by its users (sub-windows)
constexpr int kWindowRecords = 7;

struct StatusScreen {
  WindowState records[kWindowRecords];
  int current_window = whole_window;
  std::uint32_t trace_counter = 0;
  // keyboard_clock - the process clock in hundredths (a test may replace it).
  unsigned long (*keyboard_clock)() = nullptr;
};
extern StatusScreen status_screen;

// status_screen_reset - records back to the whole screen, counters 0 (tests).
void status_screen_reset();

// window_record - a record by number (0-6), e.g. to set up the scratch record.
WindowState& window_record(int record);

// status_screen_init - build the screen; called once at process start.
void status_screen_init();
// select_window - make record current: rectangle, attribute, saved cursor.
// The cursor of the window left is saved into its record first (only when the
// console still shows that window, so a refusal while video is off cannot
// put one window's rectangle into another's record).
void select_window(int record);
// keyboard_check - handle the keys waiting; may set abort_requested.
void keyboard_check();
// trace_point - count a trace point; with /TRACE show it on the top line.
void trace_point(std::string_view file, unsigned line);
// exit_handler - at process exit while armed: temporary files removed, time
// used reported, main log closed, cursor left on a clean bottom line.
void exit_handler();

// time_used_text - hundredths of a second as "h:mm:ss" (hours not padded).
std::string time_used_text(unsigned long hundredths);

// The start-up logo: 80 by 11 cells, row by row.
const std::vector<platform::Cell>& logo_cells();

// The banner lines of the header window.
extern const char* const kBannerLines[3];

}  // namespace console

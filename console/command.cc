// console/command.cc - running an external command line.
#include "console/command.h"

#include <vector>

#include "console/console.h"
#include "platform/process.h"

namespace console {

int run_command(std::string_view command_line) {
  WindowState saved_window;
  con_window_save(saved_window);
  std::vector<platform::Cell> saved_screen;
  con_read_rect(1, 1, platform::kScreenCols, platform::kScreenRows, saved_screen);

  // The program writes below the status screen, from row 24 on.
  con_window(1, 1, platform::kScreenCols, platform::kScreenRows);
  con_goto(1, 24);
  con_set_attribute(9);

  // shell_run calls the console's hooks around the program: the terminal in
  // normal mode while it runs, the screen drawn again afterwards.
  int status = platform::shell_run(command_line);
  // The shell's own "not found" and "not executable" statuses mean the
  // program could not be started.
  if (status == 126 || status == 127) status = -status;

  con_write_rect(1, 1, platform::kScreenCols, platform::kScreenRows, saved_screen);
  con_window_restore(saved_window);
  return status;
}

}  // namespace console

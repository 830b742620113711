// tests/console_test_util.h - fixtures for the console tests.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "config/settings.h"
#include "config/store.h"
#include "console/console.h"
#include "console/status.h"
#include "console/status_screen.h"
#include "driver/run_state.h"
#include "platform/terminal.h"
#include "tests/test_support.h"

namespace testing_support {

// ConsoleTest - run flags reset, a blank in-memory screen, no key waiting,
// the console reset, and what the terminal layer writes captured in out_.
class ConsoleTest : public ::testing::Test {
 protected:
  void SetUp() override {
    driver::run_state_reset();
    platform::screen_reset();
    platform::key_inject_clear();
    platform::terminal_capture(&out_, false);
    console::con_reset();
  }
  void TearDown() override {
    platform::terminal_capture(nullptr, false);
    platform::key_inject_clear();
  }

  std::string out_;
};

// StatusTest - ConsoleTest plus the status screen, the logs and the store
// reset, run in a scratch directory.
class StatusTest : public ConsoleTest {
 protected:
  void SetUp() override {
    ConsoleTest::SetUp();
    console::status_screen_reset();
    console::logs_reset();
    config::store_reset();
    dir_.chdir_into();
  }
  void TearDown() override {
    driver::run.exit_handler_armed = false;  // the test process's exit stays quiet
    console::logs_reset();
    ConsoleTest::TearDown();
  }

  ScratchDir dir_;
};

// GatewayStatusTest - StatusTest with the settings reset around each test
// and the progress window placed as the status screen has it, so that the
// phase texts written there are not taken for status lines.
class GatewayStatusTest : public StatusTest {
 protected:
  void SetUp() override {
    StatusTest::SetUp();
    config::settings_reset();
    console::WindowState& progress = console::window_record(console::progress_window);
    progress.left = 64, progress.top = 15, progress.right = 78, progress.bottom = 21;
  }
  void TearDown() override {
    config::settings_reset();
    StatusTest::TearDown();
  }
};

}  // namespace testing_support

// tests/config_test_util.h - fixture pieces shared by the config_* tests.
//
// ConfigEnv gives each test a scratch directory as the current directory,
// TEMP pointing into it, and the config, driver and console state reset.
// Death-test helpers send standard output to standard error in the child so
// that gtest's regex sees the status lines and the failure screen.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <initializer_list>
#include <optional>
#include <string>
#include <vector>

#include "base/run_state.h"
#include "config/keywords.h"
#include "config/reader.h"
#include "config/settings.h"
#include "config/store.h"
#include "console/status.h"
#include "driver/config_read.h"
#include "tests/test_support.h"

namespace config_test {

// A configuration that passes every check.
inline const std::vector<std::string> kBaseConfig = {
    "MYSITE gate",
    "MYFEED feed",
    "DOMAIN example.org",
    "SEEN-BY 250/11",
    "PATH 250/11",
    "TZ GMT0",
    "GATEWAY 2:250/11 inbound pkt",
    "SENDTO 2:250/1 outbound",
    "MAPSTYLELOCAL *user@*site",
    "MAPSTYLESITE *user@*site.example.org",
    "= alt.test TEST",
};

// keyword_of - the first word of a line.
inline std::string keyword_of(const std::string& line) { return line.substr(0, line.find(' ')); }

// make_config - kBaseConfig without the lines whose keyword is in drop, plus add.
inline std::string make_config(std::initializer_list<const char*> drop,
                               std::initializer_list<std::string> add) {
  std::string out;
  for (const std::string& line : kBaseConfig) {
    bool dropped = false;
    for (const char* d : drop) dropped |= keyword_of(line) == d;
    if (!dropped) out += line + "\n";
  }
  for (const std::string& line : add) out += line + "\n";
  return out;
}

// regex_escape - text as a literal POSIX extended regular expression.
inline std::string regex_escape(const std::string& text) {
  std::string out;
  for (char c : text) {
    if (std::string("\\^$.|?*+()[]{}").find(c) != std::string::npos) out += '\\';
    out += c;
  }
  return out;
}

// stdout_to_stderr - in a death-test child, make printed output visible.
inline void stdout_to_stderr() {
  std::fflush(stdout);
  dup2(STDERR_FILENO, STDOUT_FILENO);
}

class ConfigEnv : public ::testing::Test {
 protected:
  void SetUp() override {
    GTEST_FLAG_SET(death_test_style, "fast");
    for (const char* name : kSavedEnv) {
      const char* v = std::getenv(name);
      saved_env.emplace_back(name, v ? std::optional<std::string>(v) : std::nullopt);
    }
    dir.chdir_into();
    setenv("TEMP", dir.path().c_str(), 1);
    unsetenv("TMP");
    setenv("TZ", "GMT0", 1);
    config::store_reset();
    config::settings_reset();
    config::reader_reset();
    base::run_state_reset();
    base::run.args = {"/usr/local/bin/vesk", "gateway.cfg"};
    console::logs = console::Logs{};
  }
  void TearDown() override {
    if (console::logs.main_log > 0) console::log_close(console::logs.main_log);
    // TEMP points into the scratch directory, which goes away with the test
    // (and the next scratch directory is made under TMPDIR/TMP/TEMP).
    for (const auto& [name, value] : saved_env) {
      if (value)
        setenv(name, value->c_str(), 1);
      else
        unsetenv(name);
    }
  }

  static constexpr const char* kSavedEnv[] = {"TEMP", "TMP", "TZ"};
  std::vector<std::pair<const char*, std::optional<std::string>>> saved_env;

  // read - write text as gateway.cfg and read it with config_read.
  void read(const std::string& text, std::vector<std::string> extra_args = {}) {
    dir.write("gateway.cfg", text);
    for (auto& a : extra_args) base::run.args.push_back(a);
    driver::config_read("gateway.cfg");
  }

  testing_support::ScratchDir dir;
};

}  // namespace config_test

// tests/to_ftn_test_util.h - the fixture of the Internet-to-FTN tests.
//
// ToFtnEnv is ConfigEnv with the message-id index closed, a usenet buffer
// size of 1,000,000 and the logs closed around each test; configure reads
// the extra lines before the base configuration (the first line of a keyword
// counts) with LOG vesk.log and an ORIGIN; take_outbound reads back and
// removes the packets of the outbound directory.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "console/status.h"
#include "driver/run_state.h"
#include "driver/startup.h"
#include "to_ftn/msgid_index.h"
#include "tests/config_test_util.h"
#include "tests/test_support.h"

namespace to_ftn_test {

class ToFtnEnv : public config_test::ConfigEnv {
 protected:
  void SetUp() override {
    ConfigEnv::SetUp();
    to_ftn::msgid_state_reset();
    driver::buffers.usenet_buffer_size = 1000000;
  }
  void TearDown() override {
    console::logs_reset();
    to_ftn::msgid_state_reset();
    driver::buffers.usenet_buffer_size = 0;
    ConfigEnv::TearDown();
  }

  // configure - extra, then the base configuration and tail; video off and
  // msg_sequence at 0x100.
  void configure(const std::vector<std::string>& extra = {}, const std::vector<std::string>& tail = {}) {
    std::string text;
    for (const std::string& line : extra) text += line + "\n";
    text += config_test::make_config({}, {"LOG vesk.log", "ORIGIN Test origin"});
    for (const std::string& line : tail) text += line + "\n";
    read(text);
    driver::run.video_enabled = false;
    driver::run.msg_sequence = 0x100;
  }

  // take_outbound - every packed message of the packets in outbound, in
  // name order; the packets are removed.
  std::vector<testing_support::PackedMessage> take_outbound() {
    std::vector<std::string> names;
    if (std::filesystem::exists(dir.file("outbound")))
      for (const auto& e : std::filesystem::directory_iterator(dir.file("outbound")))
        names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    std::vector<testing_support::PackedMessage> out;
    for (const std::string& n : names) {
      bool ended = false;
      for (auto& msg : testing_support::packed_messages(dir.read("outbound/" + n), &ended)) out.push_back(msg);
      EXPECT_TRUE(ended) << n;
      dir.remove("outbound/" + n);
    }
    return out;
  }

  std::string log(const char* name = "vesk.log") const { return dir.exists(name) ? dir.read(name) : ""; }
};

}  // namespace to_ftn_test

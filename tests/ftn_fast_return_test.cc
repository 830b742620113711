// tests/ftn_fast_return_test.cc - which addresses belong to the gateway's FTN side.
#include "ftn/fast_return.h"

#include <gtest/gtest.h>

#include <string>

#include "config/settings.h"
#include "config/store.h"
#include "ftn/address.h"
#include "tests/test_support.h"

namespace {

class FastReturnTest : public ::testing::Test {
 protected:
  void SetUp() override {
    testing_support::load_main_text("SENDTO 2:250/1\n");
    config::settings_reset();
    ftn::address_state_reset();
    config::settings.mysite = "Gate";
  }
};

TEST_F(FastReturnTest, MysitePatterns) {
  struct Case {
    const char* address;
    int fast;
  } cases[] = {
      {"joe@gate.example", 1},       // *@gate[@%!.]*
      {"joe@a.gate.example", 1},     // *@*[@%!.]gate[@%!.]*
      {"joe@a.gate", 1},             // *[@%!.]gate
      {"joe@gate", 1},
      {"gate!joe", 1},               // normalised to joe@gate
      {"Joe@GATE.Example", 1},
      {"joe%gate@relay.example", 1},
      {"joe@gateway.example", 0},
      {"joe@agate.example", 0},
      {"gate@host.example", 0},
      {"joe", 0},
  };
  for (const auto& c : cases) EXPECT_EQ(ftn::is_fast_return(c.address), c.fast) << c.address;
}

TEST_F(FastReturnTest, FastreturnLines) {
  config::store.fastreturn = std::string("\n*@BBS.Example\n\n") + base::kFtnDomain + "\n";
  const std::string domain = base::kFtnDomain;
  struct Case {
    std::string address;
    int fast;
  } cases[] = {
      {"sysop@bbs.example", 1},                       // the line as a pattern, any case
      {"Sysop@BBS.EXAMPLE", 1},
      {"john@p2.f11.n250.z1." + domain, 1},           // site line, fnz host
      {"john@f11.n250.z1." + domain, 1},
      {"john@250-11." + domain, 1},                   // dash host
      {"john@www." + domain, 0},                      // not an FTN host
      {"john@f11.n250." + domain, 0},                 // fnz without zone
      {"john@" + domain + ".evil.example", 0},        // "fidonet" is no FTN host
      {"sysop@other.example", 0},
  };
  for (const auto& c : cases) EXPECT_EQ(ftn::is_fast_return(c.address), c.fast) << c.address;

  // Without SENDTO no host is an FTN host.
  testing_support::load_main_text("MYSITE gate\n");
  config::store.fastreturn = "\n" + domain + "\n";
  EXPECT_EQ(ftn::is_fast_return("john@f11.n250.z1." + domain), 0);
}

TEST_F(FastReturnTest, ExplicitFastreturnIgnoresMysite) {
  config::settings.explicit_fastreturn = true;
  EXPECT_EQ(ftn::is_fast_return("joe@gate.example"), 0);
  config::store.fastreturn = "\n*@gate.example\n";
  EXPECT_EQ(ftn::is_fast_return("joe@gate.example"), 1);
  EXPECT_EQ(ftn::is_fast_return("joe@a.gate"), 0);
}

}  // namespace

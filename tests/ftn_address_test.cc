// tests/ftn_address_test.cc - FTN address forms, host names and the nodelist index.
#include "ftn/address.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "config/settings.h"
#include "config/store.h"
#include "platform/file.h"
#include "tests/test_support.h"

namespace {

using base::FTN_ANY;
using base::FtnAddress;
using testing_support::load_main_text;
using testing_support::ScratchDir;

// Covers FTN addresses from text to lookup: parsing, validation and formatting, translation of
// host names into addresses, and the search of the binary nodelist index. Host translation takes
// missing parts from the SENDTO setting and, for a normal sender, also asks the nodelist whether
// the node exists. Configuration and ftn::address_state are global, so the fixture resets both
// before a test and the address state again afterwards. Within a test the nodelist checking flag
// persists, which is why some tests reset it between steps.
class FtnAddressTest : public ::testing::Test {
 protected:
  void SetUp() override {
    config::store_reset();
    config::settings_reset();
    ftn::address_state_reset();
  }
  void TearDown() override { ftn::address_state_reset(); }
};

TEST_F(FtnAddressTest, ParseForms) {
  struct Case {
    const char* text;
    unsigned zone, net, node, point;
    const char* domain;
  } cases[] = {
      {"2:250/11.5", 2, 250, 11, 5, ""},
      {"250/11", 0, 250, 11, 0, ""},
      {"11", 0, 0, 11, 0, ""},
      {"1:250/*", 1, 250, FTN_ANY, FTN_ANY, ""},
      {"*:*/*", 0, FTN_ANY, FTN_ANY, FTN_ANY, ""},
      {"2:*/5", 2, FTN_ANY, FTN_ANY, FTN_ANY, ""},
      {"2:250/11.*", 2, 250, 11, FTN_ANY, ""},
      {"1:250/11@othernet", 1, 250, 11, 0, "othernet"},
      {"1:250/11.3@fido.net", 1, 250, 11, 3, "fido.net"},
      {"1:250/11@fido.net", 1, 250, 11, 0, "fido.net"},  // first "." lies in the domain
      {"65537:65536/70000.65535", 1, 0, 4464, FTN_ANY, ""},  // modulo 65536
      {"2:/5", 2, 0, 5, 0, ""},
      {"", 0, 0, 0, 0, ""},
      {"garbage", 0, 0, 0, 0, ""},
      {"x:y/z.w", 0, 0, 0, 0, ""},
      {"2:250/", 2, 250, 0, 0, ""},
  };
  for (const auto& c : cases) {
    FtnAddress a;
    // Parsing must overwrite the domain even when the text has none; the old value would show up
    // here otherwise.
    a.domain = "stale";
    base::ftn_parse(c.text, a);
    EXPECT_EQ(a.zone, c.zone) << c.text;
    EXPECT_EQ(a.net, c.net) << c.text;
    EXPECT_EQ(a.node, c.node) << c.text;
    EXPECT_EQ(a.point, c.point) << c.text;
    EXPECT_EQ(a.domain, c.domain) << c.text;
  }
}

// Unlike ftn_parse, validation is strict: net and node are required, wildcards and trailing
// characters are refused, and 65536 is out of range instead of wrapping to 0. A domain after the @
// may be neither empty nor contain a blank.
TEST_F(FtnAddressTest, WholeAddressForms) {
  for (const char* good : {"2:250/10", "250/10", "2:250/10.5", "0:0/0", "65535:65535/65535.65535",
                           "2:250/10@fidonet", "2:250/10.1@fido.net"})
    EXPECT_TRUE(base::ftn_address_valid(good)) << good;
  for (const char* bad : {"", "2:abc", "2:250/xyz", "2:abc/1", "10", "2:250", "2:250/", ":250/10", "2:250/10.",
                          "2:250/*", "*:250/10", "2:65536/10", "2:250/10x", "2:250/10 ", "2:250/10@", "2:250/10@a b",
                          "02:250/1000000", "-2:250/10"})
    EXPECT_FALSE(base::ftn_address_valid(bad)) << bad;
}

TEST_F(FtnAddressTest, ParseCutsDomainAt63) {
  FtnAddress a;
  base::ftn_parse("1:2/3@" + std::string(100, 'd'), a);
  EXPECT_EQ(a.domain, std::string(63, 'd'));
}

// The node is written even when the other parts are zero. A zero net is dropped only if the zone
// is zero too: 0:0/5 becomes 5, but 2:0/5 keeps its net so that the zone still has its place.
TEST_F(FtnAddressTest, FormatLeavesOutZeroParts) {
  struct Case {
    FtnAddress a;
    const char* text;
  } cases[] = {
      {{0, 0, 5, 0, ""}, "5"},
      {{0, 250, 5, 0, ""}, "250/5"},
      {{2, 0, 5, 0, ""}, "2:0/5"},
      {{2, 250, 5, 1, "othernet"}, "2:250/5.1@othernet"},
      {{1, FTN_ANY, FTN_ANY, FTN_ANY, ""}, "1:65535/65535.65535"},
  };
  for (const auto& c : cases) EXPECT_EQ(base::ftn_format(c.a), c.text);
}

// Plain numbers fill the address by their count: one is the node, two are net and node, three add
// the point, four start with the zone. Missing zone and net come from SENDTO, so 11 becomes
// 2:250/11. The lettered form needs f, n and z in that order, with p optional in front.
TEST_F(FtnAddressTest, HostToAddress) {
  load_main_text("SENDTO 2:250/100\n");
  struct Case {
    const char* host;
    const char* result;  // "" for none
  } cases[] = {
      {"250-11", "2:250/11 outgoing"},
      {"11", "2:250/11 outgoing"},
      {"250-11-3", "2:250/11.3 outgoing"},
      {"5-250-11-2", "5:250/11.2 outgoing"},
      {"250.11_3", "2:250/11.3 outgoing"},
      {"250-11.fidonet.org", "2:250/11 outgoing"},
      {"", "2:250/100 outgoing"},
      {"gate.example", ""},
      {"-250", "2:250/250 outgoing"},  // leading separators are skipped
      {"P2.F11.N250.Z1", "1:250/11.2 outgoing"},
      {"f11.n250.z1.fidonet.org", "1:250/11 outgoing"},
      {"p3-f11_n250:z2", "2:250/11.3 outgoing"},
      {"f11.n250", ""},
      {"p2.n250.z1", ""},
      {"f11.z1.n250", ""},
      {"fred.example", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(ftn::ftn_host_to_address("outgoing", c.host), c.result) << c.host;
}

TEST_F(FtnAddressTest, HostToAddressNeedsSendto) {
  load_main_text("MYSITE gate\n");
  // Without SENDTO even a host with both net and node gives no address.
  EXPECT_EQ(ftn::ftn_host_to_address("x", "250-11"), "");
  load_main_text("SENDTO 2:250/100.7 more words\n");
  // SENDTO's point 7 is not carried over to the new address.
  EXPECT_EQ(ftn::ftn_host_to_address("John Doe", "5"), "2:250/5 John Doe");
  // The address is SENDTO's first field, as the settings read it: a comma
  // ends it like a blank.
  load_main_text("SENDTO 2:250/100@fidonet,outbound\n");
  EXPECT_EQ(ftn::ftn_host_to_address("John Doe", "5"), "2:250/5@fidonet John Doe");
}

// The dashed form has four numbers in the order zone, net, node, point, with 0 for a missing
// point.
TEST_F(FtnAddressTest, FnzToDash) {
  struct Case {
    const char* host;
    const char* result;
  } cases[] = {
      {"p2.f11.n250.z1", "1-250-11-2"},
      {"f11.n250.z1", "1-250-11-0"},
      {"f11.n250.z1.fidonet.org", "1-250-11-0"},
      {"P2.F11.N250.Z1", ""},  // callers lower-case first
      {"f11.n250", ""},
      {"p2.n250.z1", ""},
      {"mail.site", ""},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(ftn::fnz_to_dash(c.host), c.result) << c.host;
  EXPECT_EQ(ftn::fnz_user_to_dash("john@p2.f11.n250.z1"), "john@1-250-11-2");
  // If the host part cannot be converted, or there is none, the user name is lost too and the
  // fixed name takes its place.
  EXPECT_EQ(ftn::fnz_user_to_dash("john@mail.site"), "vesk");
  EXPECT_EQ(ftn::fnz_user_to_dash("john"), "vesk");
}

// Index words 65535 2, 65534 250, 11: lists 2:2/0, 2:250/0 and 2:250/11.
std::string index_bytes(const std::vector<unsigned>& words) {
  std::string s;
  for (unsigned w : words) {
    // Words are stored low byte first: 250 is written as FA 00 and 65534 as FE FF.
    s += char(w & 0xFF);
    s += char(w >> 8);
  }
  return s;
}

TEST_F(FtnAddressTest, NodelistSearchEntries) {
  ScratchDir dir;
  // 65535 announces a zone and 65534 a net, each followed by its number; other words are nodes. A
  // zone entry also sets the net to the zone number, so 7 after 65535 3 means 3:3/7.
  dir.write("NODELIST.VSK", index_bytes({65535, 2, 65534, 250, 11, 65535, 3, 7}));
  int h = platform::file_open(dir.file("NODELIST.VSK"), platform::Mode::read, platform::Share::deny_write);
  ASSERT_GT(h, 0);
  struct Case {
    unsigned zone, net, node;
    bool found;
  } cases[] = {
      {2, 2, 0, true}, {2, 250, 0, true}, {2, 250, 11, true}, {3, 3, 0, true}, {3, 3, 7, true},
      {2, 250, 12, false}, {2, 2, 11, false}, {3, 250, 11, false}, {0, 0, 0, false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(ftn::nodelist_search(h, c.zone, c.net, c.node), c.found)
        << c.zone << ":" << c.net << "/" << c.node;
  platform::file_close(h);
}

TEST_F(FtnAddressTest, NodelistSearchLargeIndexAndOddLength) {
  // More entries than one read buffer holds, and a stray odd byte at the end.
  std::vector<unsigned> words = {65535, 1, 65534, 100};
  // Together with the four leading words this makes 50004 words, or 100008 bytes before the stray
  // one.
  for (unsigned n = 1; n <= 50000; ++n) words.push_back(n);
  ScratchDir dir;
  dir.write("NODELIST.VSK", index_bytes(words) + "x");
  int h = platform::file_open(dir.file("NODELIST.VSK"), platform::Mode::read, platform::Share::deny_write);
  ASSERT_GT(h, 0);
  EXPECT_TRUE(ftn::nodelist_search(h, 1, 100, 50000));
  // 32769 does not fit a signed 16-bit number, so index words must be compared as unsigned.
  EXPECT_TRUE(ftn::nodelist_search(h, 1, 100, 32769));
  // A node that is not listed forces the search through to the odd byte at the end.
  EXPECT_FALSE(ftn::nodelist_search(h, 1, 100, 50001));
  platform::file_close(h);
}

TEST_F(FtnAddressTest, NodelistVerify) {
  ScratchDir dir;
  dir.write("NODELIST.VSK", index_bytes({65535, 2, 65534, 250, 11}));
  load_main_text("NODELIST " + dir.path() + "/\n");
  EXPECT_TRUE(ftn::nodelist_verify(2, 250, 11));
  EXPECT_FALSE(ftn::nodelist_verify(2, 250, 12));
  // A node that was not found is an ordinary answer and leaves checking on.
  EXPECT_TRUE(ftn::address_state.nodelist_checking);

  // Found without regard to case.
  dir.remove("NODELIST.VSK");
  dir.write("nodelist.vsk", index_bytes({65535, 2, 65534, 250, 11}));
  // False is the telling result here: had the lower-case file not been found, verification would
  // have accepted the address.
  EXPECT_FALSE(ftn::nodelist_verify(2, 250, 12));
}

// With no usable index, nodelist_verify accepts any address, so a missing list does not block
// mail.
TEST_F(FtnAddressTest, UnusableNodelistSwitchesCheckingOff) {
  ScratchDir dir;
  // Keyword missing.
  load_main_text("SENDTO 2:250/1\n");
  EXPECT_TRUE(ftn::nodelist_verify(9, 9, 9));
  EXPECT_FALSE(ftn::address_state.nodelist_checking);
  // Once off, stays off: a valid index defined later is not consulted.
  dir.write("NODELIST.VSK", index_bytes({65535, 2}));
  load_main_text("NODELIST " + dir.path() + "/\n");
  EXPECT_TRUE(ftn::nodelist_verify(9, 9, 9));

  // File missing.
  ftn::address_state_reset();
  // The reset turns checking back on; without it the flag from the previous step would hide
  // whether this path is tried.
  load_main_text("NODELIST " + dir.path() + "/none/\n");
  EXPECT_TRUE(ftn::nodelist_verify(9, 9, 9));
  EXPECT_FALSE(ftn::address_state.nodelist_checking);

  // File empty.
  ftn::address_state_reset();
  dir.write("empty/NODELIST.VSK", "");
  load_main_text("NODELIST " + dir.path() + "/empty/\n");
  EXPECT_TRUE(ftn::nodelist_verify(9, 9, 9));
  EXPECT_FALSE(ftn::address_state.nodelist_checking);
}

TEST_F(FtnAddressTest, HostToAddressConsultsNodelistOnlyForNormalSender) {
  ScratchDir dir;
  dir.write("NODELIST.VSK", index_bytes({65535, 2, 65534, 250, 11}));
  load_main_text("SENDTO 2:250/100\nNODELIST " + dir.path() + "/\n");
  // normal_sender is still off after the fixture's reset, so the unlisted node 12 passes.
  EXPECT_EQ(ftn::ftn_host_to_address("n", "250-12"), "2:250/12 n");
  ftn::address_state.normal_sender = true;
  EXPECT_EQ(ftn::ftn_host_to_address("n", "250-12"), "");
  EXPECT_EQ(ftn::ftn_host_to_address("n", "250-11-4"), "2:250/11.4 n");  // points are not listed
}

}  // namespace

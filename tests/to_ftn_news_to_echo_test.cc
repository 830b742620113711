// tests/to_ftn_news_to_echo_test.cc - news articles into the echo areas of
// their groups: MAXNEWSGROUPS, control messages, "!" mappings, and the kept,
// dumped and traffic logs.
#include "to_ftn/news_to_echo.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "config/settings.h"
#include "console/status.h"
#include "base/run_state.h"
#include "base/work_buffers.h"
#include "ftn/section_lookup.h"
#include "to_ftn/msgid_index.h"
#include "to_ftn/packet_writer.h"
#include "tests/to_ftn_test_util.h"

namespace {

// Sends articles through news_to_echo and checks which echo areas they reach and what the kept,
// dumped and traffic logs say about it. Each test configures the mappings and logs first, then
// gate() runs one article, commits the packets and reads the messages back from the outbound
// directory. Two further tests check the splitting of a Newsgroups list and the table of group
// areas without writing a packet.
const std::vector<std::string> kMapping = {
    "= comp.a AREA.ONE",        "= comp.b AREA.ONE", "= comp.c AREA.ONE", "= misc.* MISC",
    "! rec.saved logtext saved.txt", "! rec.both savetext save.txt SAVED.AREA", "< echo.only BACK",
};

class NewsTest : public to_ftn_test::ToFtnEnv {
 protected:
  // Puts the extra settings before the log names and the mappings. The logs are opened only after
  // the configuration is read, because log_open finds the file by its keyword there.
  void configure(const std::vector<std::string>& extra = {}) {
    std::vector<std::string> tail = {"LOGKEPT kept.log", "LOGDUMPED dumped.log", "LOGTRAFFIC traffic.log"};
    tail.insert(tail.end(), kMapping.begin(), kMapping.end());
    ToFtnEnv::configure(extra, tail);
    auto& l = console::logs;
    l.kept_log = console::log_open("LOGKEPT");
    l.dumped_log = console::log_open("LOGDUMPED");
    l.traffic_log = console::log_open("LOGTRAFFIC");
  }

  // The extra header lines go first, and the text is complete with its blank line, so its size is
  // the length the traffic log must show.
  static std::string article(const std::string& groups, const std::string& extra = "") {
    return extra + "From: Ann <ann@news.example>\nNewsgroups: " + groups +
           "\nSubject: Hi\nMessage-Id: <n1@news.example>\n\nText\n";
  }

  // gate - the article through news_to_echo; the areas of the messages
  // written, in order.
  std::vector<std::string> gate(const std::string& text) {
    to_ftn::PacketWriter w;
    EXPECT_TRUE(w.open());
    uucp::JobWriter jobs;
    uucp::InternetMessage m;
    m.text = text;
    to_ftn::news_to_echo(w, jobs, m);
    // Messages become readable in the outbound directory only through the commit, so it has to
    // come before take_outbound().
    EXPECT_TRUE(w.commit());
    texts_.clear();
    std::vector<std::string> areas;
    for (const auto& msg : take_outbound()) {
      // An echomail text starts with "AREA:", five characters, and the area runs to the first
      // carriage return: in "AREA:MISC\r" the return is at 9, which leaves four characters,
      // "MISC".
      areas.push_back(msg.text.substr(5, msg.text.find('\r') - 5));
      texts_.push_back(msg.text);
    }
    return areas;
  }
  // The full texts of the last gate() call, in the same order as the areas it returned.
  std::vector<std::string> texts_;
};

TEST(NewsGroups, ListForms) {
  using V = std::vector<std::string>;
  EXPECT_EQ(to_ftn::news_groups("a.b,c.d"), (V{"a.b", "c.d"}));
  EXPECT_EQ(to_ftn::news_groups("a.b, c.d"), (V{"a.b", "c.d"}));
  // Blanks around a name are dropped, and empty entries between or after commas give no group.
  EXPECT_EQ(to_ftn::news_groups(" a.b ,, c.d , "), (V{"a.b", "c.d"}));
  EXPECT_EQ(to_ftn::news_groups(""), V{});
  std::string many;
  for (int i = 0; i < 120; ++i) many += "g" + std::to_string(i) + ",";
  const V groups = to_ftn::news_groups(many);
  // The list stops at 100 groups: of g0 to g119 the last one kept is g99.
  ASSERT_EQ(groups.size(), 100u);
  EXPECT_EQ(groups.back(), "g99");
}

// The scan's table of group areas answers as the MAP lookup does, for
// groups met again, past its 1,024 entries, and for names too long to keep.
TEST_F(NewsTest, GroupAreasAnswerAsTheMapLookup) {
  configure();
  to_ftn::GroupAreas areas;
  std::vector<std::string> groups = {"comp.a", "comp.b", "misc.x", "rec.saved", "rec.both", "echo.only",
                                     "no.such", "misc." + std::string(300, 'y')};
  // With the eight names above this makes 1108 groups, more than the table holds.
  for (int i = 0; i < 1100; ++i) groups.push_back("misc.g" + std::to_string(i));
  // The second round asks for the same names once the table is full, so both remembered and
  // left-out groups are checked against a fresh lookup.
  for (int round = 0; round < 2; ++round)
    for (const std::string& g : groups) ASSERT_EQ(areas.area(g), ftn::map_news_to_echo(g)) << g << " " << round;
  // Fixed answers as well, since the loop would also pass if both sides were wrong in the same
  // way.
  EXPECT_EQ(areas.area("comp.b"), "AREA.ONE");
  EXPECT_EQ(areas.area("no.such"), "");
}

TEST_F(NewsTest, AreasAndLimits) {
  struct Case {
    std::vector<std::string> config;
    std::string groups;
    std::vector<std::string> areas;
    std::string kept, dumped, traffic;
  };
  // Traffic lines with L for the article's length.
  const Case cases[] = {
      // Three groups of one area: three messages, no duplicate check.
      {{},
       "comp.a,comp.b,comp.c",
       {"AREA.ONE", "AREA.ONE", "AREA.ONE"},
       "comp.a AREA.ONE\ncomp.b AREA.ONE\ncomp.c AREA.ONE\n",
       "",
       "ni:L/3 AREA.ONE comp.a - -\nni:L/3 AREA.ONE comp.b - -\nni:L/3 AREA.ONE comp.c - -\n"},
      // MAXNEWSGROUPS 1: the second mapped group is dumped.
      {{"MAXNEWSGROUPS 1"}, "comp.a,comp.b,comp.c", {"AREA.ONE"}, "comp.a AREA.ONE\n", "",
       "ni:L/1 AREA.ONE comp.a - -\n"},
      // Unmapped groups: nothing gated, every group in the dumped log.
      {{}, "alt.none, echo.only", {}, "", "alt.none\necho.only\n", ""},
      {{}, "misc.x, alt.none", {"MISC"}, "misc.x MISC\n", "", "ni:L/1 MISC misc.x - -\n"},
      // "!" mappings: the command runs; without a third word it names no
      // area, with one the article is gated there as well.
      {{}, "rec.saved", {}, "", "rec.saved\n", ""},
      {{}, "rec.both", {"SAVED.AREA"}, "rec.both SAVED.AREA\n", "", "ni:L/1 SAVED.AREA rec.both - -\n"},
  };
  for (const Case& c : cases) {
    configure(c.config);
    // The log files grow from case to case, so their sizes are noted before the article and only
    // the text added after that is compared.
    const std::size_t kept = log("kept.log").size(), dumped = log("dumped.log").size(),
                      traffic = log("traffic.log").size();
    const std::string what = c.groups + " " + ::testing::PrintToString(c.config);
    EXPECT_EQ(gate(article(c.groups)), c.areas) << what;
    EXPECT_EQ(log("kept.log").substr(kept), c.kept) << what;
    EXPECT_EQ(log("dumped.log").substr(dumped), c.dumped) << what;
    std::string expected_traffic = c.traffic;
    const std::string length = std::to_string(article(c.groups).size());
    // Every round removes one ":L/" by putting digits in place of the L, so searching from the
    // start again comes to an end. The number after the slash is the count of messages the article
    // became, as in L/3 for three groups.
    for (std::size_t at = expected_traffic.find(":L/"); at != std::string::npos; at = expected_traffic.find(":L/"))
      expected_traffic.replace(at + 1, 1, length);
    EXPECT_EQ(log("traffic.log").substr(traffic), expected_traffic) << what;
    // Done at the end of each case because the next configure() opens the three logs again.
    console::logs_reset();
  }
}

TEST_F(NewsTest, ControlMessages) {
  const std::string cancel = article("comp.a", "Control: cancel <old@news.example>\n");
  const std::string newgroup = article("comp.a", "Control: newgroup comp.new\n");
  std::string acupdate;
  // The expected line is built by the function that makes mid forms, with 1 as its low half, so
  // this test checks when the line appears and not how it is formed.
  to_ftn::msgid_mid_form("<old@news.example>", acupdate, "\x01" "ACUPDATE: DELETE ", 1);
  struct Case {
    std::vector<std::string> config;
    std::string text;
    std::size_t messages;
    bool has_acupdate;
  };
  // DELETE_CONTROL alone drops the cancel. With TRANSLATE_CONTROL as well the cancel is still
  // gated, but without an ACUPDATE line, while a newgroup is dropped. With neither setting both
  // are gated like other articles.
  const Case cases[] = {
      {{"TRANSLATE_CONTROL"}, cancel, 1, true},
      {{"DELETE_CONTROL"}, cancel, 0, false},
      {{"TRANSLATE_CONTROL", "DELETE_CONTROL"}, cancel, 1, false},
      {{"TRANSLATE_CONTROL", "DELETE_CONTROL"}, newgroup, 0, false},
      {{}, cancel, 1, false},
      {{}, newgroup, 1, false},
  };
  for (const Case& c : cases) {
    configure(c.config);
    const std::size_t kept = log("kept.log").size();
    // Twenty characters are enough to tell "Control: cancel" from "Control: newgroup" in a failure
    // message.
    const std::string what = ::testing::PrintToString(c.config) + c.text.substr(0, 20);
    // This has to stop the test on a wrong count, because the branch below reads texts_[0].
    ASSERT_EQ(gate(c.text).size(), c.messages) << what;
    if (c.messages == 0) {
      EXPECT_EQ(log("kept.log").size(), kept) << what;  // dropped: nothing logged
    } else {
      EXPECT_EQ(texts_[0].find(acupdate) != std::string::npos, c.has_acupdate) << what;
    }
    console::logs_reset();
  }
}

TEST_F(NewsTest, ArticleWithoutNewsgroups) {
  configure();
  EXPECT_TRUE(gate("From: a@b\nSubject: s\n\nbody\n").empty());
  // Without a Newsgroups line there is no group to name, so even the dumped log stays empty.
  EXPECT_EQ(log("dumped.log"), "");
}

}  // namespace

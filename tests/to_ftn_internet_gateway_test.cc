// tests/to_ftn_internet_gateway_test.cc - the sink of a scan: packets and
// reply jobs made durable by its commit, and a commit that fails when any
// of them could not be written.
#include "to_ftn/internet_gateway.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "tests/internet_test_util.h"

namespace {

using internet_test::internet_message;
using internet_test::Strings;

class Gateway : public internet_test::GatewayTest {
 protected:
  void SetUp() override {
    GatewayTest::SetUp();
    configure({"USER joe 2:250/20 Joe Smith"});
  }
  // spool_names - the published names of the feed's spool directory.
  Strings spool_names() const {
    Strings names;
    std::error_code ec;
    for (const auto& e : internet_test::fs::directory_iterator(dir.file("spool/feed"), ec))
      if (e.path().filename().string()[0] != '.') names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
  }
};

const char kMail[] = "From: joe@far.example\nSubject: Hi\n\nBody\n";

TEST_F(Gateway, CommitPublishesPacketsAndReplyJobs) {
  to_ftn::InternetGateway gateway;
  gateway.begin_output();
  auto message = internet_message(kMail);
  gateway.mail_recipient(message, "joe@gate");
  gateway.mail_recipient(message, "nobody@gate");
  // Before the commit nothing of the reply is published, and no packet is out.
  EXPECT_TRUE(spool_names().empty());
  EXPECT_TRUE(internet_test::outbound_messages(dir.file("outbound"), false).empty());
  EXPECT_TRUE(gateway.commit());
  EXPECT_EQ(spool_names().size(), 3u);
  EXPECT_EQ(jobs().size(), 1u);
  const auto messages = internet_test::outbound_messages(dir.file("outbound"));
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_EQ(messages[0].summary(), "NET 2:250/20 Joe Smith");
  // The writer goes on after a commit.
  gateway.mail_recipient(message, "joe@gate");
  EXPECT_TRUE(gateway.end_output());
  EXPECT_EQ(internet_test::outbound_messages(dir.file("outbound")).size(), 2u);
}

TEST_F(Gateway, FailedReplyJobFailsTheCommit) {
  dir.write("spool", "not a directory");
  to_ftn::InternetGateway gateway;
  gateway.begin_output();
  auto message = internet_message(kMail);
  gateway.mail_recipient(message, "nobody@gate");
  EXPECT_TRUE(has_status("Could not create bounce handle"));
  EXPECT_FALSE(gateway.commit());
  // The next input starts clean.
  gateway.mail_recipient(message, "joe@gate");
  EXPECT_TRUE(gateway.end_output());
}

TEST_F(Gateway, FailedPacketFailsTheCommit) {
  dir.write("outbound", "not a directory");
  to_ftn::InternetGateway gateway;
  gateway.begin_output();
  auto message = internet_message(kMail);
  gateway.mail_recipient(message, "joe@gate");
  EXPECT_FALSE(gateway.end_output());
}

TEST_F(Gateway, RefusedReplyAddressIsNoFailure) {
  // Keeping the input would not make the address any safer.
  to_ftn::InternetGateway gateway;
  gateway.begin_output();
  auto message = internet_message("From: joe;id@far.example\n\nBody\n");
  gateway.mail_recipient(message, "nobody@gate");
  EXPECT_TRUE(has_status("Could not create bounce handle"));
  EXPECT_TRUE(gateway.end_output());
  EXPECT_TRUE(jobs().empty());
}

}  // namespace

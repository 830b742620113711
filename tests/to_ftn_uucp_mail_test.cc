// tests/to_ftn_uucp_mail_test.cc - rmail jobs as the transport leaves them,
// through the UUCP scan into the gateway: netmail in the packets, replies
// in the spool, and the inputs deleted only when both are on disk.
#include <gtest/gtest.h>

#include <string>

#include "tests/internet_test_util.h"
#include "to_ftn/internet_gateway.h"
#include "uucp/spool_name.h"
#include "uucp/uucp_scan.h"

namespace {

using internet_test::Strings;

class UucpMail : public internet_test::GatewayTest {
 protected:
  void SetUp() override {
    GatewayTest::SetUp();
    configure({"USER joe 2:250/20 Joe Smith"});
  }
  // put_job - the transport's X. and D. files of job number n.
  void put_job(int n, const std::string& command, const std::string& data) {
    const std::string id = "feedC000" + std::to_string(n), data_id = "feedB000" + std::to_string(n);
    x_ = uucp::spool_name("X." + id, "gate", "feed");
    d_ = uucp::spool_name("D." + data_id, "gate", "feed");
    dir.mkdir("spool");
    dir.mkdir("spool/feed");
    dir.write("spool/feed/" + x_, "U fred feedhost\nF D." + data_id + "\nI D." + data_id + "\nC " + command + "\n");
    dir.write("spool/feed/" + d_, data);
  }
  void scan() {
    to_ftn::InternetGateway gateway;
    uucp::uucp_scan(gateway, 65536);
  }
  bool inputs_kept() const { return dir.exists("spool/feed/" + x_) && dir.exists("spool/feed/" + d_); }

  std::string x_, d_;
};

const char kMail[] = "From: Joe Sender <joe@far.example>\nSubject: Hi\n\nBody\n";

TEST_F(UucpMail, RecipientsServedAndInputsDeleted) {
  put_job(1, "rmail joe@gate nobody@gate", kMail);
  scan();
  EXPECT_FALSE(dir.exists("spool/feed/" + x_));
  EXPECT_FALSE(dir.exists("spool/feed/" + d_));
  const auto messages = internet_test::outbound_messages(dir.file("outbound"));
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_EQ(messages[0].summary(), "NET 2:250/20 Joe Smith");
  const auto jobs = this->jobs();
  ASSERT_EQ(jobs.size(), 1u);
  EXPECT_EQ(jobs[0].command, "rmail joe@far.example");
  const auto mail = internet_test::parse_mail(jobs[0].data);
  EXPECT_EQ(mail.fields.at("Subject"), "Message returned to sender");
  EXPECT_NE(mail.body.find("\nFrom: Joe Sender <joe@far.example>\nSubject: Hi\n\nBody\n"), std::string::npos);
}

TEST_F(UucpMail, NoFromLineBouncesToTheRequestor) {
  put_job(2, "rmail nobody@gate", "Subject: anonymous\n\nBody\n");
  scan();
  const auto jobs = this->jobs();
  ASSERT_EQ(jobs.size(), 1u);
  EXPECT_EQ(jobs[0].command, "rmail feedhost!fred");
}

TEST_F(UucpMail, InputsKeptWhenAReplyCannotBeWritten) {
  // The reply's spool directory cannot be made: a file stands in its way.
  configure({"USER joe 2:250/20 Joe Smith", "ROUTESPOOL blocked *"});
  put_job(3, "rmail nobody@gate", kMail);
  dir.write("spool/blocked", "a file");
  scan();
  EXPECT_TRUE(inputs_kept());
  EXPECT_TRUE(has_status("Could not create bounce handle"));
}

TEST_F(UucpMail, InputsKeptWhenThePacketCannotBeWritten) {
  put_job(4, "rmail joe@gate", kMail);
  dir.write("outbound", "a file");
  scan();
  EXPECT_TRUE(inputs_kept());
}

}  // namespace

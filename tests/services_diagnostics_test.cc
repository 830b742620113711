// tests/services_diagnostics_test.cc - the diagnostics report (passwords
// censored) and email to news as a one-article rnews batch.
#include "services/diagnostics.h"

#include <gtest/gtest.h>

#include <string>

#include "config/store.h"
#include "base/run_state.h"
#include "tests/internet_test_util.h"

namespace {

using internet_test::internet_message;
using internet_test::Mail;
using internet_test::parse_mail;
using internet_test::Strings;

class Diagnostics : public internet_test::GatewayTest {};

TEST_F(Diagnostics, SectionLayout) {
  // The size in each heading counts the stored text with its leading newline: for joe that is 1 +
  // 16 + 1 = 18 bytes. It is taken before censoring, so it does not match the length of what is
  // shown.
  struct Case {
    const char* title;
    const char* text;
    // The keyword put before each shown line. With an empty prefix, lines appear as stored apart
    // from passwords, and the lone "_" line gets a space in place of its keyword. Password lines
    // are not set in columns: one space follows the prefix.
    const char* prefix;
    std::string shown;
  } const cases[] = {
      // Three short words start at positions 1, 21 and 41 after "USER ".
      {"Users", "\njoe 2:250/20 Joe\n", "USER",
       "\n---[Users  (18 bytes)]-----------------\n"
       "USER  joe" + std::string(17, ' ') + "2:250/20" + std::string(12, ' ') + "Joe\n"},
      // A long first word pushes the later ones; columns never cut.
      {"Sites", "\nan-uncommonly-long-site-name 2:250/* a b\n", "SITE",
       "\n---[Sites  (42 bytes)]-----------------\n"
       "SITE  an-uncommonly-long-site-name 2:250/*    a b\n"},
      {"Keep", "\n_\n", "KEEP", "\n---[Keep  (3 bytes)]-----------------\n _\n"},
      {"General Config", "\nMYSITE gate\nPASSWORD s3cret\nPKTPASSWORD pkt99\n", "",
       "\n---[General Config  (47 bytes)]-----------------\n"
       "MYSITE gate\nPASSWORD [censored]\nPKTPASSWORD [censored]\n"},
      // A password line in any section and any case never shows its value.
      {"Users", "\npassword s3cret\nPktPassword\tpkt99\n", "USER",
       "\n---[Users  (35 bytes)]-----------------\n"
       "USER password [censored]\nUSER PktPassword [censored]\n"},
      {"Mapping", "\n= alt.test TEST\nPASSWORD x\n", "",
       "\n---[Mapping  (28 bytes)]-----------------\n= alt.test TEST\nPASSWORD [censored]\n"},
      {"Hide", "\n", "HIDE", "\n---[Hide  (1 bytes)]-----------------\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(services::dump_section(c.title, c.text, c.prefix), c.shown);
  }
}

TEST_F(Diagnostics, ReportIsMailedToTheSenderWithPasswordsCensored) {
  configure({"PASSWORD s3cret", "PKTPASSWORD pkt99", "USER joe 2:250/20 Joe"});
  // This goes straight into the stored Sites text, so a password line sits in a section where it
  // does not belong. It has to come out censored there too, as the SITE line checked at the end.
  config::store.site += "pktpassword inthesite\n";
  base::run.msg_sequence = 0x10;
  base::run.job_sequence = 0x20;
  // The text is taken before the mailing call so that the mail body can be compared with it byte
  // for byte. It includes the two sequence numbers, 0x10 and 0x20, printed in decimal as 16 and
  // 32.
  const std::string report = services::diagnostics_text();
  EXPECT_TRUE(report.starts_with("Diagnostics dump - VESK V.03.921207  (Dec 07 2002)\n\n"
                                 "sequence numbers: 16\n                  32\n\n\n---[General Config  ("))
      << report;
  for (const char* title : {"General Config", "Users", "Sites", "Keep", "Kill", "Hide", "Allow", "Mapping"})
    EXPECT_NE(report.find(std::string("---[") + title + "  ("), std::string::npos) << title;
  // This section is optional, and nothing here configures it.
  EXPECT_EQ(report.find("FastReturn"), std::string::npos);

  auto message = internet_message("From: Joe Sender <joe@far.example>\nSubject: report\n\nplease\n");
  services::diagnostics_report(replies, message, "d1agnostics");
  // The report passes through a file of this name, which must be gone once the mail job exists.
  EXPECT_FALSE(dir.exists("FUNCTION.REP"));
  const auto jobs = this->jobs();
  ASSERT_EQ(jobs.size(), 1u);
  EXPECT_EQ(jobs[0].command, "rmail joe@far.example");
  const Mail mail = parse_mail(jobs[0].data);
  EXPECT_EQ(mail.fields.at("Subject"), "Information request");
  EXPECT_EQ(mail.fields.at("From"), "mailer-daemon@gate.example.org (Gateway Mail Daemon)");
  EXPECT_EQ(mail.body, report);
  // The search covers the raw job data rather than the parsed body, so a password in a mail header
  // would be caught as well.
  for (const char* secret : {"s3cret", "pkt99", "inthesite"})
    EXPECT_EQ(jobs[0].data.find(secret), std::string::npos) << secret;
  EXPECT_NE(mail.body.find("\nPASSWORD [censored]\n"), std::string::npos);
  EXPECT_NE(mail.body.find("\nPKTPASSWORD [censored]\n"), std::string::npos);
  EXPECT_NE(mail.body.find("\nSITE pktpassword [censored]\n"), std::string::npos);
}

TEST_F(Diagnostics, FastReturnSectionOnlyWhenListed) {
  configure({"FASTRETURN *.fidonet.org"});
  const std::string report = services::diagnostics_text();
  // The 15 bytes are the 13 characters of the pattern plus the newline on either side. The match
  // runs on into the next heading, which fixes the section's place directly before Mapping.
  EXPECT_NE(report.find("---[FastReturn  (15 bytes)]-----------------\nFASTRETURN  *.fidonet.org\n"
                        "\n---[Mapping"),
            std::string::npos)
      << report;
}

TEST_F(Diagnostics, ReportThatCannotBeWrittenIsABounce) {
  configure();
  dir.mkdir("FUNCTION.REP");  // the report cannot take this name
  auto message = internet_message("From: joe@far.example\n\nplease\n");
  // The failure is not reported to the caller. It shows as a different mail in the queue: still a
  // single job, but a bounce that names the third argument as the unknown user.
  services::diagnostics_report(replies, message, "d1agnostics");
  const auto jobs = this->jobs();
  ASSERT_EQ(jobs.size(), 1u);
  const Mail mail = parse_mail(jobs[0].data);
  EXPECT_EQ(mail.fields.at("Subject"), "Message returned to sender");
  EXPECT_TRUE(mail.body.starts_with("No user d1agnostics here; this goes back to joe@far.example.\n"));
}

TEST_F(Diagnostics, EmailToNewsArticle) {
  configure({"MYPATH gatepath"});
  // Only articles that need a new Message-ID use up a number. The first case brings its own, so
  // the second gets 0x2a and the third 0x2b.
  base::run.msg_sequence = 0x2a;
  struct Case {
    // In the first case Path is put in front, Newsgroups is added before the message id, To is
    // dropped and Message-Id is respelled Message-ID.
    const char* text;
    // When true, the X-Email-To-News line is left out of the article.
    bool no_agent;
    const char* article;  // after the "#! rnews" line
  } const cases[] = {
      {"From: joe@far.example\nSender: s@far.example\nSubject: Hi\nDate: 1 Jan 2000 00:00:00 GMT\n"
       "Message-Id: <abc@far.example>\nOrganization: Far\nX-Ftn-To: Bob\nX-Listname: l\nTo: x\n\nbody\n",
       false,
       "Path: gatepath!not-for-mail\nFrom: joe@far.example\nSender: s@far.example\nSubject: Hi\n"
       "Date: 1 Jan 2000 00:00:00 GMT\nNewsgroups: alt.test,alt.misc\nMessage-ID: <abc@far.example>\n"
       "Organization: Far\nX-Ftn-To: Bob\nX-Listname: l\n"
       "X-Email-To-News: VESK+ at gate vsn V.03.021207\n\n\nbody\n"},
      // Without From: the address made for "unknown"; a body that does not
      // end in a line feed gets one.
      {"Subject: Hi\n\nno end", true,
       "Path: gatepath!not-for-mail\nFrom: unknown@gate.example.org\nSubject: Hi\n"
       "Newsgroups: alt.test,alt.misc\nMessage-ID: <MSGID>\n\n\nno end\n"},
      // No body, nothing after the header.
      {"From: joe@far.example\n", true,
       "Path: gatepath!not-for-mail\nFrom: joe@far.example\nNewsgroups: alt.test,alt.misc\n"
       "Message-ID: <MSGID>\n\n\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    config::settings.no_x_mail_agent = c.no_agent;
    const std::uint32_t before = base::run.msg_sequence;
    std::string article = services::email_to_news_article(internet_message(c.text), "alt.test,alt.misc");
    std::string expected = c.article;
    const std::size_t msgid = expected.find("<MSGID>");
    // The <MSGID> placeholder marks the cases where the article must get a generated id, which
    // cannot be written into the table beforehand.
    if (msgid != std::string::npos) {
      EXPECT_EQ(base::run.msg_sequence, before + 1);
      // 13 is the length of "Message-ID: <", so the id is cut out without its angle brackets.
      const std::size_t at = article.find("Message-ID: <") + 13;
      const std::string id = article.substr(at, article.find('>', at) - at);
      // The id starts with the sequence number as eight hexadecimal digits and an underscore,
      // "0000002a_" and then "0000002b_".
      EXPECT_EQ(id.substr(0, 9), "0000002" + std::string(1, char('a' + (before - 0x2a))) + "_");
      EXPECT_TRUE(id.ends_with("@gate.example.org")) << id;
      // Replaces the five letters between the brackets. This has to happen before the size is
      // taken below, because the real id is longer than the placeholder.
      expected.replace(msgid + 1, 5, id);
    } else {
      EXPECT_EQ(base::run.msg_sequence, before);
    }
    char line[32];
    // The count covers everything after the "#! rnews" line but not that line itself.
    std::snprintf(line, sizeof line, "#! rnews %07zu\n", expected.size());
    EXPECT_EQ(article, line + expected);
  }
}

TEST_F(Diagnostics, EmailToNewsCountHasSevenDigits) {
  configure();
  const std::string head = "From: joe@far.example\n\n";
  // Builds a small article to measure all that surrounds the body: the total less the 17 bytes of
  // the count line and the two bytes of "x\n". The next article fills up to exactly 70000 with
  // 70000 - fixed - 1 letters and a newline. This works only while the generated Message-ID has
  // the same length in both calls.
  const std::size_t fixed = services::email_to_news_article(internet_message(head + "x\n"), "alt.test").size() -
                            std::string("#! rnews 0000000\n").size() - 2;
  const std::string article =
      services::email_to_news_article(internet_message(head + std::string(70000 - fixed - 1, 'x') + "\n"), "alt.test");
  EXPECT_EQ(article.substr(0, 17), "#! rnews 0070000\n");
  // 70000 counted bytes plus the 17 of the count line.
  EXPECT_EQ(article.size(), 70017u);
}

TEST_F(Diagnostics, EmailToNewsIsAOneArticleNewsJob) {
  struct Case {
    Strings config;
    const char* marker;  // the first line of the data file
  } const cases[] = {
      {{}, "#! rnews "},
      {{"COMPRESS gzip -c", "DECOMPRESS gzip -dc", "USING-GZIP"}, "#! gunbatch"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.marker);
    configure(c.config);
    // The message carries its own Message-Id, so the article built here for comparison and the one
    // built for the job do not differ by a generated id.
    auto message = internet_message("From: joe@far.example\nSubject: To news\nMessage-Id: <1@far.example>\n\n" +
                                    std::string(400, 'n') + "\n");
    const std::string article = services::email_to_news_article(message, "alt.test");
    services::email_to_news(replies, message, "alt.test");
    services::email_to_news(replies, message, "");  // no newsgroups, nothing
    const auto jobs = this->jobs();
    ASSERT_EQ(jobs.size(), 1u);
    EXPECT_EQ(jobs[0].command, "rnews");
    EXPECT_EQ(jobs[0].user, "news gate");
    ASSERT_EQ(jobs[0].data.substr(0, std::string(c.marker).size()), c.marker);
    std::string batch = jobs[0].data;
    if (std::string(c.marker) == "#! gunbatch") {
      // "#! gunbatch" and its newline are 12 bytes; what follows is the gzip stream. Unpacking it
      // gives an ordinary batch, so the checks below serve both cases.
      dir.write("batch.gz", batch.substr(12));
      const auto run = testing_support::run_program("gzip -dc batch.gz", dir.path());
      ASSERT_EQ(run.exit_code, 0);
      batch = run.output;
    }
    // 17 is the length of the count line, which does not count itself; the zeros pad the number to
    // seven digits.
    EXPECT_EQ(batch.substr(0, 17), "#! rnews " + std::string(7 - std::to_string(article.size() - 17).size(), '0') +
                                       std::to_string(article.size() - 17) + "\n");
    EXPECT_EQ(batch.size(), article.size());
    // The text is compared from the From line on. The Path line before it is covered only by the
    // total size.
    EXPECT_EQ(batch.substr(batch.find("\nFrom:")), article.substr(article.find("\nFrom:")));
  }
}

}  // namespace

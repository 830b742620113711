// tests/uucp_recording_sink.h - an InboundSink that records what the UUCP
// readers and scans hand it, and can be told to fail its commits.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "uucp/inbound_sink.h"

namespace testing_support {

class RecordingSink : public uucp::InboundSink {
 public:
  // One message as the sink saw it: "news" or "mail:" + the recipient.
  struct Record {
    std::string what;
    std::string text;
    bool cut = false;
    bool from_uucp = false;
    std::string requestor;
  };

  void begin_output() override { events.push_back("begin"); }
  void news_article(uucp::InternetMessage& m) override { add("news", m); }
  // (events get "message" for every record)
  void mail_recipient(uucp::InternetMessage& m, std::string_view recipient) override {
    add("mail:" + std::string(recipient), m);
  }
  bool commit() override {
    const bool ok = next_result();
    events.push_back(ok ? "commit" : "commit-failed");
    return ok;
  }
  bool end_output() override {
    const bool ok = next_result();
    events.push_back(ok ? "end" : "end-failed");
    return ok;
  }

  // whats - the what of every record, in order.
  std::vector<std::string> whats() const {
    std::vector<std::string> out;
    for (const Record& r : records) out.push_back(r.what);
    return out;
  }
  void clear() {
    records.clear();
    events.clear();
  }

  std::vector<Record> records;
  std::vector<std::string> events;  // begin, commit, end (and their failures)
  bool commit_result = true;          // every commit's result...
  std::vector<bool> commit_results;   // ...unless these are left (taken in order)

 private:
  bool next_result() {
    if (commit_results.empty()) return commit_result;
    const bool ok = commit_results.front();
    commit_results.erase(commit_results.begin());
    return ok;
  }
  void add(std::string what, const uucp::InternetMessage& m) {
    records.push_back(Record{std::move(what), m.text, m.cut, m.from_uucp, m.requestor});
    events.push_back("message");
  }
};

}  // namespace testing_support
